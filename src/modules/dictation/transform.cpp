#include "modules/dictation/transform.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "modules/dictation/finish.hpp"
#include "modules/dictation/services.hpp"
#include "modules/dictation/state.hpp"
#include "modules/devices/keystroke/keystroke.hpp"
#include "modules/account/settings/io.hpp"
#include "util/text.hpp"

namespace korvale::dictation::transform {

namespace {

// A typing job's outcome as the commands report it: a failure of the typing
// itself is also an event; a job that could not be joined is not.
Result<void> reported(const fw::AppHandle& app, Result<void> r) {
  if (!r && !r.error().starts_with("join: ")) app.emit("dictate://error", Json(r.error()));
  return r;
}

}  // namespace

Result<std::string> dictate_apply_last_transform(const fw::AppHandle& app, std::string preset) {
  const auto text = state::last_transcript(app);
  if (!text) return std::string();
  auto st = settings::io::settings_load(app);
  if (!st) return fail(st.error());
  const auto& presets = st->transforms.presets;
  auto found = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.id == preset; });
  if (found == presets.end()) return fail(fmt::format("unknown transform preset: {}", preset));
  const Services svc = services(app);
  auto key = svc.load_api_key(app, st->llm.provider);
  if (!key) return fail(key.error());
  auto out = svc.apply_transform(app, st->llm, found->system_prompt, *text, *key);
  if (!out) return fail(out.error());
  std::string trimmed(util::trim_space(*out));
  if (trimmed.empty()) return std::string();
  if (auto r = finish::copy_to_clipboard(app, trimmed); !r) return fail(r.error());
  return trimmed;
}

Result<void> dictate_paste_last_transcript(const fw::AppHandle& app) {
  const auto text = state::last_transcript(app);
  if (!text) return {};
  return reported(app, keystroke::run_type_job(app, *text));
}

Result<void> dictate_undo_paste(const fw::AppHandle& app) { return reported(app, keystroke::run_undo_job(app)); }

}  // namespace korvale::dictation::transform
