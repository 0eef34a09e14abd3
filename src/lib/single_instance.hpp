// One Korvale per user: the IPC socket decides. A launch binds the socket
// before it decides whether it is first, so of two programs started together
// exactly one owns it; the other hands its links (or a reopen) to the owner
// over the socket and ends.
#pragma once

#include "framework/result.hpp"

namespace korvale_lib {

enum class Launch {
  First,       // this process owns the socket: start normally
  HandedOver,  // another instance took this launch's request: exit with status 0
};

// Errors: why the socket cannot be opened (the caller exits non-zero).
korvale::Result<Launch> claim_or_hand_over(int argc, const char* const* argv);

// Sends this launch's links (or a reopen) to the instance listening on the
// socket; true when it was written.
bool forward_to_running_instance(int argc, const char* const* argv);

}  // namespace korvale_lib
