// Transcribing a 16 kHz buffer with the resident Parakeet model.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.hpp"

namespace korvale::parakeet::inference {

// A recognised word, times in seconds from the buffer's start (the same
// fields as the transcript's words; this module cannot include the Whisper
// module, which already depends on it).
struct Word {
  std::string text;
  float start_s = 0.0f;
  float end_s = 0.0f;
  bool operator==(const Word&) const = default;
};

// Words of a token list: a token starting with "▁" (or the first token)
// starts a word at its time, any other is appended to the last word and
// moves its end; leading "▁" are dropped from the text; a token without a
// time gets 0; words blank after trimming are removed.
std::vector<Word> words_from_tokens(const std::vector<std::string>& tokens, const std::vector<float>& times);

// Text and words of a 16 kHz buffer with model `model_id` (loaded and
// announced when needed). Errors: those of recognizer_for, "parakeet decode:
// {e}" when decoding fails.
Result<std::pair<std::string, std::vector<Word>>> transcribe_timestamped(const fw::AppHandle& app,
                                                                         std::string_view model_id,
                                                                         std::span<const float> samples);

}  // namespace korvale::parakeet::inference
