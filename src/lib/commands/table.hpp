// The command table, generated from table.def.
//
// For every row there is a descriptor type `cmd::<name>`:
//
//   cmd::tts_speak::name    "tts_speak"
//   cmd::tts_speak::mode    Mode::Async
//   cmd::tts_speak::owner   "tts"
//   cmd::tts_speak::reply   "null"
//   cmd::tts_speak::params  Params<App, State<TtsState>, State<PlaybackState>, Arg<"text", Str>>
//   cmd::tts_speak::Reply   korvale::Json (fw::Bytes for the raw-bytes reply)
//   cmd::tts_speak::index   position in `all()`
//
// and `all()` lists every command's runtime description (for lookup, the
// dispatcher and the conformance test). The table is checked when compiled:
// 250 unique names of 8 to 33 characters, 32 of them synchronous.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/ipc.hpp"
#include "lib/commands/params.hpp"
#include "lib/commands/records.hpp"

namespace korvale_lib::commands {

template <class... P>
struct Params {};

// ---- Type descriptions (for the runtime table and messages) --------------------

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsPendingRecord : std::false_type {};
template <FixedString N>
struct IsPendingRecord<PendingRecord<N>> : std::true_type {};

enum class ParamKind { App, CallingWindow, State, Json };

struct ParamInfo {
  ParamKind kind;
  std::string_view key;  // JSON key; empty for supplied parameters
  bool optional;         // JSON arguments: absent or null gives no value
};

template <class P>
struct ParamTraits;
template <>
struct ParamTraits<App> {
  static constexpr ParamInfo info{ParamKind::App, {}, false};
};
template <>
struct ParamTraits<CallingWindow> {
  static constexpr ParamInfo info{ParamKind::CallingWindow, {}, false};
};
template <class T>
struct ParamTraits<State<T>> {
  static constexpr ParamInfo info{ParamKind::State, {}, false};
};
template <FixedString K, class T>
struct ParamTraits<Arg<K, T>> {
  static constexpr ParamInfo info{ParamKind::Json, K.view(), IsOptional<T>::value};
};

template <class... P>
constexpr std::array<ParamInfo, sizeof...(P)> param_infos(Params<P...>) {
  return {ParamTraits<P>::info...};
}

template <class C>
inline constexpr auto kParamInfos = param_infos(typename C::params{});

// ---- Descriptors -------------------------------------------------------------

namespace detail {
constexpr std::string_view kNames[] = {
#define KORVALE_CMD(NAME, ...) #NAME,
#include "lib/commands/table.def"
#undef KORVALE_CMD
};
constexpr std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == name) return i;
  return std::size(kNames);
}
}  // namespace detail

inline constexpr std::size_t kCommandCount = std::size(detail::kNames);

namespace cmd {
#define KORVALE_CMD(NAME, MODE, OWNER, REPLY, ...)                                                    \
  struct NAME {                                                                                       \
    static constexpr std::string_view name = #NAME;                                                   \
    static constexpr Mode mode = Mode::MODE;                                                          \
    static constexpr std::string_view owner = OWNER;                                                  \
    static constexpr std::string_view reply = REPLY;                                                  \
    static constexpr std::size_t index = detail::index_of(#NAME);                                     \
    using params = Params<__VA_ARGS__>;                                                               \
    using Reply = std::conditional_t<std::string_view(REPLY) == "bytes", korvale::fw::Bytes, korvale::Json>; \
  };
#include "lib/commands/table.def"
#undef KORVALE_CMD
}  // namespace cmd

// Runtime description of one command.
struct CommandInfo {
  std::string_view name;
  Mode mode;
  std::string_view owner;
  std::string_view reply;
  std::span<const ParamInfo> params;
  bool bytes_reply;
};

template <class C>
constexpr CommandInfo info_of() {
  return CommandInfo{C::name, C::mode, C::owner, C::reply, std::span<const ParamInfo>(kParamInfos<C>),
                     std::is_same_v<typename C::Reply, korvale::fw::Bytes>};
}

inline constexpr CommandInfo kCommands[] = {
#define KORVALE_CMD(NAME, ...) info_of<cmd::NAME>(),
#include "lib/commands/table.def"
#undef KORVALE_CMD
};

// Every command, in table order (cmd::X::index is X's position).
constexpr std::span<const CommandInfo> all() { return kCommands; }

// Applies `f.template operator()<cmd::X>()` to every command, in table order.
template <class F>
void for_each_command(F&& f) {
#define KORVALE_CMD(NAME, ...) f.template operator()<cmd::NAME>();
#include "lib/commands/table.def"
#undef KORVALE_CMD
}

namespace detail {
constexpr bool names_valid() {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    auto n = kNames[i];
    if (n.size() < 8 || n.size() > 33) return false;
    for (std::size_t j = i + 1; j < kCommandCount; ++j)
      if (kNames[j] == n) return false;
  }
  return true;
}
constexpr std::size_t sync_count() {
  std::size_t n = 0;
  for (const auto& c : kCommands) n += c.mode == Mode::Sync;
  return n;
}
}  // namespace detail

static_assert(kCommandCount == 250, "the command table holds 250 commands");
static_assert(detail::names_valid(), "command names are unique and 8 to 33 characters long");
static_assert(detail::sync_count() == 32, "32 commands are synchronous");

// The command called `name` (exact, case-sensitive), or nullopt. Allocation-free;
// candidates are narrowed by length, then found by binary search.
std::optional<std::size_t> find_command(std::string_view name);

}  // namespace korvale_lib::commands
