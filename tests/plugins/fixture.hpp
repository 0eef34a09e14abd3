// Shared pieces of the plugin tests: a temporary HOME with the XDG variables
// pointed inside it, and a bare application built with chosen plugins.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/config.hpp"

namespace plugin_test {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvale-plugins-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (root_ / "Documents").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Builds an application holding `plugins`, in order.
  korvale::fw::App build(std::vector<std::unique_ptr<korvale::fw::Plugin>> plugins) {
    korvale::fw::Builder b;
    for (auto& p : plugins) b.plugin(std::move(p));
    korvale::fw::Context ctx;
    ctx.config = korvale::fw::korvale_config();
    auto app = b.build(std::move(ctx));
    if (!app) ADD_FAILURE() << app.error();
    return std::move(*app);
  }
  template <class P, class... Args>
  korvale::fw::App build_with(Args&&... args) {
    std::vector<std::unique_ptr<korvale::fw::Plugin>> v;
    v.push_back(std::make_unique<P>(std::forward<Args>(args)...));
    return build(std::move(v));
  }

  fs::path app_data() const { return root_ / "data" / korvale::fw::korvale_config().identifier; }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Every regular file below the temporary home.
  std::vector<fs::path> all_files() const {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file()) out.push_back(e.path());
    return out;
  }

  fs::path root_;
};

}  // namespace plugin_test
