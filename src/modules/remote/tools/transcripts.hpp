// The dictation history for the phone: the recordings library's entries
// with a transcript, newest first, and their deletion.
//
// Lists are queued with remote::session::push_latest_to_viewer, so a newer
// "transcripts" replaces one still waiting. Nothing is cached: every list is
// read from the library at the time. Failures are one line on standard error
// ("remote/transcripts: …"); the phone is told nothing.
//
// The entry points without an application take it from remote::host_app
// (nothing happens while there is none) and do their work in a runtime task.
// The overloads with an application do the same work at once and block on
// the library: call them from runtime workers. Thread-safe.
#pragma once

#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/remote/signalling/protocol.hpp"

namespace korvale::remote::transcripts {

// The library's entries whose transcript is not blank, as TranscriptItem
// (text = transcript, at = created_at, ms = duration_ms), newest first and,
// at equal times, ids greater byte by byte first. Errors: the library's.
Result<std::vector<protocol::TranscriptItem>> list(const fw::AppHandle& app);

// "transcripts" with the list.
void send_list();
void send_list(const fw::AppHandle& app);

// Deletes one recording, then sends the list (also when the deletion
// failed). An id that is not one plain library id (empty, a separator, "..",
// NUL or another control character) is refused before the library is
// touched.
void delete_item(std::string id);
void delete_item(const fw::AppHandle& app, const std::string& id);

}  // namespace korvale::remote::transcripts
