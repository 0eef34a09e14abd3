// Something else in the place of a file the real program reads (a FIFO, a
// link to a FIFO, a link to /dev/zero, a folder): every call answers at once
// with its usual error shape (or its documented "nothing there" answer),
// strands no thread, reads nothing without end and does not end the program;
// with the good file put back the next call works again.
//
// And a writer's staged sibling ("<file>.partial") taken by such a thing is
// replaced: the write goes through, nothing behind a link is touched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/images.hpp"
#include "support/program_session.hpp"
#include "support/temp_home.hpp"
#include "util/base64.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Calls of one command with an irregular file in place; fewer than a user's
// fifty retries, enough to see a thread or memory left behind by each.
constexpr int kCalls = 10;

enum class Kind { Fifo, LinkToFifo, LinkToZero, Folder };
constexpr Kind kKinds[] = {Kind::Fifo, Kind::LinkToFifo, Kind::LinkToZero, Kind::Folder};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Fifo: return "a FIFO";
    case Kind::LinkToFifo: return "a link to a FIFO";
    case Kind::LinkToZero: return "a link to /dev/zero";
    case Kind::Folder: return "a folder";
  }
  return "";
}

// What a read of such a thing answers.
std::string reason(Kind k) { return k == Kind::Folder ? "Is a directory" : "not a regular file"; }

// Puts `kind` at `path` (whatever was there is removed); `fifo` is a FIFO
// elsewhere for the links to point at.
void put_irregular(const fs::path& path, Kind kind, const fs::path& fifo) {
  std::error_code ec;
  fs::remove_all(path, ec);
  switch (kind) {
    case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
    case Kind::LinkToFifo: fs::create_symlink(fifo, path); break;
    case Kind::LinkToZero: fs::create_symlink("/dev/zero", path); break;
    case Kind::Folder: fs::create_directory(path); break;
  }
}

// The first file named `name` below `root`.
std::optional<fs::path> find_file(const fs::path& root, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename() == name) return it->path();
  return std::nullopt;
}

// A value of /proc/<pid>/status in kB ("VmRSS"), or the number of threads.
long proc_status(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// The reply ({"ok"}, {"bytes"} or {"error"}); {"error": "no reply"} past `limit`.
Json call(ProgramSession& program, const std::string& command, Json args = Json::object(),
          std::chrono::seconds limit = 20s) {
  return program.reply(program.post(command, std::move(args)), limit);
}

bool running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

using Check = std::function<bool(const Json& reply, Kind kind)>;

Check error_is(std::string prefix) {
  return [prefix](const Json& r, Kind k) { return r.value("error", "") == prefix + reason(k); };
}
Check error_exactly(std::string text) {
  return [text](const Json& r, Kind) { return r.value("error", "") == text; };
}
Check ok_is(Json value) {
  return [value](const Json& r, Kind) { return r.contains("ok") && r["ok"] == value; };
}
Check ok_with(std::string key, Json value) {
  return [key, value](const Json& r, Kind) { return r.contains("ok") && r["ok"].value(key, Json()) == value; };
}

// One file the program reads, the call that reads it, and what that call
// answers with something else in the file's place and with the good file.
struct ReadRow {
  const char* what;
  fs::path file;
  std::string command;
  Json args;
  Check bad;
  std::function<bool(const Json&)> good;
};

// One staged sibling and the write that stages it.
struct WriteRow {
  const char* what;
  fs::path sibling;
  std::string command;
  Json args;
  std::function<bool()> written;  // the target holds what the write wrote
};

class IrregularFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program_.start());
    docs_ = home_.root() / "Documents" / "korvale";
    fifo_ = home_.root() / "elsewhere.fifo";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);

    Json prompt = call(program_, "prompts_create");
    ASSERT_TRUE(prompt["ok"].is_object()) << prompt.dump();
    prompt_id_ = prompt["ok"]["id"];
    ASSERT_EQ(call(program_, "prompts_set_active", {{"id", prompt_id_}})["ok"], nullptr);
    png_b64_ = util::base64_encode(png_of(solid(8, 4, 200, 40, 90)));
    Json shot = call(program_, "screenshot_import_bytes",
                              {{"items", Json::array({Json{{"b64", png_b64_}, {"mime", "image/png"}}})}});
    ASSERT_EQ(shot["ok"], Json::array({1})) << shot.dump();
    Json saved = call(program_, "annotation_save", {{"id", 1}, {"json", kAnnotation}, {"pngBase64", png_b64_}});
    ASSERT_TRUE(saved["ok"].is_string()) << saved.dump();
    ASSERT_EQ(call(program_, "llm_set_api_key", {{"provider", "openai"}, {"key", "sk-test"}})["ok"], nullptr);
    ASSERT_EQ(call(program_, "prompt_save", {{"promptId", prompt_id_}, {"text", "body"}})["ok"], nullptr);
    Json settings = call(program_, "settings_load")["ok"];
    ASSERT_EQ(call(program_, "settings_save", {{"settings", settings}})["ok"], nullptr);

    auto original = find_file(docs_, "screenshot-1.webp");
    ASSERT_TRUE(original);
    shots_ = original->parent_path();
    // A video as the recorder leaves it: a raw frame and the transcript.
    video_ = shots_.parent_path() / "videos" / "v1";
    spit(video_ / "frames" / "raw" / "frame-00-01.webp", webp_of(solid(8, 4, 10, 20, 30)));
    spit(video_ / "transcript.json",
        R"({"version":2,"source":"local","segments":[{"start_s":0.0,"end_s":1.0,"text":"the header"}]})");
    // A recording as dictation leaves it: its audio and the index.
    spit(docs_ / "recordings" / "r1.wav", std::string("RIFF") + std::string(60, '\0'));
    spit(docs_ / "recordings" / ".library.json",
        Json{{"items", Json::array({Json{{"id", "r1"}, {"created_at", 1}, {"duration_ms", 10}, {"transcript", "t"},
                                         {"language", nullptr}, {"model", "m"}, {"engine", "e"}, {"favorite", false},
                                         {"audio_file", "r1.wav"}, {"text_file", ""}, {"sample_rate", 16000},
                                         {"translation", nullptr}, {"translation_lang", nullptr}}})}}
            .dump());
    auto key = find_file(home_.root() / "data", "api-keys.key");
    ASSERT_TRUE(key);
    secrets_ = key->parent_path();
    data_ = find_file(home_.root() / "data", "last-active-prompt.json").value_or(fs::path()).parent_path();
    ASSERT_FALSE(data_.empty());
  }

  // Every call answers `row.bad` within the bound, and the process keeps
  // its threads and memory; the good file back, the call works again.
  void check_read(const ReadRow& row) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(fs::is_regular_file(row.file)) << row.file;
    const std::string good = slurp(row.file);
    ASSERT_TRUE(row.good(call(program_, row.command, row.args))) << "the good file does not work to begin with";
    for (Kind kind : kKinds) {
      SCOPED_TRACE(kind_name(kind));
      put_irregular(row.file, kind, fifo_);
      const long rss_before = proc_status(program_.pid(), "VmRSS");
      // A first call lets the pools start what sequential calls need.
      Json first = call(program_, row.command, row.args, 5s);
      ASSERT_TRUE(row.bad(first, kind)) << first.dump();
      const long threads_before = proc_status(program_.pid(), "Threads");
      for (int i = 0; i < kCalls; ++i) {
        Json r = call(program_, row.command, row.args, 5s);
        ASSERT_TRUE(row.bad(r, kind)) << r.dump();
      }
      EXPECT_TRUE(running(program_.pid()));
      EXPECT_LE(proc_status(program_.pid(), "Threads"), threads_before + 2);
      EXPECT_LT(proc_status(program_.pid(), "VmRSS") - rss_before, 16 * 1024) << "kB";
      std::error_code ec;
      fs::remove_all(row.file, ec);
      spit(row.file, good);
      Json back = call(program_, row.command, row.args);
      EXPECT_TRUE(row.good(back)) << back.dump().substr(0, 300);
    }
  }

  static constexpr const char* kAnnotation = R"({"shapes":[1,2]})";

  TempHome home_;
  ProgramSession program_;
  fs::path docs_, fifo_, shots_, video_, secrets_, data_;
  std::string prompt_id_, png_b64_;
};

TEST_F(IrregularFiles, EveryReadAnswersAtOnceAndWorksAgainWithTheGoodFile) {
  const Json one{{"id", 1}};
  const Json video{{"id", "v1"}};
  const Json openai{{"provider", "openai"}};
  const Json recording{{"id", "r1"}};
  const ReadRow rows[] = {
      {"a prompt's image", shots_ / "screenshot-1.webp", "screenshot_read_base64", one,
       error_is("read screenshot: "), [](const Json& r) { return r.contains("ok") && !r["ok"].get<std::string>().empty(); }},
      {"the annotation file", shots_ / "screenshot-1-annotations.json", "annotation_load", one,
       error_is("read annotations: "), [](const Json& r) { return r.value("ok", Json()) == kAnnotation; }},
      {"a video's transcript.json", video_ / "transcript.json", "video_get_detail", video,
       ok_with("segments", Json::array()), [](const Json& r) { return r.contains("ok") && r["ok"]["segments"].size() == 1; }},
      {"a video's frame", video_ / "frames" / "raw" / "frame-00-01.webp", "video_kept_frames", video,
       error_is("read frame: "), [](const Json& r) { return r.contains("ok") && r["ok"].size() == 1; }},
      // An unusable key reads as no key.
      {"the key store's key", secrets_ / "api-keys.key", "llm_has_api_key", openai, ok_is(false),
       [](const Json& r) { return r.value("ok", Json()) == true; }},
      {"the key store", secrets_ / "api-keys.json", "llm_has_api_key", openai, error_is("read secrets: "),
       [](const Json& r) { return r.value("ok", Json()) == true; }},
      // An index that cannot be read is an empty library.
      {"the recordings index", docs_ / "recordings" / ".library.json", "recordings_read_audio", recording,
       error_exactly("recording not found"), [](const Json& r) { return r.contains("bytes"); }},
      {"a recording's audio", docs_ / "recordings" / "r1.wav", "recordings_read_audio", recording,
       error_is("read audio: "), [](const Json& r) { return r.contains("bytes"); }},
      // Two of the store files, as before.
      {"a prompt's body", shots_.parent_path() / "prompt.md", "prompt_load", {{"promptId", prompt_id_}},
       error_is("read prompt: "), [](const Json& r) { return r.value("ok", Json()) == "body"; }},
      {"the settings", data_ / "settings.json", "settings_load", Json::object(), error_is("read settings: "),
       [](const Json& r) { return r.contains("ok"); }},
  };
  for (const auto& row : rows) check_read(row);
}

TEST_F(IrregularFiles, AStagedSiblingInTheWayIsReplacedAndTheWriteGoesThrough) {
  int n = 0;
  const WriteRow rows[] = {
      {"the active pointer", data_ / "last-active-prompt.json.partial", "prompts_set_active", {{"id", prompt_id_}},
       [&] { return slurp(data_ / "last-active-prompt.json").find(prompt_id_) != std::string::npos; }},
      {"the key store", secrets_ / "api-keys.json.partial", "llm_set_api_key",
       {{"provider", "openai"}, {"key", "sk-other"}},
       [&] { return call(program_, "llm_has_api_key", {{"provider", "openai"}})["ok"] == true; }},
      {"the annotated image", shots_ / "screenshot-1-annotated.webp.partial", "annotation_save",
       {{"id", 1}, {"json", kAnnotation}, {"pngBase64", png_b64_}},
       [&] { return fs::is_regular_file(shots_ / "screenshot-1-annotated.webp"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (Kind kind : kKinds) {
      SCOPED_TRACE(kind_name(kind));
      put_irregular(row.sibling, kind, fifo_);
      ++n;
      Json r = call(program_, row.command, row.args, 5s);
      EXPECT_FALSE(r.contains("error")) << r.dump();
      EXPECT_TRUE(row.written());
      // Nothing of ours is left at the sibling's name, and nothing a link
      // pointed at was written through or removed.
      EXPECT_FALSE(fs::exists(fs::symlink_status(row.sibling)));
      EXPECT_TRUE(fs::is_fifo(fifo_));
      // The lock the write held is free again.
      EXPECT_FALSE(call(program_, "prompts_get_active", Json::object(), 5s).contains("error"));
    }
  }
  EXPECT_EQ(n, 12);
  EXPECT_TRUE(running(program_.pid()));
}

}  // namespace
