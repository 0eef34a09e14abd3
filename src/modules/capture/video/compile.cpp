#include "modules/capture/video/compile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <system_error>

#include <fmt/format.h>

#include "modules/devices/clipboard/pasteboard.hpp"
#include "modules/llm/keys.hpp"
#include "modules/llm/transform.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/capture/video/storage.hpp"
#include "modules/capture/video/types.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvale::video::compile {

namespace fs = std::filesystem;

const std::string_view BY_FRAME_HEADER =
    "The user pointed at these screenshots and described a change. Each `@frame-mm-ss` is the screenshot at that "
    "moment, and the quoted line under it is what the user was saying while that screenshot was on screen. A frame "
    "with no quote is one they said nothing about.\n\n";
const std::string_view TIMELINE_HEADER =
    "The user pointed at these screenshots and described a change. Each `@frame-mm-ss` is the screenshot at that "
    "moment; the quoted lines are what the user said.\n\n";
const std::string_view POLISH_SYSTEM_PROMPT = R"PROMPT(You rewrite a user's rough spoken words into ONE clear, direct request to an AI assistant. The input is a list of screenshots, each an `@frame-mm-ss` token, with the words the user spoke while that screenshot was on screen quoted underneath it. A frame with no quote under it is one the user said nothing about. The assistant who receives your output CAN see these screenshots. You CANNOT.

Write the request in the user's own voice — imperative and direct ("Fix…", "Change…", "Make…") — saying what they want changed.

Rules:
- You cannot see the images. NEVER describe, summarize, or guess what a frame shows. Never say a frame is empty, blank, or has nothing in it. Only restate what the user actually said.
- Attach an `@frame-mm-ss` token inline right next to the statement it belongs with, as a pointer for the assistant — e.g. "the number column looks broken @frame-00-02". Use the frame the words were quoted under; that pairing is given to you, do not re-derive it. If the user said nothing about a frame, do not mention that frame at all.
- Fix grammar, fillers, and false starts, but preserve the user's intent and concrete details exactly. Invent nothing — no names, facts, or UI details that weren't spoken.
- No preamble and no meta framing. Do NOT say things like "analyze these screenshots" or "describe the change". Never use the words "recording", "video", "walkthrough", "timeline", or "timestamp". The `[mm:ss]` markers are only for ordering and must not appear in your output.
- Keep it concise — only what the user actually asked for. No padding, no generic "review / verify / ensure" steps.

Output only the finished request in Markdown.)PROMPT";

namespace {

std::optional<std::string> read_text(const fs::path& p) {
  auto text = util::read_file(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The frames that count: resolved, minus the dropped ones.
Result<std::pair<fs::path, std::vector<fs::path>>> usable_frames(const fw::AppHandle& app, const std::string& prompt_id,
                                                                 const std::string& video_id) {
  auto resolved = storage::resolve_frames_dir(app, prompt_id, video_id);
  if (!resolved) return std::unexpected(resolved.error());
  const auto dropped = storage::load_dropped(app, prompt_id, video_id);
  std::vector<fs::path> kept;
  for (auto& f : resolved->second) {
    const std::string name = f.filename().string();
    if (util::valid_utf8(name) && dropped.contains(name)) continue;
    kept.push_back(std::move(f));
  }
  return std::pair{std::move(resolved->first), std::move(kept)};
}

std::string token_of(const fs::path& p) {
  const std::string stem = p.stem().string();
  if (stem.empty() || !util::valid_utf8(stem)) return "@frame";
  return "@" + stem;
}

// Frames before segments at equal or unordered times.
bool event_before(float a, bool a_frame, float b, bool b_frame) {
  if (a < b) return true;
  if (b < a) return false;
  return a_frame && !b_frame;
}

}  // namespace

std::string time_label(float seconds) {
  double t = std::isnan(seconds) || seconds < 0 ? 0.0 : std::round(static_cast<double>(seconds));
  const uint64_t s = t >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(t);
  if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

std::string compose_by_frame(const std::vector<FrameEntry>& frames, const std::vector<WordEntry>& words) {
  std::string out;
  const float inf = std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < frames.size(); ++i) {
    const float from = i == 0 ? -inf : frames[i].time;
    const float to = i + 1 < frames.size() ? frames[i + 1].time : inf;
    std::string said;
    for (const auto& w : words) {
      if (!(w.start >= from && w.start < to)) continue;
      if (!said.empty()) said += ' ';
      said += w.text;
    }
    out += fmt::format("[{}] {}\n", time_label(frames[i].time), frames[i].token);
    if (!said.empty()) out += "\"" + said + "\"\n";
    out += "\n";
  }
  return out;
}

std::string compose_timeline(const std::vector<FrameEntry>& frames, const std::vector<SegmentEntry>& segments) {
  struct Ev {
    float time;
    bool frame;
    size_t index;
  };
  std::vector<Ev> events;
  for (size_t i = 0; i < frames.size(); ++i) events.push_back({frames[i].time, true, i});
  for (size_t i = 0; i < segments.size(); ++i) events.push_back({segments[i].start, false, i});
  // Insertion sort: stable, and well defined for NaN times (a plain
  // comparator over NaN would be no order at all).
  for (size_t i = 1; i < events.size(); ++i) {
    Ev e = events[i];
    size_t j = i;
    while (j > 0 && event_before(e.time, e.frame, events[j - 1].time, events[j - 1].frame)) {
      events[j] = events[j - 1];
      --j;
    }
    events[j] = e;
  }
  std::string out;
  for (const auto& e : events) {
    if (e.frame) {
      out += fmt::format("[{}] {}\n\n", time_label(e.time), frames[e.index].token);
    } else {
      const auto& s = segments[e.index];
      out += fmt::format("[{} \u2013 {}] {}\n\n", time_label(s.start), time_label(s.end), util::trim_space(s.text));
    }
  }
  return out;
}

std::vector<fs::path> referenced_frame_paths(std::string_view text, const fs::path& dir) {
  static const std::regex re("@(frame-[0-9c-]+)");
  std::vector<fs::path> out;
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) {
    fs::path p = dir / ((*it)[1].str() + ".webp");
    std::error_code ec;
    if (fs::exists(p, ec) && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

Json CompiledPrompt::to_json() const {
  Json j = Json::object();
  j["markdown"] = markdown;
  j["frame_count"] = frame_count;
  j["polished"] = polished;
  return j;
}

void Transform::set(TransformFn fn) {
  std::lock_guard lock(mu_);
  fn_ = std::move(fn);
}

TransformFn Transform::get() const {
  std::lock_guard lock(mu_);
  if (fn_) return fn_;
  return [](const fw::AppHandle& app, const settings::types::LlmConfig& llm, const std::string& system_prompt,
            const std::string& text) -> Result<std::string> {
    // A key that cannot be read counts as no key.
    auto key = llm::keys::load_api_key_pub(app, llm.provider);
    return llm::transform::apply_transform_dispatch(app, llm, system_prompt, text,
                                                    key ? *key : std::optional<std::string>());
  };
}

Result<CompiledPrompt> compile_prompt_inner(const fw::AppHandle& app, const std::string& prompt_id,
                                            const std::string& video_id, bool polish) {
  auto frames = usable_frames(app, prompt_id, video_id);
  if (!frames) return std::unexpected(frames.error());
  auto dir = storage::video_dir(app, prompt_id, video_id);
  if (!dir) return std::unexpected(dir.error());

  const auto flat = read_text(*dir / storage::TRANSCRIPT_TXT);
  std::optional<types::TranscriptDoc> doc;
  if (auto d = storage::load_transcript_segments(*dir / storage::TRANSCRIPT_JSON); d && *d) doc = std::move(**d);
  const auto meta = storage::kept_meta_times(app, prompt_id, video_id);

  std::vector<FrameEntry> frame_entries;
  for (size_t i = 0; i < frames->second.size(); ++i) {
    const auto& f = frames->second[i];
    frame_entries.push_back({token_of(f), storage::frame_time_of(storage::frame_file_name(f), i, meta)});
  }
  std::vector<WordEntry> words;
  std::vector<SegmentEntry> segments;
  if (doc) {
    for (const auto& w : doc->words)
      if (auto t = util::trim_space(w.text); !t.empty()) words.push_back({w.start_s, std::string(t)});
    for (const auto& s : doc->segments) segments.push_back({s.start_s, s.end_s, s.text});
  }
  const bool flat_has_text = flat && !util::trim_space(*flat).empty();
  const bool speech = flat_has_text || !segments.empty() || !words.empty();

  std::string text;
  if (!words.empty()) {
    text = std::string(BY_FRAME_HEADER) + compose_by_frame(frame_entries, words);
  } else {
    if (segments.empty() && flat_has_text) {
      float last = 0.0f;
      for (const auto& f : frame_entries)
        if (f.time > last) last = f.time;
      segments.push_back({0.0f, last, *flat});
    }
    text = std::string(TIMELINE_HEADER) + compose_timeline(frame_entries, segments);
  }

  CompiledPrompt out{std::move(text), types::saturate_count(frames->second.size()), false};
  if (!polish || !speech) return out;
  app.emit("video://progress", types::progress(video_id, "polish"));
  if (auto settings = settings::io::settings_load(app)) {
    auto reply = app.state_or_default<Transform>().get()(app, settings->llm, std::string(POLISH_SYSTEM_PROMPT),
                                                        out.markdown);
    if (reply && !util::trim_space(*reply).empty()) {
      out.markdown = std::move(*reply);
      out.polished = true;
    }
  }
  app.emit("video://progress", types::progress(video_id, "compiled"));
  return out;
}

Result<Json> video_compile_prompt(const fw::AppHandle& app, std::string id, bool polish) {
  auto prompt_id = prompts::storage::required_active_prompt_id(app);
  if (!prompt_id) return fail(prompt_id.error());
  auto r = compile_prompt_inner(app, *prompt_id, id, polish);
  if (!r) return fail(r.error());
  return r->to_json();
}

Result<void> video_copy_markdown(const fw::AppHandle&, std::string markdown) {
  return clipboard::pasteboard::write_text(markdown);
}

Result<uint64_t> video_copy_frame_paths(const fw::AppHandle& app, std::string id) {
  auto prompt_id = prompts::storage::required_active_prompt_id(app);
  if (!prompt_id) return fail(prompt_id.error());
  auto frames = usable_frames(app, *prompt_id, id);
  if (!frames) return fail(frames.error());
  if (frames->second.empty()) return fail("no frames to copy");
  std::string joined;
  for (const auto& f : frames->second) {
    if (!joined.empty()) joined += "  ";
    joined += storage::path_text(f);
  }
  if (auto w = clipboard::pasteboard::write_text(joined); !w) return fail(w.error());
  return types::saturate_count(frames->second.size());
}

Result<uint64_t> video_copy_frames(const fw::AppHandle& app, std::string id) {
  auto prompt_id = prompts::storage::required_active_prompt_id(app);
  if (!prompt_id) return fail(prompt_id.error());
  auto frames = usable_frames(app, *prompt_id, id);
  if (!frames) return fail(frames.error());
  if (frames->second.empty()) return fail("no frames to copy");
  if (auto w = clipboard::bundle::write_bundle_native(frames->second, std::nullopt, true); !w) return fail(w.error());
  return types::saturate_count(frames->second.size());
}

Result<uint64_t> video_copy_bundle(const fw::AppHandle& app, std::string id) {
  auto prompt_id = prompts::storage::required_active_prompt_id(app);
  if (!prompt_id) return fail(prompt_id.error());
  auto compiled = compile_prompt_inner(app, *prompt_id, id, false);
  if (!compiled) return fail(compiled.error());
  auto frames = usable_frames(app, *prompt_id, id);
  if (!frames) return fail(frames.error());
  std::vector<fs::path> files;
  for (auto& p : referenced_frame_paths(compiled->markdown, frames->first))
    if (std::find(frames->second.begin(), frames->second.end(), p) != frames->second.end()) files.push_back(p);
  if (files.empty()) files = frames->second;
  if (auto w = clipboard::bundle::write_bundle_native(files, compiled->markdown, true); !w) return fail(w.error());
  return types::saturate_count(files.size());
}

}  // namespace korvale::video::compile
