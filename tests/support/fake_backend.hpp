// A fake account backend on the loopback address: procedures by name, every
// call recorded with its decoded input, and KORVALE_BACKEND_URL pointed at it
// while the object lives.
//
//   FakeBackend backend;
//   backend.on("models.catalog", [](const TrpcCall&) { return FakeBackend::data(Json::array()); });
//
// `AccountBackend` adds a stateful account (pairing, sign-in, rotating refresh
// tokens, device sessions) for tests that need a signed-in app:
//
//   AccountBackend account;          // also a FakeBackend
//   account.sign_in(app);            // in process: the current tokens stored
//
// Through the socket, sign in with `auth_begin_signin` (KORVALE_BROWSER set to
// a no-op such as /bin/true) and `auth_exchange_pairing` with the code it
// answers: every pairing this fake creates is approved at once.
#pragma once

#include <stdlib.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"
#include "modules/account/auth/session.hpp"
#include "support/loopback_http.hpp"

namespace korvale::testsupport {

struct TrpcCall {
  std::string method;     // "GET" or "POST"
  std::string procedure;  // "auth.refreshToken"
  Json input;             // decoded ("?input=" or the body); discarded when undecodable
  std::optional<std::string> authorization;
  std::optional<std::string> content_type;
  HttpRequest raw;
};

class FakeBackend {
 public:
  using Proc = std::function<HttpResponse(const TrpcCall&)>;

  FakeBackend() : server_([this](const HttpRequest& r) { return handle(r); }) {
    if (const char* old = ::getenv("KORVALE_BACKEND_URL")) previous_ = old;
    ::setenv("KORVALE_BACKEND_URL", server_.base_url().c_str(), 1);
  }
  ~FakeBackend() {
    server_.stop();
    if (previous_)
      ::setenv("KORVALE_BACKEND_URL", previous_->c_str(), 1);
    else
      ::unsetenv("KORVALE_BACKEND_URL");
  }

  void on(const std::string& procedure, Proc proc) {
    std::lock_guard lock(mu_);
    procs_[procedure] = std::move(proc);
  }

  std::vector<TrpcCall> calls(std::string_view procedure = {}) const {
    std::lock_guard lock(mu_);
    std::vector<TrpcCall> out;
    for (auto& c : calls_)
      if (procedure.empty() || c.procedure == procedure) out.push_back(c);
    return out;
  }

  std::string url() const { return server_.base_url(); }
  LoopbackHttpServer& server() { return server_; }

  // A success envelope.
  static HttpResponse data(Json value, int status = 200) {
    Json body = {{"result", {{"data", std::move(value)}}}};
    return HttpResponse{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
  }
  // An error envelope with the tRPC code and HTTP status.
  static HttpResponse error(const std::string& message, const std::string& code, int http_status) {
    Json body = {{"error", {{"message", message}, {"data", {{"code", code}, {"httpStatus", http_status}}}}}};
    return HttpResponse{.status = http_status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
  }
  static HttpResponse unauthorized() { return error("UNAUTHORIZED", "UNAUTHORIZED", 401); }

  static std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }

 private:
  HttpResponse handle(const HttpRequest& r) {
    TrpcCall call;
    call.method = r.method;
    call.raw = r;
    std::string path = r.path();
    auto at = path.rfind("/trpc/");
    call.procedure = at == std::string::npos ? path : path.substr(at + 6);
    call.authorization = r.header("authorization");
    call.content_type = r.header("content-type");
    std::string text = r.body;
    if (r.method == "GET") {
      std::string q = r.query();
      text = q.starts_with("input=") ? percent_decode(q.substr(6)) : "";
    }
    call.input = Json::parse(text, nullptr, false);
    if (call.input.is_discarded()) call.input = Json();  // undecodable: null
    Proc proc;
    {
      std::lock_guard lock(mu_);
      calls_.push_back(call);
      if (auto it = procs_.find(call.procedure); it != procs_.end()) proc = it->second;
    }
    if (!proc) return error("No procedure " + call.procedure, "NOT_FOUND", 404);
    return proc(call);
  }

  mutable std::mutex mu_;
  std::map<std::string, Proc> procs_;
  std::vector<TrpcCall> calls_;
  std::optional<std::string> previous_;
  LoopbackHttpServer server_;
};

// A stateful account behind the fake backend.
class AccountBackend : public FakeBackend {
 public:
  AccountBackend() {
    on("auth.createDesktopPairing", [this](const TrpcCall&) {
      std::lock_guard lock(mu_);
      std::string code = "pair-" + std::to_string(++pairings_);
      codes_.push_back(code);
      return data({{"code", code}, {"expires_at", "2030-01-01T00:00:00Z"}});
    });
    on("auth.getDesktopPairingStatus", [this](const TrpcCall& c) {
      std::lock_guard lock(mu_);
      for (auto& code : codes_)
        if (c.input.value("code", "") == code) return data({{"status", "approved"}});
      return error("Pairing not found", "NOT_FOUND", 404);
    });
    on("auth.exchangeDesktopPairing", [this](const TrpcCall& c) {
      std::lock_guard lock(mu_);
      auto it = std::find(codes_.begin(), codes_.end(), c.input.value("code", ""));
      if (it == codes_.end()) return error("Pairing not found", "NOT_FOUND", 404);
      codes_.erase(it);
      rotate_locked();
      return data({{"user", user},
                   {"access_token", access_},
                   {"refresh_token", refresh_},
                   {"expires_at", 1893456000}});
    });
    on("auth.refreshToken", [this](const TrpcCall& c) {
      std::lock_guard lock(mu_);
      ++refreshes_;
      if (c.input.value("refreshToken", "") != refresh_ || refresh_.empty()) return unauthorized();
      rotate_locked();
      Json out = user;
      out.erase("avatar");
      out["access_token"] = access_;
      out["refresh_token"] = refresh_;
      auto r = data(out);
      r.delay_head = refresh_delay;
      return r;
    });
    on("auth.logout", [this](const TrpcCall& c) {
      if (!authorized(c)) return unauthorized();
      std::lock_guard lock(mu_);
      access_.clear();
      refresh_.clear();
      return data(nullptr);
    });
    on("auth.listSessions", [this](const TrpcCall& c) {
      if (!authorized(c)) return unauthorized();
      return data(Json::array({{{"id", "s1"},
                                {"device_label", "Korvale Desktop (Linux)"},
                                {"location", nullptr},
                                {"created_at", "2026-01-01T00:00:00Z"},
                                {"last_used_at", "2026-01-02T00:00:00Z"},
                                {"current", true}}}));
    });
    on("auth.revokeSession", [this](const TrpcCall& c) {
      if (!authorized(c)) return unauthorized();
      if (c.input.value("sessionId", "") != "s1") return error("Session not found", "NOT_FOUND", 404);
      return data(nullptr);
    });
  }

  ~AccountBackend() { server().stop(); }  // no handler may outlive this object's state

  // The user this account signs in.
  Json user = {{"id", "u1"},       {"email", "ada@example.com"}, {"first_name", "Ada"},
               {"last_name", "Lovelace"}, {"role", "user"},           {"avatar", nullptr}};

  // How long a refresh answer takes (set before the calls that refresh).
  std::chrono::milliseconds refresh_delay{0};

  // Signs `app` in with fresh tokens of this account (in process).
  void sign_in(const fw::AppHandle& app) {
    std::string access, refresh;
    {
      std::lock_guard lock(mu_);
      rotate_locked();
      access = access_;
      refresh = refresh_;
    }
    auth::store_tokens(app, access, refresh, user.dump());
  }

  // Makes the current access token invalid (the next signed-in call gets 401).
  void expire_access() {
    std::lock_guard lock(mu_);
    access_ = "expired";
  }

  std::string access_token() const {
    std::lock_guard lock(mu_);
    return access_;
  }
  std::string refresh_token() const {
    std::lock_guard lock(mu_);
    return refresh_;
  }
  int refreshes() const {
    std::lock_guard lock(mu_);
    return refreshes_;
  }

  bool authorized(const TrpcCall& c) const {
    std::lock_guard lock(mu_);
    return !access_.empty() && c.authorization == "Bearer " + access_;
  }

 private:
  void rotate_locked() {
    ++generation_;
    access_ = "access-" + std::to_string(generation_);
    refresh_ = "refresh-" + std::to_string(generation_);
  }

  mutable std::mutex mu_;
  int pairings_ = 0;
  int refreshes_ = 0;
  int generation_ = 0;
  std::vector<std::string> codes_;
  std::string access_;
  std::string refresh_;
};

}  // namespace korvale::testsupport
