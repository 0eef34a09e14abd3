#include "modules/capture/screen_recording/screen_recording.hpp"

#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "framework/process.hpp"
#include "platform/audio_input.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace korvale::screen_capture {

namespace fs = std::filesystem;
namespace rec = platform::screen_recorder;

// -- Accessors -------------------------------------------------------------------

std::optional<pid_t> ScreenCaptureState::current_pid() {
  std::lock_guard lock(mu);
  if (!slot || !slot->child) return std::nullopt;
  return slot->child->id();
}

std::optional<uint64_t> ScreenCaptureState::elapsed_secs() {
  std::lock_guard lock(mu);
  if (!slot) return std::nullopt;
  auto d = std::chrono::steady_clock::now() - slot->started;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

bool ScreenCaptureState::is_recording() {
  std::lock_guard lock(mu);
  return slot.has_value();
}

bool ScreenCaptureState::is_paused() {
  std::lock_guard lock(mu);
  return slot && slot->paused;
}

// -- Arguments -------------------------------------------------------------------

std::vector<std::string> recorder_args(const std::string& output, const std::optional<std::string>& device_id,
                                       std::optional<uint32_t> display, const std::optional<Rect>& region) {
  std::vector<std::string> args{"-v", "-x"};
  args.push_back(device_id ? "-G" + *device_id : std::string("-g"));
  if (display) args.push_back(fmt::format("-D{}", *display));
  if (region) args.push_back(fmt::format("-R{},{},{},{}", region->x, region->y, region->width, region->height));
  args.push_back("-o");
  args.push_back(output);
  return args;
}

std::optional<std::string> unique_id_for_audio_device(std::string_view name) {
  if (name.empty() || name == "default") return std::nullopt;
  auto devices = platform::audio_input::default_host()->devices();
  if (devices) {
    for (const auto& d : *devices) {
      if (!d || !d->can_capture()) continue;
      auto n = d->name();
      if (n && *n == name) return rec::capture_device_id(*n);
    }
  }
  util::logf("screen_capture", "no AVCaptureDevice matches saved audio device '{}' — falling back to system default mic",
             name);
  return std::nullopt;
}

// -- Signals -----------------------------------------------------------------------

namespace {

// Why a signal was not delivered: the kill program could not be run, or it
// ran and exited unsuccessfully (`ran`).
struct SignalError {
  bool ran = false;
  std::string text;
};

// Runs `{kill} -{SIG} {pid}`. `verb` names the signal in "send {verb}: {}".
std::expected<void, SignalError> send_signal(const std::string& kill_program, std::string_view flag,
                                             std::string_view verb, pid_t pid) {
  fw::process::Options o;
  o.timeout = std::chrono::seconds(10);
  auto r = fw::process::run_detailed({kill_program, std::string(flag), std::to_string(pid)}, o);
  if (!r) {
    const std::string why = r.error().start_errno ? std::strerror(*r.error().start_errno) : r.error().text;
    return std::unexpected(SignalError{false, fmt::format("send {}: {}", verb, why)});
  }
  if (!r->success())
    return std::unexpected(SignalError{true, fmt::format("{} {} exited with {}", kill_program, flag, r->status_text())});
  return {};
}

std::string seconds_text(std::chrono::milliseconds d) { return fmt::format("{:g}", d.count() / 1000.0); }

// Pause (true) or resume (false).
Result<void> set_paused(ScreenCaptureState& state, bool pause) {
  pid_t pid = 0;
  std::string kill_program;
  {
    std::lock_guard lock(state.mu);
    if (!state.slot) return fail("no recording");
    if (state.slot->paused == pause) return {};
    auto id = state.slot->child ? state.slot->child->id() : std::nullopt;
    if (!id) return fail("child has no pid");
    pid = *id;
    state.slot->paused = pause;
    kill_program = state.options.kill_program;
  }
  auto r = send_signal(kill_program, pause ? "-STOP" : "-CONT", pause ? "SIGSTOP" : "SIGCONT", pid);
  if (r) return {};
  if (r.error().ran) {
    std::lock_guard lock(state.mu);
    if (state.slot) state.slot->paused = !pause;
  }
  return fail(r.error().text);
}

}  // namespace

// -- Start and stop -------------------------------------------------------------------

Result<void> start(ScreenCaptureState& state, const fs::path& output, const std::optional<std::string>& microphone,
                   std::optional<uint32_t> display, const std::optional<Rect>& region) {
  std::optional<std::string> program;
  {
    std::lock_guard lock(state.mu);
    if (state.slot || state.starting) return fail("a recording is already in progress");
    state.starting = true;
    program = state.options.program;
  }
  // Whatever happens below, the reservation ends with this call.
  struct Release {
    ScreenCaptureState& s;
    ~Release() {
      std::lock_guard lock(s.mu);
      s.starting = false;
    }
  } release{state};

  std::error_code ec;
  if (output.has_parent_path()) {
    fs::create_directories(output.parent_path(), ec);
    if (ec) return fail(fmt::format("mkdir output parent: {}", ec.message()));
  }
  const std::string out = output.string();
  if (!util::valid_utf8(out)) return fail("non-utf8 output path");

  std::optional<std::string> device;
  if (microphone) device = unique_id_for_audio_device(*microphone);
  std::vector<std::string> argv{program.value_or(rec::program())};
  auto args = recorder_args(out, device, display, region);
  argv.insert(argv.end(), args.begin(), args.end());

  auto child = rec::Child::spawn(argv);
  if (!child) {
    if (child.error() == ENOENT) return fail("screencapture binary missing");
    return fail(fmt::format("spawn screencapture: {}", std::strerror(child.error())));
  }
  std::lock_guard lock(state.mu);
  state.slot = Slot{std::move(*child), output, std::chrono::steady_clock::now(), false};
  return {};
}

Result<fs::path> stop(ScreenCaptureState& state) {
  std::optional<Slot> slot;
  std::string kill_program;
  std::chrono::milliseconds limit;
  std::chrono::milliseconds ready_limit;
  {
    std::lock_guard lock(state.mu);
    if (!state.slot) return fail("no recording in progress");
    slot = std::move(state.slot);
    state.slot.reset();
    kill_program = state.options.kill_program;
    limit = state.options.stop_limit;
    ready_limit = state.options.ready_limit;
  }
  auto pid = slot->child ? slot->child->id() : std::nullopt;
  if (!pid) return fail("child has no pid (already exited?)");
  // A paused recorder must run again to act on the interrupt.
  if (auto r = send_signal(kill_program, "-CONT", "SIGCONT", *pid); !r) return fail(r.error().text);
  // A stop right after the start waits here until the recorder can finish a file.
  if (!slot->child->wait_ready(ready_limit))
    util::logf("video", "recorder not ready after {} s; interrupting it anyway", seconds_text(ready_limit));
  if (auto r = send_signal(kill_program, "-INT", "SIGINT", *pid); !r) return fail(r.error().text);
  auto waited = slot->child->wait_for(limit);
  if (!waited) return fail(fmt::format("wait child: {}", waited.error()));
  if (!*waited) {
    slot->child->kill();
    return fail(fmt::format("wait child: recorder did not exit within {} s", seconds_text(limit)));
  }
  return slot->output;
}

Result<void> pause(ScreenCaptureState& state) { return set_paused(state, true); }
Result<void> resume(ScreenCaptureState& state) { return set_paused(state, false); }

}  // namespace korvale::screen_capture
