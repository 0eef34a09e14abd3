// The signalling client: keeps this machine connected to the hub, the
// backend's WebSocket relay through which the phone reaches it.
//
// One client per hosting session. Its socket task opens "{ws base}/remote-ws"
// with the user's access token carried only in the Sec-WebSocket-Protocol
// header ("korvale.token.<percent-encoded>"), introduces the machine with a
// hello, pings every 25 s, hands every received frame but "ping" to the
// session, sends the session's frames, and after every loss reports how
// serious it was, updates the status block and reconnects with back-off
// (1, 2, 4 … 30 s; reset by a successful handshake). TLS ("wss") verifies the
// hub against the system's roots. Nothing about the token, the headers or the
// request line is ever logged.
//
// Dropping the client closes the socket and cancels its timers at once; the
// task's thread is joined.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/sync.hpp"
#include "modules/remote/signalling/protocol.hpp"
#include "modules/remote/stop_queue.hpp"

namespace korvale::remote::signal {

struct SocketLoss {
  bool transient = true;
};

// The handshake of one attempt.
struct HandshakeRequest {
  bool tls = false;
  std::string host, port, target;
  std::string protocol;  // the Sec-WebSocket-Protocol value
};

// The base address with its first "http" turned into "ws".
std::string ws_base_of(std::string_view base_url);
// Letters, digits and "-._~" kept; every other byte as "%XX" (upper case).
std::string encode_token(std::string_view token);
// "{ws_base}/remote-ws" with the token header; fails on a URL that does not parse.
Result<HandshakeRequest> build_request(std::string_view ws_base, std::string_view token);
// Whether a hub close code ends the viewer for good (4003, 4004, 4005, 4401, 4403).
bool final_close(std::uint16_t code);
// Whether a close code asks for a session refresh (4401, 4005).
bool refresh_close(std::uint16_t code);

struct Options {
  // Waits `delay` unless the client is dropped first (then answers false).
  // Tests replace it to run the back-off on a virtual clock.
  std::function<bool(std::chrono::milliseconds delay)> sleep;
  std::chrono::milliseconds ping_interval{25'000};
  std::chrono::milliseconds connect_timeout{10'000};
};

class SignalClient {
 public:
  ~SignalClient();
  SignalClient(const SignalClient&) = delete;
  SignalClient& operator=(const SignalClient&) = delete;

  // Queues a frame for the hub; "signalling channel closed" when the task is gone.
  Result<void> send(protocol::SignalFrame frame);
  // Frames from the hub (not "ping"), and one loss per lost or failed
  // connection; both on one bell, so a waiter can wait on either.
  const stop_queue::Receiver<protocol::SignalFrame>& incoming() const { return incoming_; }
  const stop_queue::Receiver<SocketLoss>& losses() const { return losses_; }

  struct Task;

 private:
  friend std::unique_ptr<SignalClient> connect(const fw::AppHandle&, std::string, std::string, Options);
  SignalClient(std::shared_ptr<Task> task, stop_queue::Receiver<protocol::SignalFrame> in,
               stop_queue::Receiver<SocketLoss> losses);
  std::shared_ptr<Task> task_;
  stop_queue::Receiver<protocol::SignalFrame> incoming_;
  stop_queue::Receiver<SocketLoss> losses_;
  std::jthread thread_;  // the socket task's, joined when the client is dropped
};

// Starts the socket task and returns at once.
std::unique_ptr<SignalClient> connect(const fw::AppHandle& app, std::string base_url, std::string device_id,
                                      Options options = {});

}  // namespace korvale::remote::signal
