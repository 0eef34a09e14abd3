// The spine of a hosting session: the display thread, the frame pump, the
// audio thread, the status ticker and the signalling loop that answers the
// phone's offers and drops the viewer when it leaves.
//
// `start` builds one session and answers its handle; `SessionHandle::stop`
// closes the peer, releases held input and requests stop of the session,
// which wakes every thread of it at once. The threads belong to the handle
// and are joined when it is dropped (off the dropping thread, as a task of
// the application, when there is one). The application's own stop ends the
// session too. An offer is answered only when the user approved a
// connection on this machine in the last 2 minutes (the approval is used up
// by the answer), or while the viewer that approval admitted is still
// connected.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "framework/result.hpp"
#include "framework/sync.hpp"
#include "modules/remote/peer/audio.hpp"
#include "modules/remote/peer/encoder.hpp"
#include "modules/remote/signalling/ice.hpp"
#include "modules/remote/peer/peer.hpp"
#include "modules/remote/signalling/protocol.hpp"
#include "modules/remote/session.hpp"
#include "modules/remote/signalling/signal.hpp"
#include "modules/remote/stop_queue.hpp"

namespace korvale::remote::session {

inline constexpr auto kStartTimeout = std::chrono::seconds(15);
inline constexpr auto kHubGrace = std::chrono::seconds(10);
inline constexpr auto kApprovalValid = std::chrono::minutes(2);
inline constexpr auto kTickerPeriod = std::chrono::milliseconds(500);

struct SessionConfig {
  fw::WeakAppHandle app;
  std::string base_url;
  std::string token;
  std::string device_id;
  std::string local_ip;
  bool follow_cursor = true;
  bool share_audio = false;
};

// The current viewer's peer; empty between viewers.
struct PeerSlot {
  std::shared_mutex mu;
  std::shared_ptr<peer::Peer> peer;
  // Takes the peer out (write lock).
  std::shared_ptr<peer::Peer> take();
  // A shared reference to the peer (read lock, held only for the copy).
  std::shared_ptr<peer::Peer> get();
};

// The signalling client as the loop sees it; both receivers share one bell.
class SignalLink {
 public:
  virtual ~SignalLink() = default;
  virtual const stop_queue::Receiver<protocol::SignalFrame>& incoming() const = 0;
  virtual const stop_queue::Receiver<signal::SocketLoss>& losses() const = 0;
  virtual Result<void> send(protocol::SignalFrame frame) = 0;
};

// The count of one application's session workers.
struct Workers {
  std::atomic<std::size_t> live{0};
};
// `app`'s count; null without an application.
std::shared_ptr<Workers> workers_of(const fw::WeakAppHandle& app);

// Threads started on one stop source; dropping the crew requests stop and
// joins them all.
class Crew {
 public:
  // The threads count as session workers of `app` (none without one).
  explicit Crew(const fw::WeakAppHandle& app);
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew();
  std::stop_token token() const { return stop_.get_token(); }
  void request_stop() { stop_.request_stop(); }
  bool stop_requested() const { return stop_.stop_requested(); }
  // Runs `body(token())` on a thread of the crew, counted as a session
  // worker; fails (and logs) when no thread could be started.
  Result<void> start(std::function<void(std::stop_token)> body);
  // Waits until every thread of the crew has ended its body, at most
  // `limit` or until `stop`; answers whether they all ended.
  bool wait_ended(std::chrono::milliseconds limit, const std::stop_token& stop);

 private:
  // The crew's threads still in their bodies.
  struct Running {
    std::mutex mu;
    std::condition_variable_any ended;
    std::size_t count = 0;
  };
  std::shared_ptr<Running> running_ = std::make_shared<Running>();
  std::shared_ptr<Workers> workers_;
  std::stop_source stop_;
  std::vector<std::jthread> threads_;
};

// A channel with both of its ends: the holder closes it to wake its reader.
template <class T>
struct Pipe {
  fw::Sender<T> tx;
  fw::Receiver<T> rx;
};
template <class T>
Pipe<T> pipe() {
  auto [tx, rx] = fw::channel<T>();
  return Pipe<T>{std::move(tx), std::move(rx)};
}

class SessionHandle {
 public:
  SessionHandle(std::unique_ptr<Crew> crew, std::shared_ptr<PeerSlot> peer, fw::WeakAppHandle app);
  ~SessionHandle();
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;
  // Closes the peer, releases held input and stops the session's threads.
  void stop();
  // After `stop`: waits until the session's threads have ended (at most
  // `limit`, or until `stop` is requested); answers whether they did.
  bool wait_ended(std::chrono::milliseconds limit, const std::stop_token& stop);
  bool stopped() const { return crew_->stop_requested(); }
  const std::shared_ptr<PeerSlot>& peer_slot() const { return peer_; }

 private:
  std::unique_ptr<Crew> crew_;
  std::shared_ptr<PeerSlot> peer_;
  fw::WeakAppHandle app_;
  // Stops the session when the application stops.
  std::optional<std::stop_callback<std::function<void()>>> on_app_stop_;
};

// Starts a session; blocks up to 15 s for the display thread. Errors:
// "capture thread did not start", or the display thread's own text.
Result<std::unique_ptr<SessionHandle>> start(SessionConfig config);

// The signalling loop; returns when stop is requested or the signalling
// client ends. It closes both outputs when it returns.
void run_signalling(SessionConfig config, DisplayControl commands, Pipe<encoder::EncodedFrame> video_out,
                    Pipe<audio::EncodedAudio> audio_out, std::stop_token stop, std::shared_ptr<PeerSlot> peer_slot);

// The viewer went away: streams suspended, the peer closed in the
// background (a task of `app`; at once without one), held input released,
// no viewer in the status block.
void drop_viewer(const DisplayControl& commands, PeerSlot& peer_slot, const fw::WeakAppHandle& app = {});
// The same for the viewer of `gone` only: nothing happens (false) when the
// slot holds another peer or none.
bool drop_viewer_if(const DisplayControl& commands, PeerSlot& peer_slot, const std::shared_ptr<peer::Peer>& gone,
                    const fw::WeakAppHandle& app = {});

// What a session reaches beyond this machine, one set per app (see
// framework/services.hpp); a session whose app is gone uses the defaults.
struct Services {
  // Opens the signalling client for the config (null without an app).
  std::function<std::unique_ptr<SignalLink>(const SessionConfig&)> connect;
  // The ICE servers of a new peer (empty when none can be fetched).
  std::function<std::vector<ice::PeerIceServer>(const SessionConfig&)> fetch_ice;
  // A new WebRTC peer for the display control, ICE servers and local address.
  std::function<Result<std::shared_ptr<peer::Peer>>(DisplayControl, std::vector<ice::PeerIceServer>, std::string)>
      new_peer;
  // Releases every key and button the phone holds down.
  std::function<Result<void>()> release_input;
  // The monotonic clock of approvals and the hub's grace.
  std::function<std::chrono::steady_clock::time_point()> clock;

  static Services defaults();
};

// Threads and tasks of `app`'s sessions still running (all its sessions
// together); the second form, of remote hosting's running application (0
// while there is none).
std::size_t live_workers(const fw::AppHandle& app);
std::size_t live_workers();

// Counts a session worker while it lives; counts nothing without workers.
class WorkerCount {
 public:
  explicit WorkerCount(std::shared_ptr<Workers> workers);
  ~WorkerCount();
  WorkerCount(const WorkerCount&) = delete;
  WorkerCount& operator=(const WorkerCount&) = delete;

 private:
  std::shared_ptr<Workers> workers_;
};

}  // namespace korvale::remote::session
