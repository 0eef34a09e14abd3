#include "framework/app.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "framework/lifetime.hpp"
#include "framework/paths.hpp"
#include "framework/transport.hpp"
#include "framework/tray.hpp"
#include "util/children.hpp"
#include "util/log.hpp"

namespace korvale::fw {

struct AppInner {
  Context context;
  std::unique_ptr<Runtime> runtime;
  MainLoop loop;
  std::unique_ptr<EventBus> events;

  std::map<std::type_index, std::shared_ptr<void>> states;
  // States made on first use (state_or_default) when none is managed.
  std::mutex lazy_mu;
  std::map<std::type_index, std::shared_ptr<void>> lazy_states;
  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler invoke;
  InvokeRouter router;
  SetupHook setup;

  mutable std::mutex windows_mu;
  std::vector<std::shared_ptr<Window>> windows;

  TrayRegistry tray;

  std::mutex run_mu;
  RunEventHandler on_event;
  bool run_ended = false;
  std::vector<std::function<void()>> run_end_hooks;

  // Both are drained already (by the run, or by the last `App` going), so
  // nothing runs while the rest is torn down; these calls find nothing left.
  ~AppInner() {
    if (auto it = lazy_states.find(std::type_index(typeid(Lifetime))); it != lazy_states.end())
      static_cast<Lifetime*>(it->second.get())->drain();
    if (runtime) runtime->shutdown();
  }
};

namespace {

// The drain after a run, and of an application that never ran: the root stop
// source and the owned threads, then the runtime. Tasks that outlast the
// deadline are named in the log; the drain still waits for them, so none
// outlives it (later posts are dropped).
void drain(const AppHandle& app, Runtime& rt) {
  app.state_or_default<Lifetime>().drain();
  auto [done_tx, done_rx] = oneshot<std::monostate>();
  std::jthread closer([&rt, tx = done_tx] {
    rt.shutdown();
    tx.send(std::monostate{});
  });
  if (!done_rx.recv_for(kDrainDeadline)) {
    util::logf("runtime", "tasks still running {} ms after the exit began; waiting for them",
               kDrainDeadline.count());
    for (const auto& where : rt.running_tasks()) util::logf("runtime", "still running: task from {}", where);
  }
}

}  // namespace

[[noreturn]] void panic(std::string_view message) {
  transport::remove_socket_files();  // the socket goes with the process
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(101);
}

// -- AppHandle ---------------------------------------------------------------

const Config& AppHandle::config() const { return inner_->context.config; }
const Context& AppHandle::context() const { return inner_->context; }
Runtime& AppHandle::runtime() const { return *inner_->runtime; }
EventBus& AppHandle::events() const { return *inner_->events; }
MainLoop& AppHandle::main_loop() const { return inner_->loop; }

void* AppHandle::find_state(std::type_index t) const {
  auto it = inner_->states.find(t);
  return it == inner_->states.end() ? nullptr : it->second.get();
}

void* AppHandle::find_or_make_state(std::type_index t, std::shared_ptr<void> (*make)()) const {
  if (void* p = find_state(t)) return p;
  std::lock_guard lock(inner_->lazy_mu);
  auto& slot = inner_->lazy_states[t];
  if (!slot) slot = make();
  return slot.get();
}

std::vector<Plugin*> AppHandle::plugin_list() const {
  std::vector<Plugin*> out;
  for (auto& p : inner_->plugins) out.push_back(p.get());
  return out;
}

std::string AppHandle::type_name(const std::type_info& t) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && demangled) ? demangled : t.name();
  std::free(demangled);
  return out;
}

void AppHandle::emit(std::string_view event, const Json& payload) const { inner_->events->emit(event, payload); }
void AppHandle::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  inner_->events->emit_to(label, event, payload);
}
ListenerId AppHandle::listen(std::string event, EventHandler handler) const {
  return inner_->events->listen(std::move(event), std::move(handler));
}
void AppHandle::unlisten(ListenerId id) const { inner_->events->unlisten(id); }

std::shared_ptr<Window> AppHandle::window(std::string_view label) const {
  std::lock_guard lock(inner_->windows_mu);
  for (auto& w : inner_->windows)
    if (w->label() == label) return w;
  return nullptr;
}

std::vector<std::shared_ptr<Window>> AppHandle::windows() const {
  std::lock_guard lock(inner_->windows_mu);
  return inner_->windows;
}

namespace {
// Creates a window and adds it to the application's list; the label must be
// free. Runs on the main thread.
Result<std::shared_ptr<Window>> create_window(const std::shared_ptr<AppInner>& inner, WindowDesc desc) {
  {
    std::lock_guard lock(inner->windows_mu);
    for (auto& w : inner->windows)
      if (w->label() == desc.label) return fail(fmt::format("a window with label `{}` already exists", desc.label));
  }
  std::weak_ptr<AppInner> weak = inner;
  auto w = Window::create(std::move(desc), [weak](const std::string& label) {
    if (auto in = weak.lock()) {
      std::lock_guard lock(in->windows_mu);
      std::erase_if(in->windows, [&](auto& x) { return x->label() == label; });
    }
  });
  if (!w) return w;
  std::lock_guard lock(inner->windows_mu);
  for (auto& x : inner->windows)
    if (x->label() == (*w)->label()) {
      (void)(*w)->destroy();
      return fail(fmt::format("a window with label `{}` already exists", (*w)->label()));
    }
  inner->windows.push_back(*w);
  return w;
}
}  // namespace

Result<std::shared_ptr<Window>> AppHandle::build_window(WindowDesc desc) const {
  auto inner = inner_;
  auto r = call_on_main([inner, desc = std::move(desc)]() mutable { return create_window(inner, std::move(desc)); });
  if (!r) return fail(r.error());
  return std::move(*r);
}

Result<std::vector<Monitor>> AppHandle::available_monitors() const { return monitors_now(); }
Result<std::optional<Monitor>> AppHandle::primary_monitor() const { return primary_monitor_now(); }
Result<std::optional<Monitor>> AppHandle::monitor_from_point(double x, double y) const {
  for (auto& m : monitors_now())
    if (m.contains(x, y)) return std::optional<Monitor>(m);
  return std::optional<Monitor>();
}
Result<PhysicalPoint> AppHandle::cursor_position() const { return cursor_position_now(); }

const std::optional<Image>& AppHandle::default_window_icon() const {
  return inner_->context.config.default_window_icon;
}
TrayRegistry& AppHandle::tray() const { return inner_->tray; }
std::shared_ptr<TrayIcon> AppHandle::tray_by_id(std::string_view id) const { return inner_->tray.by_id(id); }
std::shared_ptr<TrayIcon> AppHandle::remove_tray_by_id(std::string_view id) const {
  return inner_->tray.remove_by_id(id);
}

WeakAppHandle::WeakAppHandle(const AppHandle& app) : inner_(app.inner_) {}

std::optional<AppHandle> WeakAppHandle::upgrade() const {
  if (auto in = inner_.lock()) return AppHandle(std::move(in));
  return std::nullopt;
}

std::vector<std::string> AppHandle::window_labels() const {
  std::lock_guard lock(inner_->windows_mu);
  std::vector<std::string> out;
  for (auto& w : inner_->windows) out.push_back(w->label());
  return out;
}

std::stop_token AppHandle::root_stop() const { return state_or_default<Lifetime>().token(); }

void AppHandle::end_process() const {
  util::request_process_stop();
  state_or_default<Lifetime>().request_stop();
  util::children::end_all(kChildGrace);
  // The rest may hang on a wait that ignores stop: it runs on a thread of its
  // own, and the process ends when it is done or when the bound has passed.
  auto [done_tx, done_rx] = oneshot<std::monostate>();
  std::shared_ptr<AppInner> inner = inner_;
  try {
    std::thread([inner, tx = done_tx] {
      AppHandle app(inner);
      std::vector<std::function<void()>> hooks;
      {
        std::lock_guard lock(inner->run_mu);
        inner->run_ended = true;
        hooks.swap(inner->run_end_hooks);
      }
      for (auto& h : hooks) h();
      app.state_or_default<Lifetime>().drain();
      inner->runtime->shutdown();
      tx.send(std::monostate{});
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the drain: the process ends without it.
  }
  if (!done_rx.recv_for(kExitDrainBound)) {
    util::logf("exit", "ending the process with work still running after {} ms", kExitDrainBound.count());
    for (const auto& where : inner_->runtime->running_tasks()) util::logf("exit", "left running: task from {}", where);
  }
  transport::remove_socket_files();  // also when a server's stop is among what was left
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

bool AppHandle::on_main_thread() const { return inner_->loop.is_main_thread(); }

Result<void> AppHandle::run_on_main_thread(std::function<void()> fn) const { return call_on_main(std::move(fn)); }

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  return paths::app_data_dir(inner_->context.config.identifier);
}
Result<std::filesystem::path> AppHandle::document_dir() const { return paths::document_dir(); }

void AppHandle::invoke(Invocation&& inv) const {
  std::string command = inv.command;
  auto reply = inv.reply;
  if (!inner_->invoke || !inner_->invoke(*this, std::move(inv)))
    reply.send(InvokeResponse(InvokeError{fmt::format("Command {} not found", command)}));
}

InvokeThread AppHandle::invoke_thread(std::string_view command) const {
  return inner_->router ? inner_->router(command) : InvokeThread::Main;
}

namespace {
// Delivers a run event to the plugins and then to the program's handler.
void dispatch_run_event(const AppHandle& app, AppInner& inner, RunEvent& ev) {
  for (auto& p : inner.plugins) p->on_run_event(app, ev);
  RunEventHandler handler;
  {
    std::lock_guard lock(inner.run_mu);
    handler = inner.on_event;
  }
  if (handler) handler(app, ev);
}
}  // namespace

// Queued closures hold the application weakly: a loop that never runs its
// queue must not keep the application alive.
void AppHandle::request_exit(int32_t code) const {
  std::weak_ptr<AppInner> weak = inner_;
  inner_->loop.post([weak, code] {
    auto inner = weak.lock();
    if (!inner) return;
    AppHandle self(inner);
    RunEvent ev{RunEvent::ExitRequested, code};
    dispatch_run_event(self, *inner, ev);
    if (!ev.prevented) inner->loop.quit(ev.code.value_or(code));
  });
}

void AppHandle::reopen() const {
  std::weak_ptr<AppInner> weak = inner_;
  inner_->loop.post([weak] {
    auto inner = weak.lock();
    if (!inner) return;
    AppHandle self(inner);
    RunEvent ev{RunEvent::Reopen, std::nullopt};
    dispatch_run_event(self, *inner, ev);
  });
}

void AppHandle::on_run_end(std::function<void()> fn) const {
  {
    std::lock_guard lock(inner_->run_mu);
    if (!inner_->run_ended) {
      inner_->run_end_hooks.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

// -- App -----------------------------------------------------------------------

int App::run(RunEventHandler on_event) {
  const AppHandle& owned = owner_->handle;
  auto& inner = *owned.inner_;
  {
    std::lock_guard lock(inner.run_mu);
    inner.on_event = std::move(on_event);
  }
  inner.loop.bind_current_thread();
  AppHandle app = owned;
  // The loop is ready: create the configured windows, then run the setup hook.
  inner.loop.post([app, &inner] {
    for (auto& desc : inner.context.config.windows) {
      if (!desc.create) continue;
      auto w = create_window(app.inner_, desc);
      if (!w) panic(w.error());
    }
    if (inner.setup) {
      auto r = inner.setup(app);
      if (!r) panic(r.error());
    }
    RunEvent ev{RunEvent::Ready, std::nullopt};
    dispatch_run_event(app, inner, ev);
  });
  int code = inner.loop.run();
  RunEvent ev{RunEvent::Exit, code};
  dispatch_run_event(app, inner, ev);
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(inner.run_mu);
    inner.run_ended = true;
    hooks.swap(inner.run_end_hooks);
  }
  for (auto& h : hooks) h();
  drain(app, *inner.runtime);
  return code;
}

App::Owner::~Owner() {
  // A second drain (after a run) finds nothing left to stop or join.
  drain(handle, handle.runtime());
}

// -- Builder -------------------------------------------------------------------

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
  plugins_.push_back(std::move(p));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler h) {
  invoke_ = std::move(h);
  return *this;
}
Builder& Builder::invoke_router(InvokeRouter r) {
  router_ = std::move(r);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::runtime_options(RuntimeOptions opts) {
  runtime_opts_ = opts;
  return *this;
}

Result<App> Builder::build(Context ctx) {
  auto inner = std::make_shared<AppInner>();
  inner->context = std::move(ctx);
  for (auto& s : states_) {
    if (inner->states.count(s.type))
      return fail(fmt::format("state for type '{}' is already being managed", s.name));
    inner->states.emplace(s.type, s.make());
  }
  inner->runtime = std::make_unique<Runtime>(runtime_opts_);
  AppInner* raw = inner.get();
  inner->events = std::make_unique<EventBus>([raw] {
    std::lock_guard lock(raw->windows_mu);
    std::vector<std::string> out;
    for (auto& w : raw->windows) out.push_back(w->label());
    return out;
  });
  inner->invoke = std::move(invoke_);
  inner->router = std::move(router_);
  inner->setup = std::move(setup_);
  inner->plugins = std::move(plugins_);
  // Calls made while building count as main-thread calls.
  inner->loop.bind_current_thread();
  AppHandle handle(inner);
  for (auto& p : inner->plugins) {
    if (auto r = p->initialize(handle); !r) return fail(fmt::format("plugin {}: {}", p->name(), r.error()));
  }
  return App(handle);
}

}  // namespace korvale::fw
