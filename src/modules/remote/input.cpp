#include "modules/remote/input.hpp"

#include "modules/keystroke/keystroke.hpp"

namespace korvale::remote::input {

Result<void> release_all() {
  for (std::uint16_t code = 0; code < kKeyCodes; ++code) {
    auto r = keystroke::key_event(code, false, 0);
    if (!r) return r;
  }
  return {};
}

}  // namespace korvale::remote::input
