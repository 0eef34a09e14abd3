// The spine of a hosting session: the display thread, the frame pump, the
// audio thread, the status ticker and the signalling loop that answers the
// phone's offers and drops the viewer when it leaves.
//
// `start` builds one session and answers its handle; `SessionHandle::stop`
// closes the peer, releases held input and tells every thread and task of
// the session to end (none is joined; each ends on the stop flag or when its
// channel closes). An offer is answered only when the user approved a
// connection on this machine in the last 2 minutes (the approval is used up
// by the answer), or while the viewer that approval admitted is still
// connected.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/sync.hpp"
#include "modules/remote/audio.hpp"
#include "modules/remote/encoder.hpp"
#include "modules/remote/ice.hpp"
#include "modules/remote/peer.hpp"
#include "modules/remote/protocol.hpp"
#include "modules/remote/session.hpp"
#include "modules/remote/signal.hpp"

namespace korvale::remote::session {

inline constexpr auto kStartTimeout = std::chrono::seconds(15);
inline constexpr auto kHubGrace = std::chrono::seconds(10);
inline constexpr auto kApprovalValid = std::chrono::minutes(2);
inline constexpr auto kTickerPeriod = std::chrono::milliseconds(500);
inline constexpr auto kPumpWait = std::chrono::milliseconds(250);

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

// The signalling client as the loop sees it.
class SignalLink {
 public:
  virtual ~SignalLink() = default;
  virtual const fw::Receiver<protocol::SignalFrame>& incoming() const = 0;
  virtual const fw::Receiver<signal::SocketLoss>& losses() const = 0;
  virtual Result<void> send(protocol::SignalFrame frame) = 0;
};

class SessionHandle {
 public:
  SessionHandle(fw::CancelFlag stop, fw::Sender<bool> stop_tx, std::shared_ptr<PeerSlot> peer)
      : stop_(std::move(stop)), stop_tx_(std::move(stop_tx)), peer_(std::move(peer)) {}
  // Closes the peer, releases held input, ends the signalling loop and sets
  // the stop flag.
  void stop();
  bool stopped() const { return stop_.cancelled(); }
  const std::shared_ptr<PeerSlot>& peer_slot() const { return peer_; }

 private:
  fw::CancelFlag stop_;
  fw::Sender<bool> stop_tx_;
  std::shared_ptr<PeerSlot> peer_;
};

// Starts a session; blocks up to 15 s for the display thread. Errors:
// "capture thread did not start", or the display thread's own text.
Result<std::unique_ptr<SessionHandle>> start(SessionConfig config);

// The signalling loop; returns when the session stops.
void run_signalling(SessionConfig config, DisplayControl commands, fw::Receiver<encoder::EncodedFrame> video_out,
                    fw::Receiver<audio::EncodedAudio> audio_out, fw::CancelFlag stop,
                    std::shared_ptr<PeerSlot> peer_slot, fw::Receiver<bool> stop_rx);

// The viewer went away: streams suspended, the peer closed in the
// background, held input released, no viewer in the status block.
void drop_viewer(const DisplayControl& commands, PeerSlot& peer_slot);

// What a session reaches beyond this machine, replaceable in tests.
struct Seams {
  std::function<std::unique_ptr<SignalLink>(const SessionConfig&)> connect;
  std::function<std::vector<ice::PeerIceServer>(const SessionConfig&)> fetch_ice;
  std::function<Result<std::shared_ptr<peer::Peer>>(DisplayControl, std::vector<ice::PeerIceServer>, std::string)>
      new_peer;
  std::function<Result<void>()> release_input;
  std::function<std::chrono::steady_clock::time_point()> clock;
};
Seams default_seams();

// Threads and tasks of sessions still running (all sessions together).
std::size_t live_workers();

namespace testing {
void set_seams(Seams seams);
void reset_seams();
}  // namespace testing

// Counts a session worker while it lives.
class WorkerCount {
 public:
  WorkerCount();
  ~WorkerCount();
  WorkerCount(const WorkerCount&) = delete;
  WorkerCount& operator=(const WorkerCount&) = delete;
};

}  // namespace korvale::remote::session
