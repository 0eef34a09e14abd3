#include "modules/remote/session_loop.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "framework/lifetime.hpp"

#include "modules/remote/signalling/consent.hpp"
#include "modules/remote/peer/display_manager.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/input/input.hpp"
#include "modules/remote/status.hpp"
#include "util/log.hpp"

namespace korvale::remote::session {

namespace {

using Time = std::chrono::steady_clock::time_point;

// The services of a session's app.
Services services_of(const fw::WeakAppHandle& app) {
  if (auto a = app.upgrade()) return fw::services<Services>(*a);
  return Services::defaults();
}

void log(const std::string& line) { util::log_raw(line); }

// Closes a peer that left the slot: as a task of the application when there
// is one, so the caller does not wait for it; otherwise at once.
void close_in_background(const fw::WeakAppHandle& weak, std::shared_ptr<peer::Peer> p) {
  if (!p) return;
  if (auto app = weak.upgrade()) {
    app->runtime().spawn_blocking_detached([p = std::move(p), workers = workers_of(weak)] {
      WorkerCount count(workers);
      (void)p->close();
    });
    return;
  }
  (void)p->close();
}

class ClientLink : public SignalLink {
 public:
  explicit ClientLink(std::unique_ptr<signal::SignalClient> c) : client_(std::move(c)) {}
  const stop_queue::Receiver<protocol::SignalFrame>& incoming() const override { return client_->incoming(); }
  const stop_queue::Receiver<signal::SocketLoss>& losses() const override { return client_->losses(); }
  Result<void> send(protocol::SignalFrame frame) override { return client_->send(std::move(frame)); }

 private:
  std::unique_ptr<signal::SignalClient> client_;
};

// One session's signalling loop.
class Signalling {
 public:
  Signalling(SessionConfig config, DisplayControl commands, std::shared_ptr<PeerSlot> slot, Services seams)
      : config_(std::move(config)), commands_(std::move(commands)), slot_(std::move(slot)), seams_(std::move(seams)) {}

  void handle(protocol::SignalFrame& frame, std::optional<Time>& hub_deadline) {
    namespace f = protocol::frames;
    if (std::holds_alternative<f::HelloOk>(frame)) {
      hub_deadline.reset();
    } else if (std::holds_alternative<f::PeerLeft>(frame)) {
      drop_viewer(commands_, *slot_, config_.app);
    } else if (auto* req = std::get_if<f::ConsentRequest>(&frame)) {
      status::set_pending_consent(req->pairing_id, req->viewer_ip, req->viewer_user_agent);
      if (auto app = config_.app.upgrade())
        consent::request(*app, *req);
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
    const auto app = config_.app.upgrade();
    const auto approval = app ? consent::last_approval(*app) : std::nullopt;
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
      close_in_background(config_.app, std::move(fresh));
      return;
    }
    std::shared_ptr<peer::Peer> replaced;
    {
      std::unique_lock lock(slot_->mu);
      replaced = std::exchange(slot_->peer, fresh);
    }
    watch_for_hang_up(fresh);
    // A newly admitted viewer starts from an empty outbox: what was queued
    // for an earlier one would overwrite its view.
    if (approved) {
      if (app) clear_outbox(*app);
      if (app) consent::forget_approval(*app);
    }
    status::set_viewer(true);
    (void)commands_.send(Suspend{false});
    if (approved) status::resolve_consent(true);
    if (auto app = config_.app.upgrade()) consent::clear(*app);
    if (app) audio::flags_of(*app)->VIEWER_WANTS.store(false);
    close_in_background(config_.app, std::move(replaced));
    Json payload = Json::parse(*answer, nullptr, false);
    if (payload.is_discarded()) payload = nullptr;
    answered_ = Answered{fresh, std::move(*checked), payload};
    (void)link_->send(protocol::frames::Signal{std::nullopt, std::move(payload)});
  }

  void run(Pipe<encoder::EncodedFrame> video_out, Pipe<audio::EncodedAudio> audio_out, const std::stop_token& stop) {
    link_ = seams_.connect(config_);
    if (link_) {
      ice_ = seams_.fetch_ice(config_);
      Crew forwarders(config_.app);
      std::stop_callback end_with_session(stop, [&forwarders] { forwarders.request_stop(); });
      start_forwarders(forwarders, std::move(video_out), std::move(audio_out));
      loop(stop);
    } else {
      video_out.tx.close();
      audio_out.tx.close();
    }
    if (auto p = slot_->take()) (void)p->close();
    status::set_viewer(false);
    status::flush();
    ice_.clear();
    link_.reset();
  }

 private:
  // A viewer whose side goes away on its own (its browser closed the
  // connection, the transport was lost) leaves as with "peer_left", unless a
  // newer peer took its place meanwhile. The drop runs as a task: the news
  // comes on a thread of the WebRTC stack, which must not close the peer.
  void watch_for_hang_up(const std::shared_ptr<peer::Peer>& fresh) {
    fresh->on_lost([slot = std::weak_ptr<PeerSlot>(slot_), gone = std::weak_ptr<peer::Peer>(fresh),
                    commands = commands_, app = config_.app] {
      auto a = app.upgrade();
      if (!a) return;
      a->runtime().spawn_blocking_detached([slot, gone, commands, app, workers = workers_of(app)] {
        WorkerCount count(workers);
        auto s = slot.lock();
        auto p = gone.lock();
        if (s && p) drop_viewer_if(commands, *s, p, app);
      });
    });
  }

  // Handles losses before frames; waits for either, for stop, or for the
  // hub's grace to run out.
  void loop(const std::stop_token& stop) {
    const auto& losses = link_->losses();
    const auto& incoming = link_->incoming();
    std::optional<Time> hub_deadline;
    while (!stop.stop_requested()) {
      if (hub_deadline && seams_.clock() >= *hub_deadline) {
        hub_deadline.reset();
        drop_viewer(commands_, *slot_, config_.app);
        continue;
      }
      if (auto loss = losses.try_recv()) {
        if (loss->transient) hub_deadline = seams_.clock() + kHubGrace;
        else drop_viewer(commands_, *slot_, config_.app);
        continue;
      }
      if (losses.closed()) return;
      if (auto frame = incoming.try_recv()) {
        handle(*frame, hub_deadline);
        continue;
      }
      if (incoming.closed()) return;
      const Time until = hub_deadline ? std::chrono::steady_clock::now() + (*hub_deadline - seams_.clock())
                                      : Time::max();
      (void)stop_queue::wait_any(stop, until, losses, incoming);
    }
  }

  // Moves every item of `items` to the current peer with `write` until the
  // crew stops (which closes the channel) or the channel ends; items without
  // a peer are dropped.
  template <class T, class Write>
  void start_forwarder(Crew& crew, Pipe<T> items, Write write) {
    crew.start([slot = slot_, items = std::move(items), write](std::stop_token stop) {
      auto closer = stop_queue::close_on_stop(stop, items.tx);
      while (auto item = items.rx.recv())
        if (auto p = slot->get()) write(*p, *item);
    });
  }

  void start_forwarders(Crew& crew, Pipe<encoder::EncodedFrame> video_out, Pipe<audio::EncodedAudio> audio_out) {
    auto app = config_.app.upgrade();
    auto counters = app ? status::counters_of(*app) : std::make_shared<status::Counters>();
    start_forwarder(crew, std::move(video_out), [counters](peer::Peer& p, const encoder::EncodedFrame& frame) {
      auto wrote = p.write(frame);
      if (!wrote) {
        log(fmt::format("remote: write failed: {}", wrote.error()));
      } else if (*wrote) {
        counters->FRAMES.fetch_add(1, std::memory_order_relaxed);
        counters->BYTES.fetch_add(frame.bytes.size(), std::memory_order_relaxed);
        counters->LAST_FRAME_MS.store(status::now_ms(), std::memory_order_relaxed);
      }
    });
    start_forwarder(crew, std::move(audio_out), [counters](peer::Peer& p, const audio::EncodedAudio& packet) {
      // Sound counts towards the bytes sent, as the status block defines them.
      if (auto r = p.write_audio(packet); !r) log(fmt::format("remote: audio write failed: {}", r.error()));
      else counters->BYTES.fetch_add(packet.bytes.size(), std::memory_order_relaxed);
    });
  }

  SessionConfig config_;
  DisplayControl commands_;
  std::shared_ptr<PeerSlot> slot_;
  Services seams_;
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

std::shared_ptr<Workers> workers_of(const fw::WeakAppHandle& app) {
  auto a = app.upgrade();
  return a ? host_app::state_of<Workers>(*a) : nullptr;
}

WorkerCount::WorkerCount(std::shared_ptr<Workers> workers) : workers_(std::move(workers)) {
  if (workers_) workers_->live.fetch_add(1);
}
WorkerCount::~WorkerCount() {
  if (workers_) workers_->live.fetch_sub(1);
}

std::size_t live_workers(const fw::AppHandle& app) { return host_app::state_of<Workers>(app)->live.load(); }
std::size_t live_workers() {
  auto app = host_app::current();
  return app ? live_workers(*app) : 0;
}

std::shared_ptr<peer::Peer> PeerSlot::take() {
  std::unique_lock lock(mu);
  return std::exchange(peer, nullptr);
}

std::shared_ptr<peer::Peer> PeerSlot::get() {
  std::shared_lock lock(mu);
  return peer;
}

Services Services::defaults() {
  Services s;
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

void drop_viewer(const DisplayControl& commands, PeerSlot& peer_slot, const fw::WeakAppHandle& app) {
  (void)commands.send(Suspend{true});
  close_in_background(app, peer_slot.take());
  (void)services_of(app).release_input();
  status::set_viewer(false);
}

bool drop_viewer_if(const DisplayControl& commands, PeerSlot& peer_slot, const std::shared_ptr<peer::Peer>& gone,
                    const fw::WeakAppHandle& app) {
  std::shared_ptr<peer::Peer> taken;
  {
    std::unique_lock lock(peer_slot.mu);
    if (!gone || peer_slot.peer != gone) return false;
    taken = std::exchange(peer_slot.peer, nullptr);
  }
  (void)commands.send(Suspend{true});
  close_in_background(app, std::move(taken));
  (void)services_of(app).release_input();
  status::set_viewer(false);
  return true;
}

void run_signalling(SessionConfig config, DisplayControl commands, Pipe<encoder::EncodedFrame> video_out,
                    Pipe<audio::EncodedAudio> audio_out, std::stop_token stop, std::shared_ptr<PeerSlot> peer_slot) {
  Services services = services_of(config.app);
  Signalling s(std::move(config), std::move(commands), std::move(peer_slot), std::move(services));
  s.run(std::move(video_out), std::move(audio_out), stop);
}

Crew::Crew(const fw::WeakAppHandle& app) : workers_(workers_of(app)) {}

Crew::~Crew() {
  stop_.request_stop();
  threads_.clear();
}

Result<void> Crew::start(std::function<void(std::stop_token)> body) {
  auto done = [running = running_] {
    {
      std::lock_guard lock(running->mu);
      --running->count;
    }
    running->ended.notify_all();
  };
  {
    std::lock_guard lock(running_->mu);
    ++running_->count;
  }
  try {
    threads_.emplace_back([body = std::move(body), stop = stop_.get_token(), workers = workers_, done] {
      {
        WorkerCount count(workers);
        body(stop);
      }
      done();
    });
    return {};
  } catch (const std::system_error& e) {
    done();
    log(fmt::format("remote: could not start a session thread: {}", e.what()));
    return std::unexpected(std::string(e.what()));
  }
}

bool Crew::wait_ended(std::chrono::milliseconds limit, const std::stop_token& stop) {
  std::unique_lock lock(running_->mu);
  return running_->ended.wait_for(lock, stop, limit, [&] { return running_->count == 0; });
}

bool SessionHandle::wait_ended(std::chrono::milliseconds limit, const std::stop_token& stop) {
  return crew_->wait_ended(limit, stop);
}

SessionHandle::SessionHandle(std::unique_ptr<Crew> crew, std::shared_ptr<PeerSlot> peer, fw::WeakAppHandle app)
    : crew_(std::move(crew)), peer_(std::move(peer)), app_(std::move(app)) {
  if (auto a = app_.upgrade())
    on_app_stop_.emplace(fw::stop_token(*a), [crew = crew_.get()] { crew->request_stop(); });
}

SessionHandle::~SessionHandle() {
  on_app_stop_.reset();
  crew_->request_stop();
  // The threads may still be finishing a step: they are joined by a task of
  // the application, so the thread dropping the handle never waits for them.
  host_app::release_in_task(std::shared_ptr<Crew>(std::move(crew_)));
}

void SessionHandle::stop() {
  if (auto p = peer_->take()) (void)p->close();
  (void)services_of(app_).release_input();
  crew_->request_stop();
}

Result<std::unique_ptr<SessionHandle>> start(SessionConfig config) {
  auto crew = std::make_unique<Crew>(config.app);
  auto frames = pipe<capture::Frame>();
  auto encoded = pipe<encoder::EncodedFrame>();
  auto sound = pipe<capture::AudioChunk>();
  auto [control, commands] = display_channel();
  auto video = pipe<encoder::EncodedFrame>();
  auto packets = pipe<audio::EncodedAudio>();
  auto ready = std::make_shared<displays::StartHandoff>();

  const auto app = config.app.upgrade();
  auto flags = app ? audio::flags_of(*app) : std::make_shared<audio::Flags>();
  flags->SHARING.store(config.share_audio);
  auto display = std::make_shared<displays::ThreadStart>(
      displays::ThreadStart{frames.tx, frames.rx, encoded.tx, sound.tx, ready, std::move(commands), crew->token(),
                            config.follow_cursor, config.share_audio, nullptr});
  if (auto r = crew->start([display](std::stop_token) { displays::run_display_thread(std::move(*display)); }); !r)
    (void)ready->offer(std::unexpected(fmt::format("display thread: {}", r.error())));
  auto started = ready->wait(kStartTimeout);
  if (!started) return std::unexpected(std::string("capture thread did not start"));
  if (!*started) return std::unexpected(started->error());

  crew->start([encoded, tx = video.tx](std::stop_token stop) {
    auto closer = stop_queue::close_on_stop(stop, encoded.tx);
    while (auto frame = encoded.rx.recv())
      if (!tx.send(std::move(*frame))) return;
  });
  crew->start([sound, tx = packets.tx, flags](std::stop_token stop) {
    auto closer = stop_queue::close_on_stop(stop, sound.tx);
    audio::run(sound.rx, tx, flags);
  });

  auto slot = std::make_shared<PeerSlot>();
  if (app) set_control(*app, control);
  crew->start([](std::stop_token stop) {
    while (fw::sleep_for(stop, kTickerPeriod)) status::flush();
    status::flush();
  });
  crew->start([config, control, video, packets, slot](std::stop_token stop) mutable {
    run_signalling(std::move(config), std::move(control), std::move(video), std::move(packets), stop, slot);
  });
  return std::make_unique<SessionHandle>(std::move(crew), std::move(slot), config.app);
}


}  // namespace korvale::remote::session
