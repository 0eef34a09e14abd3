// Scenes as the board editor sends them, for the board tests and benchmarks:
// elements of the usual kinds with their usual members in the editor's
// order (not sorted), floats of full precision, text with quotes, line
// breaks and non-ASCII characters, and one pasted screenshot as a data URL.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "util/result.hpp"

namespace korvale::testsupport {

// About `target` bytes of scene text; `tag` moves the element in the middle.
// Every `deleted_every`-th element (0: none) carries "isDeleted": true;
// `seed` picks the random values.
inline std::string realistic_scene(std::size_t target, char tag, std::uint32_t* count, int deleted_every = 0,
                                   std::uint32_t seed = 42) {
  std::mt19937 rng(seed);
  auto num = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  Json elements = Json::array();
  // One pasted screenshot, base64 as a data URL: about a fifth of the scene.
  std::string data_url = "data:image/png;base64,";
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < target / 5; ++i) data_url.push_back(kB64[num(0, 63)]);
  Json files = {{"f-1", {{"mimeType", "image/png"}, {"id", "f-1"}, {"dataURL", data_url}, {"created", 1700000000000}}}};
  const std::size_t budget = target - data_url.size();
  std::size_t size = 0;
  for (int i = 0; size < budget; ++i) {
    const int kind = i % 10;
    Json e = {{"id", "el-" + std::to_string(i)},
              {"type", kind < 4 ? "rectangle" : kind < 6 ? "arrow" : kind < 8 ? "text" : "freedraw"},
              {"x", real(-2000, 2000)},
              {"y", real(-2000, 2000)},
              {"width", real(10, 600)},
              {"height", real(10, 400)},
              {"angle", 0},
              {"strokeColor", "#1e1e1e"},
              {"backgroundColor", kind == 1 ? "#a5d8ff" : "transparent"},
              {"fillStyle", "solid"},
              {"strokeWidth", 2},
              {"strokeStyle", "solid"},
              {"roughness", 1},
              {"opacity", 100},
              {"groupIds", Json::array()},
              {"frameId", nullptr},
              {"roundness", kind < 4 ? Json{{"type", 3}} : Json(nullptr)},
              {"seed", num(1, 2000000000)},
              {"version", num(1, 200)},
              {"versionNonce", num(1, 2000000000)},
              {"isDeleted", deleted_every > 0 && i % deleted_every == deleted_every / 2},
              {"boundElements", Json::array()},
              {"updated", 1700000000000LL + i},
              {"link", nullptr},
              {"locked", false}};
    if (kind == 4 || kind == 5 || kind >= 8) {
      Json points = Json::array();
      const int n = kind >= 8 ? num(20, 120) : num(2, 5);
      for (int p = 0; p < n; ++p) points.push_back(Json::array({real(-300, 300), real(-300, 300)}));
      e["points"] = std::move(points);
      if (kind >= 8) e["pressures"] = Json::array();
      else e["endArrowhead"] = "arrow";
    }
    if (kind == 6 || kind == 7) {
      e["text"] = "Étape " + std::to_string(i) + ": \"vérifier\" le flux\nthen ship — ✓ ";
      e["fontSize"] = 20;
      e["fontFamily"] = 5;
      e["textAlign"] = "left";
      e["verticalAlign"] = "top";
    }
    if (i == 1500) {
      e["x"] = tag == 'a' ? 100.5 : 140.5;
      e["version"] = tag == 'a' ? 7 : 8;
    }
    size += e.dump().size() + 1;
    elements.push_back(std::move(e));
  }
  *count = static_cast<std::uint32_t>(elements.size());
  Json scene = {{"type", "excalidraw"},
                {"version", 2},
                {"source", "https://korvale.app"},
                {"elements", std::move(elements)},
                {"appState", {{"viewBackgroundColor", "#ffffff"}, {"gridSize", nullptr}}},
                {"files", std::move(files)}};
  return scene.dump();
}

}  // namespace korvale::testsupport
