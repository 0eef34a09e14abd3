// The phone's data channel: the display list first, then every message the
// phone sends, routed to the input, gesture and dictation code or to the
// display thread, with the replies sent at once; beside it the outbox pump.
//
// Each channel gets a reader thread of its own (the display control's
// `apply` waits up to 2 s, a dictation's end waits for the whole
// transcription) and a pump thread that sends what the outbox holds every
// 200 ms. While the reader waits, the phone's later messages stay queued in
// the channel and are read afterwards in their order. When the channel's
// events end, the reader releases everything the phone held down, stops and
// joins the pump (what is still queued waits in the outbox for the next
// channel; the pump also ends at its first failed send) and ends. The
// readers belong to a `ChannelServer`, which joins them.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "framework/services.hpp"
#include "modules/remote/input/input.hpp"
#include "modules/remote/peer/rtc.hpp"
#include "modules/remote/session.hpp"

namespace korvale::remote::peer {

inline constexpr auto kPumpPeriod = std::chrono::milliseconds(200);

// The reader threads of one connection's channels.
class ChannelServer {
 public:
  ChannelServer() = default;
  ChannelServer(const ChannelServer&) = delete;
  ChannelServer& operator=(const ChannelServer&) = delete;
  ~ChannelServer() { join(); }
  // Serves `channel` with the display control of the session; returns at
  // once. Nothing is served once `join` has begun.
  void serve(session::DisplayControl control, std::shared_ptr<rtc::DataChannel> channel);
  // Waits for every reader, which ends when its channel's events end (the
  // connection's close ends them). Never called from a reader.
  void join();

 private:
  std::mutex mu_;
  bool joining_ = false;
  std::vector<std::jthread> readers_;
};

// Threads of channels still being served (readers and pumps).
std::size_t live_channel_threads();

// What a channel hands the phone's input, gestures and dictation to, one set
// per app (see framework/services.hpp); a channel reads the set of remote
// hosting's application when it starts, the defaults while there is none.
struct Services {
  // Applies one input message; answers the notice for the phone, if any.
  std::function<Result<input::Notice>(const input::InputMessage&)> apply;
  // Applies a gesture on the display (none: every display); may throw.
  std::function<input::GestureAck(input::GestureKind, std::optional<std::uint32_t>)> apply_gesture;
  // Takes one base64 chunk of the phone's microphone.
  std::function<void(std::string_view)> mic_push;
  // Ends the dictation; answers its text. Blocks for the transcription.
  std::function<Result<std::string>()> mic_finish;
  // Abandons the dictation.
  std::function<void()> mic_discard;

  static Services defaults();
};

}  // namespace korvale::remote::peer
