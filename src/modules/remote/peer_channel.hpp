// The phone's data channel: the display list first, then every message the
// phone sends, routed to the input, gesture and dictation code or to the
// display thread, with the replies sent at once; beside it the outbox pump.
#pragma once

#include <memory>

#include "modules/remote/rtc.hpp"
#include "modules/remote/session.hpp"

namespace korvale::remote::peer {

// Serves `channel` on a reader thread of its own (the display control's
// `apply` may block for up to 2 s) with an outbox pump beside it. Returns at once.
void serve_channel(session::DisplayControl control, std::shared_ptr<rtc::DataChannel> channel);

}  // namespace korvale::remote::peer
