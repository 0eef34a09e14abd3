// The system's privacy permissions: microphone, screen recording,
// Accessibility and event posting; and whether secure keyboard entry is on
// (a password field holds the keyboard, so synthetic keys would not arrive).
//
// On Linux every permission is granted unless it was denied: by a test
// (`set_granted`) or by the IPC transport's "permissions" platform input,
// which calls the same function. Secure keyboard entry is off unless a test
// or that input ("secure_input") switches it on. Requests never prompt; they answer the
// state at the moment of the call and are counted for tests.
// Process-wide and thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace korvale::platform::permissions {

enum class Permission { Microphone, ScreenRecording, Accessibility, PostEvent };

// "microphone", "screen_recording", "accessibility", "post_event".
std::string_view name(Permission p);
std::optional<Permission> from_name(std::string_view name);

// The microphone's authorisation status, as the capture-device API reports it.
enum class MicrophoneStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// Authorized when granted, else Denied.
MicrophoneStatus microphone_status();
bool screen_capture_preflight();
bool accessibility_trusted();
bool post_event_preflight();

// Requests: the state now (the microphone request answers nothing).
void request_microphone();
bool request_screen_capture();
bool request_accessibility();
bool request_post_event();

// Whether secure keyboard entry is on (IsSecureEventInputEnabled).
bool secure_input_enabled();
// Switches it (test hook and platform input).
void set_secure_input(bool on);

// How many requests of `p` were made since the last reset.
int request_count(Permission p);

// Grants or denies `p` (test hook and platform input).
void set_granted(Permission p, bool granted);
// Every permission granted, secure input off, request counts at zero.
void reset();

}  // namespace korvale::platform::permissions
