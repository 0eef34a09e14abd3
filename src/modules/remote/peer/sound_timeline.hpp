// The presentation times of the sound track's packets.
//
// A packet is stamped with the instant its first sample was taken, on the
// connection's running clock: consecutive packets of a running capture
// follow each other by exactly their duration (the sample count, so the
// RTP timestamps of 20 ms packets step by exactly 960), and a gap in the
// capture (the sound switched off and on, a stall) shows as a jump equal to
// the gap. The count goes on while it stays within kSoundDrift of the
// sampling instants and starts again from them when it drifts further, so
// the sound never lags real time (and never holds the picture back, which
// the phone keeps in step with it) by more than that.
#pragma once

#include <chrono>
#include <optional>

namespace korvale::remote::rtc {

// Two 20 ms packets.
inline constexpr std::chrono::nanoseconds kSoundDrift = std::chrono::milliseconds(40);

class SoundTimeline {
 public:
  struct Stamp {
    std::chrono::nanoseconds pts{0};
    bool restarted = false;  // a break in the count (never on the first packet)
  };

  // The stamp of the next packet, written `now` (running time), which lasts
  // `duration` and whose first sample was taken at `sampled` (running time).
  // Without that instant, `now` is the latest it can have been taken: a
  // count ahead of it stands (packets written in a burst), one behind it by
  // more than kSoundDrift starts again from it.
  Stamp next(std::optional<std::chrono::nanoseconds> sampled, std::chrono::nanoseconds now,
             std::chrono::nanoseconds duration) {
    Stamp s;
    const auto at = sampled.value_or(now);
    const bool drifted = next_ && (sampled ? std::chrono::abs(at - *next_) > kSoundDrift : at - *next_ > kSoundDrift);
    if (!next_ || drifted) {
      s.restarted = drifted;
      next_ = at;
    }
    s.pts = *next_;
    *next_ += duration;
    return s;
  }

 private:
  std::optional<std::chrono::nanoseconds> next_;  // where the count stands
};

}  // namespace korvale::remote::rtc
