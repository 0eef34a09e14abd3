// A quit ends the real program at once, whatever it is waiting for: the user,
// a child process, an HTTP peer, the board editor. Each row starts the program
// in a fresh home, starts one wait through the socket as the front end would,
// waits until that wait has really begun, then quits; the process must be gone
// with status 0 soon after, with what it acknowledged on disk and no child of
// its own left running.
//
// And a store never blocks on a FIFO in its file's place: each load answers
// an error at once and strands no thread.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/mcp/agent_fixture.hpp"
#include "support/fake_backend.hpp"
#include "support/korvale_process.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A stand-in for an outside program that never comes back: it notes its
// process id, then waits on a child of its own (so that the whole group must
// be ended, not just the script).
fs::path hanging_script(const fs::path& dir, const std::string& name) {
  const fs::path script = dir / (name + ".sh");
  std::ofstream(script) << "#!/bin/sh\necho $$ > " << (dir / (name + ".pid")).string() << "\nsleep 120\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// The process id a script wrote, once it is there; 0 after 10 s.
pid_t pid_written(const fs::path& file) {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(5ms);
  }
  return 0;
}

// True when neither the process nor anything in its group still runs (a
// zombie waiting for whoever reaps orphans does not).
bool group_gone(pid_t pgid) {
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(line.c_str() + paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (state == 'Z') continue;
    if (std::stol(name) == pgid || pgrp == pgid) return false;
  }
  return true;
}

fs::path data_dir(const TempHome& home) { return home.root() / "data" / "app.korvale.desktop"; }

// The first file named `name` below `root` whose path holds `part`.
std::optional<fs::path> find_file(const fs::path& root, const std::string& name, const std::string& part = "") {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename() == name && it->path().string().find(part) != std::string::npos) return it->path();
  return std::nullopt;
}

// The running program with one connection, as the front end holds it.
class Program {
 public:
  bool start() {
    proc_ = spawn(korvale_bin());
    read_until(proc_.err, "ready");
    if (auto c = connect_when_ready()) client_.emplace(std::move(*c));
    return client_.has_value();
  }
  ~Program() {
    if (proc_.err >= 0) ::close(proc_.err);
    if (proc_.out >= 0) ::close(proc_.out);
  }

  int post(const std::string& command, Json args = Json::object()) {
    const int id = ++next_id_;
    client_->send({{"id", id}, {"command", command}, {"args", std::move(args)}, {"window", "main"}});
    return id;
  }
  int post_input(const std::string& name, Json args = Json::object()) {
    const int id = ++next_id_;
    client_->send({{"id", id}, {"platform", name}, {"args", std::move(args)}});
    return id;
  }
  // The reply with this id; events that arrive first are kept.
  Json reply(int id, std::chrono::seconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto m = client_->next(1s);
      if (!m) continue;
      if (m->contains("event")) events_.push_back(*m);
      else if ((*m)["id"] == id) return *m;
    }
    return Json{{"error", "no reply"}};
  }
  Json call(const std::string& command, Json args = Json::object()) { return reply(post(command, std::move(args))); }
  Json input(const std::string& name, Json args = Json::object()) { return reply(post_input(name, std::move(args))); }
  void subscribe(const std::vector<std::string>& names) { reply(post_input_raw({{"subscribe", names}})); }
  // Whether the event `name` arrives (or has arrived) within `limit`.
  bool event(const std::string& name, std::chrono::seconds limit = 30s) {
    for (auto it = events_.begin(); it != events_.end(); ++it)
      if ((*it)["event"] == name) {
        events_.erase(it);
        return true;
      }
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto m = client_->next(1s);
      if (!m) continue;
      if (m->contains("event") && (*m)["event"] == name) return true;
      if (m->contains("event")) events_.push_back(*m);
    }
    return false;
  }

  // Whether `n` events that `match` have arrived (kept ones included) within
  // `limit`; the matching ones are taken.
  bool events(const std::function<bool(const Json&)>& match, int n, std::chrono::seconds limit = 30s) {
    int seen = 0;
    std::erase_if(events_, [&](const Json& e) { return match(e) && ++seen; });
    const auto deadline = Clock::now() + limit;
    while (seen < n && Clock::now() < deadline) {
      auto m = client_->next(1s);
      if (!m || !m->contains("event")) continue;
      if (match(*m)) ++seen;
      else events_.push_back(*m);
    }
    return seen >= n;
  }

  // Waits until the process has ended; its exit status (128 + signal), or -1
  // when it still runs after `limit`. Polled often, so the time is close.
  int wait_gone(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(proc_.pid, &status, WNOHANG) == proc_.pid) {
        proc_.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(2ms);
    }
  }
  pid_t pid() const { return proc_.pid; }
  std::string log() { return read_until(proc_.err, "", 1s); }

 private:
  int post_input_raw(Json msg) {
    const int id = ++next_id_;
    msg["id"] = id;
    client_->send(msg);
    return id;
  }

  Proc proc_;
  std::optional<SocketClient> client_;
  std::vector<Json> events_;
  int next_id_ = 0;
};

// Everything one row holds while it runs: the home, the program, the peers.
struct RowRun {
  TempHome home;
  AccountBackend backend;  // KORVALE_BACKEND_URL points here while it lives
  std::unique_ptr<LoopbackHttpServer> peer;
  std::uint16_t mcp_port = 0;
  std::vector<std::unique_ptr<RawHttp>> agent_calls;
  Program program;
  std::vector<pid_t> children;  // started by the program for this row's wait
  std::vector<std::string> env;  // set for the program's start only
  void setenv(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    env.push_back(name);
  }
};

void write_json(const fs::path& p, const Json& doc) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::trunc) << doc.dump();
}

std::string mcp_post(std::uint16_t port, const std::string& token, const std::string& body,
                     const std::string& session) {
  std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: application/json\r\n";
  if (!session.empty()) head += "Mcp-Session-Id: " + session + "\r\n";
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Row {
  std::string name;
  // Before the start: files, the environment, the peers.
  std::function<void(RowRun&)> prepare;
  // Starts the wait and returns once it has begun (a failure otherwise).
  std::function<void(RowRun&)> begin;
  bool sigterm = false;        // quit by SIGTERM instead of `app_quit`
  bool answer_flush = true;    // the front end answers "board://flush"
  std::function<void(RowRun&)> after;  // further checks once the process is gone
};

}  // namespace

TEST(Quit, EveryWaitEndsAndTheProcessIsGoneSoonAfterTheQuit) {
  ::unsetenv("DISPLAY");
  ::unsetenv("KORVALE_SCREENREC");
  const std::vector<Row> rows = {
      {"video_record_start waiting for the region pick (SIGTERM)", nullptr,
       [](RowRun& r) {
         r.program.post("video_record_start");
         bool shown = false;
         for (int i = 0; i < 3000 && !shown; ++i) {
           shown = r.program.input("window-info", {{"label", "region-picker"}})["ok"]["visible"] == true;
           if (!shown) std::this_thread::sleep_for(5ms);
         }
         ASSERT_TRUE(shown) << "the pick never began";
       },
       true},
      {"screenshot_capture with a capture tool that does not come back",
       [](RowRun& r) { r.setenv("KORVALE_SCREENCAPTURE", hanging_script(r.home.root(), "capture").string()); },
       [](RowRun& r) {
         const int id = r.program.post("screenshot_capture");
         const pid_t pid = pid_written(r.home.root() / "capture.pid");
         ASSERT_NE(pid, 0) << "the capture tool never started: " << r.program.reply(id, 1s).dump();
         r.children.push_back(pid);
       }},
      {"auth_begin_signin whose browser opener hangs",
       [](RowRun& r) { r.setenv("KORVALE_BROWSER", hanging_script(r.home.root(), "browser").string()); },
       [](RowRun& r) {
         const int id = r.program.post("auth_begin_signin");
         const pid_t pid = pid_written(r.home.root() / "browser.pid");
         ASSERT_NE(pid, 0) << "the opener never started: " << r.program.reply(id, 1s).dump();
         r.children.push_back(pid);
       }},
      {"auth_begin_signin waiting for a backend that answers after 60 s",
       [](RowRun& r) {
         r.backend.on("auth.createDesktopPairing", [](const TrpcCall&) {
           auto slow = FakeBackend::data({{"code", "late"}, {"expires_at", "2030-01-01T00:00:00Z"}});
           slow.delay_head = 60s;
           return slow;
         });
       },
       [](RowRun& r) {
         r.program.post("auth_begin_signin");
         for (int i = 0; i < 3000 && r.backend.calls("auth.createDesktopPairing").empty(); ++i)
           std::this_thread::sleep_for(5ms);
         ASSERT_FALSE(r.backend.calls("auth.createDesktopPairing").empty()) << "no request reached the backend";
       }},
      {"tasks_generate waiting for a language model that answers after 60 s",
       [](RowRun& r) {
         r.peer = std::make_unique<LoopbackHttpServer>([](const HttpRequest&) {
           Json body = {{"choices", {{{"message", {{"role", "assistant"}, {"content", "1. late"}}}}}}};
           return HttpResponse{.status = 200,
                               .headers = {{"Content-Type", "application/json"}},
                               .body = body.dump(),
                               .delay_head = 60s};
         });
         write_json(data_dir(r.home) / "settings.json",
                    {{"onboarded", true},
                     {"mode", "local"},
                     {"llm", {{"provider", "ollama"}, {"base_url", r.peer->base_url() + "/v1"}, {"model", "m"}}}});
       },
       [](RowRun& r) {
         Json created = r.program.call("prompts_create");
         ASSERT_TRUE(created["ok"].is_object()) << created.dump();
         const std::string id = created["ok"]["id"];
         ASSERT_EQ(r.program.call("prompt_save", {{"promptId", id}, {"text", "the header is broken"}})["ok"], nullptr);
         r.program.post("tasks_generate", {{"promptId", id}});
         for (int i = 0; i < 3000 && r.peer->requests().empty(); ++i) std::this_thread::sleep_for(5ms);
         ASSERT_FALSE(r.peer->requests().empty()) << "no request reached the language model";
       }},
      {"tts_download_model over a slow hub (80 KB/s)",
       [](RowRun& r) {
         r.peer = std::make_unique<LoopbackHttpServer>([](const HttpRequest&) {
           return HttpResponse{.status = 200,
                               .headers = {{"Content-Type", "application/octet-stream"}},
                               .body = std::string(8 << 20, 'x'),
                               .trickle = 8192,
                               .trickle_delay = 100ms};
         });
         r.setenv("KORVALE_MODEL_HUB_URL", r.peer->base_url());
       },
       [](RowRun& r) {
         r.program.post("tts_download_model", {{"modelId", "supertonic-3"}});
         // Begun once bytes are in the partial file.
         bool begun = false;
         for (int i = 0; i < 3000 && !begun; ++i) {
           std::error_code ec;
           for (auto it = fs::recursive_directory_iterator(data_dir(r.home), ec);
                !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
             if (it->is_regular_file() && it->path().string().find("part") != std::string::npos &&
                 it->file_size() > 0)
               begun = true;
           if (!begun) std::this_thread::sleep_for(10ms);
         }
         ASSERT_TRUE(begun) << "no bytes arrived";
       },
       false, true,
       [](RowRun& r) {
         // The partial file stays for the next resume, as a cancel leaves it.
         bool kept = false;
         std::error_code ec;
         for (auto it = fs::recursive_directory_iterator(data_dir(r.home), ec);
              !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
           kept = kept || (it->is_regular_file() && it->path().string().find("part") != std::string::npos &&
                           it->file_size() > 0);
         EXPECT_TRUE(kept) << "the partial download is gone";
       }},
      {"three agent canvas calls on one board, the editor never answering them (nor the flush)",
       [](RowRun& r) {
         r.mcp_port = free_port_run();
         write_json(data_dir(r.home) / "settings.json", {{"board_mcp_port", r.mcp_port}});
       },
       [](RowRun& r) {
         Json on = r.program.call("board_mcp_set_enabled", {{"enabled", true}});
         ASSERT_EQ(on["ok"]["running"], true) << on.dump();
         // The port it listens on: the next one up when another process took
         // the asked one meanwhile.
         r.mcp_port = on["ok"]["port"].get<std::uint16_t>();
         const std::string token = on["ok"]["token"];
         RawHttp c(r.mcp_port);
         ASSERT_TRUE(c.send_raw(mcp_post(
             r.mcp_port, token,
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"Quit Row"}}})", "")));
         auto init = c.read_response();
         ASSERT_TRUE(init && init->header("mcp-session-id"));
         const std::string sid = *init->header("mcp-session-id");
         ASSERT_TRUE(c.send_raw(mcp_post(
             r.mcp_port, token,
             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"create_board","arguments":{}}})", sid)));
         auto made = c.read_response();
         ASSERT_TRUE(made);
         const std::string id =
             Json::parse(Json::parse(made->body)["result"]["content"][0]["text"].get<std::string>())["board_id"];
         ASSERT_TRUE(r.program.call("board_mcp_ready", {{"boardId", id}}).contains("ok"));
         // Three calls on the board, each on a connection kept open past the
         // quit: the first waits for the editor, the others for their turn.
         const std::string add = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":)"
                                 R"("add_elements","arguments":{"board_id":")" +
                                 id + R"(","elements":[]}}})";
         for (int i = 0; i < 3; ++i) {
           r.agent_calls.push_back(std::make_unique<RawHttp>(r.mcp_port));
           ASSERT_TRUE(r.agent_calls.back()->send_raw(mcp_post(r.mcp_port, token, add, sid)));
         }
         ASSERT_TRUE(r.program.event("board://mcp-request")) << "the first call never reached the editor";
         ASSERT_TRUE(r.program.events(
             [](const Json& e) {
               return e["event"] == "board://mcp-activity" && e["payload"].is_object() &&
                      e["payload"].value("phase", "") == "start";
             },
             3))
             << "the calls were not all admitted";
       },
       false, false},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RowRun r;
    if (row.prepare) row.prepare(r);
    ASSERT_TRUE(r.program.start());
    for (const auto& name : r.env) ::unsetenv(name.c_str());
    r.program.subscribe({"board://flush", "board://mcp-request", "board://mcp-activity"});
    // Acknowledged before the wait: it must be on disk afterwards.
    Json settings = r.program.call("settings_load")["ok"];
    ASSERT_TRUE(settings.is_object());
    settings["model_idle_unload_minutes"] = 37;
    settings["onboarded"] = true;
    ASSERT_EQ(r.program.call("settings_save", {{"settings", settings}})["ok"], nullptr);

    row.begin(r);
    if (::testing::Test::HasFatalFailure()) return;

    const auto quit_at = Clock::now();
    if (row.sigterm)
      ::kill(r.program.pid(), SIGTERM);
    else
      r.program.post("app_quit");
    if (row.answer_flush) {
      // The front end saves its boards and says so.
      if (r.program.event("board://flush", 2s)) r.program.post("board_flush_done");
    }
    const int status = r.program.wait_gone(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quit_at);
    const std::string log = r.program.log();
    std::printf("[ quit     ] %s: gone %lld ms after the quit\n", row.name.c_str(), static_cast<long long>(took.count()));
    EXPECT_EQ(status, 0) << log;
    EXPECT_LE(took.count(), 1500) << log;
    // Every wait heard the stop: the exit's drain left nothing behind.
    EXPECT_EQ(log.find("left running"), std::string::npos) << log;
    for (pid_t child : r.children) EXPECT_TRUE(group_gone(child)) << "child " << child << " left running";
    std::ifstream saved(data_dir(r.home) / "settings.json");
    Json on_disk = Json::parse(saved, nullptr, false);
    EXPECT_EQ(on_disk.value("model_idle_unload_minutes", 0), 37) << on_disk.dump();
    if (row.after) row.after(r);
    for (pid_t child : r.children) ::kill(-child, SIGKILL);
  }
}

TEST(Quit, ASecondQuitOrARestartDuringTheFlushWaitEndsItAtOnce) {
  struct Second {
    const char* name;
    const char* command;  // null: SIGTERM
    bool relaunches;
  } seconds[] = {
      {"a second app_quit", "app_quit", false},
      {"a second quit by SIGTERM", nullptr, false},
      {"a restart request", "plugin:process|restart", true},
  };
  for (const auto& s : seconds) {
    SCOPED_TRACE(s.name);
    TempHome home;
    FakeBackend backend;
    Program program;
    ASSERT_TRUE(program.start());
    program.subscribe({"board://flush"});
    program.post("app_quit");
    ASSERT_TRUE(program.event("board://flush", 10s));
    // Nobody answers the flush: the second request must not wait for it.
    const auto second_at = Clock::now();
    if (s.command)
      program.post(s.command);
    else
      ::kill(program.pid(), SIGTERM);
    const int status = program.wait_gone(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second_at);
    const std::string log = program.log();
    std::printf("[ quit     ] %s: gone %lld ms after it\n", s.name, static_cast<long long>(took.count()));
    EXPECT_EQ(status, 0) << log;
    EXPECT_LE(took.count(), 300) << log;
    if (s.relaunches) {
      EXPECT_TRUE(connect_when_ready(30s).has_value()) << "no relaunched instance";
      kill_programs_with_home(home.root().string());
    }
  }
}

TEST(Quit, AFifoInAStoresPlaceIsRefusedAtOnceAndStrandsNoThread) {
  TempHome home;
  FakeBackend backend;
  Program program;
  ASSERT_TRUE(program.start());
  Json board = program.call("board_create", {{"title", "B"}});
  ASSERT_TRUE(board["ok"].is_object()) << board.dump();
  const std::string board_id = board["ok"]["id"];
  Json prompt = program.call("prompts_create");
  ASSERT_TRUE(prompt["ok"].is_object()) << prompt.dump();
  const std::string prompt_id = prompt["ok"]["id"];
  ASSERT_EQ(program.call("prompt_save", {{"promptId", prompt_id}, {"text", "body"}})["ok"], nullptr);
  Json settings = program.call("settings_load")["ok"];
  ASSERT_EQ(program.call("settings_save", {{"settings", settings}})["ok"], nullptr);

  struct Store {
    const char* file;
    std::optional<fs::path> path;
    const char* command;
    Json args;
  } stores[] = {
      {"board.json", find_file(home.root(), "board.json", board_id), "board_load", {{"id", board_id}}},
      {"prompt.md", find_file(home.root(), "prompt.md", prompt_id), "prompt_load", {{"promptId", prompt_id}}},
      {"settings.json", data_dir(home) / "settings.json", "settings_load", Json::object()},
  };
  for (auto& s : stores) {
    ASSERT_TRUE(s.path && fs::exists(*s.path)) << s.file;
    fs::remove(*s.path);
    ASSERT_EQ(::mkfifo(s.path->c_str(), 0600), 0) << s.file;
  }
  auto threads = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(program.pid()) + "/task", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  };
  // One round first, so the pools have the threads sequential calls need.
  for (auto& s : stores) program.call(s.command, s.args);
  const std::size_t before = threads();
  for (auto& s : stores) {
    SCOPED_TRACE(s.file);
    for (int i = 0; i < 200; ++i) {
      const auto began = Clock::now();
      Json r = program.call(s.command, s.args);
      ASSERT_TRUE(r.contains("error")) << r.dump();
      ASSERT_NE(r["error"].dump().find("not a regular file"), std::string::npos) << r.dump();
      ASSERT_LT(Clock::now() - began, 2s);
    }
  }
  // Sequential calls that end at once need no new thread (two of slack for a
  // pool thread started by a timer meanwhile).
  EXPECT_LE(threads(), before + 2) << "before: " << before;
  for (auto& s : stores) fs::remove(*s.path);
  program.post("app_quit");
  EXPECT_EQ(program.wait_gone(10s), 0);
}
