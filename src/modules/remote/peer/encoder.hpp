// H.264 for the phone: one encoder per streamed display, tuned for live,
// low-latency streaming (Baseline profile, no frame reordering, a key frame
// at most every 2 × fps frames). Each encoded sample comes out length-
// prefixed with the parameter sets apart, and leaves as one Annex B access
// unit with the parameter sets in front of key frames.
//
// Built on libavcodec's libx264 encoder; error texts keep the shape of the
// platform encoder's ("… failed: OSStatus {}") with the library's error code.
// `create`, `encode` and `set_average_bitrate` run on the display thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "framework/result.hpp"
#include "framework/sync.hpp"
#include "platform/capture.hpp"

namespace korvale::remote::encoder {

struct EncodedFrame {
  std::vector<std::uint8_t> bytes;  // one access unit, Annex B
  std::uint32_t ordinal = 0;
  std::uint32_t fps = 0;
  bool key = false;
};

// One compressed sample as the encoder hands it out.
struct CompressedSample {
  std::vector<std::uint8_t> data;  // length-prefixed NAL units
  std::size_t length_size = 4;
  bool not_sync = false;
  std::vector<std::vector<std::uint8_t>> parameter_sets;  // SPS, PPS
};

// The access unit of one sample; nothing when the sample cannot be read
// (the frame is lost; the next key frame repairs the picture).
std::optional<EncodedFrame> extract_annexb(std::uint32_t ordinal, std::uint32_t fps, const CompressedSample& sample);

class Encoder {
 public:
  static Result<std::unique_ptr<Encoder>> create(std::uint32_t ordinal, std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t fps, std::int32_t bitrate,
                                                 fw::Sender<EncodedFrame> sender);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Submits one NV12 frame; its access unit is sent before this returns.
  Result<void> encode(const platform::capture::PixelBuffer& frame);
  // Changes the average bit rate of the open session (no new session, no
  // key frame requested).
  Result<void> set_average_bitrate(std::int32_t bitrate);

  std::uint64_t frame_index() const { return frame_index_; }
  std::uint32_t ordinal() const { return ordinal_; }
  std::uint32_t fps() const { return fps_; }

 private:
  struct Session;
  Encoder(std::unique_ptr<Session> s, std::uint32_t ordinal, std::uint32_t fps, fw::Sender<EncodedFrame> sender);
  void drain();

  std::unique_ptr<Session> session_;
  std::uint32_t ordinal_;
  std::uint32_t fps_;
  std::uint64_t frame_index_ = 0;
  fw::Sender<EncodedFrame> sender_;
};

}  // namespace korvale::remote::encoder
