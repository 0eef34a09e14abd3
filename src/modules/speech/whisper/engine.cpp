#include "modules/speech/whisper/engine.hpp"

#include <filesystem>

#include <fmt/core.h>

#include "modules/models/model_slot/speech_slots.hpp"
#include "modules/speech/whisper/models.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvale::whisper::engine {

namespace fs = std::filesystem;
using types::TranscriptSegment;
using types::Word;

namespace {

constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581, a word boundary in piece vocabularies

float seconds(std::int64_t hundredths) { return static_cast<float>(hundredths) / 100.0f; }

// What is wrong with text that is not UTF-8 (at its first fault).
std::string utf8_fault(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const int n = util::utf8_step(s.substr(i));
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", -n, i);
  }
  return "valid utf-8";
}

bool skipped_token(std::string_view text) { return text.starts_with("[_") || text.starts_with("<|"); }

bool opens_word(std::string_view text) {
  return text.starts_with(' ') || (text.size() >= 3 && text.starts_with(kWordMark));
}

// `s` without white space at its start.
std::string_view trim_start(std::string_view s) {
  const std::string_view both = util::trim_space(s);
  return both.empty() ? std::string_view{} : s.substr(static_cast<std::size_t>(both.data() - s.data()));
}


}  // namespace

Result<std::shared_ptr<engines::whisper::Context>> load_model(const fw::AppHandle& app, std::string_view model_id) {
  auto path = models::model_path(app, model_id);
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code ec;
  const auto status = fs::status(*path, ec);
  if (ec || !fs::exists(status)) return fail(fmt::format("Whisper model not found at {}", path->string()));
  const std::string text = path->string();
  if (!util::valid_utf8(text)) return fail("non-utf8 model path");
  engines::whisper::ContextParams params;
  params.use_gpu = true;
  params.gpu_device = 0;
  params.flash_attn = false;
  params.dtw_token_timestamps = false;
  // A Whisper model may become resident now: the other engines' loaders must
  // be able to unload it.
  model_slot::register_speech_state<types::WhisperState>(app, "whisper");
  auto ctx = engines::whisper::Context::load(text, params);
  if (!ctx) return fail(fmt::format("whisper load: {}", ctx.error()));
  return std::move(*ctx);
}

Result<std::pair<Segments, Words>> run_transcription(const engines::whisper::Context& context,
                                                     std::span<const float> samples,
                                                     const std::optional<std::string>& language, int n_threads) {
  engines::whisper::DecodeParams params;
  params.language = language;
  params.translate = false;
  params.token_timestamps = true;
  params.n_threads = n_threads;
  auto decoded = engines::whisper::full_decode(context, samples, params);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return words_from_segments(decoded->segments);
}

std::pair<Segments, Words> words_from_segments(std::span<const engines::whisper::Segment> segments) {
  Segments out_segments;
  Words words;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& seg = segments[i];
    std::string text = seg.text;
    if (!util::valid_utf8(text)) {
      util::logf("whisper", "seg {} invalid utf-8, decoding lossily: {}", i, utf8_fault(text));
      text = util::lossy_utf8(text);
    }
    const std::string_view trimmed = util::trim_space(text);
    if (trimmed.empty()) continue;
    const std::size_t first_word = words.size();
    for (const auto& token : seg.tokens) {
      const std::string_view raw = token.text;
      if (skipped_token(raw)) continue;
      const std::string_view piece = util::trim_space(raw);
      if (piece.empty()) continue;
      const float t0 = seconds(token.t0), t1 = seconds(token.t1);
      if (!opens_word(raw) && words.size() > first_word) {
        Word& last = words.back();
        last.text += trim_start(raw);
        last.end_s = std::max(last.end_s, t1);
        continue;
      }
      words.push_back(Word{std::string(piece), t0, t1});
    }
    out_segments.push_back(TranscriptSegment{seconds(seg.t0), seconds(seg.t1), std::string(trimmed)});
  }
  // A token may end inside a character that the next one completes; a word
  // left with a broken character is shown lossily rather than kept broken.
  for (auto& w : words)
    if (!util::valid_utf8(w.text)) w.text = util::lossy_utf8(w.text);
  return {std::move(out_segments), std::move(words)};
}

std::string join_segments(std::span<const TranscriptSegment> segments) {
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += ' ';
    out += util::trim_space(s.text);
  }
  return std::string(util::trim_space(out));
}

Segments segments_from_words(std::span<const Word> words) {
  Segments out;
  const Word* previous = nullptr;
  std::string_view previous_text;
  for (const auto& w : words) {
    const std::string_view text = util::trim_space(w.text);
    if (text.empty()) continue;
    const bool opens = previous == nullptr || previous_text.ends_with('.') || previous_text.ends_with('!') ||
                       previous_text.ends_with('?') || w.start_s - previous->end_s > 0.8f;
    if (opens) {
      out.push_back(TranscriptSegment{w.start_s, w.end_s, std::string(text)});
    } else {
      out.back().text += ' ';
      out.back().text += text;
      out.back().end_s = w.end_s;
    }
    previous = &w;
    previous_text = text;
  }
  return out;
}

}  // namespace korvale::whisper::engine
