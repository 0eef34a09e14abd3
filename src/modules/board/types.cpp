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

Result<BoardMeta> BoardMeta::read(util::ObjectReader& r) {
  BoardMeta m;
  r.required("title", m.title);
  r.required("version", m.version);
  r.required("element_count", m.element_count);
  r.required("created_at", m.created_at);
  r.required("updated_at", m.updated_at);
  r.defaulted("last_origin", m.last_origin);
  return m;
}

Json BoardMeta::to_json() const {
  Json j = Json::object();
  j["title"] = title;
  j["version"] = version;
  j["element_count"] = element_count;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  j["last_origin"] = std::string(origin_text(last_origin));
  return j;
}

std::string BoardMeta::to_pretty() const { return util::to_json_pretty(to_json()); }

Json BoardSummary::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["title"] = title;
  j["version"] = version;
  j["element_count"] = element_count;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  j["preview_path"] = preview_path ? Json(*preview_path) : Json(nullptr);
  return j;
}

Result<HistoryNote> HistoryNote::read(util::ObjectReader& r) {
  HistoryNote n;
  r.required("at", n.at);
  r.required("element_count", n.element_count);
  r.defaulted("origin", n.origin);
  r.defaulted("boundary", n.boundary);
  r.defaulted("bytes", n.bytes);
  return n;
}

Json HistoryNote::to_json() const {
  Json j = Json::object();
  j["at"] = at;
  j["element_count"] = element_count;
  j["origin"] = std::string(origin_text(origin));
  j["boundary"] = boundary;
  j["bytes"] = bytes;
  return j;
}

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

Json HistoryEntry::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["kind"] = kind == HistoryKind::Auto ? "auto" : "named";
  j["version"] = version ? Json(*version) : Json(nullptr);
  j["saved_at"] = saved_at;
  j["element_count"] = element_count ? Json(*element_count) : Json(nullptr);
  j["origin"] = std::string(origin_text(origin));
  j["boundary"] = boundary;
  j["bytes"] = bytes;
  return j;
}

Json TrashedBoard::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["title"] = title;
  j["element_count"] = element_count;
  j["deleted_at"] = deleted_at;
  return j;
}

}  // namespace korvale::board
