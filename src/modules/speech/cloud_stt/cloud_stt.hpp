// Cloud transcription: one mono buffer sent to the account backend's
// "cloud.transcribe" under the user's bearer token (refreshed once on 401),
// and its transcript with word times back.
//
// The audio goes up as Opus (VoIP, 24 kb/s, 20 ms frames) in one Ogg stream
// when the buffer's rate is one Opus takes (8, 12, 16, 24 or 48 kHz), else as
// a 16-bit mono WAV file, base64-encoded in the input. Nothing is resampled.
//
// The outcome has the three kinds of every backend feature (see cloud_llm):
// the transcript; unavailable with a reason (the caller transcribes locally);
// failed with a message (no fallback).
//
// Blocks on the network: call from runtime workers. Encoding runs on the
// calling thread. Emits nothing; reads the online flag and never writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/app.hpp"
#include "modules/llm/cloud_llm/cloud_llm.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"
#include "util/result.hpp"

namespace korvale::cloud_stt {

inline constexpr std::string_view kSignInText = "Sign in to use cloud transcription. Open Settings → Account.";
// The Ogg stream's serial number, the same for every upload.
inline constexpr std::int32_t kOggSerial = 0x4b6f7276;  // "Korv"

// A word of the backend's transcript: "" and 0 for what it leaves out.
struct CloudWord {
  std::string text;
  float start = 0;
  float end = 0;

  static constexpr std::string_view json_name = "CloudWord";
  static constexpr auto json_fields = std::tuple{
      util::defaulted("text", &CloudWord::text),
      util::defaulted("start", &CloudWord::start),
      util::defaulted("end", &CloudWord::end)};
};

// The backend's transcript: `text` is required, `words` absent means none.
struct TranscribeResult {
  std::string text;
  std::vector<CloudWord> words;

  static constexpr std::string_view json_name = "TranscribeResult";
  static constexpr auto json_fields = std::tuple{
      util::required("text", &TranscribeResult::text),
      util::defaulted("words", &TranscribeResult::words)};
};

// The output of "cloud.transcribe"; other keys are ignored.
struct TranscribeResponse {
  std::optional<TranscribeResult> result;
  std::optional<std::string> reason;

  static constexpr std::string_view json_name = "TranscribeResponse";
  static constexpr auto json_fields = std::tuple{
      util::optional("result", &TranscribeResponse::result),
      util::optional("reason", &TranscribeResponse::reason)};
};

// The input of "cloud.transcribe": {"audio_b64", "mime", "hint_language"?}.
struct TranscribeInput {
  std::string audio_b64;
  std::string mime;
  std::optional<std::string> hint_language;

  static constexpr auto json_fields = std::tuple{
      util::required("audio_b64", &TranscribeInput::audio_b64),
      util::required("mime", &TranscribeInput::mime),
      util::optional("hint_language", &TranscribeInput::hint_language).omit_empty()};
  Json to_json() const;
};

// The transcript, unavailable {reason} or failed {message}.
using Outcome = cloud_llm::Answer<TranscribeResult>;

// "no audio captured" and "sample rate unknown" (failed) before anything
// else; then the sign-in text (failed, nothing sent), "known_offline"
// (nothing sent; a long outage lets one call through as a probe), the encoding (a failed Opus encoding writes
// "[cloud_stt] opus encode failed, falling back to WAV: {e}" and sends WAV),
// the call (120 s) and its sorting. A hint of none, "" or "auto" is left out.
Outcome transcribe(const fw::AppHandle& app, std::span<const float> samples,
                   const std::optional<std::string>& hint_language, std::uint32_t sample_rate);

// A sample as a signed 16-bit value: clamped to [-1, 1], times 32,767,
// truncated toward zero; NaN gives 0.
std::int16_t to_i16(float sample);

// The Ogg Opus stream: OpusHead (19 bytes) and OpusTags (vendor "korvale",
// no comments) alone on a page each, then one packet per 20 ms frame (the
// last padded with zeros), the k-th with granule k·960, the last ending the
// stream. An empty buffer gives the two header pages. Errors: "unsupported
// sample rate {}", "opus encoder init: {}", "opus bitrate: {}", "ogg head:
// {}", "ogg tags: {}", "opus encode: {}", "ogg audio: {}".
Result<std::vector<std::uint8_t>> encode_opus_ogg(std::span<const float> samples, std::uint32_t sample_rate);

// A 44-byte RIFF header (PCM, mono, 16-bit, any rate) and the samples.
std::vector<std::uint8_t> encode_wav_16bit_mono(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace korvale::cloud_stt
