// The phone's tools behind the remote session's control messages: saved
// screenshots, transcripts, processing mode and dictation languages.
#pragma once

namespace korvale_lib::commands {

// Puts the tools in place (the program's setup step, once per process).
void install_phone_tools();

}  // namespace korvale_lib::commands
