#include "modules/devices/keystroke/sink.hpp"

#include "modules/devices/keystroke/keystroke.hpp"
#include "util/utf.hpp"

namespace korvale::keystroke {

void LiveTyping::set_sink(std::shared_ptr<KeystrokeSink> sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

std::string LiveTyping::typed() const {
  std::lock_guard lock(mu_);
  return sink_ ? sink_->typed() : std::string();
}

void KeystrokeSink::apply(const std::string& text) {
  if (stopped_ || text == typed_) return;
  const std::u32string have = util::utf8_to_code_points(typed_);
  const std::u32string want = util::utf8_to_code_points(text);
  size_t p = 0;
  while (p < have.size() && p < want.size() && have[p] == want[p]) ++p;

  if (have.size() != p) {
    Progress done;
    if (auto r = backspace(services_, have.size() - p, &done); !r) {
      const size_t left = have.size() - done.pairs;
      typed_ = util::code_points_to_utf8(std::u32string_view(have).substr(0, left));
      count_.store(left);
      stopped_ = true;
      return;
    }
  }
  const std::u32string_view tail = std::u32string_view(want).substr(p);
  if (!tail.empty()) {
    const std::string tail_text = util::code_points_to_utf8(tail);
    Progress done;
    if (auto r = type_text(services_, tail_text, &done); !r) {
      // Only whole code points that reached the application count; a surrogate
      // pair cut at the failing chunk does not.
      std::u16string units = util::utf8_to_utf16(tail_text).substr(0, done.units);
      if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
      const size_t got = util::utf16_code_points(units);
      typed_ = util::code_points_to_utf8(std::u32string_view(want).substr(0, p + got));
      count_.store(p + got);
      stopped_ = true;
      return;
    }
  }
  typed_ = text;
  count_.store(want.size());
}

}  // namespace korvale::keystroke
