#include "modules/devices/cue/cue.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <system_error>

#include "framework/process.hpp"
#include "framework/transport.hpp"
#include "util/atomic_file.hpp"
#include "util/uuid.hpp"

namespace korvale::cue {

namespace {

#include "korvale_cues.inc"

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  }
};

uint64_t hash_for_name(std::span<const unsigned char> bytes) {
  std::vector<unsigned char> input(8 + bytes.size());
  const uint64_t n = bytes.size();
  for (int i = 0; i < 8; ++i) input[static_cast<size_t>(i)] = static_cast<unsigned char>(n >> (8 * i));
  std::copy(bytes.begin(), bytes.end(), input.begin() + 8);
  return siphash(input, 0, 0, 1, 3);
}

}  // namespace

uint64_t siphash(std::span<const unsigned char> in, uint64_t k0, uint64_t k1, int c, int d) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const size_t full = in.size() / 8 * 8;
  auto word = [&](size_t at, size_t len) {
    uint64_t m = 0;
    for (size_t i = 0; i < len; ++i) m |= static_cast<uint64_t>(in[at + i]) << (8 * i);
    return m;
  };
  for (size_t at = 0; at < full; at += 8) {
    const uint64_t m = word(at, 8);
    s.v3 ^= m;
    for (int i = 0; i < c; ++i) s.round();
    s.v0 ^= m;
  }
  const uint64_t last = word(full, in.size() - full) | (static_cast<uint64_t>(in.size() & 0xFF) << 56);
  s.v3 ^= last;
  for (int i = 0; i < c; ++i) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int i = 0; i < d; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::span<const unsigned char> start_wav() { return kStartWav; }
std::span<const unsigned char> stop_wav() { return kStopWav; }
std::span<const unsigned char> pop_wav() { return kPopWav; }

std::string file_name(std::string_view name, std::span<const unsigned char> bytes) {
  return fmt::format("{}-{:016x}.wav", name, hash_for_name(bytes));
}

std::filesystem::path folder() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && *run) return std::filesystem::path(run) / "korvale-cues";
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / fmt::format("korvale-cues-{}", ::getuid());
}

std::filesystem::path bundled(std::string_view name, std::span<const unsigned char> bytes) {
  const auto dir = folder();
  const auto path = dir / file_name(name, bytes);
  // Nothing in the folder is used before the folder is known to be ours: a
  // private folder (0700, this user's, not a link), created when missing.
  // Another user's folder in a shared temporary directory could hold any file
  // under the expected name.
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (!fw::transport::ensure_private_dir(dir)) return {};
  const auto st = std::filesystem::symlink_status(path, ec);
  if (!ec && std::filesystem::is_regular_file(st)) return path;
  if (!ec && st.type() != std::filesystem::file_type::not_found) return {};  // a link or a folder: not ours
  (void)util::atomic_write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                           util::unique_partial_path(path));
  return path;
}

std::vector<util::PartialSet> partial_sets() { return {{folder(), {"*.wav"}}}; }

Services Services::defaults() {
  Services s;
  s.player = {"aplay", "-q"};
  return s;
}

CueState& state(const fw::AppHandle& app) { return app.state_or_default<CueState>(); }

void play(const fw::AppHandle& app, uint8_t kind) {
  std::filesystem::path file;
  if (kind == 0)
    file = bundled("start", start_wav());
  else if (kind == 1)
    file = bundled("stop", stop_wav());
  else
    file = bundled("pop", pop_wav());
  if (file.empty()) return;  // no private folder: no sound
  auto argv = services(app).player;
  argv.push_back(file.string());
  // Started on its own with its output discarded, and reaped when it ends.
  (void)fw::process::spawn_detached(argv);
}

}  // namespace korvale::cue
