// Local generation as the user meets it, `llm_apply_transform` with the local
// provider through the real program's socket, beside llama.cpp's own
// llama-completion (and, for scale, llama-bench), both built from the same
// pinned sources with the same ggml flags (scripts/peer-tools, run as
// this benchmark's set-up). Same random-weight model (42 M parameters, F16,
// whose end-of-sequence row never wins, so every run makes all its tokens),
// same chat prompt, sampler chain (penalties 64/1.1 -> top-k 40 -> top-p 0.9
// -> temperature 0.2 -> seeded pick 1234), context 4096, 2048 new tokens and
// 4 threads (the library's default, which the program keeps).
//
// The two run in alternating pairs (the order flips every pair) and the
// medians are printed with the ratio of the pair medians:
//   korvale    2048 tokens / the command's round trip (settings, context,
//              prompt, generation, reply);
//   completion its own "eval" rate (generated tokens / decode time, sampling
//              and prompt left out) and its rate over everything after the
//              model load (total time less load time), the fair match for a
//              round trip;
// and the minor page faults of each side's run (the program's for the command
// alone, llama-completion's for its whole run).
// Pin both to the same cores on a shared machine:
//   taskset -c 11-14 build/bin/bench_llama_completion_peer [pairs [model.gguf]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules/account/settings/types.hpp"
#include "peer_tools.hpp"
#include "support/korvale_process.hpp"
#include "temp_home.hpp"

// Without the engines there is no generated model; a path must be given.
#ifndef KORVALE_BENCH_LLAMA_F16_MODEL
#define KORVALE_BENCH_LLAMA_F16_MODEL ""
#endif

namespace {

namespace fs = std::filesystem;
namespace kb = korvale::bench;
namespace ts = korvale::testsupport;
using korvale::Json;

constexpr int kNewTokens = 2048;  // the program's limit per answer
constexpr int kThreads = 4;

const char* kUserText =
    "so um the quarterly figures they they indicate that the throughput of the ingestion pipeline has regressed "
    "by roughly fourteen percent since the migration and uh we would like to understand why before the next "
    "release goes out to customers";

// The model's chat template (ChatML) over the preset's system prompt and the
// text, the assistant turn opened: the very prompt the program renders.
std::string chat_prompt(const std::string& system) {
  return "<|im_start|>system\n" + system + "<|im_end|>\n<|im_start|>user\n" + kUserText +
         "<|im_end|>\n<|im_start|>assistant\n";
}

struct Peer {
  double eval_tps = 0;   // its own tokens/s
  double after_load_s = 0;
  long faults = 0;
  int runs = 0;
  bool ok = false;
};

Peer run_completion(const std::string& tool, const std::string& model, const std::string& prompt) {
  auto r = kb::run_tool({tool, "-m", model, "-p", prompt, "-no-cnv", "--no-warmup", "--no-display-prompt", "-t",
                         std::to_string(kThreads), "-tb", std::to_string(kThreads), "-c", "4096", "-n",
                         std::to_string(kNewTokens), "--seed", "1234", "--samplers", "penalties;top_k;top_p;temperature",
                         "--repeat-last-n", "64", "--repeat-penalty", "1.1", "--frequency-penalty", "0",
                         "--presence-penalty", "0", "--top-k", "40", "--top-p", "0.9", "--temp", "0.2"});
  Peer p;
  // "eval time = X ms / N runs": the decode time and, after the slash, the
  // generated tokens decoded (the line after "prompt eval time").
  std::optional<double> eval_ms, runs;
  if (const auto at = r.err.rfind(" eval time ="); at != std::string::npos) {
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    eval_ms = kb::number_after(line, "=");
    runs = kb::number_after(line, "/");
  }
  auto load_ms = kb::number_after(r.err, "load time =");
  auto total_ms = kb::number_after(r.err, "total time =");
  if (r.status != 0 || !eval_ms || !runs || !load_ms || !total_ms) {
    std::fprintf(stderr, "llama-completion failed (%d):\n%s\n", r.status, r.err.c_str());
    return p;
  }
  p.runs = static_cast<int>(*runs);
  p.eval_tps = *eval_ms > 0 ? *runs / (*eval_ms / 1000.0) : 0;
  p.after_load_s = (*total_ms - *load_ms) / 1000.0;
  p.faults = r.minor_faults;
  p.ok = true;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string model = argc > 2 ? argv[2] : std::string(KORVALE_BENCH_LLAMA_F16_MODEL);
  if (model.empty()) return std::fprintf(stderr, "no model: the engines are not built; pass a model path\n"), 1;
  auto tools = kb::peer_tools("llama");
  if (!tools) return 1;
  const std::string completion = *tools + "/llama-completion", bench = *tools + "/llama-bench";

  const fs::path root = kb::enter_home_with_model(
      model, {{"id", "bench"}, {"category", "llm"}, {"runtime", "llama-cpp"}, {"label", "Bench"}, {"file", "bench.gguf"}},
      {{"onboarded", true}, {"mode", "local"}, {"local_llm_model", "bench"}, {"llm", {{"provider", "local"}}}});
  const auto preset = korvale::settings::types::default_presets().front();
  const std::string prompt = chat_prompt(preset.system_prompt);

  ts::Proc proc;
  auto client = kb::start_program(proc);
  if (!client) return 1;
  int id = 0;
  long call_faults = 0;  // the last call's minor page faults
  auto transform = [&]() -> double {
    const int me = ++id;
    const long f0 = kb::minor_faults_of(proc.pid);
    const auto t0 = std::chrono::steady_clock::now();
    client->send({{"id", me},
                  {"command", "llm_apply_transform"},
                  {"args", {{"text", kUserText}, {"preset", preset.id}}},
                  {"window", "main"}});
    auto reply = client->next_matching("id", me, std::chrono::seconds(600));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    call_faults = kb::minor_faults_of(proc.pid) - f0;
    if (!reply || !reply->contains("ok")) {
      std::fprintf(stderr, "llm_apply_transform: %s\n", reply ? reply->dump().c_str() : "no reply");
      return -1;
    }
    return s;
  };

  // Warm both: the program loads and keeps the model, the peer's file pages
  // are in the page cache.
  if (transform() < 0 || !run_completion(completion, model, prompt).ok) return 1;

  std::vector<double> ours, peer_eval, peer_after_load, r_eval, r_after_load, peer_faults, our_faults;
  for (int i = 0; i < pairs; ++i) {
    Peer p;
    double s = 0;
    if (i % 2 == 0) {
      p = run_completion(completion, model, prompt);
      s = transform();
    } else {
      s = transform();
      p = run_completion(completion, model, prompt);
    }
    if (!p.ok || s <= 0) return 1;
    const double tps = kNewTokens / s;
    ours.push_back(tps);
    our_faults.push_back(static_cast<double>(call_faults));
    peer_faults.push_back(static_cast<double>(p.faults));
    peer_eval.push_back(p.eval_tps);
    peer_after_load.push_back(kNewTokens / p.after_load_s);
    r_eval.push_back(tps / p.eval_tps);
    r_after_load.push_back(tps / (kNewTokens / p.after_load_s));
    std::printf("pair %d: korvale %.1f t/s, llama-completion eval %.1f t/s (%d runs), after load %.1f t/s\n", i, tps,
                p.eval_tps, p.runs, kNewTokens / p.after_load_s);
    std::fflush(stdout);
  }

  // llama-bench's pure decode rate, once, for scale.
  auto b = kb::run_tool({bench, "-m", model, "-p", "0", "-n", std::to_string(kNewTokens), "-t",
                         std::to_string(kThreads), "-r", "1", "-o", "jsonl"});
  std::optional<double> bench_tps;
  if (b.status == 0) bench_tps = kb::number_after(b.out, "\"avg_ts\":");

  std::printf("\nmodel %s, %d new tokens, %d threads, %d pairs, CPUs %s, load average %s\n", model.c_str(),
              kNewTokens, kThreads, pairs, kb::cpu_list().c_str(), kb::load_average().c_str());
  std::printf("korvale llm_apply_transform:        %.1f tokens/s (median)\n", kb::median_of(ours));
  std::printf("llama-completion eval:              %.1f tokens/s (median)\n", kb::median_of(peer_eval));
  std::printf("llama-completion after model load:  %.1f tokens/s (median)\n", kb::median_of(peer_after_load));
  if (bench_tps) std::printf("llama-bench -p 0 -n %d (one run):  %.1f tokens/s\n", kNewTokens, *bench_tps);
  std::printf("minor page faults a run:            korvale %.0f (the command), llama-completion %.0f (its whole run)\n",
              kb::median_of(our_faults), kb::median_of(peer_faults));
  std::printf("ratio korvale / llama-completion eval:       %.3f (median of pairs; at least 1.0 wanted)\n",
              kb::median_of(r_eval));
  std::printf("ratio korvale / llama-completion after load: %.3f (median of pairs)\n", kb::median_of(r_after_load));
  client.reset();
  proc.end();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
