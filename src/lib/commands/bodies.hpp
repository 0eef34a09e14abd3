// Command bodies: the typed functions that answer the program's IPC commands,
// and the table that holds one body per command.
//
// A body is a plain C++ function that takes the command's parameters in the
// table's declaration order and answers a Result:
//
//   App                -> const fw::AppHandle&
//   CallingWindow      -> std::shared_ptr<fw::Window>
//   State<T>           -> T&
//   Arg<"key", T>      -> T            (std::optional<T> for Opt<T>)
//
// It may answer Result<void> (replies null), Result<Json>, or Result<X> for
// any X that converts to Json (bool, integers, strings, vectors, optionals,
// records with an ADL `to_json(Json&, const X&)` or a `Json to_json() const`
// member). The one raw-bytes command answers Result<fw::Bytes>. An error's
// text is the reply, unchanged.
//
// A module exports its bodies from its own header and never includes this
// one; the wiring puts them in src/lib/commands/wire_<module>.cpp:
//
//   #include "lib/commands/bodies.hpp"
//   #include "modules/tts/speak.hpp"
//   namespace korvale_lib::commands {
//   void install_tts(BodyTable& t) {
//     t.set<cmd::tts_speak>(&korvale::tts::tts_speak);
//   }
//   }
//
// then declares and calls install_<module> in install_module_bodies
// (bodies.cpp).
// A signature that does not fit the table row fails to compile at `set`.
//
// Thread-safety: a BodyTable is filled before the dispatcher is built and only
// read afterwards; bodies themselves may run on any thread (synchronous
// commands on the main thread, asynchronous ones on runtime workers, several
// at once).
#pragma once

#include <array>
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"
#include "lib/commands/table.hpp"

namespace korvale_lib::commands {

namespace fw = korvale::fw;

// The C++ type a body receives for one parameter kind.
template <class P>
struct ParamType;
template <>
struct ParamType<App> {
  using type = const fw::AppHandle&;
};
template <>
struct ParamType<CallingWindow> {
  using type = std::shared_ptr<fw::Window>;
};
template <class T>
struct ParamType<State<T>> {
  using type = T&;
};
template <FixedString K, class T>
struct ParamType<Arg<K, T>> {
  using type = T;
};

template <class C, class P = typename C::params>
struct BodyOf;
template <class C, class... P>
struct BodyOf<C, Params<P...>> {
  using type = std::function<korvale::Result<typename C::Reply>(typename ParamType<P>::type...)>;
};

// The stored form of command C's body.
template <class C>
using Body = typename BodyOf<C>::type;

namespace detail {

template <class T>
struct ResultValue;
template <class T>
struct ResultValue<std::expected<T, std::string>> {
  using type = T;
};

template <class X>
korvale::Json to_reply_json(X&& value) {
  using V = std::remove_cvref_t<X>;
  if constexpr (std::is_same_v<V, korvale::Json>) {
    return std::forward<X>(value);
  } else if constexpr (IsOptional<V>::value) {
    if (!value) return korvale::Json(nullptr);
    return to_reply_json(*std::forward<X>(value));
  } else if constexpr (requires(const V& v) {
                         { v.to_json() } -> std::convertible_to<korvale::Json>;
                       }) {
    return value.to_json();
  } else {
    return korvale::Json(std::forward<X>(value));
  }
}

template <class C, class F, class... P>
Body<C> adapt(F&& f, Params<P...>) {
  using Reply = typename C::Reply;
  using Fn = std::decay_t<F>;
  static_assert(std::is_invocable_v<Fn&, typename ParamType<P>::type...>,
                "the body's parameters do not match the command's row in table.def");
  using R = std::invoke_result_t<Fn&, typename ParamType<P>::type...>;
  if constexpr (std::is_same_v<R, korvale::Result<Reply>>) {
    return Body<C>(std::forward<F>(f));
  } else {
    using X = typename ResultValue<R>::type;
    static_assert(std::is_void_v<X> || !std::is_same_v<Reply, fw::Bytes>,
                  "the raw-bytes command's body answers Result<fw::Bytes>");
    return [fn = Fn(std::forward<F>(f))](typename ParamType<P>::type... args) mutable -> korvale::Result<Reply> {
      auto r = std::invoke(fn, std::forward<typename ParamType<P>::type>(args)...);
      if (!r) return korvale::fail(std::move(r.error()));
      if constexpr (std::is_void_v<X>) {
        return Reply{};  // Json null (a void raw-bytes body replies no bytes)
      } else {
        return to_reply_json(std::move(*r));
      }
    };
  }
}

}  // namespace detail

// One body per command. Default-constructed: no bodies at all.
class BodyTable {
 public:
  BodyTable() = default;

  // Every module's bodies (install_module_bodies). Problems (a command
  // without a body, or with two) are kept in problems(); a command without a
  // body still answers, with "Command {name} not found".
  static BodyTable defaults();

  // Sets (or replaces) command C's body. `f` is any callable that takes C's
  // parameters (see the top of this file) and answers a Result.
  template <class C, class F>
  void set(F&& f) {
    slots_[C::index] = std::make_shared<Body<C>>(detail::adapt<C>(std::forward<F>(f), typename C::params{}));
    ++sets_[C::index];
  }

  // Command C's body; an empty function when none was set.
  template <class C>
  const Body<C>& get() const {
    static const Body<C> none;
    const auto& p = slots_[C::index];
    return p ? *static_cast<const Body<C>*>(p.get()) : none;
  }

  bool has(std::size_t index) const { return slots_[index] != nullptr; }
  int times_set(std::size_t index) const { return sets_[index]; }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::array<std::shared_ptr<const void>, kCommandCount> slots_{};
  std::array<int, kCommandCount> sets_{};
  std::vector<std::string> problems_;
};

// Installs the bodies of every module (bodies.cpp holds the list).
void install_module_bodies(BodyTable& table);

}  // namespace korvale_lib::commands
