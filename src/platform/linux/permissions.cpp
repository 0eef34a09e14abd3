// Linux permissions: granted unless denied through `set_granted`.
#include <array>
#include <atomic>

#include "platform/permissions.hpp"

namespace korvale::platform::permissions {

namespace {

constexpr std::array<std::string_view, 4> kNames = {"microphone", "screen_recording", "accessibility",
                                                    "post_event"};

std::array<std::atomic<bool>, 4> g_denied{};
std::array<std::atomic<int>, 4> g_requests{};
std::atomic<bool> g_secure_input{false};

size_t index(Permission p) { return static_cast<size_t>(p); }
bool granted(Permission p) { return !g_denied[index(p)].load(std::memory_order_acquire); }
bool request(Permission p) {
  g_requests[index(p)].fetch_add(1, std::memory_order_relaxed);
  return granted(p);
}

}  // namespace

std::string_view name(Permission p) { return kNames[index(p)]; }

std::optional<Permission> from_name(std::string_view n) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == n) return static_cast<Permission>(i);
  return std::nullopt;
}

MicrophoneStatus microphone_status() {
  return granted(Permission::Microphone) ? MicrophoneStatus::Authorized : MicrophoneStatus::Denied;
}
bool screen_capture_preflight() { return granted(Permission::ScreenRecording); }
bool accessibility_trusted() { return granted(Permission::Accessibility); }
bool post_event_preflight() { return granted(Permission::PostEvent); }

void request_microphone() { request(Permission::Microphone); }
bool request_screen_capture() { return request(Permission::ScreenRecording); }
bool request_accessibility() { return request(Permission::Accessibility); }
bool request_post_event() { return request(Permission::PostEvent); }

bool secure_input_enabled() { return g_secure_input.load(std::memory_order_acquire); }
void set_secure_input(bool on) { g_secure_input.store(on, std::memory_order_release); }

int request_count(Permission p) { return g_requests[index(p)].load(std::memory_order_relaxed); }

void set_granted(Permission p, bool value) { g_denied[index(p)].store(!value, std::memory_order_release); }

void reset() {
  for (auto& d : g_denied) d.store(false, std::memory_order_release);
  for (auto& r : g_requests) r.store(0, std::memory_order_relaxed);
  g_secure_input.store(false, std::memory_order_release);
}

}  // namespace korvale::platform::permissions
