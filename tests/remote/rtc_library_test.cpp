// The WebRTC stack is a library of ours that the program loads on its first
// phone connection: the program links none of GStreamer, libnice or GLib, a
// library that cannot be loaded fails the connection with the loader's
// reason, and the process carries on.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>

#include "modules/remote/peer/peer.hpp"
#include "modules/remote/peer/rtc_table.hpp"
#include "remote/display_stub.hpp"

using namespace korvale;
using namespace korvale::remote;
namespace fs = std::filesystem;

namespace {

// The shared libraries `program` needs, as `ldd` lists them.
std::string ldd(const std::string& program) {
  std::string out;
  if (FILE* p = ::popen(("ldd '" + program + "' 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The program's own folder (where it finds the library).
fs::path library_dir() {
  for (const auto& d : util::lazy_library::program_dirs())
    if (fs::exists(d / rtc::table::kLibrary)) return d;
  return {};
}

}  // namespace

TEST(RtcLibrary, TheProgramLinksNoneOfTheStackAndTheLibraryDoes) {
  const std::string program = ldd(std::string(KORVALE_BIN_DIR) + "/korvale");
  ASSERT_NE(program.find("libc.so"), std::string::npos) << program;
  const std::regex stack(R"(lib(gst|nice|glib|gobject|gio|gmodule|gupnp|gssdp|soup|orc)[-.a-z0-9]*\.so)");
  std::smatch m;
  EXPECT_FALSE(std::regex_search(program, m, stack)) << m.str(0) << "\n" << program;
  EXPECT_EQ(program.find(rtc::table::kLibrary), std::string::npos) << program;

  const fs::path dir = library_dir();
  ASSERT_FALSE(dir.empty());
  const std::string library = ldd((dir / rtc::table::kLibrary).string());
  EXPECT_NE(library.find("libgstwebrtc-1.0.so"), std::string::npos) << library;
  EXPECT_EQ(library.find("not found"), std::string::npos) << library;
}

TEST(RtcLibrary, AnUnloadableLibraryFailsTheConnectionWithTheLoadersReason) {
  const fs::path real = library_dir();
  ASSERT_FALSE(real.empty());
  char tmpl[] = "/tmp/korvale-rtc-library-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string lib = rtc::table::kLibrary;
  struct Case {
    const char* what;
    std::vector<fs::path> dirs;
    std::uint32_t abi;
    std::string error;
  };
  const std::vector<Case> cases{
      {"missing from the folders", {dir}, rtc::table::kAbi, lib + ": not found in " + dir.string()},
      {"built for another version", {real}, rtc::table::kAbi + 1, lib + ": built for another version of the program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const rtc::table::Library library(lib, rtc::table::kEntry, c.abi, c.dirs);
    const std::string expected = "peer connection: cannot load the WebRTC stack: " + c.error;
    bool gathered = false;
    rtc::Events events;
    events.on_gathering_complete = [&] { gathered = true; };
    auto conn = rtc::table::open_with(library, rtc::Config{{}, "127.0.0.1"}, events);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), expected);
    // A peer built on it, as a hosting session builds one: the same reason, no peer.
    testsupport::DisplayStub display;
    auto peer = peer::create_with(
        [&](rtc::Config config, rtc::Events e) { return rtc::table::open_with(library, std::move(config), std::move(e)); },
        display.control(), {}, "127.0.0.1");
    ASSERT_FALSE(peer);
    EXPECT_EQ(peer.error(), expected);
    EXPECT_FALSE(gathered);
  }
  fs::remove_all(dir);

  // The process goes on, and the library from the program's own folders
  // makes a real connection.
  auto conn = rtc::open(rtc::Config{{}, "127.0.0.1"}, {});
  ASSERT_TRUE(conn) << conn.error();
  auto track = (*conn)->add_track(rtc::h264_codec(), "s", "t", 1234);
  EXPECT_TRUE(track) << track.error();
  EXPECT_FALSE((*conn)->local_description());
  EXPECT_TRUE((*conn)->close());
}
