// The local Whisper engine: loading a ggml model file, one greedy decode with
// token timings, and the text helpers every engine's transcript goes through.
//
// `run_transcription` blocks for the whole decode: call it on the blocking
// pool. A context is shared (reference-counted); each run makes its own
// decoding state, so several runs may use one context at once.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engines/whisper/whisper.hpp"
#include "framework/app.hpp"
#include "modules/speech/whisper/resample.hpp"
#include "modules/speech/whisper/types.hpp"

namespace korvale::whisper::engine {

using Segments = std::vector<types::TranscriptSegment>;
using Words = std::vector<types::Word>;

// A new context for the model "ggml-{id}.bin" of the models folder. Errors:
// those of the path, "Whisper model not found at {path}", "non-utf8 model
// path", "whisper load: {facade error}" (a damaged file is refused before
// whisper.cpp reads it: "whisper load: invalid model file {path}: {what}").
Result<std::shared_ptr<engines::whisper::Context>> load_model(const fw::AppHandle& app, std::string_view model_id);

// One greedy decode of mono 16 kHz samples; `language` none lets the model
// detect it. Errors: "state: …", "full: …" (and the facade's others).
// `n_threads` 0 keeps the library's default thread count.
Result<std::pair<Segments, Words>> run_transcription(const engines::whisper::Context& context,
                                                     std::span<const float> samples,
                                                     const std::optional<std::string>& language, int n_threads = 0);

// The segments and words of decoded output (pure; what run_transcription
// makes of the facade's segments and tokens). Times are hundredths of a
// second turned into seconds. A segment with a blank text gives nothing; its
// text is trimmed, and text that is not UTF-8 is decoded lossily with a line
// "[korvale whisper] seg {i} invalid utf-8, decoding lossily: {e}" on
// standard error. Tokens starting with "[_" or "<|" and blank tokens are
// skipped; a token starting with a space (or with U+2581) opens a word, any
// other continues the segment's last word (or opens one at a segment start).
std::pair<Segments, Words> words_from_segments(std::span<const engines::whisper::Segment> segments);

// The transcript text: the trimmed item texts joined by single spaces, trimmed.
std::string join_segments(std::span<const types::TranscriptSegment> segments);

// Words grouped into segments: a new one after a word ending in ".", "!" or
// "?", or after a gap of more than 0.8 s; blank words are skipped.
Segments segments_from_words(std::span<const types::Word> words);

}  // namespace korvale::whisper::engine
