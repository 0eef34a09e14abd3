// Paths of the fixtures generated for test_engines at build time.
#pragma once

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace korvale::engines::testing {

inline std::string fixture(const std::string& name) { return std::string(KORVALE_ENGINE_FIXTURES) + "/" + name; }
inline std::string llama_vocab(const std::string& name) { return std::string(KORVALE_LLAMA_VOCAB_DIR) + "/" + name; }

// `seconds` of a 440 Hz tone at 16 kHz, amplitude 0.3.
inline std::vector<float> tone_16k(double seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return s;
}

}  // namespace korvale::engines::testing
