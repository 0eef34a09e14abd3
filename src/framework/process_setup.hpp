// Process-wide set-up that must happen once, before any thread starts: the
// environment the process and its libraries read. The program's `main` calls
// it first. Libraries that need a global initialisation do it when they are
// loaded, once, from whichever thread needs them first: libcurl
// (util/curl_library.hpp) and GStreamer (remote::rtc::gst::init, whose set-up
// scans the plug-in registry).
#pragma once

namespace korvale::fw {

void process_setup();

}  // namespace korvale::fw
