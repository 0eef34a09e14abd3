#include "engines/speechpack/greedy.hpp"

#include <limits>

namespace korvale::speechpack::greedy {

std::size_t argmax(std::span<const float> logits) {
  std::size_t best = 0;
  float best_value = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < logits.size(); ++i) {
    if (logits[i] > best_value) {
      best_value = logits[i];
      best = i;
    }
  }
  return best;
}

std::expected<void, error::Error> decode(std::size_t frames, std::int64_t blank_id, std::int64_t& last_token,
                                         const Step& step, std::vector<Emitted>& out, int max_symbols) {
  for (std::size_t t = 0; t < frames; ++t) {
    for (int emitted = 0; emitted < max_symbols; ++emitted) {
      auto logits = step.run(t, last_token);
      if (!logits) return std::unexpected(std::move(logits.error()));
      const auto token = static_cast<std::int64_t>(argmax(*logits));
      if (token == blank_id) break;
      out.push_back({token, t});
      last_token = token;
      if (auto ok = step.accept(token); !ok) return ok;
    }
  }
  return {};
}

}  // namespace korvale::speechpack::greedy
