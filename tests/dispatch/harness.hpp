// A Korvale application (every plugin and managed state, the nine windows)
// running its loop on a background thread, answering commands through the
// dispatcher over a chosen body table; and recording bodies that reply with
// the parameters they received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/dispatch.hpp"
#include "lib/run.hpp"
#include "support/temp_home.hpp"
#include "util/json_read.hpp"

namespace korvale::testsupport {

namespace cmds = korvale_lib::commands;

// What a recording body saw: which command ran, on which thread.
struct CallLog {
  std::mutex mu;
  std::vector<std::string> commands;
  std::vector<std::thread::id> threads;

  void add(std::string_view command) {
    std::lock_guard lock(mu);
    commands.emplace_back(command);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return commands;
  }
};

// The JSON picture of one received parameter.
template <class T>
Json describe(const T& v) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, fw::AppHandle>) {
    return "app";
  } else if constexpr (std::is_same_v<V, std::shared_ptr<fw::Window>>) {
    return v ? Json(v->label()) : Json(nullptr);
  } else if constexpr (cmds::IsPendingRecord<V>::value) {
    return v.value;
  } else if constexpr (cmds::IsOptional<V>::value) {
    return v ? describe(*v) : Json(nullptr);
  } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, Json> || std::is_arithmetic_v<V>) {
    if constexpr (std::is_same_v<V, float>) return Json(static_cast<double>(v));
    return Json(v);
  } else if constexpr (util::JsonEnum<V>) {
    return std::string(util::enum_name(v));
  } else if constexpr (requires { { v.to_json() } -> std::convertible_to<Json>; }) {
    return v.to_json();
  } else if constexpr (requires { typename V::value_type; v.begin(); }) {
    Json a = Json::array();
    for (const auto& x : v) a.push_back(describe(x));
    return a;
  } else {
    return "state";  // a managed state, passed by reference
  }
}

// A body that logs the call and replies with the JSON array of its parameters
// (as JSON text in bytes for the raw-bytes command).
template <class C>
struct Recorder {
  std::shared_ptr<CallLog> log;
  template <class... A>
  Result<typename C::Reply> operator()(A&&... a) const {
    log->add(C::name);
    Json seen = Json::array();
    (seen.push_back(describe(a)), ...);
    if constexpr (std::is_same_v<typename C::Reply, fw::Bytes>) {
      std::string text = seen.dump();
      return fw::Bytes(text.begin(), text.end());
    } else {
      return seen;
    }
  }
};

// Every command answered by a Recorder.
inline cmds::BodyTable recording_table(const std::shared_ptr<CallLog>& log) {
  cmds::BodyTable t;
  cmds::for_each_command([&]<class C>() { t.set<C>(Recorder<C>{log}); });
  return t;
}

class DispatchApp {
 public:
  explicit DispatchApp(cmds::BodyTable bodies) {
    auto b = korvale_lib::make_builder();
    b.invoke_handler(korvale_lib::dispatch::handler(std::move(bodies)));
    auto [tx, rx] = fw::oneshot<std::thread::id>();
    b.setup([tx](const fw::AppHandle&) -> Result<void> {
      tx.send(std::this_thread::get_id());
      return {};
    });
    fw::Context ctx;
    ctx.config = fw::korvale_config();
    auto app = b.build(std::move(ctx));
    if (!app) {
      ADD_FAILURE() << app.error();
      std::abort();
    }
    handle_.emplace(app->handle());
    thread_ = std::thread([a = std::move(*app)]() mutable { a.run(); });
    main_id_ = *rx.recv();
  }
  ~DispatchApp() {
    handle_->request_exit(0);
    thread_.join();
  }

  const fw::AppHandle& app() const { return *handle_; }
  std::thread::id main_thread() const { return main_id_; }

  // Hands one invocation to the application on the main thread, as the IPC
  // entry does. `ready_on_return` tells whether the reply had been sent when
  // the handler returned.
  fw::OneShotReceiver<fw::InvokeResponse> send(std::string command, fw::InvokeBody body = Json::object(),
                                               std::string window = "main", bool* ready_on_return = nullptr) {
    auto channel = fw::oneshot<fw::InvokeResponse>();
    auto rx = channel.second;
    fw::Invocation inv{std::move(command), std::move(body), std::move(window), fw::Origin::Local, channel.first};
    auto app = *handle_;
    auto done = app.call_on_main([&] {
      app.invoke(std::move(inv));
      if (ready_on_return) *ready_on_return = rx.ready();
    });
    EXPECT_TRUE(done.has_value());
    return rx;
  }

  fw::InvokeResponse call(std::string command, fw::InvokeBody body = Json::object(), std::string window = "main") {
    auto r = send(std::move(command), std::move(body), std::move(window)).recv();
    if (!r) return fw::InvokeError{"no reply"};
    return std::move(*r);
  }

 private:
  TempHome home_;
  std::optional<fw::AppHandle> handle_;
  std::thread thread_;
  std::thread::id main_id_;
};

// A reply as one comparable JSON value: {"ok": …}, {"bytes": "…"} or {"error": "…"}.
inline Json picture(const fw::InvokeResponse& r) {
  if (auto* j = std::get_if<Json>(&r)) return Json{{"ok", *j}};
  if (auto* b = std::get_if<fw::Bytes>(&r)) return Json{{"bytes", std::string(b->begin(), b->end())}};
  return Json{{"error", std::get<fw::InvokeError>(r).message}};
}

}  // namespace korvale::testsupport
