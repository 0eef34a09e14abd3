// korvale-ipc: command-line client of Korvale's local IPC socket.
//
//   korvale-ipc invoke <command> [json | -] [--window LABEL]
//       prints the reply JSON and exits 0, or the error as a JSON string and exits 1;
//       "-" reads the JSON argument from standard input (for arguments larger
//       than one command-line argument may be)
//   korvale-ipc listen [event…]
//       prints pushed events as JSON lines until interrupted (no names: every event)
//   korvale-ipc platform <input> [json]
//       sends a platform input; prints its reply like invoke
//
// The socket is found as the core finds it ($XDG_RUNTIME_DIR/korvale/ipc.sock,
// else the per-user temp folder); KORVALE_IPC_SOCKET overrides it.
// Exit status 2: usage error or no connection.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/transport.hpp"

using korvale::Json;
namespace transport = korvale::fw::transport;

namespace {

int usage() {
  std::cerr << "usage: korvale-ipc invoke <command> [json | -] [--window LABEL]\n"
               "       korvale-ipc listen [event...]\n"
               "       korvale-ipc platform <input> [json]\n";
  return 2;
}

class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}
  ~Client() { ::close(fd_); }

  bool send(const Json& msg) {
    std::string line = transport::to_line(msg) + "\n";
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The next message, or nullopt when the core closes the connection.
  std::optional<Json> next() {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        Json j = Json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        return j;
      }
      if (buf_.size() > transport::kDefaultMaxLine * 2) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Waits for the reply to `id`, skipping anything else.
  std::optional<Json> reply(int id) {
    while (auto m = next())
      if (m->contains("id") && (*m)["id"] == id) return m;
    return std::nullopt;
  }

 private:
  int fd_;
  std::string buf_;
};

std::unique_ptr<Client> open_client() {
  std::filesystem::path path;
  if (const char* p = std::getenv("KORVALE_IPC_SOCKET"); p && *p) {
    path = p;
  } else {
    auto sp = transport::socket_path();
    if (!sp) {
      std::cerr << "korvale-ipc: " << sp.error() << "\n";
      return nullptr;
    }
    path = *sp;
  }
  auto fd = transport::connect(path);
  if (!fd) {
    std::cerr << "korvale-ipc: " << fd.error() << "\n";
    return nullptr;
  }
  return std::make_unique<Client>(*fd);
}

std::optional<Json> parse_arg(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    std::cerr << "korvale-ipc: invalid JSON argument\n";
    return std::nullopt;
  }
  return j;
}

// The JSON argument from standard input, read to its end.
std::optional<Json> read_stdin_arg() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (std::cin.bad()) {
    std::cerr << "korvale-ipc: cannot read standard input\n";
    return std::nullopt;
  }
  return parse_arg(text);
}

// Prints a reply; answers the exit status.
int print_reply(const std::optional<Json>& r) {
  if (!r) {
    std::cerr << "korvale-ipc: the connection closed before the reply\n";
    return 2;
  }
  if (r->contains("error")) {
    std::cout << transport::to_line((*r)["error"]) << std::endl;
    return 1;
  }
  if (r->contains("bytes")) {
    std::cout << transport::to_line((*r)["bytes"]) << std::endl;
    return 0;
  }
  std::cout << transport::to_line(r->contains("ok") ? (*r)["ok"] : Json(nullptr)) << std::endl;
  return 0;
}

int cmd_invoke(const std::vector<std::string>& args) {
  std::string command, window = "main";
  std::optional<Json> body;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--window") {
      if (i + 1 >= args.size()) return usage();
      window = args[++i];
    } else if (command.empty()) {
      command = args[i];
    } else if (!body) {
      body = args[i] == "-" ? read_stdin_arg() : parse_arg(args[i]);
      if (!body) return 2;
    } else {
      return usage();
    }
  }
  if (command.empty()) return usage();
  auto client = open_client();
  if (!client) return 2;
  Json msg = {{"id", 1}, {"command", command}, {"args", body.value_or(Json::object())}, {"window", window}};
  if (!client->send(msg)) return 2;
  return print_reply(client->reply(1));
}

int cmd_platform(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return usage();
  Json body = Json::object();
  if (args.size() == 2) {
    auto j = parse_arg(args[1]);
    if (!j) return 2;
    body = *j;
  }
  auto client = open_client();
  if (!client) return 2;
  if (!client->send(Json{{"id", 1}, {"platform", args[0]}, {"args", body}})) return 2;
  return print_reply(client->reply(1));
}

int cmd_listen(const std::vector<std::string>& args) {
  auto client = open_client();
  if (!client) return 2;
  Json events = Json::array();
  for (const auto& a : args) events.push_back(a);
  if (!client->send(Json{{"id", 1}, {"subscribe", events}})) return 2;
  auto ack = client->reply(1);
  if (!ack || ack->contains("error")) return print_reply(ack) == 0 ? 2 : 1;
  // Subscribed: tell a waiting script on standard error, then stream events.
  std::cerr << "korvale-ipc: listening" << std::endl;
  while (auto m = client->next()) {
    if (!m->contains("event")) continue;
    std::cout << transport::to_line(*m) << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string verb = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (verb == "invoke") return cmd_invoke(args);
  if (verb == "listen") return cmd_listen(args);
  if (verb == "platform") return cmd_platform(args);
  return usage();
}
