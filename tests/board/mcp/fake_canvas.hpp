// A stand-in for the board editor in the main window: it hears
// "app://open-board" and "board://mcp-request" and answers through the same
// commands the front end calls (`board_mcp_ready`, `board_mcp_reply`).
//
// Delayed actions run on threads of their own, joined when it is destroyed.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "modules/board/mcp/commands.hpp"

namespace korvale::testsupport {

class FakeCanvas {
 public:
  enum class Mode {
    Answer,          // reports opened boards, answers `result`
    Error,           // answers with the error text `error`
    Silent,          // reports opened boards, never answers
    NeverReady,      // never reports a board, never answers
    Late,            // answers `late_by` after the request
    SwitchBoard,     // reports another board instead of answering
    SaveThenAnswer,  // runs `save` on the board, then answers
  };

  FakeCanvas(const fw::AppHandle& app, Mode mode) : app_(app), mode_(mode) {
    open_id_ = app.listen("app://open-board", [this](const Json& payload) { on_open(payload.get<std::string>()); });
    request_id_ = app.listen("board://mcp-request", [this](const Json& payload) { on_request(payload); });
  }
  ~FakeCanvas() {
    app_.unlisten(open_id_);
    app_.unlisten(request_id_);
    std::vector<std::thread> threads;
    {
      std::lock_guard l(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  // Settings, made before the first call.
  Json result = Json{{"content", Json::array({Json{{"type", "text"}, {"text", "{\"ok\":true}"}}})}};
  std::string error = "the canvas refused";
  std::chrono::milliseconds ready_after{0};
  std::chrono::milliseconds late_by{0};
  std::function<void(const std::string& board_id)> save;

  std::vector<Json> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }
  std::vector<std::string> opened() {
    std::lock_guard l(mu_);
    return opened_;
  }
  // Answers a request by hand (for the silent mode).
  void answer(const Json& request) {
    (void)board::mcp::commands::board_mcp_reply(app_, request["request_id"], true, result, std::nullopt);
  }
  void report(std::optional<std::string> board) {
    (void)board::mcp::commands::board_mcp_ready(app_, std::move(board));
  }

 private:
  void later(std::chrono::milliseconds delay, std::function<void()> fn) {
    if (delay.count() == 0) return fn();
    std::lock_guard l(mu_);
    threads_.emplace_back([delay, fn = std::move(fn)] {
      std::this_thread::sleep_for(delay);
      fn();
    });
  }
  void on_open(std::string board) {
    {
      std::lock_guard l(mu_);
      opened_.push_back(board);
    }
    if (mode_ == Mode::NeverReady) return;
    later(ready_after, [this, board] { report(board); });
  }
  void on_request(const Json& request) {
    {
      std::lock_guard l(mu_);
      requests_.push_back(request);
    }
    const std::string id = request["request_id"], board = request["board_id"];
    auto answer = [this, id] { (void)board::mcp::commands::board_mcp_reply(app_, id, true, result, std::nullopt); };
    switch (mode_) {
      case Mode::Silent:
      case Mode::NeverReady: return;
      case Mode::Error:
        (void)board::mcp::commands::board_mcp_reply(app_, id, false, std::nullopt, error);
        return;
      case Mode::Late: return later(late_by, answer);
      case Mode::SwitchBoard: return later(std::chrono::milliseconds(1), [this] { report("another-board"); });
      case Mode::SaveThenAnswer:
        // On a thread of its own, as the front end answers from its own loop.
        return later(std::chrono::milliseconds(1), [this, board, answer] {
          if (save) save(board);
          answer();
        });
      default: return answer();
    }
  }

  fw::AppHandle app_;
  Mode mode_;
  fw::ListenerId open_id_{}, request_id_{};
  std::mutex mu_;
  std::vector<Json> requests_;
  std::vector<std::string> opened_;
  std::vector<std::thread> threads_;
};

}  // namespace korvale::testsupport
