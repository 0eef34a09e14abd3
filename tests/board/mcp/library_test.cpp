// The built-in component and icon library: its data, the ranked search, the
// once-only tables and `board_stencils`.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "framework/process.hpp"
#include "board/mcp/korvale_run.hpp"
#include "modules/board/icons/icons.hpp"
#include "modules/board/stencils/stencils.hpp"
#include "util/unicode.hpp"

using namespace korvale;
namespace st = korvale::board::stencils;
namespace ic = korvale::board::icons;
namespace fs = std::filesystem;

namespace {

// True when `d` is one or more elements <name attr="v" ... /> of the seven
// drawing elements.
bool drawing_markup(std::string_view d) {
  static const std::set<std::string_view> kNames = {"path", "circle", "rect", "line", "ellipse", "polyline", "polygon"};
  std::size_t i = 0, n = 0;
  auto name_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  while (i < d.size()) {
    if (d[i] != '<') return false;
    std::size_t s = ++i;
    while (i < d.size() && name_char(d[i])) ++i;
    if (!kNames.contains(d.substr(s, i - s))) return false;
    for (;;) {
      if (d.substr(i, 3) == " />") {
        i += 3;
        break;
      }
      if (i >= d.size() || d[i] != ' ') return false;
      s = ++i;
      while (i < d.size() && name_char(d[i])) ++i;
      if (i == s || d.substr(i, 2) != "=\"") return false;
      auto close = d.find('"', i + 2);
      if (close == std::string_view::npos || d.substr(i + 2, close - i - 2).find('<') != std::string_view::npos)
        return false;
      i = close + 1;
    }
    ++n;
  }
  return n > 0;
}

std::vector<std::pair<std::string, std::string>> hits(std::string_view q, std::optional<std::string> kind = {},
                                                      std::size_t limit = 25) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& h : st::search_library(q, kind, limit)) out.emplace_back(h.kind, h.id);
  return out;
}

}  // namespace

TEST(Library, Consistency) {
  const auto& index = st::index();
  const auto& comps = st::stencils();
  ASSERT_EQ(index.size(), 201u);
  ASSERT_EQ(comps.size(), 201u);
  std::map<std::string, int> packs;
  std::set<std::string> ids;
  const std::map<std::string, std::string> prefix = {
      {"wireframe", "ui-"}, {"icons", "icon-"}, {"data-viz", "chart-"}, {"forms", "form-"}, {"web-kit", "web-"}};
  const std::set<std::string> types = {"rectangle", "line", "ellipse", "text", "diamond"};
  for (const auto& row : index) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(ids.insert(row.id).second);
    ++packs[row.pack];
    ASSERT_TRUE(prefix.contains(row.pack));
    EXPECT_TRUE(row.id.starts_with(prefix.at(row.pack)));
    EXPECT_GE(row.tags.size(), 2u);
    EXPECT_LE(row.tags.size(), 7u);
    auto it = comps.find(row.id);
    ASSERT_NE(it, comps.end());
    const auto& c = it->second;
    EXPECT_EQ(c.name, row.name);
    EXPECT_EQ(c.pack, row.pack);
    EXPECT_EQ(c.tags, row.tags);
    ASSERT_EQ(c.elements.size(), row.count);
    double min_x = 1e9, min_y = 1e9, max_x = -1e9, max_y = -1e9;
    for (const auto& e : c.elements) {
      EXPECT_TRUE(types.contains(e.at("type").get<std::string>()));
      EXPECT_FALSE(e.contains("id"));
      ASSERT_TRUE(e.at("groupSlots").is_array());
      for (const auto& g : e["groupSlots"]) EXPECT_TRUE(g.get<std::string>().starts_with("g"));
      double x = e.at("x"), y = e.at("y"), w = e.at("width"), h = e.at("height");
      min_x = std::min(min_x, x), min_y = std::min(min_y, y);
      max_x = std::max(max_x, x + w), max_y = std::max(max_y, y + h);
    }
    EXPECT_EQ(min_x, 0);
    EXPECT_EQ(min_y, 0);
    EXPECT_NEAR(max_x, row.width, 1e-9);
    EXPECT_NEAR(max_y, row.height, 1e-9);
  }
  EXPECT_EQ(packs, (std::map<std::string, int>{
                       {"wireframe", 69}, {"icons", 65}, {"data-viz", 32}, {"forms", 26}, {"web-kit", 9}}));
  EXPECT_EQ(comps.at("chart-bar").name, "Bar chart");

  const auto& icons = ic::icons();
  EXPECT_EQ(icons.size(), 2176u);
  int untagged = 0, shared = 0;
  for (const auto& [name, icon] : icons) {
    EXPECT_TRUE(drawing_markup(icon.d)) << name << ": " << icon.d;
    untagged += icon.tags.empty();
    shared += comps.contains(name);
  }
  EXPECT_EQ(untagged, 268);
  EXPECT_EQ(shared, 8);
  EXPECT_EQ(icons.at("a-arrow-down").d.substr(0, 27), "<path d=\"m14 12 4 4 4-4\" />");
  EXPECT_TRUE(icons.contains("bar-chart"));
  EXPECT_NE(ic::licence_notice().find("ISC License"), std::string_view::npos);
  EXPECT_FALSE(drawing_markup("<svg />"));
  EXPECT_FALSE(drawing_markup("<path d=\"x\">"));
  EXPECT_FALSE(drawing_markup("<path d=\"x\" /><g />"));
}

TEST(Library, SearchTable) {
  // A search builds the index and the icons, never the component document.
  const auto before = st::testing::component_parses();
  EXPECT_EQ(hits("icons"), (decltype(hits("")){}));
  EXPECT_EQ(hits("   \u3000\t"), (decltype(hits("")){}));
  EXPECT_EQ(hits("shapes components"), (decltype(hits("")){}));

  auto db = hits("database icon");
  ASSERT_FALSE(db.empty());
  EXPECT_EQ(db[0], (std::pair<std::string, std::string>{"icon", "database"}));
  for (auto& h : db) EXPECT_EQ(h.first, "icon");
  EXPECT_EQ(hits("Database ICON"), db);
  EXPECT_EQ(st::score_icon("database", {}, "database") + 10, 14);

  auto bar = hits("bar chart");
  ASSERT_GE(bar.size(), 2u);
  EXPECT_EQ(bar[0], (std::pair<std::string, std::string>{"icon", "bar-chart"}));
  EXPECT_EQ(bar[1], (std::pair<std::string, std::string>{"shape", "chart-bar"}));
  const auto& row = *std::ranges::find_if(st::index(), [](auto& r) { return r.id == "chart-bar"; });
  EXPECT_EQ(st::score(row, "bar") + st::score(row, "chart") + 10, 16);

  auto exact = hits("chart-bar");
  ASSERT_GE(exact.size(), 2u);
  EXPECT_EQ(exact[0], (std::pair<std::string, std::string>{"shape", "chart-bar"}));
  EXPECT_EQ(exact[1], (std::pair<std::string, std::string>{"icon", "chart-bar"}));

  auto shapes = hits("database icon", "shape");
  ASSERT_FALSE(shapes.empty());
  for (auto& h : shapes) EXPECT_EQ(h.first, "shape");
  EXPECT_EQ(shapes, hits("database", "shape"));
  auto both = hits("database", "Icon");
  EXPECT_TRUE(std::ranges::any_of(both, [](auto& h) { return h.first == "shape"; }));
  EXPECT_TRUE(std::ranges::any_of(both, [](auto& h) { return h.first == "icon"; }));

  auto many = hits("arrow", std::nullopt, 60);
  ASSERT_GT(many.size(), 3u);
  auto three = hits("arrow", std::nullopt, 3);
  EXPECT_EQ(three, decltype(three)(many.begin(), many.begin() + 3));
  EXPECT_EQ(hits("arrow", std::nullopt, 0).size(), 0u);
  EXPECT_EQ(hits("database zzqx"), (decltype(hits("")){}));

  // Whole pieces only; tags and phrases.
  EXPECT_EQ(st::score_icon("a-arrow-down", {"font size"}, "size"), 2);
  EXPECT_EQ(st::score_icon("a-arrow-down", {"font size"}, "arr"), 1);
  EXPECT_EQ(st::score_icon("a-arrow-down", {}, "arrow"), 3);
  st::IndexRow r{"ui-dropdown-open", "Dropdown, open with options", "wireframe", {"select", "menu"}, 1, 1, 1};
  EXPECT_EQ(st::score(r, "dropdown, open with options"), 4);
  EXPECT_EQ(st::score(r, "open"), 3);
  EXPECT_EQ(st::score(r, "menu"), 2);
  EXPECT_EQ(st::score(r, "drop"), 1);
  EXPECT_EQ(st::score(r, "ui-dropdown-open"), 4);
  EXPECT_EQ(st::score(r, "closed"), 0);
  EXPECT_EQ(st::testing::component_parses(), before);
}

TEST(Library, EachDocumentIsParsedOnceUnderConcurrentFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process
  EXPECT_EXIT(
      {
        std::vector<std::thread> threads;
        std::vector<std::size_t> found(8);
        for (int i = 0; i < 8; ++i)
          threads.emplace_back([&, i] {
            found[i] = st::search_library("chart", std::nullopt, 60).size() + st::stencils().size();
          });
        for (auto& t : threads) t.join();
        bool same = std::ranges::all_of(found, [&](auto n) { return n == found[0]; });
        bool once = st::testing::index_parses() == 1 && st::testing::component_parses() == 1 &&
                    ic::testing::parses() == 1;
        std::exit(same && once ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Library, UnicodeRules) {
  namespace uc = korvale::util::unicode;
  EXPECT_EQ(uc::to_lower("\u0130STANBUL"), "i\u0307stanbul");
  EXPECT_EQ(uc::to_lower("\u039F\u0394\u039F\u03A3 \u03A3"), "\u03BF\u03B4\u03BF\u03C2 \u03C3");
  EXPECT_EQ(uc::to_lower("Stra\u00DFE \u00C9T\u00C9"), "stra\u00DFe \u00E9t\u00E9");
  EXPECT_EQ(uc::split_whitespace(" a\u3000b\u00A0c\t"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(uc::split_non_alphanumeric("a,b (50%)"), (std::vector<std::string>{"a", "b", "", "50", "", ""}));
  EXPECT_TRUE(uc::is_alphanumeric(U'\u00E9'));
  EXPECT_TRUE(uc::is_alphanumeric(U'\u0663'));
  EXPECT_FALSE(uc::is_alphanumeric(U'-'));
}

TEST(Library, RegeneratingGivesIdenticalBytes) {
  std::ifstream in(std::string(KORVALE_BIN_DIR) + "/../generated/board_library.inputs");
  std::string gen, components, icons;
  ASSERT_TRUE(std::getline(in, gen) && std::getline(in, components) && std::getline(in, icons));
  testsupport::TempHome tmp;
  auto run = [&](const fs::path& out) {
    auto r = fw::process::run({"node", gen, "--components", components, "--icons", icons, "--out",
                               (out / "lib.cpp").string(), "--json", out.string()});
    ASSERT_TRUE(r) << r.error();
  };
  run(tmp.root() / "a");
  run(tmp.root() / "b");
  auto slurp = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  for (auto name : {"lib.cpp", "library-index.json", "library-components.json", "library-icons.json"})
    EXPECT_EQ(slurp(tmp.root() / "a" / name), slurp(tmp.root() / "b" / name)) << name;
  EXPECT_EQ(slurp(tmp.root() / "a" / "lib.cpp"),
            slurp(fs::path(KORVALE_BIN_DIR) / ".." / "generated" / "board_library_data.cpp"));
}

TEST(Library, StencilsThroughTheProgram) {
  testsupport::KorvaleRun run;
  ASSERT_TRUE(run.ready());
  auto r = testsupport::invoke("board_stencils");
  ASSERT_EQ(r.code, 0);
  Json all = r.json();
  ASSERT_EQ(all.size(), 201u);
  std::string last;
  for (const auto& c : all) {
    std::vector<std::string> keys;
    for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"elements", "id", "name", "pack"}));
    EXPECT_LT(last, c["id"].get<std::string>());
    last = c["id"];
  }
}
