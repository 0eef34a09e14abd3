// Irregular files in place of every model file of every engine, through the
// real program's socket: a FIFO (or a link to one), a link to /dev/zero or a
// folder where a Whisper, Parakeet, Nemotron, language or speech-output model
// file should be is an error answer at once, naming the file; the program
// stays up without growing, and with the good file back the next call of
// that engine works, without a restart (a load that blocked on such a file
// used to keep the engine's locks for good).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "speech/speech_bundles.hpp"
#include "support/program_session.hpp"
#include "support/irregular_file_kinds.hpp"
#include "support/temp_home.hpp"
#include "tts/tts_fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;

namespace {

// The program's resident memory in KiB (0 when it can't be read).
std::uint64_t rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  return 0;
}

Json entry(const std::string& id, const std::string& category, const std::string& runtime, const std::string& file) {
  return {{"id", id},     {"category", category}, {"runtime", runtime},
          {"label", id},  {"family", "F"},        {"file", file},
          {"url", "https://hub.example/" + id}, {"approx_bytes", 4096}};
}

// One engine: how it is chosen and called, and how its models are unloaded
// (so that the next call loads again and reads the files).
struct Engine {
  std::string name;
  std::string speech_model;  // the "whisper_model" setting; empty for the others
  std::string unload;        // the command that unloads it
  std::string command;
  Json args;
};

// One model file, and the whole error a load answers when it is no regular
// file ("{path}" stands for the file's path).
struct ModelFile {
  std::string engine;
  fs::path path;
  std::string error;
};

}  // namespace

TEST(EngineIrregularFiles, EveryModelFileRefusesWhatIsNoRegularFileAndTheGoodFileThenWorks) {
  TempHome home;
  const fs::path data = home.root() / "data" / "app.korvale.desktop";
  const fs::path models = data / "models";
  fs::create_directories(models);
  fs::copy_file(fs::path(KORVALE_ENGINE_FIXTURES) / "tiny-whisper.bin", models / "ggml-medium.bin");
  fs::copy_file(fs::path(KORVALE_ENGINE_FIXTURES) / "tiny-llama-ok.gguf", models / "ok.gguf");
  make_parakeet_bundle(models / "pk-bundle");
  make_nemotron_bundle(models / "nm-bundle");
  copy_tts_fixture(models / "supertonic-3");
  std::ofstream(data / "model-catalog.json")
      << Json::array({entry("medium", "stt", "whisper-cpp", "ggml-medium.bin"),
                      entry("pk", "stt", "sherpa-onnx", "pk-bundle"), entry("nm", "stt", "speechpack", "nm-bundle"),
                      entry("ok", "llm", "llama-cpp", "ok.gguf"),
                      entry("supertonic-3", "tts", "supertonic-onnx", "supertonic-3")})
             .dump();
  std::ofstream(data / "settings.json")
      << Json{{"onboarded", true}, {"mode", "local"},          {"whisper_model", "medium"},
              {"local_llm_model", "ok"}, {"llm", {{"provider", "local"}}}}
             .dump();

  // The start-up preload of the chosen speech model runs at once, before the
  // table, rather than in the middle of it.
  ::setenv("KORVALE_STT_PRELOAD_PAUSE_MS", "0", 1);
  ProgramSession p;
  const bool started = p.start();
  ::unsetenv("KORVALE_STT_PRELOAD_PAUSE_MS");
  ASSERT_TRUE(started);

  // 50 ms of a tone from the test microphone, captured once: every speech
  // engine transcribes the same capture (under 100 ms, whisper.cpp answers
  // without decoding, which keeps its turns short on a busy machine).
  std::vector<float> tone(800);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 16000.0));
  const Json mic = p.input("microphone", {{"devices", {{{"name", "Desk Mic"}, {"rate", 16000}, {"channels", 1},
                                                       {"format", "F32"}, {"samples", tone}}}},
                                        {"default", 0}});
  ASSERT_TRUE(mic.contains("ok")) << mic.dump();
  bool captured = false;
  for (int i = 0; i < 50 && !captured; ++i) {  // the test device may deliver after a first stop
    ASSERT_TRUE(p.invoke("start_recording").contains("ok"));
    Json stopped = p.invoke("stop_recording");
    captured = stopped.contains("ok") && stopped["ok"]["sample_count"] == tone.size();
  }
  ASSERT_TRUE(captured) << "the test microphone delivered nothing";

  const Json transcribe = Json::object();
  const std::vector<Engine> engines = {
      {"whisper", "medium", "stt_unload", "transcribe_last", transcribe},
      {"parakeet", "pk", "stt_unload", "transcribe_last", transcribe},
      {"nemotron", "nm", "stt_unload", "transcribe_last", transcribe},
      {"llm", "", "llm_unload", "llm_translate", {{"text", "Hallo Welt"}, {"sourceLang", "de"}, {"targetLang", "en"}}},
      {"tts", "", "tts_unload", "tts_synthesize_to_wav", {{"text", "Hi"}}},
  };
  const fs::path pk = models / "pk-bundle", nm = models / "nm-bundle", tts = models / "supertonic-3";
  const std::vector<ModelFile> files = {
      {"whisper", models / "ggml-medium.bin", "whisper load: invalid model file {path}: not a regular file"},
      {"parakeet", pk / "encoder.onnx", "load parakeet: cannot read {path}: not a regular file"},
      {"parakeet", pk / "decoder.onnx", "load parakeet: cannot read {path}: not a regular file"},
      {"parakeet", pk / "joiner.onnx", "load parakeet: cannot read {path}: not a regular file"},
      {"parakeet", pk / "tokens.txt", "load parakeet: cannot read {path}: not a regular file"},
      {"nemotron", nm / "tokenizer.model",
       "nemotron load: Tokenizer error: Failed to open tokenizer.model: not a regular file"},
      {"nemotron", nm / "encoder.onnx", "nemotron load: IO error: cannot read {path}: not a regular file"},
      {"nemotron", nm / "decoder_joint.onnx", "nemotron load: IO error: cannot read {path}: not a regular file"},
      {"llm", models / "ok.gguf", "load model: cannot read {path}: not a regular file"},
      {"tts", tts / "onnx" / "tts.json", "load tts engine: read tts.json: not a regular file"},
      {"tts", tts / "onnx" / "unicode_indexer.json",
       "load tts engine: read unicode_indexer.json: not a regular file"},
      {"tts", tts / "onnx" / "duration_predictor.onnx",
       "load tts engine: load duration_predictor.onnx: cannot read {path}: not a regular file"},
      {"tts", tts / "onnx" / "text_encoder.onnx",
       "load tts engine: load text_encoder.onnx: cannot read {path}: not a regular file"},
      {"tts", tts / "onnx" / "vector_estimator.onnx",
       "load tts engine: load vector_estimator.onnx: cannot read {path}: not a regular file"},
      {"tts", tts / "onnx" / "vocoder.onnx", "load tts engine: load vocoder.onnx: cannot read {path}: not a regular file"},
      {"tts", tts / "voice_styles" / "M1.json", "load voice: read voice style: not a regular file"},
  };

  std::string chosen;
  // `engine` chosen (for a speech engine) and unloaded, then called once.
  auto call = [&](const Engine& e) {
    if (!e.speech_model.empty() && e.speech_model != chosen) {
      Json doc = p.invoke("settings_load")["ok"];
      doc["whisper_model"] = e.speech_model;
      EXPECT_TRUE(p.invoke("settings_save", {{"settings", doc}}).contains("ok"));
      chosen = e.speech_model;
    }
    EXPECT_TRUE(p.invoke(e.unload).contains("ok")) << e.unload;
    return p.invoke(e.command, e.args);
  };
  auto engine_of = [&](const std::string& name) -> const Engine& {
    return *std::ranges::find_if(engines, [&](const Engine& e) { return e.name == name; });
  };

  // Every engine works on its good files (and its libraries are loaded).
  for (const auto& e : engines) {
    const Json r = call(e);
    ASSERT_TRUE(r.contains("ok")) << e.name << ": " << r.dump();
  }
  const fs::path aside = home.root() / "aside";
  fs::create_directories(aside);
  for (const auto& f : files) {
    const Engine& e = engine_of(f.engine);
    std::string want = f.error;
    if (const auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, f.path.string());
    fs::rename(f.path, aside / f.path.filename());
    // What the refusals cost, apart from the loads of the good files around
    // them: a read without end would grow by gigabytes.
    const std::uint64_t rss_before = rss_kib(p.pid());
    ASSERT_GT(rss_before, 0u);
    for (const auto kind : irregular_kinds()) {
      SCOPED_TRACE(f.path.string() + " as " + irregular_name(kind));
      ASSERT_TRUE(put_irregular(f.path, kind));
      const Json r = call(e);  // the session's bound: 30 s
      EXPECT_EQ(r.value("error", r.dump()), want);
      remove_irregular(f.path);
    }
    const std::uint64_t rss_after = rss_kib(p.pid());
    EXPECT_LT(rss_after, rss_before + 16 * 1024) << f.path << ": from " << rss_before << " KiB to " << rss_after << " KiB";
    fs::rename(aside / f.path.filename(), f.path);
    const Json r = call(e);
    EXPECT_TRUE(r.contains("ok")) << f.path << " put back: " << r.dump();
  }

  // The WAV the speech output writes: anything but a regular file at its
  // path is refused at once, and once it is gone the next call writes it.
  const fs::path wav = data / "tts-debug.wav";
  for (const auto kind : irregular_kinds()) {
    SCOPED_TRACE(wav.string() + " as " + irregular_name(kind));
    fs::remove(wav);
    ASSERT_TRUE(put_irregular(wav, kind));
    const Json r = p.invoke("tts_synthesize_to_wav", {{"text", "Hi"}});
    EXPECT_EQ(r.value("error", r.dump()), std::string("create wav: ") +
                                              (kind == IrregularKind::folder ? "Is a directory" : "not a regular file"));
    remove_irregular(wav);
    const Json back = p.invoke("tts_synthesize_to_wav", {{"text", "Hi"}});
    EXPECT_EQ(back.value("ok", back.dump()), wav.string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(wav)));
  }

  EXPECT_EQ(::waitpid(p.pid(), nullptr, WNOHANG), 0);  // the same program, still running
}
