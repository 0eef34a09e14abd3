// Transcription as the user meets it, `transcribe_last` through the real
// program's socket with a resident Whisper model, beside whisper.cpp's own
// whisper-cli, built from the same pinned sources with the same ggml flags
// (scripts/peer-tools, run as this benchmark's set-up). Same
// random-weight model of Whisper "tiny"'s shape, same 8.2 s of 16 kHz audio
// (the program hears it from the test microphone; whisper-cli reads it from a
// float WAV file holding the very same samples), same decoding choices:
// greedy with one candidate (-bs 1 -bo 1), token timestamps (-ojf), no
// language detection (-l en), the default thread count (4 on this machine),
// flash attention off as the program has it (-nfa).
//
// The two run in alternating pairs (the order flips every pair); printed are
// the medians of the program's round trip and of whisper-cli's compute time
// (its total time less its load time, as it prints them), and the median of
// the pair ratios (program / whisper-cli, at most 1.0 wanted). whisper-cli
// with its own default flash attention is timed too, for scale, and the minor
// page faults of each side's run are counted (the program's for the command
// alone, whisper-cli's for its whole run).
// Pin both to the same cores on a shared machine:
//   taskset -c 11-14 build/bin/bench_whisper_cli_peer [pairs [model.bin]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peer_tools.hpp"
#include "support/korvale_process.hpp"
#include "temp_home.hpp"

// Without the engines there is no generated model; a path must be given.
#ifndef KORVALE_BENCH_WHISPER_TINY_MODEL
#define KORVALE_BENCH_WHISPER_TINY_MODEL ""
#endif

namespace {

namespace fs = std::filesystem;
namespace kb = korvale::bench;
namespace ts = korvale::testsupport;
using korvale::Json;
using namespace std::chrono_literals;

constexpr int kRate = 16000;
constexpr double kSeconds = 8.2;

// Speech-like test audio: a voiced tone with moving formants in syllables of
// ~200 ms, short pauses, a little noise. Every sample is a multiple of 2^-15,
// exactly the same float on both sides.
std::vector<float> speechlike() {
  std::mt19937 rng(1234);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::vector<float> s(static_cast<std::size_t>(kSeconds * kRate));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double syllable = std::fmod(t, 0.23);
    const double env = syllable < 0.19 ? std::sin(M_PI * syllable / 0.19) : 0.0;
    const double f0 = 120 + 20 * std::sin(2 * M_PI * 0.7 * t);
    const double f1 = 500 + 300 * std::sin(2 * M_PI * 1.3 * t), f2 = 1500 + 500 * std::sin(2 * M_PI * 0.9 * t);
    const double v = env * (0.25 * std::sin(2 * M_PI * f0 * t) + 0.12 * std::sin(2 * M_PI * f1 * t) +
                            0.06 * std::sin(2 * M_PI * f2 * t)) +
                     noise(rng);
    s[i] = static_cast<float>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0) / 32768.0);
  }
  return s;
}

void write_float_wav(const fs::path& path, const std::vector<float>& s) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(s.size() * 4);
  f.write("RIFF", 4), u32(36 + bytes), f.write("WAVE", 4);
  f.write("fmt ", 4), u32(16), u16(3), u16(1), u32(kRate), u32(kRate * 4), u16(4), u16(32);
  f.write("data", 4), u32(bytes);
  f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(bytes));
}

struct CliRun {
  double compute_s = 0;
  long faults = 0;
  std::string text;
  bool ok = false;
};

CliRun run_cli(const std::string& tool, const std::string& model, const fs::path& wav, const fs::path& out,
               bool flash) {
  std::vector<std::string> argv{tool, "-m", model, "-f", wav.string(), "-l", "en", "-bs", "1", "-bo", "1", "-ojf",
                                "-of", out.string()};
  if (!flash) argv.push_back("-nfa");
  auto r = kb::run_tool(argv);
  CliRun c;
  auto load = kb::number_after(r.err, "load time =");
  auto total = kb::number_after(r.err, "total time =");
  if (r.status != 0 || !load || !total) {
    std::fprintf(stderr, "whisper-cli failed (%d):\n%s\n", r.status, r.err.c_str());
    return c;
  }
  c.compute_s = (*total - *load) / 1000.0;
  c.faults = r.minor_faults;
  // The segments' texts, from the JSON file it writes.
  std::ifstream in(out.string() + ".json");
  const Json doc = Json::parse(in, nullptr, false);
  if (doc.is_object() && doc.contains("transcription"))
    for (const auto& seg : doc["transcription"]) c.text += seg.value("text", "") + " ";
  c.ok = true;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string model = argc > 2 ? argv[2] : std::string(KORVALE_BENCH_WHISPER_TINY_MODEL);
  if (model.empty()) return std::fprintf(stderr, "no model: the engines are not built; pass a model path\n"), 1;
  auto tools = kb::peer_tools("whisper");
  if (!tools) return 1;
  const std::string cli = *tools + "/whisper-cli";

  const fs::path root = kb::enter_home_with_model(
      model, {{"id", "tiny"}, {"category", "stt"}, {"runtime", "whisper"}, {"label", "Tiny"}, {"file", "ggml-tiny.bin"}},
      {{"onboarded", true}, {"mode", "local"}, {"whisper_model", "tiny"}, {"transcribe_language", "en"}});
  const auto samples = speechlike();
  const fs::path wav = root / "speech.wav";
  write_float_wav(wav, samples);

  ts::Proc proc;
  auto client = kb::start_program(proc);
  if (!client) return 1;
  int id = 0;
  auto send = [&](Json msg, std::chrono::seconds limit = 60s) -> Json {
    const int me = ++id;
    msg["id"] = me;
    client->send(msg);
    auto reply = client->next_matching("id", me, limit);
    return reply ? *reply : Json{{"error", "no reply"}};
  };
  auto command = [&](const std::string& name, std::chrono::seconds limit = 60s) {
    return send({{"command", name}, {"args", Json::object()}, {"window", "main"}}, limit);
  };
  // The test microphone holds the audio; one recording captures all of it
  // (the device hands it over at once; the stop waits for the last block).
  Json mic = send({{"platform", "microphone"},
                   {"args",
                    {{"devices", {{{"name", "Bench Mic"}, {"rate", kRate}, {"channels", 1}, {"format", "F32"},
                                   {"samples", samples}}}},
                     {"default", 0}}}});
  if (!mic.contains("ok")) return std::fprintf(stderr, "microphone: %s\n", mic.dump().c_str()), 1;
  for (int attempt = 0;; ++attempt) {
    Json started = command("start_recording");
    if (!started.contains("ok")) return std::fprintf(stderr, "start_recording: %s\n", started.dump().c_str()), 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300 << std::min(attempt, 4)));
    Json stopped = command("stop_recording");
    if (stopped["ok"].value("sample_count", 0u) == samples.size()) break;
    if (attempt == 6) return std::fprintf(stderr, "stop_recording: %s\n", stopped.dump().c_str()), 1;
  }
  long call_faults = 0;  // the last call's minor page faults
  auto transcribe = [&](std::string* text) -> double {
    const long f0 = kb::minor_faults_of(proc.pid);
    const auto t0 = std::chrono::steady_clock::now();
    Json r = command("transcribe_last", 600s);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    call_faults = kb::minor_faults_of(proc.pid) - f0;
    if (!r.contains("ok")) {
      std::fprintf(stderr, "transcribe_last: %s\n", r.dump().c_str());
      return -1;
    }
    if (text) *text = r["ok"].get<std::string>();
    return s;
  };

  // Warm both: the program loads and keeps the model; the file's pages are in
  // the page cache for the peer.
  std::string ours_text;
  if (transcribe(&ours_text) < 0) return 1;
  const CliRun first = run_cli(cli, model, wav, root / "cli", false);
  if (!first.ok) return 1;

  std::vector<double> ours, peer, peer_flash, ratios, peer_faults, our_faults;
  for (int i = 0; i < pairs; ++i) {
    CliRun c;
    double s = 0;
    if (i % 2 == 0) {
      c = run_cli(cli, model, wav, root / "cli", false);
      s = transcribe(nullptr);
    } else {
      s = transcribe(nullptr);
      c = run_cli(cli, model, wav, root / "cli", false);
    }
    if (!c.ok || s <= 0) return 1;
    ours.push_back(s);
    our_faults.push_back(static_cast<double>(call_faults));
    peer.push_back(c.compute_s);
    ratios.push_back(s / c.compute_s);
    peer_faults.push_back(static_cast<double>(c.faults));
    std::printf("pair %d: korvale %.3f s, whisper-cli compute %.3f s\n", i, s, c.compute_s);
    std::fflush(stdout);
  }
  for (int i = 0; i < std::max(1, pairs / 2); ++i) {
    const CliRun f = run_cli(cli, model, wav, root / "cli-fa", true);
    if (f.ok) peer_flash.push_back(f.compute_s);
  }

  auto squash = [](std::string t) {
    std::string out;
    for (char c : t) {
      if (c == '\n' || c == '\r') c = ' ';
      if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
      out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  const std::string cli_text = squash(first.text);
  std::printf("\nmodel %s, %.1f s of audio at %d Hz, %d pairs, CPUs %s, load average %s\n", model.c_str(), kSeconds,
              kRate, pairs, kb::cpu_list().c_str(), kb::load_average().c_str());
  std::printf("same text: %s (%zu characters)\n", squash(ours_text) == cli_text ? "yes" : "NO", cli_text.size());
  if (squash(ours_text) != cli_text)
    std::printf("  korvale:     %.160s\n  whisper-cli: %.160s\n", squash(ours_text).c_str(), cli_text.c_str());
  std::printf("korvale transcribe_last:               %.3f s (median)\n", kb::median_of(ours));
  std::printf("whisper-cli compute (total less load): %.3f s (median)\n", kb::median_of(peer));
  std::printf("whisper-cli with flash attention:      %.3f s (median, for scale)\n", kb::median_of(peer_flash));
  std::printf("minor page faults a run:               korvale %.0f (the transcription), whisper-cli %.0f (its whole run)\n",
              kb::median_of(our_faults), kb::median_of(peer_faults));
  std::printf("ratio korvale / whisper-cli: %.3f (median of pairs; at most 1.0 wanted)\n", kb::median_of(ratios));
  client.reset();
  proc.end();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
