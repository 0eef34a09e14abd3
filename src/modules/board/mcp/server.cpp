#include "modules/board/mcp/server.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/core.h>

#include "modules/board/mcp/activity.hpp"
#include "modules/board/mcp/auth.hpp"
#include "modules/board/mcp/clients.hpp"
#include "modules/board/mcp/consent.hpp"
#include "modules/account/settings/io.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace korvale::board::mcp::server {

namespace as = agent_server;

namespace {

struct Cells {
  std::mutex lifecycle;  // start, stop, rotation

  std::mutex status_mu;
  std::optional<McpStatus> status;
  std::uint64_t status_start = 0;  // the start that published `status`

  std::mutex shutdown_mu;
  std::shared_ptr<as::HttpServer> running;
  std::vector<std::shared_ptr<as::HttpServer>> all;  // every server not known finished
  std::uint64_t starts = 0;
  bool exit_hook = false;
  as::Options options;
};

Cells& cells(const fw::AppHandle& app) { return app.state_or_default<Cells>(); }

void stop_locked(const fw::AppHandle& app, Cells& c) {
  clients::clear(app);
  std::shared_ptr<as::HttpServer> old;
  {
    std::lock_guard lock(c.shutdown_mu);
    old = std::move(c.running);
  }
  if (old) old->drain();
  std::lock_guard lock(c.status_mu);
  c.status.reset();
}

void spawn_server(const fw::AppHandle& app, Cells& c, as::Listener listener, std::uint16_t port, std::string token) {
  std::uint64_t number;
  {
    std::lock_guard lock(c.status_mu);
    number = ++c.starts;
    c.status = McpStatus{std::move(token), port};
    c.status_start = number;
  }
  fw::WeakAppHandle weak(app);
  as::Options options;
  {
    std::lock_guard lock(c.shutdown_mu);
    options = c.options;
    options.body_limit = kBodyLimit;
  }
  auto handler = [weak, port](as::HttpRequest& req) -> as::HttpResponse {
    auto strong = weak.upgrade();
    if (!strong) return {503, {}, {}};
    return route(ServerState{*strong, port}, req);
  };
  // Refusals and the routes that take no body are answered from the header,
  // so a request that will be refused never has its body buffered.
  options.screen = [weak, port](const as::HttpRequest& head) -> std::optional<as::HttpResponse> {
    auto strong = weak.upgrade();
    if (!strong) return as::HttpResponse{503, {}, {}};
    ServerState state{*strong, port};
    if (is_rpc(head)) return front_door(state, head.headers);
    return route(state, head);
  };
  // A connection is admitted by a header that would pass the front door:
  // until then it cannot take the place of one that has.
  options.admits = [weak, port](const as::HttpRequest& head) {
    auto strong = weak.upgrade();
    return strong && !front_door(ServerState{*strong, port}, head.headers);
  };
  auto spawner = [weak](std::function<void()> fn) {
    if (auto strong = weak.upgrade()) strong->runtime().spawn_detached(std::move(fn));
  };
  Cells* cp = &c;
  auto on_finished = [weak, cp, number] {
    auto strong = weak.upgrade();
    if (!strong) return;
    std::lock_guard lock(cp->status_mu);
    // Only this start's record: a newer server keeps its own.
    if (cp->status_start == number) cp->status.reset();
  };
  auto server = as::HttpServer::serve(std::move(listener), handler, spawner, options, on_finished);
  std::shared_ptr<as::HttpServer> previous;
  bool hook = false;
  {
    std::lock_guard lock(c.shutdown_mu);
    previous = std::exchange(c.running, server);
    std::erase_if(c.all, [](const auto& s) { return s->finished(); });
    c.all.push_back(server);
    hook = !std::exchange(c.exit_hook, true);
  }
  if (previous) previous->drain();
  if (hook) {
    // Nothing of the server outlives the application's loop.
    app.on_run_end([weak] {
      auto strong = weak.upgrade();
      if (!strong) return;
      auto& c = cells(*strong);
      std::vector<std::shared_ptr<as::HttpServer>> all;
      {
        std::lock_guard lock(c.shutdown_mu);
        all = c.all;
        c.running.reset();
      }
      for (auto& s : all) s->close_now();
      for (auto& s : all) s->stop();
      std::lock_guard lock(c.status_mu);
      c.status.reset();
    });
  }
}

Result<void> start_locked(const fw::AppHandle& app, Cells& c, std::uint16_t port) {
  auto listener = bind_loopback(port);
  if (!listener) return fail(listener.error());
  auto creds = auth::load_or_create(app, listener->port());
  if (!creds) return fail(creds.error());  // the listener closes here
  consent::load(app);
  activity::load(app);
  std::uint16_t bound = listener->port();
  spawn_server(app, c, std::move(*listener), bound, std::move(creds->token));
  return {};
}

as::HttpResponse empty(unsigned status) { return as::HttpResponse{status, {}, {}}; }

}  // namespace

void init(const fw::AppHandle& app) {
  fw::WeakAppHandle weak(app);
  app.runtime().spawn_detached([weak] {
    auto app = weak.upgrade();
    if (!app) return;
    // Blocks decided before any start must survive the first decision.
    consent::ensure_loaded(*app);
    auto settings = settings::io::settings_load(*app);
    if (!settings || !settings->board_mcp_enabled) return;
    std::uint16_t port = settings->board_mcp_port != 0 ? settings->board_mcp_port : kDefaultPort;
    auto& c = cells(*app);
    std::lock_guard lock(c.lifecycle);
    if (status(*app)) return;
    if (auto r = start_locked(*app, c, port); !r) util::log_raw("board mcp: " + r.error());
  });
}

std::uint16_t configured_port(const fw::AppHandle& app) {
  if (auto s = status(app)) return s->port;
  auto settings = settings::io::settings_load(app);
  if (settings && settings->board_mcp_port != 0) return settings->board_mcp_port;
  return kDefaultPort;
}

Result<as::Listener> bind_loopback(std::uint16_t port) {
  std::string last;
  for (int i = 0; i < kPortsTried; ++i) {
    auto candidate = static_cast<std::uint16_t>(std::min<unsigned>(port + static_cast<unsigned>(i), 65535));
    auto l = as::bind_loopback(candidate);
    if (l) return l;
    last = l.error();
    if (last.starts_with("local_addr: ")) return fail(last);
  }
  return fail(fmt::format("no free port in {}..{}: {}", port, std::min<unsigned>(port + 10u, 65535), last));
}

Result<void> start(const fw::AppHandle& app, std::uint16_t port) {
  auto& c = cells(app);
  std::lock_guard lock(c.lifecycle);
  return start_locked(app, c, port);
}

Result<void> set_enabled(const fw::AppHandle& app, bool enabled) {
  auto& c = cells(app);
  std::lock_guard lock(c.lifecycle);
  if (!enabled) {
    stop_locked(app, c);
    return {};
  }
  if (status(app)) return {};
  return start_locked(app, c, configured_port(app));
}

void stop(const fw::AppHandle& app) {
  auto& c = cells(app);
  std::lock_guard lock(c.lifecycle);
  stop_locked(app, c);
}

std::optional<McpStatus> status(const fw::AppHandle& app) {
  auto& c = cells(app);
  std::lock_guard lock(c.status_mu);
  return c.status;
}

void update_token(const fw::AppHandle& app, std::string token) {
  auto& c = cells(app);
  std::lock_guard lock(c.status_mu);
  if (c.status) c.status->token = std::move(token);
}

Result<Rotated> rotate_token(const fw::AppHandle& app) {
  auto& c = cells(app);
  std::lock_guard lock(c.lifecycle);
  std::uint16_t port = configured_port(app);
  auto creds = auth::rotate(app, port);
  if (!creds) return fail(creds.error());
  update_token(app, creds->token);
  return Rotated{port, creds->token, status(app).has_value()};
}

std::optional<std::string> header(const std::vector<as::Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.name.size() != name.size()) continue;
    bool same = std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    if (!same) continue;
    for (char ch : h.value) {
      auto u = static_cast<unsigned char>(ch);
      if (u != '\t' && (u < 0x20 || u > 0x7E)) return std::nullopt;
    }
    return h.value;
  }
  return std::nullopt;
}

namespace {

std::string_view path_of(const as::HttpRequest& request) {
  std::string_view path = request.target;
  if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  return path;
}

}  // namespace

bool is_rpc(const as::HttpRequest& request) { return request.method == "POST" && path_of(request) == "/mcp"; }

as::HttpResponse route(const ServerState& state, const as::HttpRequest& request) {
  std::string_view path = path_of(request);
  if (path == "/mcp") {
    if (request.method == "POST") {
      if (!util::valid_utf8(request.body))
        return as::HttpResponse{400, {{"content-type", "text/plain; charset=utf-8"}},
                                "Request body didn't contain valid UTF-8"};
      return handle_rpc(state, request.headers, request.body);
    }
    return empty(405);
  }
  if (path == "/health") {
    if (request.method != "GET") return empty(405);
    return as::HttpResponse{
        200, {{"content-type", "application/json"}}, fmt::format(R"({{"ok":true,"version":"{}"}})", fw::APP_VERSION)};
  }
  return empty(404);
}

void set_http_options(const fw::AppHandle& app, as::Options options) {
  auto& c = cells(app);
  std::lock_guard lock(c.shutdown_mu);
  c.options = options;
}

bool wait_drained(const fw::AppHandle& app, std::chrono::milliseconds limit) {
  auto& c = cells(app);
  std::vector<std::shared_ptr<as::HttpServer>> all;
  {
    std::lock_guard lock(c.shutdown_mu);
    for (auto& s : c.all)
      if (s != c.running) all.push_back(s);
  }
  for (auto& s : all)
    if (!s->wait_finished(limit)) return false;
  return true;
}

}  // namespace korvale::board::mcp::server
