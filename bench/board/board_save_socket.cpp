// `board_save` of a realistic 5 MB scene through the real program's socket
// beside a bare atomic write of the same scene bytes (temporary file, write,
// fsync, rename, fsync of the folder), in turns, in one run.
//
// The scene is what a busy board holds: shapes, arrows with their points,
// text with line breaks, quotes and non-ASCII letters, free-hand strokes with
// dozens of points, and one pasted image as a data URL in "files". Two
// versions of it take turns, so every save writes; they differ as an edit
// leaves them: one element in the middle moved, everything else the same.
//
// Modes:
//   burst       saves by the user in quick succession (checkpoints coalesce)
//   checkpoint  the author alternates between the user and an agent, so every
//               save first keeps the replaced scene as a checkpoint
//   deleted     as checkpoint, with 5% of the elements marked deleted (as
//               the editor keeps them), so every save stores the scene
//               without them; beside bare atomic writes of the stored scene
//               and of the checkpoint; then the re-encoding of that scene
//               alone, in this process
// Then `board_load` of the stored scene (the reply read, not decoded) beside
// a bare read of the scene file.
//
// Usage: bench_board_save_socket [pairs] (default 15 of each mode).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "modules/board/scene.hpp"
#include "socket_peer.hpp"
#include "support/realistic_scene.hpp"

namespace korvale::bench {
namespace {

namespace fs = std::filesystem;
using testsupport::realistic_scene;

// The baseline: the same bytes written as a careful program writes a file.
bool bare_atomic_write(const fs::path& target, const std::string& bytes) {
  const fs::path temp = target.string() + ".partial";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ok = ::fsync(dir) == 0 && ok;
    ::close(dir);
  }
  return ok;
}

// The baseline of a load: the whole file read into memory.
std::size_t bare_read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string out;
  out.resize(static_cast<std::size_t>(fs::file_size(path)));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done;
}

double ms(double us) { return us / 1000.0; }

int run(int pairs) {
  RealProgram program;
  if (!program.ok()) {
    std::printf("the program did not start\n");
    return 1;
  }
  Json created = program.call("board_create", Json{{"title", "bench"}});
  if (!created.contains("ok")) {
    std::printf("board_create failed: %s\n", created.dump().c_str());
    return 1;
  }
  const std::string id = created["ok"]["id"].get<std::string>();
  std::uint32_t counts[2] = {0, 0};
  std::uint32_t deleted_counts[2] = {0, 0};
  const std::string scenes[2] = {realistic_scene(5'000'000, 'a', &counts[0]),
                                 realistic_scene(5'000'000, 'b', &counts[1])};
  const std::string with_deleted[2] = {realistic_scene(5'000'000, 'a', &deleted_counts[0], 20),
                                       realistic_scene(5'000'000, 'b', &deleted_counts[1], 20)};

  const fs::path bare = program.home() / "bare";
  fs::create_directories(bare);

  auto request = [&](const std::string& scene, std::uint32_t count, const char* origin) {
    return fw::transport::to_line(Json{{"id", 1},
                                       {"command", "board_save"},
                                       {"args", {{"id", id}, {"sceneJson", scene}, {"elementCount", count}, {"origin", origin}}},
                                       {"window", "main"}});
  };
  // The request lines are made before the clock starts: the client's own
  // encoding is not the program's time.
  const std::string lines[2][2] = {{request(scenes[0], counts[0], "local"), request(scenes[1], counts[1], "local")},
                                   {request(scenes[0], counts[0], "agent"), request(scenes[1], counts[1], "agent")}};
  const std::string deleted_lines[2] = {request(with_deleted[0], deleted_counts[0], "local"),
                                        request(with_deleted[1], deleted_counts[1], "agent")};
  std::printf("scene: %zu bytes, %u elements; request line %zu bytes\n", scenes[0].size(), counts[0],
              lines[0][0].size());

  const fs::path board_file = program.home() / "Documents" / "korvale" / "boards" / id / "board.json";
  std::string stored[2];  // the deleted-elements scenes as the program stores them
  int turn = 0;
  for (const char* mode : {"burst", "checkpoint", "deleted"}) {
    const bool deleted = std::string_view(mode) == "deleted";
    const bool alternate = std::string_view(mode) != "burst";
    std::vector<double> save_us, bare_us, ratios;
    for (int i = 0; i < pairs + 2; ++i) {  // the first two warm up
      const int which = turn++ % 2;
      const int author = alternate ? which : 0;
      auto t0 = BenchClock::now();
      auto reply = program.round_trip(deleted ? deleted_lines[which] : lines[author][which]);
      const double s = us_since(t0);
      if (!reply || reply->find("\"ok\"") == std::string::npos) {
        std::printf("board_save failed: %s\n", reply ? reply->substr(0, 300).c_str() : "no reply");
        return 1;
      }
      if (deleted && stored[which].empty()) {
        std::ifstream in(board_file, std::ios::binary);
        stored[which].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      // The baseline writes what the save wrote: the scene it stored and,
      // where every save keeps the replaced scene, that scene as well.
      const std::string& scene = deleted ? stored[which] : scenes[which];
      const std::string& replaced = deleted ? stored[1 - which] : scenes[1 - which];
      t0 = BenchClock::now();
      if (!bare_atomic_write(bare / "board.json", scene) ||
          (deleted && !bare_atomic_write(bare / "checkpoint.json", replaced.empty() ? scene : replaced))) {
        std::printf("the bare write failed\n");
        return 1;
      }
      const double b = us_since(t0);
      if (i < 2) continue;
      save_us.push_back(s);
      bare_us.push_back(b);
      ratios.push_back(s / b);
    }
    double load[3] = {0, 0, 0};
    (void)::getloadavg(load, 3);
    std::printf("%-10s %d pairs (load average %.2f): board_save median %.1f ms (p90 %.1f), bare write median %.1f ms "
                "(p90 %.1f); ratio of medians %.2fx, median ratio %.2fx (goal <= 3x)\n",
                mode, pairs, load[0], ms(quantile(save_us, 0.5)), ms(quantile(save_us, 0.9)),
                ms(quantile(bare_us, 0.5)), ms(quantile(bare_us, 0.9)),
                quantile(save_us, 0.5) / quantile(bare_us, 0.5), quantile(ratios, 0.5));
    if (deleted) {
      std::printf("%-10s 1 element in 20 deleted; stored scene %zu bytes (received %zu)\n", "", stored[0].size(),
                  with_deleted[0].size());
      // The re-encoding alone, in this process, beside the parse it starts
      // from; it must give the bytes the program stored.
      std::vector<double> parse_us, encode_us;
      for (int k = 0; k < pairs; ++k) {
        auto t = BenchClock::now();
        const board::scene::Parsed parsed = board::scene::parse(with_deleted[0]);
        parse_us.push_back(us_since(t));
        t = BenchClock::now();
        const auto out = board::scene::compacted(with_deleted[0], parsed);
        encode_us.push_back(us_since(t));
        if (!out || *out != stored[0]) {
          std::printf("the re-encoding is not the stored scene\n");
          return 1;
        }
      }
      std::printf("%-10s re-encoding median %.1f ms (p90 %.1f), its parse median %.1f ms\n", "",
                  ms(quantile(encode_us, 0.5)), ms(quantile(encode_us, 0.9)), ms(quantile(parse_us, 0.5)));
    }
  }

  // Loading: the stored scene as one JSON string, beside reading its file.
  const std::string load_line =
      fw::transport::to_line(Json{{"id", 2}, {"command", "board_load"}, {"args", {{"id", id}}}, {"window", "main"}});
  std::vector<double> load_us, read_us, ratios;
  std::size_t reply_bytes = 0;
  for (int i = 0; i < pairs + 2; ++i) {
    auto t0 = BenchClock::now();
    auto reply = program.round_trip(load_line);
    const double l = us_since(t0);
    if (!reply || reply->find("\"ok\"") == std::string::npos) {
      std::printf("board_load failed: %s\n", reply ? reply->substr(0, 300).c_str() : "no reply");
      return 1;
    }
    reply_bytes = reply->size();
    t0 = BenchClock::now();
    std::size_t got = bare_read(board_file);
    const double r = us_since(t0);
    if (got == 0) {
      std::printf("the bare read failed\n");
      return 1;
    }
    if (i < 2) continue;
    load_us.push_back(l);
    read_us.push_back(r);
    ratios.push_back(l / r);
  }
  std::printf("%-10s %d calls: board_load median %.1f ms (p90 %.1f, reply %zu bytes), bare read median %.1f ms "
              "(p90 %.1f); ratio of medians %.2fx, median ratio %.2fx\n",
              "load", pairs, ms(quantile(load_us, 0.5)), ms(quantile(load_us, 0.9)), reply_bytes,
              ms(quantile(read_us, 0.5)), ms(quantile(read_us, 0.9)), quantile(load_us, 0.5) / quantile(read_us, 0.5),
              quantile(ratios, 0.5));
  return 0;
}

}  // namespace
}  // namespace korvale::bench

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  return korvale::bench::run(pairs);
}
