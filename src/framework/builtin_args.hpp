// The arguments of the built-in commands, read as records: a command's
// arguments are a struct with a static `read(ArgReader&)` naming its keys in
// the order they are checked, as records elsewhere name their fields.
//
// The texts are the built-ins' own: "missing required key {key}", "invalid
// type for key {key}: expected a string" (or "an array", "strings"). Only
// the first error, in the order the keys are read, is reported; an error the
// record's `read` returns itself (a check of its own) comes after the
// reader's. Shared by the built-in command files only.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/ipc.hpp"
#include "framework/result.hpp"

namespace korvale::fw::builtin {

class ArgReader {
 public:
  explicit ArgReader(const Json& args) : args_(args) {}

  // A string. Absent (or arguments that are not an object): "missing
  // required key {key}"; another type: "invalid type for key {key}: expected a string".
  void required(std::string_view key, std::string& out);
  // A list of strings: "… expected an array", or "… expected strings" for
  // another element.
  void required(std::string_view key, std::vector<std::string>& out);
  // A JSON integer / an unsigned one: absent or of another type reads as
  // "missing required key {key}".
  void required(std::string_view key, std::int64_t& out);
  void required(std::string_view key, std::uint64_t& out);

  // Lenient keys: a value of another type reads as absent.
  void optional(std::string_view key, std::optional<std::string>& out);
  void optional(std::string_view key, std::optional<double>& out);  // any JSON number
  // The value as given (null included); nullopt only when absent.
  void optional(std::string_view key, std::optional<Json>& out);

  // The first error noted, if any (library use).
  std::optional<std::string> finish() { return std::move(error_); }

 private:
  const Json* member(std::string_view key) const;
  void note(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  const Json& args_;
  std::optional<std::string> error_;
};

template <class T>
concept ArgRecord = requires(ArgReader& r) {
  { T::read(r) } -> std::same_as<Result<T>>;
};

template <ArgRecord T>
Result<T> read_args(const Json& args) {
  ArgReader reader(args);
  Result<T> r = T::read(reader);
  if (auto error = reader.finish()) return fail(std::move(*error));
  return r;
}

// One built-in command's body; the table maps "plugin|name" to it.
using Body = std::function<Result<Json>(const AppHandle&, const Invocation&)>;
using Bodies = std::map<std::string, Body, std::less<>>;

// A body that reads its arguments as `T` first and answers the error text
// when they do not read.
template <ArgRecord T, class F>
Body with_args(F f) {
  return [f = std::move(f)](const AppHandle& app, const Invocation& inv) -> Result<Json> {
    auto args = read_args<T>(inv.args());
    if (!args) return fail(args.error());
    return f(app, inv, *args);
  };
}

// The commands of each built-in namespace, one file each.
void add_app(Bodies& m);     // builtin_app.cpp
void add_path(Bodies& m);    // builtin_path.cpp
void add_event(Bodies& m);   // builtin_event.cpp
void add_window(Bodies& m);  // builtin_window.cpp

}  // namespace korvale::fw::builtin
