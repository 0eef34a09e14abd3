// The few tokens a sampler chain that opens with a top-k cut can still pick:
// the highest logits of the vocabulary, found without ranking all of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <vector>

namespace korvale::engines::llama {

// `Entry` is a candidate record with `id`, `logit` and `p` members, built as
// {id, logit, 0}. The scratch space is kept from call to call.
template <class Entry>
class HighestLogits {
 public:
  // The `reach` tokens with the highest logits, in token order; of tokens tied
  // at the cut the lower ids are kept, and a NaN logit is never taken. The
  // vocabulary is read once, in blocks, four logits to an instruction, for each
  // block's highest logit. The reach-th highest of those is a floor no kept
  // token lies below (that many blocks each hold a logit at or above it), so
  // only the blocks that reach it are looked into, and the few tokens found
  // there are ranked.
  void find(std::span<const float> logits, std::size_t reach, std::vector<Entry>& out) {
    const auto n_vocab = static_cast<std::int32_t>(logits.size());
    const auto take = [&](std::int32_t from, std::int32_t to, float floor) {
      for (std::int32_t id = from; id < to; ++id) {
        const float logit = logits[static_cast<std::size_t>(id)];
        if (logit >= floor) out.push_back({id, logit, 0.0f});
      }
    };
    out.clear();
    if (reach == 0) return;
    std::int32_t block = 64;
    while (block > 4 && static_cast<std::size_t>(n_vocab / block) < reach) block /= 2;
    const std::int32_t n_blocks = n_vocab / block;
    if (static_cast<std::size_t>(n_blocks) < reach) {
      take(0, n_vocab, kNone);  // too few tokens for blocks: rank them all
    } else {
      maxima_.resize(static_cast<std::size_t>(n_blocks));
      for (std::int32_t b = 0; b < n_blocks; ++b) {
        maxima_[static_cast<std::size_t>(b)] = highest_of(logits.data() + b * block, block);
      }
      ranked_.assign(maxima_.begin(), maxima_.end());
      const auto cut = ranked_.begin() + static_cast<std::ptrdiff_t>(reach - 1);
      std::nth_element(ranked_.begin(), cut, ranked_.end(), std::greater<float>());
      const float floor = *cut;
      for (std::int32_t b = 0; b < n_blocks; ++b) {
        if (maxima_[static_cast<std::size_t>(b)] >= floor) take(b * block, (b + 1) * block, floor);
      }
      take(n_blocks * block, n_vocab, floor);
    }
    if (out.size() > reach) {
      const auto first = [](const Entry& a, const Entry& b) {
        return a.logit > b.logit || (a.logit == b.logit && a.id < b.id);
      };
      std::nth_element(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(reach), out.end(), first);
      out.resize(reach);
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  }

 private:
  static constexpr float kNone = -std::numeric_limits<float>::infinity();

  // The highest of `n` logits, `n` a multiple of four; a NaN never wins.
  static float highest_of(const float* p, std::int32_t n) {
    using Floats = float __attribute__((vector_size(16)));
    Floats highest = {kNone, kNone, kNone, kNone};
    for (std::int32_t j = 0; j < n; j += 4) {
      Floats four;
      std::memcpy(&four, p + j, sizeof four);
      highest = four > highest ? four : highest;
    }
    return std::max(std::max(highest[0], highest[1]), std::max(highest[2], highest[3]));
  }

  std::vector<float> maxima_, ranked_;
};

}  // namespace korvale::engines::llama
