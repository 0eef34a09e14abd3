// The active prompt's saved screenshots for the phone: the list with sizes,
// thumbnails, a copy to this machine's pasteboard, and deletion.
//
// Answers are queued with remote::session::push_to_viewer (lost when 32
// messages already wait). Nothing is cached: every answer is read from the
// folder at the time. Failures are one line on standard error
// ("remote/captures: …"); the phone hears only "notice" "capture_missing"
// when a screenshot to copy has no readable file.
//
// The entry points without an application take it from remote::host_app
// (nothing happens while there is none) and do their work in a runtime task.
// The overloads with an application do the same work at once and block on
// the disk and the image work: call them from runtime workers. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/remote/signalling/protocol.hpp"

namespace korvale::remote::captures {

// The active prompt's screenshots as CaptureItem, newest first and, at equal
// times, higher ids first. Errors: "no active prompt", the store's.
Result<std::vector<protocol::CaptureItem>> list(const fw::AppHandle& app);

// "captures" with the list.
void send_list();
void send_list(const fw::AppHandle& app);

// "capture_thumb" with the id and the base64 of the thumbnail file; nothing
// when there is no readable thumbnail.
void send_thumb(std::uint32_t id);
void send_thumb(const fw::AppHandle& app, std::uint32_t id);

// Puts a PNG of the screenshot (its annotated version when there is one) on
// the general pasteboard.
void copy_to_clipboard(std::uint32_t id);
void copy_to_clipboard(const fw::AppHandle& app, std::uint32_t id);

// Deletes the screenshot with its thumbnail, annotated version and
// annotations, then sends the list (also when the deletion failed).
void delete_item(std::uint32_t id);
void delete_item(const fw::AppHandle& app, std::uint32_t id);

}  // namespace korvale::remote::captures
