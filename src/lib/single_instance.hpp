// One Korvale per user: a second launch hands its links (or a reopen) to the
// running instance over the IPC socket and ends.
#pragma once

namespace korvale_lib {

// True when another instance is running and took this launch's request: the
// caller exits with status 0. False when this process should start normally.
bool forward_to_running_instance(int argc, const char* const* argv);

}  // namespace korvale_lib
