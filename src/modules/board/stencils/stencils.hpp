// The board library's components and the ranked search over components and
// icons.
//
// Three tables, each built from its embedded document on first use and never
// changed afterwards (concurrent first callers wait for the one build;
// readers share it without locking): the small index (what a search reads),
// the component table (what `board_stencils` and placing read) and the icon
// table (board/icons). A search never reads the component document. A
// document that does not parse is a defect of the build: the process stops
// with a message naming it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/result.hpp"

namespace korvale::board::stencils {

struct IndexRow {
  std::string id;    // e.g. "ui-lightbulb"
  std::string name;  // e.g. "Dropdown, open with options"
  std::string pack;  // "wireframe", "icons", "data-viz", "forms", "web-kit"
  std::vector<std::string> tags;
  double width = 0;
  double height = 0;
  std::uint64_t count = 0;  // elements in the component
};

struct Stencil {
  std::string id;
  std::string name;
  std::string pack;
  std::vector<std::string> tags;
  Json elements;  // the scene elements, as stored (an array)
};

struct LibraryHit {
  std::string kind;  // "shape" or "icon"
  std::string id;    // component id or icon name
  std::optional<std::pair<double, double>> size;  // components only
};

// The index rows in document order.
const std::vector<IndexRow>& index();
// Component id -> component.
const std::map<std::string, Stencil, std::less<>>& stencils();

// Ranked search: every word must match; "icon(s)"/"shape(s)"/"component(s)"
// words narrow the kind (the argument `kind` wins when given) and are
// dropped; best first, at most `limit` hits.
std::vector<LibraryHit> search_library(std::string_view query, const std::optional<std::string>& kind,
                                       std::size_t limit);

// One word against one index row: 0 (no match) to 4.
int score(const IndexRow& row, std::string_view word);
// One word against one icon: 0 to 4.
int score_icon(std::string_view name, const std::vector<std::string>& tags, std::string_view word);

// Body of `board_stencils`: every component as {elements, id, name, pack},
// sorted by id.
Result<Json> board_stencils();

namespace testing {
// How many times the index / the component document have been parsed.
std::uint64_t index_parses();
std::uint64_t component_parses();
}  // namespace testing

}  // namespace korvale::board::stencils
