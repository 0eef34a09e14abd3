// The function table libkorvale_rtc.so hands the program: the webrtcbin
// connection behind `rtc::open`. The program does not link GStreamer,
// webrtcbin or libnice; it loads this library the first time a phone
// connection is opened.
//
// The connection the library makes is an `rtc::Connection` (its tracks and
// data channels the interfaces of rtc.hpp), called across the boundary
// through its virtual functions and released by whoever holds it last. The
// program's side does what needs the core (reading the ICE servers into the
// stack's form) and hands the library its log, so the process keeps one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "modules/remote/peer/rtc.hpp"
#include "util/lazy_library.hpp"

namespace korvale::remote::rtc::table {

inline constexpr char kLibrary[] = "libkorvale_rtc.so";
inline constexpr char kEntry[] = "korvale_rtc_table";
inline constexpr std::uint32_t kAbi = 2;

// One line to the program's log (no trailing newline).
using Log = void (*)(std::string_view line);

// What one connection is opened with.
struct Opening {
  StackIce ice;
  // As `Config::local_address`.
  std::string local_address;
  Log log = nullptr;
};

struct Table {
  util::lazy_library::TableHeader header;
  // A connection on webrtcbin; errors begin with "peer connection: ".
  Result<std::unique_ptr<Connection>> (*open)(Opening opening, Events events);
};

using Library = util::lazy_library::LazyLibrary<Table>;

// `rtc::open` on the table of `library`, loaded on first use. A library that
// cannot be loaded fails the connection: "peer connection: cannot load the
// WebRTC stack: {the loader's reason}".
Result<std::unique_ptr<Connection>> open_with(const Library& library, Config config, Events events);

}  // namespace korvale::remote::rtc::table
