// An app per test with a temporary HOME, a settable clock, and helpers to
// reach the board folders on disk.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "modules/board/crud.hpp"
#include "modules/board/storage.hpp"
#include "support/app_fixture.hpp"

namespace korvale::testsupport {

namespace fs = std::filesystem;

// A clock the test moves by hand.
struct TestClock {
  std::atomic<std::uint64_t> now{1'700'000'000};
  board::Clock fn() {
    return [this] { return now.load(); };
  }
  void advance(std::uint64_t secs) { now += secs; }
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class BoardFixture : public AppFixture {
 protected:
  fs::path content_root() const { return home_.root() / "Documents" / "korvale"; }
  fs::path boards() const { return content_root() / "boards"; }
  fs::path dir(const std::string& id) const { return boards() / id; }
  fs::path hist(const std::string& id) const { return dir(id) / "history"; }

  // A new board's id (fails the test when creation fails).
  std::string create(const fw::AppHandle& app, std::optional<std::string> title = std::nullopt) {
    auto s = board::crud::create_board(app, title, clock.fn());
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? s->id : std::string();
  }

  std::uint64_t save(const fw::AppHandle& app, const std::string& id, const std::string& scene, std::uint32_t count,
                     board::SaveOrigin origin = board::SaveOrigin::Local) {
    auto v = board::crud::save_board(app, id, scene, count, origin, clock.fn());
    EXPECT_TRUE(v) << (v ? "" : v.error());
    return v ? *v : 0;
  }

  // Names of the files in a folder, sorted.
  static std::vector<std::string> files(const fs::path& d) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(d, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TestClock clock;
};

// A scene with `n` rectangles whose ids start with `tag`.
inline std::string scene_with(int n, const std::string& tag = "e") {
  std::string s = R"({"type":"excalidraw","elements":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += R"({"id":")" + tag + std::to_string(i) + R"(","type":"rectangle","x":)" + std::to_string(i) + "}";
  }
  return s + "]}";
}

}  // namespace korvale::testsupport
