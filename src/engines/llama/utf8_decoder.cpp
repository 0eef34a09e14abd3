// Token pieces to valid UTF-8 (compiled into the engine library and the
// program alike: it needs nothing from llama.cpp).
#include "engines/llama/llama.hpp"
#include "util/utf8.hpp"

namespace korvale::engines::llama {

namespace {
using util::kReplacementUtf8;
constexpr std::string_view kReplacement = kReplacementUtf8;

using util::utf8_step;
}  // namespace

std::string Utf8Decoder::push(std::string_view bytes) {
  pending_.append(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < pending_.size()) {
    const int n = utf8_step(std::string_view(pending_).substr(i));
    if (n == 0) break;
    if (n > 0) {
      out.append(pending_, i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-n);
    }
  }
  pending_.erase(0, i);
  return out;
}

std::string Utf8Decoder::finish() {
  std::string out = push({});
  if (!pending_.empty()) out.append(kReplacement);
  pending_.clear();
  return out;
}

}  // namespace korvale::engines::llama
