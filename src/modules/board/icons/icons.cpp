#include "modules/board/icons/icons.hpp"

#include <atomic>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "util/log.hpp"

namespace korvale::board::library_data {
extern const std::string_view ICONS_JSON;
extern const std::string_view ICON_LICENCE;
}  // namespace korvale::board::library_data

namespace korvale::board::icons {

namespace {

std::atomic<std::uint64_t> g_parses{0};

std::map<std::string, Icon, std::less<>> build() {
  ++g_parses;
  std::map<std::string, Icon, std::less<>> out;
  try {
    auto doc = nlohmann::json::parse(library_data::ICONS_JSON);
    for (auto& [name, v] : doc.items())
      out.emplace(name, Icon{v.at("d").get<std::string>(), v.at("tags").get<std::vector<std::string>>()});
  } catch (const std::exception& e) {
    util::logf("board", "the icon document does not parse: {}", e.what());
    std::abort();
  }
  return out;
}

}  // namespace

const std::map<std::string, Icon, std::less<>>& icons() {
  static const auto table = build();
  return table;
}

std::string_view licence_notice() { return library_data::ICON_LICENCE; }

namespace testing {
std::uint64_t parses() { return g_parses.load(); }
}  // namespace testing

}  // namespace korvale::board::icons
