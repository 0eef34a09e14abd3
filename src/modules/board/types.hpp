// Records of the board store: who made a change, a board's metadata, the rows
// of the board list and of a board's history, and the history index.
//
// Reading follows the strict record rules of util/json_read.hpp (a key twice,
// a wrong type, a negative number or a fraction fails; unknown keys are
// skipped). Writing keeps the member order given here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::board {

// Who made a change: the user in the board editor, or an AI agent.
enum class SaveOrigin { Local, Agent };
constexpr auto json_enum_names(SaveOrigin) {
  using E = util::EnumName<SaveOrigin>;
  return std::array{E{SaveOrigin::Local, "local"}, E{SaveOrigin::Agent, "agent"}};
}
std::string_view origin_text(SaveOrigin o);

// The kind of a history entry: an automatic checkpoint or a named snapshot.
enum class HistoryKind { Auto, Named };
constexpr auto json_enum_names(HistoryKind) {
  using E = util::EnumName<HistoryKind>;
  return std::array{E{HistoryKind::Auto, "auto"}, E{HistoryKind::Named, "named"}};
}

// Whole seconds since the Unix epoch (0 before it). Operations that stamp a
// time take a Clock so tests can drive time; `system_clock` reads the system.
using Clock = std::function<std::uint64_t()>;
std::uint64_t system_now_secs();
inline const Clock& system_clock() {
  static const Clock c = &system_now_secs;
  return c;
}

// A board's "meta.json".
struct BoardMeta {
  std::string title;
  std::uint64_t version = 0;
  std::uint32_t element_count = 0;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  SaveOrigin last_origin = SaveOrigin::Local;  // absent on reading: local

  static constexpr std::string_view json_name = "BoardMeta";
  static constexpr auto json_fields = std::tuple{
      util::required("title", &BoardMeta::title),
      util::required("version", &BoardMeta::version),
      util::required("element_count", &BoardMeta::element_count),
      util::required("created_at", &BoardMeta::created_at),
      util::required("updated_at", &BoardMeta::updated_at),
      util::defaulted("last_origin", &BoardMeta::last_origin)};
  Json to_json() const;
  // Two-space pretty text, no trailing line break.
  std::string to_pretty() const;
};

// One row of the board list (and the reply of a creation).
struct BoardSummary {
  std::string id;
  std::string title;
  std::uint64_t version = 0;
  std::uint32_t element_count = 0;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::optional<std::string> preview_path;

  static constexpr auto json_fields = std::tuple{
      util::required("id", &BoardSummary::id),
      util::required("title", &BoardSummary::title),
      util::required("version", &BoardSummary::version),
      util::required("element_count", &BoardSummary::element_count),
      util::required("created_at", &BoardSummary::created_at),
      util::required("updated_at", &BoardSummary::updated_at),
      util::optional("preview_path", &BoardSummary::preview_path)};
  Json to_json() const;
};

// The facts of one history file as the save recorded them.
struct HistoryNote {
  std::uint64_t at = 0;
  std::uint32_t element_count = 0;
  SaveOrigin origin = SaveOrigin::Local;
  bool boundary = false;
  std::uint64_t bytes = 0;

  static constexpr std::string_view json_name = "HistoryNote";
  static constexpr auto json_fields = std::tuple{
      util::required("at", &HistoryNote::at),
      util::required("element_count", &HistoryNote::element_count),
      util::defaulted("origin", &HistoryNote::origin),
      util::defaulted("boundary", &HistoryNote::boundary),
      util::defaulted("bytes", &HistoryNote::bytes)};
  Json to_json() const;
};

// "history/index.json": notes by history stem, in ascending byte order.
struct HistoryIndex {
  std::map<std::string, HistoryNote> entries;

  // Any fault (not JSON, no "entries" object, an invalid note) fails.
  static Result<HistoryIndex> parse(std::string_view text);
  // Compact JSON: {"entries":{...}}.
  std::string to_compact() const;
};

// One row of a board's history list.
struct HistoryEntry {
  std::string name;
  HistoryKind kind = HistoryKind::Auto;
  std::optional<std::uint64_t> version;
  std::uint64_t saved_at = 0;
  std::optional<std::uint32_t> element_count;
  SaveOrigin origin = SaveOrigin::Local;
  bool boundary = false;
  std::uint64_t bytes = 0;

  static constexpr auto json_fields = std::tuple{
      util::required("name", &HistoryEntry::name),
      util::required("kind", &HistoryEntry::kind),
      util::optional("version", &HistoryEntry::version),
      util::required("saved_at", &HistoryEntry::saved_at),
      util::optional("element_count", &HistoryEntry::element_count),
      util::required("origin", &HistoryEntry::origin),
      util::required("boundary", &HistoryEntry::boundary),
      util::required("bytes", &HistoryEntry::bytes)};
  Json to_json() const;
};

// One row of the trash list. `deleted_at` is 0 when the stamp is unreadable.
struct TrashedBoard {
  std::string id;
  std::string title;
  std::uint32_t element_count = 0;
  std::uint64_t deleted_at = 0;

  static constexpr auto json_fields = std::tuple{
      util::required("id", &TrashedBoard::id),
      util::required("title", &TrashedBoard::title),
      util::required("element_count", &TrashedBoard::element_count),
      util::required("deleted_at", &TrashedBoard::deleted_at)};
  Json to_json() const;
};

}  // namespace korvale::board
