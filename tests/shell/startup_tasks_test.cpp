#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "framework/app.hpp"
#include "lib/setup.hpp"
#include "modules/models/downloader/cleanup.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace fs = std::filesystem;

TEST(StartupTasks, ModelFolderCleanupRemovesOnlyDownloadLeftovers) {
  testsupport::TempHome home;
  fs::path models = home.root() / "models";
  fs::create_directories(models);
  for (const char* f : {"ggml-base.bin", "ggml-base.bin.partial", "x.part", "bundle.tar.bz2", "notes.txt"})
    std::ofstream(models / f) << "x";
  fs::create_directories(models / ".staging-abc" / "inner");
  std::ofstream(models / ".staging-abc" / "inner" / "f") << "x";
  fs::create_directories(models / ".staging-");
  fs::create_directories(models / ".staging");
  fs::create_directories(models / "folder.partial");  // deleted as a file: fails, stays
  fs::create_directories(models / "kept");
  std::ofstream(models / "kept" / "nested.partial") << "x";  // only the folder's own entries count

  downloader::cleanup_partials(models);

  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(models)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"ggml-base.bin", "notes.txt", ".staging", "folder.partial", "kept"}));
  EXPECT_TRUE(fs::exists(models / "kept" / "nested.partial"));
  downloader::cleanup_partials(home.root() / "missing");  // an unreadable folder is silent
}

TEST(StartupTasks, IndicatorClickThroughReportsAMissingWindow) {
  auto app = fw::Builder().build({});  // no configured windows at all
  ASSERT_TRUE(app.has_value());
  ::testing::internal::CaptureStderr();
  korvale_lib::indicator_click_through(app->handle());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[korvale indicator] click-through setup failed: no window labelled 'recording-indicator'"),
            std::string::npos)
      << err;
}
