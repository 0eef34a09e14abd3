#include "modules/remote/session_loop.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "modules/remote/consent.hpp"
#include "modules/remote/display_manager.hpp"
#include "modules/remote/input.hpp"
#include "modules/remote/status.hpp"
#include "util/log.hpp"

namespace korvale::remote::session {

namespace {

using Time = std::chrono::steady_clock::time_point;
constexpr auto kLoopWait = std::chrono::milliseconds(20);

std::atomic<std::size_t> LIVE{0};

std::mutex SEAMS_LOCK;
Seams& seams_cell() {
  static Seams s = default_seams();
  return s;
}
Seams seams() {
  std::lock_guard lock(SEAMS_LOCK);
  return seams_cell();
}

void log(const std::string& line) { util::log_raw(line); }

// Runs `fn` on a detached thread of its own, counted while it lives.
template <class F>
void spawn_worker(F fn) {
  try {
    std::thread([fn = std::move(fn)]() mutable {
      WorkerCount count;
      fn();
    }).detach();
  } catch (const std::system_error& e) {
    log(fmt::format("remote: could not start a session thread: {}", e.what()));
  }
}

// Closes a peer that left the slot, without waiting for it.
void close_in_background(std::shared_ptr<peer::Peer> p) {
  if (!p) return;
  spawn_worker([p = std::move(p)] { (void)p->close(); });
}

class ClientLink : public SignalLink {
 public:
  explicit ClientLink(std::unique_ptr<signal::SignalClient> c) : client_(std::move(c)) {}
  const fw::Receiver<protocol::SignalFrame>& incoming() const override { return client_->incoming(); }
  const fw::Receiver<signal::SocketLoss>& losses() const override { return client_->losses(); }
  Result<void> send(protocol::SignalFrame frame) override { return client_->send(std::move(frame)); }

 private:
  std::unique_ptr<signal::SignalClient> client_;
};

// One session's signalling loop.
class Signalling {
 public:
  Signalling(SessionConfig config, DisplayControl commands, std::shared_ptr<PeerSlot> slot, Seams seams)
      : config_(std::move(config)), commands_(std::move(commands)), slot_(std::move(slot)), seams_(std::move(seams)) {}

  void handle(protocol::SignalFrame& frame, std::optional<Time>& hub_deadline) {
    namespace f = protocol::frames;
    if (std::holds_alternative<f::HelloOk>(frame)) {
      hub_deadline.reset();
    } else if (std::holds_alternative<f::PeerLeft>(frame)) {
      drop_viewer(commands_, *slot_);
    } else if (auto* req = std::get_if<f::ConsentRequest>(&frame)) {
      status::set_pending_consent(req->pairing_id, req->viewer_ip, req->viewer_user_agent);
      if (auto app = config_.app.upgrade())
        consent::request(*app, {req->pairing_id, req->code, req->viewer_ip, req->viewer_user_agent, req->expires_at});
    } else if (auto* err = std::get_if<f::Error>(&frame)) {
      log(fmt::format("remote: hub error: {}", err->code));
      status::edit(std::string(status::kHubProblem));
    } else if (auto* sig = std::get_if<f::Signal>(&frame)) {
      answer(*sig);
    }
  }

  void answer(const protocol::frames::Signal& sig) {
    const auto current = slot_->get();
    const bool viewing = current != nullptr;
    const auto approval = consent::last_approval();
    const bool approved = approval && seams_.clock() - *approval < kApprovalValid;
    if (!viewing && !approved) {
      log("remote: offer ignored — not approved on this Mac");
      return;
    }
    const std::string offer = sig.payload.dump();
    // Nothing is built for an offer that cannot be answered: the viewer
    // keeps its peer.
    auto checked = peer::check_offer(offer);
    if (!checked) {
      log(fmt::format("remote: answer failed: {}", checked.error()));
      status::edit(std::string(status::kAnswerFailed));
      return;
    }
    // The phone repeats its offer until an answer reaches it; the peer that
    // answered it keeps the session and the answer goes out again.
    if (answered_ && viewing && answered_->peer.lock() == current && answered_->offer.repeats(*checked)) {
      log("remote: repeated offer — the answer is sent again");
      (void)link_->send(protocol::frames::Signal{std::nullopt, answered_->answer});
      return;
    }
    auto created = seams_.new_peer(commands_, ice_, config_.local_ip);
    if (!created) {
      log(fmt::format("remote: peer create failed: {}", created.error()));
      status::edit(std::string(status::kPeerFailed));
      return;
    }
    std::shared_ptr<peer::Peer> fresh = std::move(*created);
    for (std::uint32_t ordinal = 0; ordinal < displays::kMaxSlots; ++ordinal)
      if (auto r = fresh->add_display(ordinal); !r) log(fmt::format("remote: add_display failed: {}", r.error()));
    if (auto r = fresh->add_audio(); !r) log(fmt::format("remote: add_audio failed: {}", r.error()));
    auto answer = fresh->answer(offer);
    if (!answer) {
      log(fmt::format("remote: answer failed: {}", answer.error()));
      status::edit(std::string(status::kAnswerFailed));
      close_in_background(std::move(fresh));
      return;
    }
    std::shared_ptr<peer::Peer> replaced;
    {
      std::unique_lock lock(slot_->mu);
      replaced = std::exchange(slot_->peer, fresh);
    }
    // A newly admitted viewer starts from an empty outbox: what was queued
    // for an earlier one would overwrite its view.
    if (approved) {
      clear_outbox();
      consent::forget_approval();
    }
    status::set_viewer(true);
    (void)commands_.send(Suspend{false});
    if (approved) status::resolve_consent(true);
    if (auto app = config_.app.upgrade()) consent::clear(*app);
    audio::VIEWER_WANTS.store(false);
    close_in_background(std::move(replaced));
    Json payload = Json::parse(*answer, nullptr, false);
    if (payload.is_discarded()) payload = nullptr;
    answered_ = Answered{fresh, std::move(*checked), payload};
    (void)link_->send(protocol::frames::Signal{std::nullopt, std::move(payload)});
  }

  void run(fw::Receiver<encoder::EncodedFrame> video_out, fw::Receiver<audio::EncodedAudio> audio_out,
           fw::CancelFlag stop, fw::Receiver<bool> stop_rx) {
    link_ = seams_.connect(config_);
    if (link_) {
      ice_ = seams_.fetch_ice(config_);
      spawn_forwarders(std::move(video_out), std::move(audio_out), stop);
      loop(stop, stop_rx);
    }
    {
      std::unique_lock lock(slot_->mu);
      if (auto p = std::exchange(slot_->peer, nullptr)) (void)p->close();
    }
    status::set_viewer(false);
    status::flush();
    ice_.clear();
    link_.reset();
  }

 private:
  void loop(const fw::CancelFlag& stop, const fw::Receiver<bool>& stop_rx) {
    std::optional<Time> hub_deadline;
    while (!stop.cancelled()) {
      if (stop_rx.try_recv() || stop_rx.closed()) return;
      if (hub_deadline && seams_.clock() >= *hub_deadline) {
        hub_deadline.reset();
        drop_viewer(commands_, *slot_);
        continue;
      }
      if (auto loss = link_->losses().try_recv()) {
        if (loss->transient) hub_deadline = seams_.clock() + kHubGrace;
        else drop_viewer(commands_, *slot_);
        continue;
      }
      if (link_->losses().closed()) return;
      auto frame = link_->incoming().recv_for(kLoopWait);
      if (!frame) {
        if (link_->incoming().closed()) return;
        continue;
      }
      handle(*frame, hub_deadline);
    }
  }

  // Moves every item of `rx` to the current peer with `write` until the
  // stop flag is set or the channel ends; items without a peer are dropped.
  template <class T, class Write>
  void spawn_forwarder(fw::Receiver<T> rx, fw::CancelFlag stop, Write write) {
    spawn_worker([slot = slot_, rx = std::move(rx), stop, write] {
      while (!stop.cancelled()) {
        auto item = rx.recv_for(kPumpWait);
        if (!item) {
          if (rx.closed()) return;
          continue;
        }
        if (auto p = slot->get()) write(*p, *item);
      }
    });
  }

  void spawn_forwarders(fw::Receiver<encoder::EncodedFrame> video_out, fw::Receiver<audio::EncodedAudio> audio_out,
                        fw::CancelFlag stop) {
    spawn_forwarder(std::move(video_out), stop, [](peer::Peer& p, const encoder::EncodedFrame& frame) {
      auto wrote = p.write(frame);
      if (!wrote) {
        log(fmt::format("remote: write failed: {}", wrote.error()));
      } else if (*wrote) {
        status::FRAMES.fetch_add(1, std::memory_order_relaxed);
        status::BYTES.fetch_add(frame.bytes.size(), std::memory_order_relaxed);
        status::LAST_FRAME_MS.store(status::now_ms(), std::memory_order_relaxed);
      }
    });
    spawn_forwarder(std::move(audio_out), stop, [](peer::Peer& p, const audio::EncodedAudio& packet) {
      // Sound counts towards the bytes sent, as the status block defines them.
      if (auto r = p.write_audio(packet); !r) log(fmt::format("remote: audio write failed: {}", r.error()));
      else status::BYTES.fetch_add(packet.bytes.size(), std::memory_order_relaxed);
    });
  }

  SessionConfig config_;
  DisplayControl commands_;
  std::shared_ptr<PeerSlot> slot_;
  Seams seams_;
  std::unique_ptr<SignalLink> link_;
  std::vector<ice::PeerIceServer> ice_;
  // The offer the newest peer answered, and its answer.
  struct Answered {
    std::weak_ptr<peer::Peer> peer;
    peer::CheckedOffer offer;
    Json answer;
  };
  std::optional<Answered> answered_;
};

}  // namespace

WorkerCount::WorkerCount() { LIVE.fetch_add(1); }
WorkerCount::~WorkerCount() { LIVE.fetch_sub(1); }
std::size_t live_workers() { return LIVE.load(); }

std::shared_ptr<peer::Peer> PeerSlot::take() {
  std::unique_lock lock(mu);
  return std::exchange(peer, nullptr);
}

std::shared_ptr<peer::Peer> PeerSlot::get() {
  std::shared_lock lock(mu);
  return peer;
}

Seams default_seams() {
  Seams s;
  s.connect = [](const SessionConfig& c) -> std::unique_ptr<SignalLink> {
    auto app = c.app.upgrade();
    if (!app) return nullptr;
    return std::make_unique<ClientLink>(signal::connect(*app, c.base_url, c.device_id));
  };
  s.fetch_ice = [](const SessionConfig& c) -> std::vector<ice::PeerIceServer> {
    auto app = c.app.upgrade();
    if (!app) return {};
    return ice::fetch(*app);
  };
  s.new_peer = &peer::create;
  s.release_input = &input::release_all;
  s.clock = [] { return std::chrono::steady_clock::now(); };
  return s;
}

void drop_viewer(const DisplayControl& commands, PeerSlot& peer_slot) {
  (void)commands.send(Suspend{true});
  close_in_background(peer_slot.take());
  (void)seams().release_input();
  status::set_viewer(false);
}

void run_signalling(SessionConfig config, DisplayControl commands, fw::Receiver<encoder::EncodedFrame> video_out,
                    fw::Receiver<audio::EncodedAudio> audio_out, fw::CancelFlag stop,
                    std::shared_ptr<PeerSlot> peer_slot, fw::Receiver<bool> stop_rx) {
  Signalling s(std::move(config), std::move(commands), std::move(peer_slot), seams());
  s.run(std::move(video_out), std::move(audio_out), std::move(stop), std::move(stop_rx));
}

void SessionHandle::stop() {
  {
    std::unique_lock lock(peer_->mu);
    if (auto p = std::exchange(peer_->peer, nullptr)) (void)p->close();
  }
  (void)seams().release_input();
  (void)stop_tx_.send(true);
  stop_.cancel();
}

Result<std::unique_ptr<SessionHandle>> start(SessionConfig config) {
  fw::CancelFlag stop;
  auto [frames_tx, frames_rx] = fw::channel<capture::Frame>();
  auto [encoded_tx, encoded_rx] = fw::channel<encoder::EncodedFrame>();
  auto [sound_tx, sound_rx] = fw::channel<capture::AudioChunk>();
  auto [control, commands] = display_channel();
  auto [video_tx, video_rx] = fw::channel<encoder::EncodedFrame>();
  auto [packets_tx, packets_rx] = fw::channel<audio::EncodedAudio>();
  auto ready = std::make_shared<displays::StartHandoff>();

  audio::SHARING.store(config.share_audio);
  displays::spawn_display_thread(displays::ThreadStart{frames_tx, frames_rx, encoded_tx, sound_tx, ready,
                                                       std::move(commands), stop, config.follow_cursor,
                                                       config.share_audio, nullptr});
  auto started = ready->wait(kStartTimeout);
  if (!started) return std::unexpected(std::string("capture thread did not start"));
  if (!*started) return std::unexpected(started->error());

  spawn_worker([rx = encoded_rx, tx = video_tx, stop] {
    while (!stop.cancelled()) {
      auto frame = rx.recv_for(kPumpWait);
      if (frame) {
        if (!tx.send(std::move(*frame))) return;
      } else if (rx.closed()) {
        return;
      }
    }
  });
  audio::spawn(sound_rx, packets_tx, stop);

  auto [stop_tx, stop_rx] = fw::channel<bool>();
  auto slot = std::make_shared<PeerSlot>();
  set_control(control);
  spawn_worker([stop] {
    for (;;) {
      if (stop.cancelled()) {
        status::flush();
        return;
      }
      const auto until = std::chrono::steady_clock::now() + kTickerPeriod;
      while (!stop.cancelled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      status::flush();
    }
  });
  spawn_worker([config, control, video_rx, packets_rx, stop, slot, stop_rx]() mutable {
    run_signalling(std::move(config), std::move(control), std::move(video_rx), std::move(packets_rx), stop, slot,
                   std::move(stop_rx));
  });
  return std::make_unique<SessionHandle>(stop, std::move(stop_tx), std::move(slot));
}

namespace testing {
void set_seams(Seams s) {
  std::lock_guard lock(SEAMS_LOCK);
  seams_cell() = std::move(s);
}
void reset_seams() { set_seams(default_seams()); }
}  // namespace testing

}  // namespace korvale::remote::session
