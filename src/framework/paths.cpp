#include "framework/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace korvale::fw::paths {

namespace fs = std::filesystem;

namespace {
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}
}  // namespace

Result<fs::path> home_dir() {
  if (auto h = absolute_env("HOME")) return *h;
  // Fall back to the password database, as a login shell would.
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    fs::path p(pw->pw_dir);
    if (p.is_absolute()) return p;
  }
  return fail("home directory not found: HOME is not set");
}

Result<fs::path> data_dir() {
  if (auto d = absolute_env("XDG_DATA_HOME")) return *d;
  auto home = home_dir();
  if (!home) return fail("data directory not found: " + home.error());
  return *home / ".local" / "share";
}

Result<fs::path> app_data_dir(std::string_view identifier) {
  auto d = data_dir();
  if (!d) return d;
  return *d / fs::path(identifier);
}

Result<fs::path> document_dir() {
  if (auto d = absolute_env("XDG_DOCUMENTS_DIR")) return *d;
  auto home = home_dir();
  if (!home) return fail("document directory not found: " + home.error());
  return *home / "Documents";
}

Result<fs::path> download_dir() {
  if (auto d = absolute_env("XDG_DOWNLOAD_DIR")) return *d;
  auto home = home_dir();
  if (!home) return fail("download directory not found: " + home.error());
  return *home / "Downloads";
}

Result<fs::path> runtime_dir() {
  if (auto d = absolute_env("XDG_RUNTIME_DIR")) return *d;
  return fail("runtime directory not found: XDG_RUNTIME_DIR is not set");
}

Result<fs::path> executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("current executable: " + ec.message());
  return p;
}

}  // namespace korvale::fw::paths
