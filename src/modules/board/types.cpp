#include "modules/board/types.hpp"

#include <chrono>

#include "util/json_write.hpp"

namespace korvale::board {

std::string_view origin_text(SaveOrigin o) { return o == SaveOrigin::Agent ? "agent" : "local"; }

std::uint64_t system_now_secs() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

Json BoardMeta::to_json() const { return util::write_fields(*this); }

std::string BoardMeta::to_pretty() const { return util::to_json_pretty(to_json()); }

Json BoardSummary::to_json() const { return util::write_fields(*this); }

Json HistoryNote::to_json() const { return util::write_fields(*this); }

Result<HistoryIndex> HistoryIndex::parse(std::string_view text) {
  auto doc = util::parse_json_text(text);
  if (!doc) return fail(std::move(doc.error()));
  if (!doc->is_object()) return fail("the index is not an object");
  auto it = doc->find("entries");
  if (it == doc->end()) return fail("missing field `entries`");
  if (!it->is_object()) return fail("`entries` is not an object");
  HistoryIndex index;
  for (auto& [stem, value] : it->items()) {
    auto note = util::read_record<HistoryNote>(value);
    if (!note) return fail(std::move(note.error()));
    index.entries[stem] = *note;
  }
  return index;
}

std::string HistoryIndex::to_compact() const {
  Json entries_json = Json::object();
  for (const auto& [stem, note] : entries) entries_json[stem] = note.to_json();
  Json j = Json::object();
  j["entries"] = std::move(entries_json);
  return util::to_json_compact(j);
}

Json HistoryEntry::to_json() const { return util::write_fields(*this); }

Json TrashedBoard::to_json() const { return util::write_fields(*this); }

}  // namespace korvale::board
