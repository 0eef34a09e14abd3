#include "modules/remote/tools/transcripts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "modules/dictation/recordings/commands.hpp"
#include "modules/dictation/recordings/index.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/tools/newest_first.hpp"
#include "modules/remote/session.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvale::remote::transcripts {

namespace {

void log(std::string_view what, std::string_view error) {
  util::log_raw(fmt::format("remote/transcripts: {}: {}", what, error));
}

// One entry of the library listing; none when it lacks a field.
std::optional<protocol::TranscriptItem> item_of(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto id = entry.find("id");
  auto text = entry.find("transcript");
  auto at = entry.find("created_at");
  auto ms = entry.find("duration_ms");
  if (id == entry.end() || !id->is_string() || text == entry.end() || !text->is_string() || at == entry.end() ||
      !at->is_number_unsigned() || ms == entry.end() || !ms->is_number_unsigned())
    return std::nullopt;
  return protocol::TranscriptItem{id->get<std::string>(), text->get<std::string>(), at->get<std::uint64_t>(),
                                  ms->get<std::uint64_t>()};
}

// A phone's id may only ever name one entry of the library folder.
Result<void> check_id(const std::string& id) {
  if (auto r = util::validate_id(id); !r) return r;
  if (!recordings::index::valid_id(id)) return fail("invalid id");
  return {};
}

// Deletes an entry of the library, telling an unknown id from a deletion
// (the library itself takes an unknown id as nothing to do).
Result<void> delete_entry(const fw::AppHandle& app, const std::string& id) {
  if (auto r = check_id(id); !r) return r;
  auto entries = recordings::commands::recordings_list(app);
  if (!entries) return fail(entries.error());
  const bool known = std::any_of(entries->begin(), entries->end(), [&](const Json& e) {
    auto it = e.find("id");
    return it != e.end() && it->is_string() && it->get<std::string>() == id;
  });
  if (!known) return fail("recording not found");
  return recordings::commands::recordings_delete(app, id);
}

}  // namespace

Result<std::vector<protocol::TranscriptItem>> list(const fw::AppHandle& app) {
  auto entries = recordings::commands::recordings_list(app);
  if (!entries) return fail(entries.error());
  std::vector<protocol::TranscriptItem> out;
  for (const auto& entry : *entries) {
    auto item = item_of(entry);
    if (item && !util::trim_space(item->text).empty()) out.push_back(std::move(*item));
  }
  sort_newest_first(out);
  return out;
}

void send_list(const fw::AppHandle& app) {
  auto items = list(app);
  if (!items) return log("list failed", items.error());
  session::push_latest_to_viewer(protocol::host::Transcripts{std::move(*items)});
}

void send_list() {
  host_app::spawn_with_app([](const fw::AppHandle& app) { send_list(app); });
}

void delete_item(const fw::AppHandle& app, const std::string& id) {
  if (auto r = delete_entry(app, id); !r) log(fmt::format("delete {}", util::debug_quote(id)), r.error());
  auto items = list(app);
  if (!items) return log("list after delete failed", items.error());
  session::push_latest_to_viewer(protocol::host::Transcripts{std::move(*items)});
}

void delete_item(std::string id) {
  host_app::spawn_with_app([id = std::move(id)](const fw::AppHandle& app) { delete_item(app, id); });
}

}  // namespace korvale::remote::transcripts
