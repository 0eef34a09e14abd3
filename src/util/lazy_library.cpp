#include "util/lazy_library.hpp"

#include <dlfcn.h>

#include <system_error>

#include <fmt/format.h>

namespace korvale::util::lazy_library {

std::vector<std::filesystem::path> program_dirs() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  const auto dir = exe.parent_path();
  return {dir, dir.parent_path() / "lib"};
}

Result<const TableHeader*> open_table(const std::string& file_name, const char* entry,
                                      const std::vector<std::filesystem::path>& dirs) {
  const std::filesystem::path name(file_name);
  if (file_name.empty() || name.filename() != name || file_name == "." || file_name == "..") {
    return fail(fmt::format("{}: not a library file name", file_name));
  }
  std::optional<std::filesystem::path> found;
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (dir.is_absolute() && std::filesystem::is_regular_file(dir / name, ec)) {
      found = dir / name;
      break;
    }
  }
  if (!found) {
    std::string where;
    for (const auto& dir : dirs) where += (where.empty() ? "" : ", ") + dir.string();
    return fail(fmt::format("{}: not found in {}", file_name, where.empty() ? "the program's folders" : where));
  }
  // An absolute path: the loader opens exactly this file, never a search.
  void* handle = ::dlopen(found->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(fmt::format("{}: {}", file_name, why ? why : "cannot be opened"));
  }
  using Entry = const TableHeader* (*)();
  auto* fn = reinterpret_cast<Entry>(::dlsym(handle, entry));
  const TableHeader* table = fn ? fn() : nullptr;
  if (table == nullptr) {
    ::dlclose(handle);
    return fail(fmt::format("{}: no entry point {}", file_name, entry));
  }
  return table;  // the handle stays open for the rest of the process
}

Result<void*> open_system(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(fmt::format("{}: {}", soname, why ? why : "cannot be opened"));
  }
  return handle;  // never closed
}

bool resolve(void* handle, const char* name, void*& fn) {
  fn = ::dlsym(handle, name);
  return fn != nullptr;
}

Result<void> Symbols::check() const {
  if (missing_) return fail(fmt::format("{} lacks {}", soname_, missing_));
  return {};
}

}  // namespace korvale::util::lazy_library
