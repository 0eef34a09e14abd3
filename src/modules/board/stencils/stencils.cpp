#include "modules/board/stencils/stencils.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "modules/board/icons/icons.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace korvale::board::library_data {
extern const std::string_view INDEX_JSON;
extern const std::string_view COMPONENTS_JSON;
}  // namespace korvale::board::library_data

namespace korvale::board::stencils {

namespace uc = util::unicode;

namespace {

std::atomic<std::uint64_t> g_index_parses{0};
std::atomic<std::uint64_t> g_component_parses{0};

[[noreturn]] void fatal(std::string_view document, const std::exception& e) {
  util::logf("board", "the {} does not parse: {}", document, e.what());
  std::abort();
}

// An index row with its name lower-cased once (the search compares that).
struct Row {
  IndexRow row;
  std::string lower_name;
  std::vector<std::string> name_pieces;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = [] {
    ++g_index_parses;
    std::vector<Row> out;
    try {
      for (const auto& v : Json::parse(library_data::INDEX_JSON)) {
        IndexRow r{v.at("id").get<std::string>(),      v.at("name").get<std::string>(),
                   v.at("pack").get<std::string>(),    v.at("tags").get<std::vector<std::string>>(),
                   v.at("width").get<double>(),        v.at("height").get<double>(),
                   v.at("count").get<std::uint64_t>()};
        std::string lower = uc::to_lower(r.name);
        auto pieces = uc::split_non_alphanumeric(lower);
        out.push_back({std::move(r), std::move(lower), std::move(pieces)});
      }
    } catch (const std::exception& e) {
      fatal("library index", e);
    }
    return out;
  }();
  return table;
}

int score_row(const Row& r, std::string_view word) {
  if (r.lower_name == word || r.row.id == word) return 4;
  if (std::ranges::find(r.name_pieces, word) != r.name_pieces.end()) return 3;
  if (std::ranges::find(r.row.tags, word) != r.row.tags.end()) return 2;
  if (r.lower_name.find(word) != std::string::npos || r.row.id.find(word) != std::string::npos) return 1;
  return 0;
}

bool has_piece(std::string_view text, char cut, std::string_view word) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(cut, start);
    if (text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == word) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

struct Scored {
  LibraryHit hit;
  int score;
};

}  // namespace

const std::vector<IndexRow>& index() {
  static const std::vector<IndexRow> plain = [] {
    std::vector<IndexRow> out;
    for (const auto& r : rows()) out.push_back(r.row);
    return out;
  }();
  return plain;
}

const std::map<std::string, Stencil, std::less<>>& stencils() {
  static const auto table = [] {
    ++g_component_parses;
    std::map<std::string, Stencil, std::less<>> out;
    try {
      for (auto& v : Json::parse(library_data::COMPONENTS_JSON)) {
        Stencil s{v.at("id").get<std::string>(), v.at("name").get<std::string>(), v.at("pack").get<std::string>(),
                  v.at("tags").get<std::vector<std::string>>(), std::move(v.at("elements"))};
        if (!s.elements.is_array()) throw std::runtime_error("elements of " + s.id + " is not an array");
        std::string id = s.id;
        out.emplace(std::move(id), std::move(s));
      }
    } catch (const std::exception& e) {
      fatal("component document", e);
    }
    return out;
  }();
  return table;
}

int score(const IndexRow& row, std::string_view word) {
  std::string lower = uc::to_lower(row.name);
  Row r{row, lower, uc::split_non_alphanumeric(lower)};
  return score_row(r, word);
}

int score_icon(std::string_view name, const std::vector<std::string>& tags, std::string_view word) {
  if (name == word) return 4;
  if (has_piece(name, '-', word)) return 3;
  for (const auto& t : tags)
    if (t == word || has_piece(t, ' ', word)) return 2;
  if (name.find(word) != std::string_view::npos) return 1;
  return 0;
}

std::vector<LibraryHit> search_library(std::string_view query, const std::optional<std::string>& kind,
                                       std::size_t limit) {
  std::vector<std::string> words;
  std::optional<std::string> implied;
  for (auto& w : uc::split_whitespace(uc::to_lower(query))) {
    if (w == "icon" || w == "icons")
      implied = "icon";
    else if (w == "shape" || w == "shapes" || w == "component" || w == "components")
      implied = "shape";
    else
      words.push_back(std::move(w));
  }
  if (words.empty()) return {};
  std::string joined;
  for (const auto& w : words) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  const std::optional<std::string>& effective = kind ? kind : implied;

  std::vector<Scored> hits;
  if (effective != "icon") {
    for (const auto& r : rows()) {
      int total = 0;
      for (const auto& w : words) {
        int s = score_row(r, w);
        if (s == 0) {
          total = -1;
          break;
        }
        total += s;
      }
      if (total < 0) continue;
      if (r.lower_name == joined) total += 10;
      hits.push_back({{"shape", r.row.id, std::pair{r.row.width, r.row.height}}, total});
    }
  }
  if (effective != "shape") {
    for (const auto& [name, icon] : icons::icons()) {
      int total = 0;
      for (const auto& w : words) {
        int s = score_icon(name, icon.tags, w);
        if (s == 0) {
          total = -1;
          break;
        }
        total += s;
      }
      if (total < 0) continue;
      std::string spaced = name;
      std::ranges::replace(spaced, '-', ' ');
      if (uc::to_lower(spaced) == joined) total += 10;
      hits.push_back({{"icon", name, std::nullopt}, total});
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.hit.id < b.hit.id;
  });
  std::vector<LibraryHit> out;
  for (std::size_t i = 0; i < hits.size() && i < limit; ++i) out.push_back(std::move(hits[i].hit));
  return out;
}

Result<Json> board_stencils() {
  Json out = Json::array();
  for (const auto& [id, s] : stencils()) {
    Json o = Json::object();
    o["elements"] = s.elements;
    o["id"] = s.id;
    o["name"] = s.name;
    o["pack"] = s.pack;
    out.push_back(std::move(o));
  }
  return out;
}

namespace testing {
std::uint64_t index_parses() { return g_index_parses.load(); }
std::uint64_t component_parses() { return g_component_parses.load(); }
}  // namespace testing

}  // namespace korvale::board::stencils
