// The service slots of the modules, checked once the setup step has filled
// them. A slot whose owner sits above its module in the layer order has no
// default; the wiring fills it at start-up, and a program with one left empty
// must not start.
#pragma once

#include <string>
#include <vector>

#include "framework/app.hpp"
#include "util/result.hpp"

namespace korvale_lib::service_slots {

// The names of the app's empty slots ("dictation::Services::transcribe"), in
// a fixed order; empty when every slot is filled.
std::vector<std::string> empty(const korvale::fw::AppHandle& app);

// Logs one line per empty slot ("[korvale] service slot {name} is empty") and
// answers "service slots left empty: {names}"; succeeds when none is.
korvale::Result<void> require_filled(const korvale::fw::AppHandle& app);

}  // namespace korvale_lib::service_slots
