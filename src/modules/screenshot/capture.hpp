// Screenshot capture (region pick and whole display).
//
// Placeholder until the screenshot module lands: both captures answer
// "{name} is not available yet" and capture nothing.
#pragma once

#include "framework/app.hpp"

namespace korvale::screenshot::capture {

// Lets the user pick a region and stores the image; the screenshot record, or
// an error text ("user cancelled screenshot" when the pick is cancelled).
inline Result<Json> screenshot_capture(const fw::AppHandle&) {
  return fail("screenshot_capture is not available yet");
}

// Captures the whole display under the pointer; the record or an error text.
inline Result<Json> screenshot_capture_display(const fw::AppHandle&) {
  return fail("screenshot_capture_display is not available yet");
}

}  // namespace korvale::screenshot::capture
