// The display manager and the display thread of a hosting session.
//
// The manager owns one slot per streamed display (at most 8, ordinals 0–7):
// its capture stream, its encoder and the numbers that describe the stream.
// A slot is in "focus" (shown large), "thumb" (small, slow) or "off"
// (capture stopped, encoder kept). The manager sizes each stream from its
// mode, the phone's quality level and the canvas flag, adapts the focused
// stream's bit rate to loss reports, moves the focus to the display under a
// moving pointer, picks the one stream that carries system sound, and keeps
// the slots in step with the displays that come and go.
//
// The manager is owned and used by the display thread alone; everything
// else reaches it through the session's command channel. The two ordinal
// tables it publishes are process-wide and readable from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/result.hpp"
#include "framework/sync.hpp"
#include "modules/remote/peer/capture.hpp"
#include "modules/remote/peer/displays.hpp"
#include "modules/remote/peer/encoder.hpp"
#include "modules/remote/signalling/protocol.hpp"
#include "modules/remote/session.hpp"

namespace korvale::remote::displays {

inline constexpr std::uint32_t kMaxSlots = 8;
inline constexpr auto kPointerPoll = std::chrono::milliseconds(200);
inline constexpr auto kFocusDwell = std::chrono::milliseconds(750);
inline constexpr auto kSettle = std::chrono::milliseconds(350);
inline constexpr auto kSafetyRefresh = std::chrono::seconds(60);
inline constexpr auto kFrameWait = std::chrono::milliseconds(250);

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// One streamed display.
struct Live {
  std::unique_ptr<encoder::Encoder> encoder;
  std::unique_ptr<capture::DisplayStream> stream;
  double width = 0, height = 0;  // points
  std::uint64_t capture_width = 0, capture_height = 0;
  std::uint32_t display_id = 0;
  std::int32_t bitrate_bps = 0;
  std::uint32_t fps = 0;
  protocol::DisplayMode mode = protocol::DisplayMode::Off;
};

using Slots = std::map<std::uint32_t, Live>;

class DisplayManager {
 public:
  DisplayManager(fw::Sender<capture::Frame> frames_tx, fw::Sender<encoder::EncodedFrame> encoded_tx,
                 fw::Sender<capture::AudioChunk> audio_tx, bool follow_cursor, bool share_audio,
                 Clock clock = nullptr);
  ~DisplayManager();
  DisplayManager(const DisplayManager&) = delete;
  DisplayManager& operator=(const DisplayManager&) = delete;

  Result<void> start_all();
  Result<void> start_one(const platform::capture::ShareableDisplay& display, std::uint32_t ordinal,
                         protocol::DisplayMode mode, double width, double height);
  std::vector<protocol::DisplayInfo> info() const;
  std::vector<std::tuple<std::uint32_t, std::int32_t, std::int32_t>> arrangement() const;
  std::vector<std::uint32_t> ordinals() const;

  Result<void> set_mode(std::uint32_t ordinal, protocol::DisplayMode mode);
  // True when the focus moved.
  Result<bool> focus(std::uint32_t ordinal);
  Result<void> ensure_focus();
  void announce_focus(std::uint32_t ordinal);
  Result<void> set_canvas(bool on);
  Result<void> apply_quality(double loss);
  Result<void> retarget(std::uint32_t ordinal, protocol::DisplayMode mode);
  void sync_audio_owner();
  Result<void> follow_cursor_step();
  Result<void> encode(const capture::Frame& frame);
  void suspend();
  void resume();
  // True when the slots changed: displays came or went (confirmed by a
  // second read), or a display kept its id but changed its point size (its
  // slot then takes the new size at once, retargeted like a mode change).
  Result<bool> refresh();
  // True when a slot was removed.
  bool drop_display(std::uint32_t display_id);
  void stop_all();

  // The first slot in "focus" mode.
  std::optional<std::uint32_t> focused() const;
  // The displays message: info() and the audio-sharing flag.
  protocol::HostMessage displays_message() const;

  const Slots& slots() const { return slots_; }
  bool follow_cursor = true;
  bool share_audio = false;
  bool canvas() const { return canvas_; }
  protocol::QualityLevel quality = protocol::QualityLevel::Auto;
  std::optional<std::uint32_t> audio_owner() const { return audio_owner_; }
  const std::optional<std::vector<std::uint32_t>>& pending_set() const { return pending_set_; }
  const std::optional<std::vector<std::pair<std::uint32_t, protocol::DisplayMode>>>& suspended() const {
    return suspended_;
  }
  std::chrono::steady_clock::time_point now() const { return clock_(); }

 private:
  Geometry geometry_of(const Live& slot, protocol::DisplayMode mode) const;
  void publish_slots() const;
  void remove_slot(Slots::iterator it);
  bool follow_sizes(const std::vector<platform::capture::ShareableDisplay>& list);

  fw::Sender<capture::Frame> frames_tx_;
  fw::Sender<encoder::EncodedFrame> encoded_tx_;
  fw::Sender<capture::AudioChunk> audio_tx_;
  Clock clock_;
  Slots slots_;
  bool canvas_ = false;
  std::optional<std::vector<std::pair<std::uint32_t, protocol::DisplayMode>>> suspended_;
  std::optional<std::vector<std::uint32_t>> pending_set_;
  std::optional<std::uint32_t> audio_owner_;
  std::optional<platform::Point> last_cursor_;
  std::chrono::steady_clock::time_point last_cursor_poll_;
  std::optional<std::pair<std::uint32_t, std::chrono::steady_clock::time_point>> focus_candidate_;
};

// Rewrites the ordinal tables (the running application's; none without one)
// and the status block's display list.
void publish(const Slots& slots, protocol::QualityLevel quality, bool canvas);
// The slot's streaming flag; false when absent.
bool is_streaming(std::uint32_t ordinal);
// The display shown by the slot; none when absent.
std::optional<std::uint32_t> display_id_for(std::uint32_t ordinal);

using StartResult = Result<std::vector<protocol::DisplayInfo>>;

// The display thread's one start result, handed to a waiter that may give up.
class StartHandoff {
 public:
  // False when the waiter gave up (the thread then ends).
  bool offer(StartResult result);
  // The thread ended: a waiter still waiting gets none.
  void close();
  // The result, or none on time-out or a thread that ended without one;
  // after a time-out a later `offer` answers false.
  std::optional<StartResult> wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<StartResult> value_;
  bool abandoned_ = false, closed_ = false;
};

// What the display thread is started with.
struct ThreadStart {
  fw::Sender<capture::Frame> frames_tx;
  fw::Receiver<capture::Frame> frames_rx;
  fw::Sender<encoder::EncodedFrame> encoded_tx;
  fw::Sender<capture::AudioChunk> audio_tx;
  std::shared_ptr<StartHandoff> ready;
  session::DisplayCommands commands;
  std::stop_token stop;
  bool follow_cursor = true;
  bool share_audio = false;
  Clock clock;  // nullptr: the steady clock
};

// The display thread's body, run on a thread its caller owns: it answers
// `ready` once and returns when stop is requested (which closes its frame
// input) or when its frame input closes.
void run_display_thread(ThreadStart start);

// Tests only: empties the ordinal tables.
void reset_tables_for_tests();

}  // namespace korvale::remote::displays
