// The greedy transducer search shared by the streaming and the offline
// recognizers. The model-specific part (one prediction-network and joint
// step) sits behind a callback, so the loop itself is written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "engines/speechpack/error.hpp"

namespace korvale::speechpack::greedy {

inline constexpr int kMaxSymbolsPerFrame = 10;

// The index of the largest value, scanning from 0 with a strict ">" from
// minus infinity: the first of equal maxima wins; NaN never wins; an empty
// or all-NaN list gives 0.
std::size_t argmax(std::span<const float> logits);

// One emitted token and the encoder frame it was emitted on.
struct Emitted {
  std::int64_t token = 0;
  std::size_t frame = 0;
};

// The model's side of the search.
struct Step {
  // Runs one step for encoder frame `frame` after `last_token` with the
  // current prediction states; answers the logits over the tokens (blank
  // included) and keeps the step's new states pending.
  std::function<std::expected<std::vector<float>, error::Error>(std::size_t frame, std::int64_t last_token)> run;
  // The last step emitted `token`: its pending states become current (or,
  // for a model whose prediction network runs apart from the joint, the
  // network runs on the token). A failure ends the search.
  std::function<std::expected<void, error::Error>(std::int64_t token)> accept;
};

// Greedy search over `frames` encoder frames. For each frame, up to
// `max_symbols` times: run a step; a blank ends the frame and drops that
// step's states; any other token is emitted (appended to `out`), becomes
// `last_token`, and its states are accepted. A failed step ends the search
// with its error; `out` and `last_token` then hold what was emitted before.
std::expected<void, error::Error> decode(std::size_t frames, std::int64_t blank_id, std::int64_t& last_token,
                                         const Step& step, std::vector<Emitted>& out,
                                         int max_symbols = kMaxSymbolsPerFrame);

}  // namespace korvale::speechpack::greedy
