#include "framework/plugins/deep_link.hpp"

#include <algorithm>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <sstream>

#include <fmt/core.h>

#include "framework/paths.hpp"
#include "framework/plugins/common.hpp"
#include "util/desktop_entry.hpp"
#include "framework/process.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace korvale::fw::plugins {

namespace fs = std::filesystem;

namespace {
constexpr size_t kMaxUrlBytes = 8 * 1024;
constexpr size_t kMaxUrlsPerDelivery = 64;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A program on the search path, if any.
std::optional<fs::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / std::string(program);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}
}  // namespace

bool DeepLinkPlugin::accepts(std::string_view url, const std::vector<std::string>& schemes) {
  if (url.empty() || url.size() > kMaxUrlBytes) return false;
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme = lower(url.substr(0, colon));
  return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

std::vector<std::string> DeepLinkPlugin::urls_from_argv(int argc, const char* const* argv,
                                                        const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (int i = 1; i < argc && argv && argv[i]; ++i)
    if (accepts(argv[i], schemes) && out.size() < kMaxUrlsPerDelivery) out.emplace_back(argv[i]);
  return out;
}

Result<fs::path> DeepLinkPlugin::entry_path() const {
  if (auto v = util::validate_id(settings_.package); !v) return fail("deep-link: " + v.error());
  auto data = paths::data_dir();
  if (!data) return fail(data.error());
  return *data / "applications" / (settings_.package + "-url-handler.desktop");
}

Result<std::string> DeepLinkPlugin::entry_text(const fs::path& exe) const {
  if (!exe.is_absolute()) return fail(fmt::format("deep-link: executable path is not absolute: {}", exe.string()));
  auto exec = detail::desktop_exec_arg(exe.string());
  if (!exec) return fail("deep-link: " + exec.error());
  std::string mime;
  for (auto& s : settings_.schemes) {
    for (char c : s)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
        return fail(fmt::format("deep-link: invalid scheme {}", s));
    mime += "x-scheme-handler/" + s + ";";
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={}\n",
      settings_.display_name, *exec, mime);
}

Result<void> DeepLinkPlugin::register_handler() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  auto exe = settings_.executable ? Result<fs::path>(*settings_.executable) : paths::executable_path();
  if (!exe) return fail(exe.error());
  auto text = entry_text(*exe);
  if (!text) return fail(text.error());
  // Leave an identical entry alone (no needless writes at every start).
  auto old = detail::read_small_file(*path, 64 * 1024);
  if (!(old && *old && **old == *text))
    if (auto w = detail::write_file_creating_dirs(*path, *text); !w) return w;
  if (!settings_.run_desktop_tools) return {};
  process::Options opts;
  opts.timeout = std::chrono::seconds(5);
  if (auto tool = find_on_path("update-desktop-database")) {
    auto r = process::run({tool->string(), path->parent_path().string()}, opts);
    if (!r) util::logf("deep-link", "update-desktop-database: {}", r.error());
  }
  if (auto tool = find_on_path("xdg-mime")) {
    std::vector<std::string> argv = {tool->string(), "default", path->filename().string()};
    for (auto& s : settings_.schemes) argv.push_back("x-scheme-handler/" + s);
    auto r = process::run(argv, opts);
    if (!r)
      util::logf("deep-link", "xdg-mime: {}", r.error());
    else if (!r->success())
      util::logf("deep-link", "xdg-mime: {}", r->status_text());
  }
  return {};
}

Result<void> DeepLinkPlugin::unregister_handler() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  return detail::remove_file(*path);
}

Result<bool> DeepLinkPlugin::is_registered(std::string_view scheme) const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  auto text = detail::read_small_file(*path, 64 * 1024);
  if (!text) return fail(text.error());
  if (!*text) return false;
  const std::string want = "x-scheme-handler/" + lower(scheme);
  auto types = util::desktop_entry_value(**text, "MimeType");
  if (!types) return false;
  // Whole entries only.
  for (const auto& t : util::desktop_entry_list(*types))
    if (t == want) return true;
  return false;
}

std::vector<std::string> DeepLinkPlugin::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void DeepLinkPlugin::set_current(std::vector<std::string> urls) {
  std::lock_guard lock(mu_);
  current_ = std::move(urls);
}

void DeepLinkPlugin::on_run_event(const AppHandle& app, RunEvent& ev) {
  if (ev.kind != RunEvent::Ready || !settings_.register_at_start) return;
  // File work and child processes stay off the main thread.
  // The task holds its own copy of the settings, not this plugin, which may be
  // gone when the application is dropped first.
  app.runtime().spawn_blocking_detached([settings = settings_] {
    DeepLinkPlugin registrar(settings);
    if (auto r = registrar.register_handler(); !r) util::logf("deep-link", "register: {}", r.error());
  });
}

size_t deliver_urls(const AppHandle& app, std::vector<std::string> urls) {
  auto* plugin = app.plugin<DeepLinkPlugin>();
  static const std::vector<std::string> default_schemes = {"korvale", "korvale-dev"};
  const auto& schemes = plugin ? plugin->settings().schemes : default_schemes;
  std::vector<std::string> accepted;
  for (auto& u : urls) {
    if (accepted.size() >= kMaxUrlsPerDelivery) break;
    if (DeepLinkPlugin::accepts(u, schemes)) accepted.push_back(std::move(u));
  }
  if (accepted.empty()) return 0;
  if (plugin) plugin->set_current(accepted);
  Json payload = Json::array();
  for (auto& u : accepted) payload.push_back(u);
  app.emit("deep-link://new-url", payload);
  return accepted.size();
}

namespace deep_link {

Result<Json> handle_command(const AppHandle& app, std::string_view cmd, const Json& args) {
  auto* p = app.plugin<DeepLinkPlugin>();
  if (!p) return fail("deep-link plugin is not registered");
  if (cmd == "get_current") {
    auto cur = p->current();
    if (cur.empty()) return Json(nullptr);
    return Json(cur);
  }
  if (cmd == "is_registered" || cmd == "register" || cmd == "unregister") {
    auto protocol = detail::string_arg(args, cmd, "protocol");
    if (!protocol) return fail(protocol.error());
    const auto& schemes = p->settings().schemes;
    if (std::find(schemes.begin(), schemes.end(), lower(*protocol)) == schemes.end()) {
      if (cmd == "is_registered") return Json(false);
      return fail(fmt::format("deep-link: {} is not one of the application's schemes", *protocol));
    }
    if (cmd == "is_registered") {
      auto r = p->is_registered(*protocol);
      if (!r) return fail(r.error());
      return Json(*r);
    }
    auto r = cmd == "register" ? p->register_handler() : p->unregister_handler();
    if (!r) return fail(r.error());
    return Json(nullptr);
  }
  return fail(detail::command_not_found(cmd));
}

}  // namespace deep_link

}  // namespace korvale::fw::plugins
