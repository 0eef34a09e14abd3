// Video clips made by ffmpeg's lavfi sources once per test process, a stub
// ffmpeg writer, and small file helpers shared by the video tests.
//
//   av.mp4      5 s testsrc2 320×240 with a sine tone
//   scenes.mp4  smptebars, rgbtestsrc, smptebars, 4 s each, silent
//   short.mp4   0.3 s testsrc2
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "framework/process.hpp"
#include "media/ffmpeg_path/ffmpeg_path.hpp"

namespace korvale::videotest {

namespace fs = std::filesystem;

// The clips live in the build folder, made by the first test process that
// needs them (each written under a temporary name and renamed into place, so
// test processes running side by side never see half a clip).
inline fs::path clips_dir() {
  static std::once_flag once;
  static fs::path dir = fs::path(KORVALE_BIN_DIR) / ".." / "video-test-clips";
  std::call_once(once, [] {
    fs::create_directories(dir);
    auto make = [](std::vector<std::string> args) {
      const fs::path target = args.back();
      std::error_code ec;
      if (fs::exists(target, ec)) return;
      const fs::path tmp = target.parent_path() / (std::to_string(::getpid()) + "-" + target.filename().string());
      args.back() = tmp.string();
      std::vector<std::string> argv{"ffmpeg", "-y", "-hide_banner", "-loglevel", "error"};
      argv.insert(argv.end(), args.begin(), args.end());
      auto r = fw::process::run(argv);
      ASSERT_TRUE(r && r->success()) << (r ? r->stderr_text : r.error());
      fs::rename(tmp, target, ec);
    };
    const std::string enc[] = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    std::vector<std::string> v(std::begin(enc), std::end(enc));
    std::vector<std::string> av{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=5",
                                "-f", "lavfi", "-i", "sine=frequency=440:duration=5"};
    av.insert(av.end(), v.begin(), v.end());
    av.insert(av.end(), {"-c:a", "aac", "-shortest", (dir / "av.mp4").string()});
    make(av);
    std::vector<std::string> scenes{"-f", "lavfi", "-i", "smptebars=size=320x240:rate=10:duration=4",
                                    "-f", "lavfi", "-i", "rgbtestsrc=size=320x240:rate=10:duration=4",
                                    "-f", "lavfi", "-i", "smptebars=size=320x240:rate=10:duration=4",
                                    "-filter_complex", "[0:v][1:v][2:v]concat=n=3:v=1:a=0"};
    scenes.insert(scenes.end(), v.begin(), v.end());
    scenes.push_back((dir / "scenes.mp4").string());
    make(scenes);
    std::vector<std::string> shortclip{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=0.3"};
    shortclip.insert(shortclip.end(), v.begin(), v.end());
    shortclip.push_back((dir / "short.mp4").string());
    make(shortclip);
  });
  return dir;
}

inline fs::path clip(const std::string& name) { return clips_dir() / name; }

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// An executable shell script at `path` with `body` after the "#!/bin/sh" line.
inline fs::path write_stub(const fs::path& path, const std::string& body) {
  spit(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Sorted file names of a folder (empty when missing).
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Makes `app` start `program` as its ffmpeg.
inline void use_ffmpeg(const fw::AppHandle& app, std::string program) {
  ffmpeg_path::edit_services(app, [&](ffmpeg_path::Services& s) { s.program = program; });
}

}  // namespace korvale::videotest
