#include "modules/remote/peer/peer_channel.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "framework/lifetime.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/tools/mic.hpp"
#include "modules/remote/signalling/protocol.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace korvale::remote::peer {

namespace {

std::atomic<std::size_t> LIVE{0};

struct Live {
  Live() { LIVE.fetch_add(1); }
  ~Live() { LIVE.fetch_sub(1); }
};

void log(const std::string& line) { util::log_raw(line); }

// Sends every queued message every 200 ms until a send fails or stop is
// requested (the channel has ended). A batch is taken and sent under
// `sending`, so what the reader sends under it never lands in the middle.
void pump(const std::shared_ptr<rtc::DataChannel>& channel, const std::shared_ptr<std::mutex>& sending,
          const std::stop_token& stop) {
  Live live;
  // A channel that has ended sends nothing more: what is queued waits for the next one.
  while (fw::sleep_for(stop, kPumpPeriod)) {
    std::lock_guard lock(*sending);
    auto batch = session::drain_outbox();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (channel->send_text(protocol::write_host_message(batch[i]))) continue;
      for (std::size_t j = i; j < batch.size(); ++j) session::push_to_viewer(std::move(batch[j]));
      return;
    }
  }
}

class Reader {
 public:
  Reader(session::DisplayControl control, std::shared_ptr<rtc::DataChannel> channel)
      : control_(std::move(control)), channel_(std::move(channel)), hooks_(host_app::services_or_defaults<Services>()) {}

  void run() {
    if (auto reply = control_.apply(protocol::client::Describe{})) send(protocol::write_host_message(*reply));
    std::jthread pumping;
    try {
      pumping = std::jthread([channel = channel_, sending = sending_](std::stop_token stop) {
        pump(channel, sending, stop);
      });
    } catch (const std::system_error& e) {
      log(fmt::format("remote: could not start a data-channel thread: {}", e.what()));
    }
    while (auto event = channel_->next()) {
      auto* message = std::get_if<rtc::ChannelMessage>(&*event);
      if (!message || !util::valid_utf8(message->bytes)) continue;
      if (auto in = input::read_input_message(message->bytes)) {
        handle(*in);
      } else if (auto ctl = protocol::read_client_message(message->bytes)) {
        if (auto reply = control_.apply(std::move(*ctl))) send(protocol::write_host_message(*reply));
      }
    }
    pumping.request_stop();
    if (pumping.joinable()) pumping.join();
    (void)hooks_.apply(input::InputMessage(input::msg::ReleaseAll{}));
    // The viewer left in the middle of a dictation: its samples and live
    // recognition go with it, so no later viewer transcribes them.
    if (dictating_) hooks_.mic_discard();
  }

 private:
  void send(const std::string& text) { (void)channel_->send_text(text); }

  // The dictation's end: partial texts still queued would arrive after it,
  // so they are dropped, under the pump's lock, as the end goes out.
  void send_final(const std::string& text) {
    std::lock_guard lock(*sending_);
    session::drop_queued(protocol::host::TranscriptPartial::tag);
    send(text);
  }

  void notice(const input::Notice& code) {
    if (code && input::notice_due(*code)) send(protocol::hand_notice(*code));
  }

  void handle(const input::InputMessage& message) {
    if (auto* audio = std::get_if<input::msg::Audio>(&message)) {
      dictating_ = true;
      hooks_.mic_push(audio->b64);
    } else if (std::holds_alternative<input::msg::AudioCancel>(message)) {
      dictating_ = false;
      hooks_.mic_discard();
    } else if (std::holds_alternative<input::msg::AudioEnd>(message)) {
      dictating_ = false;
      auto text = hooks_.mic_finish();
      if (text) {
        send_final(protocol::hand_transcript(*text));
      } else {
        log(fmt::format("remote: dictation failed: {}", text.error()));
        send_final(protocol::hand_transcript_error());
      }
    } else if (auto* gesture = std::get_if<input::msg::Gesture>(&message)) {
      std::optional<input::GestureAck> ack;
      try {
        ack = hooks_.apply_gesture(gesture->kind, gesture->display);
      } catch (const std::exception& e) {
        log(fmt::format("remote: gesture failed: {}", e.what()));
      }
      if (!ack) return;
      notice(ack->notice);
      send(protocol::write_host_message(ack->to_message()));
    } else {
      auto applied = hooks_.apply(message);
      if (!applied) log(fmt::format("remote: input failed: {}", applied.error()));
      else notice(*applied);
    }
  }

  session::DisplayControl control_;
  std::shared_ptr<rtc::DataChannel> channel_;
  Services hooks_;
  std::shared_ptr<std::mutex> sending_ = std::make_shared<std::mutex>();
  bool dictating_ = false;  // audio came since the last end or cancel
};

}  // namespace

void ChannelServer::serve(session::DisplayControl control, std::shared_ptr<rtc::DataChannel> channel) {
  std::lock_guard lock(mu_);
  if (joining_) return;
  try {
    readers_.emplace_back([control = std::move(control), channel = std::move(channel)]() mutable {
      Live live;
      Reader(std::move(control), std::move(channel)).run();
    });
  } catch (const std::system_error& e) {
    log(fmt::format("remote: could not start a data-channel thread: {}", e.what()));
  }
}

void ChannelServer::join() {
  std::vector<std::jthread> readers;
  {
    std::lock_guard lock(mu_);
    joining_ = true;
    readers.swap(readers_);
  }
  for (auto& r : readers)
    if (r.joinable()) r.join();
}

std::size_t live_channel_threads() { return LIVE.load(); }

Services Services::defaults() {
  Services s;
  s.apply = [](const input::InputMessage& m) { return input::apply(m); };
  s.apply_gesture = [](input::GestureKind k, std::optional<std::uint32_t> d) { return input::apply_gesture(k, d); };
  s.mic_push = [](std::string_view b64) { mic::push(b64); };
  s.mic_finish = [] { return mic::finish(); };
  s.mic_discard = [] { mic::discard(); };
  return s;
}

}  // namespace korvale::remote::peer
