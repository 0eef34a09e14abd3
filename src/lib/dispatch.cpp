#include "lib/dispatch.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "util/json_read.hpp"
#include "util/log.hpp"

namespace korvale_lib::dispatch {

namespace fw = korvale::fw;
namespace util = korvale::util;
using namespace korvale_lib::commands;
using korvale::Json;
using korvale::Result;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {

using Bodies = std::shared_ptr<const BodyTable>;

// ---- Reading one JSON member -----------------------------------------------

template <class T>
util::Status read_member(const Json& value, T& out);

template <FixedString N>
util::Status read_member(const Json& value, PendingRecord<N>& out) {
  if (!value.is_object())
    return std::unexpected(util::ValueRef(value).invalid_type(fmt::format("struct {}", N.view())));
  out.value = value;
  return {};
}

template <FixedString N>
util::Status read_member(const Json& value, std::vector<PendingRecord<N>>& out) {
  if (!value.is_array()) return std::unexpected(util::ValueRef(value).invalid_type("a sequence"));
  std::vector<PendingRecord<N>> items(value.size());
  for (std::size_t i = 0; i < value.size(); ++i)
    if (auto s = read_member(value[i], items[i]); !s) return s;
  out = std::move(items);
  return {};
}

template <FixedString N>
util::Status read_member(const Json& value, std::optional<PendingRecord<N>>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  PendingRecord<N> inner;
  if (auto s = read_member(value, inner); !s) return s;
  out = std::move(inner);
  return {};
}

template <class T>
util::Status read_member(const Json& value, T& out) {
  return util::read_value(util::ValueRef(value), out);
}

// ---- Building the parameters -------------------------------------------------

template <class P>
struct Held;
template <>
struct Held<App> {
  using type = fw::AppHandle;
};
template <>
struct Held<CallingWindow> {
  using type = std::shared_ptr<fw::Window>;
};
template <class T>
struct Held<State<T>> {
  using type = T*;
};
template <FixedString K, class T>
struct Held<Arg<K, T>> {
  using type = T;
};

struct Call {
  const fw::AppHandle& app;
  fw::Invocation& inv;  // its arguments are taken apart while the parameters are built
  std::string_view command;
};

// Finds the member under `key`; null when absent (or when the arguments are
// not an object). Sets `err` for a raw-bytes payload.
Json* find_member(const Call& c, std::string_view key, std::string& err) {
  auto* json = std::get_if<Json>(&c.inv.body);
  if (!json) {
    err = invalid_args(key, c.command,
                       fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                   c.command, key));
    return nullptr;
  }
  if (json->is_object())
    for (auto it = json->begin(); it != json->end(); ++it)
      if (it.key() == key) return &it.value();
  return nullptr;
}

void missing_key(const Call& c, std::string_view key, std::string& err) {
  err = invalid_args(key, c.command, fmt::format("command {} missing required key {}", c.command, key));
}

template <class T>
bool build_arg(const Call& c, std::string_view key, std::optional<T>& slot, std::string& err) {
  Json* member = find_member(c, key, err);
  if (!err.empty()) return false;
  if (!member) {
    if constexpr (IsOptional<T>::value) {
      slot.emplace();
      return true;
    } else {
      missing_key(c, key, err);
      return false;
    }
  }
  if constexpr (std::is_same_v<T, std::string>) {
    // Texts are taken over, not copied: a scene can be megabytes.
    if (member->is_string()) {
      slot.emplace(std::move(member->get_ref<std::string&>()));
      return true;
    }
  }
  T value{};
  if (auto s = read_member(*member, value); !s) {
    err = invalid_args(key, c.command, s.error());
    return false;
  }
  slot.emplace(std::move(value));
  return true;
}

template <class P>
struct Builder;
template <>
struct Builder<App> {
  static bool run(const Call& c, std::optional<fw::AppHandle>& slot, std::string&) {
    slot.emplace(c.app);
    return true;
  }
};
template <>
struct Builder<CallingWindow> {
  static bool run(const Call& c, std::optional<std::shared_ptr<fw::Window>>& slot, std::string& err) {
    auto window = c.app.window(c.inv.window);
    if (!window) {
      err = fmt::format("the calling webview `{}` is not the main webview of a window", c.inv.window);
      return false;
    }
    slot.emplace(std::move(window));
    return true;
  }
};
template <class T>
struct Builder<State<T>> {
  static bool run(const Call& c, std::optional<T*>& slot, std::string& err) {
    auto state = c.app.state<T>();
    if (!state) {
      err = state.error();
      return false;
    }
    slot.emplace(&state->get());
    return true;
  }
};
template <FixedString K, class T>
struct Builder<Arg<K, T>> {
  static bool run(const Call& c, std::optional<T>& slot, std::string& err) { return build_arg<T>(c, K.view(), slot, err); }
};

// What a body receives for a built parameter.
template <class P, class H>
decltype(auto) pass(H& held) {
  if constexpr (std::is_same_v<P, App>) {
    return static_cast<const fw::AppHandle&>(held);
  } else if constexpr (std::is_pointer_v<H>) {
    return *held;  // a managed state, by reference
  } else {
    return std::move(held);
  }
}

// Builds C's parameters in declaration order, stopping at the first failure,
// and runs the body. Answers the body's result or the failure's text.
template <class C, class... P, std::size_t... I>
Result<typename C::Reply> build_and_run(const Body<C>& body, const Call& c, Params<P...>, std::index_sequence<I...>) {
  std::tuple<std::optional<typename Held<P>::type>...> slots;
  std::string err;
  bool ok = (Builder<P>::run(c, std::get<I>(slots), err) && ...);
  if (!ok) return korvale::fail(std::move(err));
  if (!body) return korvale::fail(std::string(C::name) + " has no body");
  return body(pass<P>(*std::get<I>(slots))...);
}

template <class C>
void execute_unguarded(const BodyTable& bodies, const fw::AppHandle& app, fw::Invocation& inv) {
  using Ps = typename C::params;
  Call call{app, inv, C::name};
  auto result = [&]<class... P>(Params<P...> ps) {
    return build_and_run<C>(bodies.get<C>(), call, ps, std::index_sequence_for<P...>{});
  }(Ps{});
  if (!result) {
    inv.reject(std::move(result.error()));
  } else if constexpr (std::is_same_v<typename C::Reply, fw::Bytes>) {
    inv.resolve_bytes(std::move(*result));
  } else {
    inv.resolve(std::move(*result));
  }
}

// A command that throws (its body, its parameters, its reply) answers
// "{command}: {what}" and is logged; the process goes on serving. The reply
// is one-shot: when it had already been sent, the error is only logged.
void answer_thrown(fw::Invocation& inv, std::string_view command, std::string_view what) {
  util::logf("dispatch", "{} failed with an exception: {}", command, what);
  inv.reject(fmt::format("{}: {}", command, what));
}

template <class C>
void execute(const BodyTable& bodies, const fw::AppHandle& app, fw::Invocation& inv) {
  try {
    execute_unguarded<C>(bodies, app, inv);
  } catch (const std::exception& e) {
    answer_thrown(inv, C::name, e.what());
  } catch (...) {
    answer_thrown(inv, C::name, "unknown exception");
  }
}

using Executor = void (*)(const BodyTable&, const fw::AppHandle&, fw::Invocation&);

// Synchronous commands that need nothing of the main thread: their bodies
// read process state made for any thread (atomics), take no lock and never
// block. They run on the thread that hands them in, an IPC I/O thread
// included, and have replied when the handler returns.
constexpr std::string_view kRunAnywhere[] = {"net_state_get"};

template <class C>
constexpr bool runs_anywhere() {
  for (std::string_view n : kRunAnywhere)
    if (n == C::name) return true;
  return false;
}

constexpr bool run_anywhere_rows_are_sync() {
  for (std::string_view n : kRunAnywhere) {
    auto i = detail::index_of(n);
    if (i >= kCommandCount || kCommands[i].mode != Mode::Sync) return false;
  }
  return true;
}
static_assert(run_anywhere_rows_are_sync(), "commands run anywhere are synchronous rows of the table");

void run_sync(Executor exec, const Bodies& bodies, const fw::AppHandle& app, fw::Invocation&& inv) {
  if (app.on_main_thread()) {
    exec(*bodies, app, inv);
    return;
  }
  // Called off the main thread: run there and wait, so the reply has been
  // sent when the handler returns.
  bool ran = false;
  auto posted = app.call_on_main([&] {
    ran = true;
    exec(*bodies, app, inv);
  });
  if (!posted && !ran) inv.reject(std::move(posted.error()));
}

void run_async(Executor exec, const Bodies& bodies, const fw::AppHandle& app, fw::Invocation&& inv) {
  app.runtime().spawn_detached([exec, bodies, app, inv = std::move(inv)]() mutable { exec(*bodies, app, inv); });
}

template <class C>
void run(const Bodies& bodies, const fw::AppHandle& app, fw::Invocation&& inv) {
  if constexpr (C::mode == Mode::Sync && runs_anywhere<C>())
    execute<C>(*bodies, app, inv);
  else if constexpr (C::mode == Mode::Sync)
    run_sync(&execute<C>, bodies, app, std::move(inv));
  else
    run_async(&execute<C>, bodies, app, std::move(inv));
}

using Runner = void (*)(const Bodies&, const fw::AppHandle&, fw::Invocation&&);

constexpr Runner kRunners[] = {
#define KORVALE_CMD(NAME, ...) &run<cmd::NAME>,
#include "lib/commands/table.def"
#undef KORVALE_CMD
};
static_assert(std::size(kRunners) == kCommandCount);

}  // namespace

fw::InvokeHandler handler(BodyTable bodies) {
  auto shared = std::make_shared<const BodyTable>(std::move(bodies));
  return [shared](const fw::AppHandle& app, fw::Invocation&& inv) -> bool {
    auto index = find_command(inv.command);
    if (!index) return false;
    kRunners[*index](shared, app, std::move(inv));
    return true;
  };
}

fw::InvokeRouter router() {
  return [](std::string_view command) {
    auto index = find_command(command);
    if (!index || all()[*index].mode == Mode::Async) return fw::InvokeThread::Any;
    for (std::string_view n : kRunAnywhere)
      if (n == command) return fw::InvokeThread::Caller;
    return fw::InvokeThread::Main;
  };
}

fw::InvokeHandler handler() {
  BodyTable table = BodyTable::defaults();
  for (const auto& problem : table.problems()) util::logf("", "command table: {}", problem);
  return handler(std::move(table));
}

}  // namespace korvale_lib::dispatch
