// Transcript types that every speech engine produces, and the resident
// Whisper model with the speech-download fields.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/sync.hpp"
#include "modules/models/model_slot/model_slot.hpp"
#include "engines/engine_side.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::engines::whisper {
inline namespace KORVALE_ENGINE_SIDE {
class Context;
}
}

namespace korvale::whisper::types {

// One recognised word; times in seconds from the start of the buffer.
// JSON: {"text", "start_s", "end_s"} in that order.
struct Word {
  std::string text;
  float start_s = 0;
  float end_s = 0;

  static constexpr std::string_view json_name = "Word";
  static constexpr auto json_fields = std::tuple{
      util::required("text", &Word::text),
      util::required("start_s", &Word::start_s),
      util::required("end_s", &Word::end_s)};
  Json to_json() const;
  bool operator==(const Word&) const = default;
};

// A stretch of speech. JSON: {"start_s", "end_s", "text"} in that order.
struct TranscriptSegment {
  float start_s = 0;
  float end_s = 0;
  std::string text;

  static constexpr std::string_view json_name = "TranscriptSegment";
  static constexpr auto json_fields = std::tuple{
      util::required("start_s", &TranscriptSegment::start_s),
      util::required("end_s", &TranscriptSegment::end_s),
      util::required("text", &TranscriptSegment::text)};
  Json to_json() const;
  bool operator==(const TranscriptSegment&) const = default;
};

// The result of one transcription (never written as JSON).
struct TranscribeOutput {
  std::vector<TranscriptSegment> segments;  // in time order
  std::vector<Word> words;                  // in time order
  std::string text;
};

// What transcribing the last capture gives (never written as JSON).
struct TranscribeResult {
  std::string text;                             // final: translated, and with marks when they were placed
  std::string raw_text;                         // the engine's text
  std::vector<Word> words;                      // the engine's words (may be empty)
  std::optional<std::string> translation_lang;  // set when `text` is a translation
  float duration_s = 0;                         // sample count ÷ rate
};

// Managed state (one instance per application, registered empty at start-up).
struct WhisperState {
  // The resident whisper.cpp context (see model_slot.hpp).
  model_slot::ModelSlot<engines::whisper::Context> slot;
  // The cancel request of the running speech download (shared with it).
  std::shared_ptr<fw::StopCell> cancel = std::make_shared<fw::StopCell>();
  // The speech model (Whisper file or bundle) being downloaded; at most one.
  std::mutex downloading_mu;
  std::optional<std::string> downloading;

  std::optional<std::string> resident_model() const { return slot.resident_model(); }
  auto idle() const { return slot.idle(); }
  void touch() { slot.touch(); }
  void unload() { slot.unload(); }
};

}  // namespace korvale::whisper::types
