// The phone's processing-mode switch: speech and language models in the
// cloud or on this machine, on the settings document.
//
// Answers ("mode": cloud, allowed true, reason null) are queued with
// remote::session::push_latest_to_viewer. The phone is never sent an error;
// failures are one line on standard error ("remote/mode: …").
//
// The entry points without an application take it from remote::host_app
// (nothing happens while there is none) and do their work in a runtime task.
// The overloads with an application block on the settings file and the
// unloads: call them from runtime workers. Thread-safe.
#pragma once

#include "framework/app.hpp"
#include "modules/remote/signalling/protocol.hpp"

namespace korvale::remote::mode {

// cloud = the `mode` setting is "cloud" (false when the settings cannot be read).
protocol::host::Mode state(const fw::AppHandle& app);

// "mode" with the state.
void send_state();
void send_state(const fw::AppHandle& app);

// "set_mode": sets `mode` and the language-model provider ("korvale-cloud"
// for the cloud; for this machine "local" unless it is "local-openai"),
// saves, unloads every resident speech and local language model when
// switching to the cloud (also when it already was), and answers the state.
// A settings document that cannot be read ends it without a word.
void apply(const protocol::client::SetMode& message);
void apply(const fw::AppHandle& app, bool cloud);

}  // namespace korvale::remote::mode
