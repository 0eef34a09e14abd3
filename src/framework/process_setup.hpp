// Process-wide set-up that must happen once, before any thread starts: the
// environment the process and its libraries read, and libraries whose global
// initialisation is not safe to race (libcurl, GStreamer). The program's `main` and the
// test binaries' `main` call it first.
#pragma once

namespace korvale::fw {

void process_setup();

}  // namespace korvale::fw
