// Shared libraries loaded on first use.
//
// The heavy stacks (the inference engines) live in shared libraries
// of ours that the program does not link: a facade loads its library the
// first time a feature needs it and calls it through the table of functions
// the library's entry point returns. System libraries that only some
// features need (sound, HTTP, archives, the X display) are opened by SONAME
// the same way and called through a struct of function pointers
// (load_system). Start-up then pays only for what every run needs, and a
// library that cannot be loaded fails the feature that needed it with a
// clear error instead of the program's start.
//
// Libraries are looked up by bare file name in the program's own folders
// only: beside the running executable, then in the "lib" folder beside the
// executable's folder (the build's layout). Nothing from outside input (the
// environment, arguments, settings) takes part in the path. A library, once
// opened, is never closed: objects it made may live until the process ends.
//
// Thread-safe: `LazyLibrary::table()` may be called from any thread; the first
// call loads, every other waits for it and then reads the same result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace korvale::util::lazy_library {

// Every table starts with this header; the library fills it in.
struct TableHeader {
  std::uint32_t abi = 0;   // interface version both sides were built with
  std::uint32_t size = 0;  // sizeof the whole table
};

// The folders searched: the executable's own folder, then "../lib" from it.
std::vector<std::filesystem::path> program_dirs();

// Opens `file_name` from `dirs` (the first folder holding a regular file of
// that name) and returns what its `entry` function (extern "C", no
// arguments, returning a pointer to a table) answers. The file name must be a
// bare name ("libx.so"). Errors: "{file}: not found in {dirs}",
// "{file}: {loader's text}", "{file}: no entry point {entry}".
Result<const TableHeader*> open_table(const std::string& file_name, const char* entry,
                                      const std::vector<std::filesystem::path>& dirs);

// A system library by its SONAME ("libportaudio.so.2"), found as the
// program's own links are. Error: "{soname}: {loader's text}".
Result<void*> open_system(const char* soname);

// Resolves `name` in `handle` into `fn`; false when the library lacks it.
bool resolve(void* handle, const char* name, void*& fn);
template <class F>
bool resolve(void* handle, const char* name, F*& fn) {
  void* p = nullptr;
  if (!resolve(handle, name, p)) return false;
  fn = reinterpret_cast<F*>(p);
  return true;
}

// Binds functions of one system library by name, remembering the first one
// the library lacks.
class Symbols {
 public:
  Symbols(const char* soname, void* handle) : soname_(soname), handle_(handle) {}

  template <class F>
  void operator()(const char* name, F*& fn) {
    if (!missing_ && !resolve(handle_, name, fn)) missing_ = name;
  }

  // Error: "{soname} lacks {function}" for the first function not found.
  Result<void> check() const;

 private:
  const char* soname_;
  void* handle_;
  const char* missing_ = nullptr;
};

// Opens the system library `soname` and fills a new `Api` (a struct of
// function pointers) through `bind(Symbols&, Api&)`. The struct is never
// freed: what the library made may be used until the process ends. Errors:
// open_system's, or "{soname} lacks {function}". Callers keep the answer in
// a function-local static, so the load happens once, on first use, from any
// thread.
template <class Api, class Bind>
Result<const Api*> load_system(const char* soname, Bind&& bind) {
  auto handle = open_system(soname);
  if (!handle) return fail(handle.error());
  auto api = std::make_unique<Api>();
  Symbols symbols(soname, *handle);
  bind(symbols, *api);
  if (auto bound = symbols.check(); !bound) return fail(bound.error());
  return api.release();
}

// One library of ours and its table, loaded once on first use.
template <class Table>
class LazyLibrary {
 public:
  // `abi` must equal the version the library reports; `dirs` defaults to
  // program_dirs() (tests point it elsewhere).
  LazyLibrary(std::string file_name, const char* entry, std::uint32_t abi,
              std::optional<std::vector<std::filesystem::path>> dirs = std::nullopt)
      : file_name_(std::move(file_name)), entry_(entry), abi_(abi), dirs_(std::move(dirs)) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The library's table, or why it could not be loaded (open_table's texts,
  // or "{file}: built for another version of the program"). The outcome of
  // the first call is kept: a failed load is not retried.
  const Result<const Table*>& table() const {
    std::call_once(once_, [this] { result_ = load(); });
    return result_;
  }

 private:
  Result<const Table*> load() const {
    auto header = open_table(file_name_, entry_, dirs_ ? *dirs_ : program_dirs());
    if (!header) return fail(header.error());
    if ((*header)->abi != abi_ || (*header)->size != sizeof(Table)) {
      return fail(file_name_ + ": built for another version of the program");
    }
    return reinterpret_cast<const Table*>(*header);
  }

  std::string file_name_;
  const char* entry_;
  std::uint32_t abi_;
  std::optional<std::vector<std::filesystem::path>> dirs_;
  mutable std::once_flag once_;
  mutable Result<const Table*> result_ = fail("not loaded");
};

}  // namespace korvale::util::lazy_library
