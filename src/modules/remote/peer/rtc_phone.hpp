// A test phone: the viewer's side of the connection on webrtcbin, for the
// `korvale-phone` tool and the tests. It offers receive-only H.264 m-lines
// (payload type 96), one receive-only Opus m-line (109) and the data channel
// "ctrl", decodes what arrives and counts it.
//
// Events arrive on GStreamer's threads; the callbacks must return quickly.
// Thread-safe; `close` (also run by the destructor) stops the pipeline.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

namespace korvale::remote::rtc {

struct PhoneOptions {
  std::string local_address = "127.0.0.1";
  unsigned video_lines = 8;
  std::uint8_t video_pt = 96;
  std::uint8_t audio_pt = 109;
  std::string channel_label = "ctrl";
};

// The first decoded picture of one video m-line.
struct PhoneFrame {
  unsigned mline = 0;
  int width = 0, height = 0;
  double mean_luma = 0;  // mean of the Y plane, 0–255
};

struct PhoneEvents {
  std::function<void(const std::string&)> on_message;
  std::function<void(const PhoneFrame&)> on_first_frame;
  std::function<void()> on_open;
};

class Phone {
 public:
  static Result<std::unique_ptr<Phone>> open(PhoneOptions options, PhoneEvents events);
  ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  // The offer as JSON text, after gathering completed (or 2.5 s).
  Result<std::string> offer();
  // Takes the host's answer (JSON text).
  Result<void> accept(const std::string& answer_json);
  // One text message on the data channel; fails until it is open.
  Result<void> send(std::string_view text);
  bool channel_open() const;
  // Decoded frames per video m-line.
  std::vector<std::uint64_t> frames() const;
  std::vector<PhoneFrame> first_frames() const;
  // RTP packets received on the audio m-line.
  std::uint64_t audio_packets() const;
  // Decoded sound, interleaved stereo at 48 kHz (the first 10 s).
  std::vector<std::int16_t> audio_samples() const;
  void close();

  struct State;

 private:
  explicit Phone(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace korvale::remote::rtc
