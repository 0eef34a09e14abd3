#include "modules/speech/parakeet/inference.hpp"

#include <fmt/format.h>

#include "modules/speech/parakeet/model.hpp"
#include "util/text.hpp"

namespace korvale::parakeet::inference {

namespace {
constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581
}

std::vector<Word> words_from_tokens(const std::vector<std::string>& tokens, const std::vector<float>& times) {
  std::vector<Word> words;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const float t = i < times.size() ? times[i] : 0.0f;
    std::string_view text = tokens[i];
    const bool starts_word = text.starts_with(kWordMark);
    while (text.starts_with(kWordMark)) text.remove_prefix(kWordMark.size());
    if (starts_word || words.empty()) {
      words.push_back({std::string(text), t, t});
    } else {
      words.back().text += text;
      words.back().end_s = t;
    }
  }
  std::erase_if(words, [](const Word& w) { return util::trim_space(w.text).empty(); });
  return words;
}

Result<std::pair<std::string, std::vector<Word>>> transcribe_timestamped(const fw::AppHandle& app,
                                                                         std::string_view model_id,
                                                                         std::span<const float> samples) {
  auto model = model::recognizer_for(app, model_id, true);
  if (!model) return std::unexpected(std::move(model.error()));
  std::lock_guard lock((*model)->mu);
  auto raw = (*model)->run(samples);
  // A failed decode is an error, never an empty transcript.
  if (!raw) return fail(fmt::format("parakeet decode: {}", raw.error()));
  return std::pair{std::move(raw->text), words_from_tokens(raw->tokens, raw->times)};
}

}  // namespace korvale::parakeet::inference
