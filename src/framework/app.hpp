// The application: handle, builder and run loop of Korvale's desktop framework.
//
// `AppHandle` is a cheap copy of a shared pointer and thread-safe; every task
// and command keeps its own clone while it runs. The application lives as long
// as any handle to it; long-lived tasks, cells, threads and servers hold a
// `WeakAppHandle` instead, so the application can go. The last handle may be
// dropped anywhere, also inside a runtime task.
//
// Threads: `App::run()` turns the calling thread into the main thread and runs
// the event loop there. The setup hook, run events and synchronous commands
// run on it. Other threads reach it with `run_on_main_thread` / `call_on_main`.
#pragma once

#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "framework/config.hpp"
#include "framework/events.hpp"
#include "framework/ipc.hpp"
#include "framework/main_loop.hpp"
#include "framework/result.hpp"
#include "framework/runtime.hpp"
#include "framework/sync.hpp"
#include "framework/window.hpp"

namespace korvale::fw {

// Exit code that marks an exit request as a restart.
inline constexpr int32_t RESTART_EXIT_CODE = 2147483647;

struct RunEvent {
  enum Kind { Ready, ExitRequested, Reopen, Exit };
  Kind kind;
  // ExitRequested: the code asked for; a handler letting the exit go ahead may
  // change it. Exit: the code the run ends with.
  std::optional<int32_t> code;
  // ExitRequested only: keeps the application running.
  void prevent_exit() { prevented = true; }
  bool prevented = false;
};

class AppHandle;
struct AppInner;

// A closure posted by `call_on_main` and the caller waiting for it.
struct MainCallGate {
  std::mutex mu;
  bool abandoned = false;
};
class TrayRegistry;
class TrayIcon;

// A handle that does not keep the application alive (for cells and callbacks
// the application itself owns). `upgrade` answers nullopt once it is gone.
class WeakAppHandle {
 public:
  WeakAppHandle() = default;
  explicit WeakAppHandle(std::weak_ptr<AppInner> inner) : inner_(std::move(inner)) {}
  // From a strong handle (implicit, so a cell of weak handles takes an AppHandle).
  WeakAppHandle(const AppHandle& app);  // NOLINT(google-explicit-constructor)
  std::optional<AppHandle> upgrade() const;

 private:
  std::weak_ptr<AppInner> inner_;
};

// A framework plugin. Plugins are initialised in the order they were added,
// when the application is built, and see every run event.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual Result<void> initialize(const AppHandle&) { return {}; }
  virtual void on_run_event(const AppHandle&, RunEvent&) {}
};

// The generated application context: configuration and the tables built with it.
struct Context {
  Config config;
  // Further generated tables (permissions, embedded assets) keyed by type.
  std::vector<std::any> tables;
};

using InvokeHandler = std::function<bool(const AppHandle&, Invocation&&)>;
// Where the invoke handler wants a command handed to it: on the main thread,
// or on any thread because it moves the work to a runtime worker at once and
// never waits for it (asynchronous commands, unknown names), or on any thread
// because it runs there and then, cheaply and without blocking, and has
// replied when the handler returns (synchronous commands that need nothing
// of the main thread). A caller may still hand the last kind to the main
// thread, behind the calls it posted there before.
enum class InvokeThread { Main, Any, Caller };
using InvokeRouter = std::function<InvokeThread(std::string_view command)>;
using SetupHook = std::function<Result<void>(const AppHandle&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppInner> inner) : inner_(std::move(inner)) {}

  const Config& config() const;
  const Context& context() const;
  Runtime& runtime() const;
  EventBus& events() const;
  MainLoop& main_loop() const;

  // Managed state ------------------------------------------------------------
  template <class T>
  Result<std::reference_wrapper<T>> state() const {
    auto* p = find_state(std::type_index(typeid(T)));
    if (!p) return fail("state not managed: " + type_name(typeid(T)));
    return std::ref(*static_cast<T*>(p));
  }
  // The managed T when there is one; otherwise this app's own T, made
  // (default-constructed) on first use and kept as long as the app. For a
  // module's internal cells: every app, and so every test's app, starts with
  // fresh ones. Thread-safe; the reference stays valid while the app lives.
  template <class T>
  T& state_or_default() const {
    return *static_cast<T*>(find_or_make_state(std::type_index(typeid(T)),
                                               [] { return std::static_pointer_cast<void>(std::make_shared<T>()); }));
  }

  // Events -------------------------------------------------------------------
  void emit(std::string_view event, const Json& payload) const;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) const;
  ListenerId listen(std::string event, EventHandler handler) const;
  void unlisten(ListenerId id) const;

  // Windows ------------------------------------------------------------------
  // The configured windows exist once the loop reports ready (before the
  // setup hook runs); closed windows leave these lists.
  std::shared_ptr<Window> window(std::string_view label) const;  // null if absent
  std::vector<std::shared_ptr<Window>> windows() const;           // creation order
  std::vector<std::string> window_labels() const;
  // Creates a further window on the main thread (e.g. "region-picker-1").
  // Errors: "a window with label `{}` already exists", an invalid label, and
  // the main-thread errors of `call_on_main`.
  Result<std::shared_ptr<Window>> build_window(WindowDesc desc) const;

  // Monitors and the cursor (one desktop model, physical pixels) --------------
  Result<std::vector<Monitor>> available_monitors() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  // The first monitor whose physical bounds hold the point.
  Result<std::optional<Monitor>> monitor_from_point(double x, double y) const;
  Result<PhysicalPoint> cursor_position() const;

  // Icons and the tray -----------------------------------------------------------
  // The configuration's default window icon (32×32 RGBA), if it has one.
  const std::optional<Image>& default_window_icon() const;
  TrayRegistry& tray() const;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) const;  // null if absent
  std::shared_ptr<TrayIcon> remove_tray_by_id(std::string_view id) const;

  // Plugins ------------------------------------------------------------------
  template <class P>
  P* plugin() const {
    for (auto* p : plugin_list())
      if (auto* q = dynamic_cast<P*>(p)) return q;
    return nullptr;
  }

  // The main thread ------------------------------------------------------------
  bool on_main_thread() const;
  // Runs `fn` on the main thread and waits for it (inline when already there).
  Result<void> run_on_main_thread(std::function<void()> fn) const;
  // Runs `fn` on the main thread and answers its result.
  template <class F, class R = std::invoke_result_t<F>>
  Result<std::conditional_t<std::is_void_v<R>, void, R>> call_on_main(F&& fn) const {
    if (on_main_thread()) {
      if constexpr (std::is_void_v<R>) {
        fn();
        return {};
      } else {
        return fn();
      }
    }
    using V = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto [tx, rx] = oneshot<V>();
    // A caller that gives up (the application stops) closes the gate, and
    // a closure that has not started by then never runs: it may hold
    // references into the caller's frame. One that runs holds the gate, so
    // the caller waits for it to finish.
    auto gate = std::make_shared<MainCallGate>();
    bool posted = main_loop().post([f = std::forward<F>(fn), tx = std::move(tx), gate]() mutable {
      std::lock_guard lock(gate->mu);
      if (gate->abandoned) return;
      if constexpr (std::is_void_v<R>) {
        f();
        tx.send(std::monostate{});
      } else {
        tx.send(f());
      }
    });
    if (!posted) return fail("run_on_main_thread: the event loop is not running");
    auto v = rx.recv(root_stop());
    if (!v) {
      std::lock_guard lock(gate->mu);
      gate->abandoned = true;
      v = rx.try_recv();
    }
    if (!v && root_stop().stop_requested()) return fail("run_on_main_thread: the application is stopping");
    if (!v) return fail("channel: receiving on a closed channel");
    if constexpr (std::is_void_v<R>)
      return {};
    else
      return std::move(*v);
  }
  // Waits for a one-shot value. On the main thread the loop keeps running
  // posted closures meanwhile, so the awaited task may call on the main thread.
  // Ends with nullopt once the application stops (its root stop token).
  template <class T>
  std::optional<T> block_on(const OneShotReceiver<T>& rx) const {
    const std::stop_token stop = root_stop();
    if (!on_main_thread()) return rx.recv(stop);
    MainLoop& loop = main_loop();
    rx.set_waker([&loop] { loop.wake(); });
    std::stop_callback on_stop(stop, [&loop] { loop.wake(); });
    loop.drain_until([&] { return rx.ready() || stop.stop_requested(); });
    return rx.try_recv();
  }

  // The application's root stop token (`fw::stop_token`, lifetime.hpp).
  std::stop_token root_stop() const;

  // Places -------------------------------------------------------------------
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> document_dir() const;

  // IPC ----------------------------------------------------------------------
  // Hands an invocation to the invoke handler; "Command {} not found" when none takes it.
  void invoke(Invocation&& inv) const;
  // The invoke router's answer for `command` (Main when the builder set none).
  InvokeThread invoke_thread(std::string_view command) const;

  // Lifecycle ----------------------------------------------------------------
  // Queues an exit request; the run-event handler may prevent it.
  void request_exit(int32_t code) const;
  void request_restart() const { request_exit(RESTART_EXIT_CODE); }
  // Ends the process with status 0, from the exit's last step: requests the
  // application's and the process's stop (every wait that watches either
  // ends), ends the child processes still running (SIGTERM, SIGKILL after
  // `kChildGrace`), then lets the `on_run_end` hooks, the owned threads and
  // the runtime drain for at most `kExitDrainBound`; what is still running
  // then is named in the log. Never returns.
  [[noreturn]] void end_process() const;
  // Queues a Reopen run event (the user opened the application again).
  void reopen() const;
  // Runs `fn` when `App::run` ends, on its thread after the Exit run event (at
  // once, on the calling thread, if it has already ended), or inside
  // `end_process`'s bounded drain. Servers and threads the application owns
  // stop here, so none outlives `run`.
  void on_run_end(std::function<void()> fn) const;

  bool same_app(const AppHandle& other) const { return inner_ == other.inner_; }
  WeakAppHandle downgrade() const { return WeakAppHandle(inner_); }

 private:
  void* find_state(std::type_index t) const;
  void* find_or_make_state(std::type_index t, std::shared_ptr<void> (*make)()) const;
  std::vector<Plugin*> plugin_list() const;
  static std::string type_name(const std::type_info& t);
  friend class App;
  friend class Builder;
  friend class WeakAppHandle;
  std::shared_ptr<AppInner> inner_;
};

// The application's owner. Copies share it; when the last copy goes (on a
// thread that is not one of the application's own), an application that
// never ran drains as `run` does: stop requested, owned threads joined, the
// runtime shut down (queued tasks dropped). So no task or owned thread ever
// holds the last handle while the runtime still has threads.
class App {
 public:
  AppHandle handle() const { return owner_->handle; }
  // Runs the event loop on the calling thread until the application exits;
  // answers the exit code. The setup hook and Ready run first, on this thread.
  int run(RunEventHandler on_event = nullptr);

 private:
  friend class Builder;
  struct Owner {
    explicit Owner(AppHandle h) : handle(std::move(h)) {}
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    ~Owner();
    AppHandle handle;
  };
  explicit App(AppHandle h) : owner_(std::make_shared<Owner>(std::move(h))) {}
  std::shared_ptr<Owner> owner_;
};

class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Plugin> p);
  // Registers one instance of T, built by `make` (default: T{}) at build time.
  template <class T>
  Builder& manage(std::function<std::shared_ptr<T>()> make = [] { return std::make_shared<T>(); }) {
    states_.push_back(StateEntry{std::type_index(typeid(T)), AppHandle::type_name(typeid(T)),
                                 [make] { return std::static_pointer_cast<void>(make()); }});
    return *this;
  }
  Builder& invoke_handler(InvokeHandler h);
  Builder& invoke_router(InvokeRouter r);
  Builder& setup(SetupHook hook);
  Builder& runtime_options(RuntimeOptions opts);
  // Builds the application: states, runtime, plugins. Errors name the cause.
  Result<App> build(Context ctx);

 private:
  struct StateEntry {
    std::type_index type;
    std::string name;
    std::function<std::shared_ptr<void>()> make;
  };
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<StateEntry> states_;
  InvokeHandler invoke_;
  InvokeRouter router_;
  SetupHook setup_;
  RuntimeOptions runtime_opts_;
};

// Ends the process at once after writing `message` to standard error (exit status 101).
[[noreturn]] void panic(std::string_view message);

}  // namespace korvale::fw
