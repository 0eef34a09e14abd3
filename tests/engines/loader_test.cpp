// The engine libraries are loaded on first use from the program's own
// folders; every way a library can be unfit gives its own clear error and
// loads nothing. System libraries are loaded by SONAME the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "engines/llama/llama_table.hpp"
#include "modules/models/downloader/archive_library.hpp"
#include "platform/linux/portaudio_library.hpp"
#include "platform/linux/sd_bus_library.hpp"
#include "platform/linux/x11_library.hpp"
#include "util/curl_library.hpp"
#include "util/fftw_library.hpp"
#include "util/lazy_library.hpp"

namespace korvale::util::lazy_library {
namespace {

namespace fs = std::filesystem;
namespace llama_table = engines::llama::table;

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvale-loader-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  // The real library's folder (where the program finds it).
  static fs::path real_dir() {
    for (const auto& d : program_dirs()) {
      if (fs::exists(d / llama_table::kLibrary)) return d;
    }
    return {};
  }
  fs::path dir;
};

TEST_F(LoaderTest, TheProgramsOwnFolderHoldsTheEngineAndItsTableLoads) {
  ASSERT_FALSE(real_dir().empty());
  LazyLibrary<llama_table::Table> lib(llama_table::kLibrary, llama_table::kEntry, llama_table::kAbi);
  const auto& t = lib.table();
  ASSERT_TRUE(t) << t.error();
  EXPECT_FALSE((*t)->library_version().empty());
  EXPECT_EQ(&lib.table(), &t);  // loaded once, the same answer after
}

TEST_F(LoaderTest, AnUnfitLibraryGivesItsReasonAndTheAnswerIsKept) {
  const fs::path real = real_dir();
  ASSERT_FALSE(real.empty());
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;  // fills the folder the loader searches
    std::string file = llama_table::kLibrary;
    std::uint32_t abi = llama_table::kAbi;
    std::string error;
  };
  const std::string lib = llama_table::kLibrary;
  const std::vector<Case> cases{
      {"missing", [](const fs::path&) {}, lib, llama_table::kAbi, lib + ": not found in "},
      {"corrupt",
       [&](const fs::path& d) { std::ofstream(d / lib, std::ios::binary) << "not a shared library"; },
       lib, llama_table::kAbi, lib + ": "},
      {"a folder of that name", [&](const fs::path& d) { fs::create_directory(d / lib); }, lib, llama_table::kAbi,
       lib + ": not found in "},
      {"another library under its name",
       [&](const fs::path& d) { fs::copy_file(real / "libkorvale_whisper.so", d / lib); }, lib, llama_table::kAbi,
       lib + ": no entry point korvale_llama_table"},
      {"built for another version", [&](const fs::path& d) { fs::copy_file(real / lib, d / lib); }, lib, 999,
       lib + ": built for another version of the program"},
      {"a path instead of a name", [](const fs::path&) {}, "../" + lib, llama_table::kAbi,
       "../" + lib + ": not a library file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path d = dir / std::to_string(&c - cases.data());
    fs::create_directories(d);
    c.prepare(d);
    LazyLibrary<llama_table::Table> loader(c.file, llama_table::kEntry, c.abi, std::vector<fs::path>{d});
    const auto& t = loader.table();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().rfind(c.error, 0), 0u) << t.error();
    if (std::string(c.what) == "corrupt") {
      EXPECT_GT(t.error().size(), c.error.size());  // the loader's reason
    }
    // Kept: mending the folder afterwards changes nothing for this loader.
    std::error_code ec;
    fs::remove_all(d / lib, ec);
    fs::copy_file(real / lib, d / lib, ec);
    EXPECT_EQ(loader.table().error(), t.error());
  }
}

TEST_F(LoaderTest, RelativeFoldersAreNeverSearched) {
  const fs::path real = real_dir();
  ASSERT_FALSE(real.empty());
  const fs::path cwd = fs::current_path();
  fs::current_path(real);
  LazyLibrary<llama_table::Table> loader(llama_table::kLibrary, llama_table::kEntry, llama_table::kAbi,
                                         std::vector<fs::path>{"."});
  const auto& t = loader.table();
  fs::current_path(cwd);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), std::string(llama_table::kLibrary) + ": not found in .");
}

struct Math {
  double (*cos)(double) = nullptr;
  double (*sqrt)(double) = nullptr;
};

TEST(SystemLibraries, AMissingLibraryOrFunctionGivesItsReasonAndBindsNothing) {
  struct Case {
    const char* soname;
    const char* second;  // the name bound after "cos"
    std::string error;   // empty: loads
  };
  const Case cases[] = {
      {"libkorvale-absent.so.7", "sqrt",
       "libkorvale-absent.so.7: libkorvale-absent.so.7: cannot open shared object file: No such file or directory"},
      {"libm.so.6", "korvale_absent_function", "libm.so.6 lacks korvale_absent_function"},
      {"libm.so.6", "sqrt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname + std::string(" ") + c.second);
    const auto lib = load_system<Math>(c.soname, [&](Symbols& bind, Math& m) {
      bind("cos", m.cos);
      bind(c.second, m.sqrt);
    });
    if (!c.error.empty()) {
      ASSERT_FALSE(lib);
      EXPECT_EQ(lib.error(), c.error);
      continue;
    }
    ASSERT_TRUE(lib) << lib.error();
    // The program keeps its loaded tables for good; a test frees what it loaded.
    const std::unique_ptr<const Math> owned(*lib);
    EXPECT_EQ((*lib)->cos(0.0), 1.0);
    EXPECT_EQ((*lib)->sqrt(9.0), 3.0);
  }
}

TEST(SystemLibraries, EachLibraryTheProgramOpensOnFirstUseHasEveryFunctionItCalls) {
  const auto why = [](const auto& loaded) { return loaded ? std::string() : loaded.error(); };
  const std::pair<const char*, std::string> outcomes[] = {
      {"libcurl", why(util::curl::library())},
      {"libarchive", why(downloader::archive_lib::library())},
      {"Xlib", why(platform::x11::library())},
      {"libsystemd", why(platform::sd_bus_lib::library())},
      {"PortAudio", why(platform::portaudio::library())},
      {"FFTW", why(util::fftw::library())},
  };
  for (const auto& [name, error] : outcomes) EXPECT_EQ(error, "") << name;
}

}  // namespace
}  // namespace korvale::util::lazy_library
