// Process-wide set-up that must happen once, before any thread starts: the
// environment the process and its libraries read, and libraries whose global
// initialisation is not safe to race (libcurl). The program's `main` calls it
// first. GStreamer is not among them: its set-up scans the plug-in registry,
// so the media code starts it on first use, once, from any thread
// (remote::rtc::gst::init).
#pragma once

namespace korvale::fw {

void process_setup();

}  // namespace korvale::fw
