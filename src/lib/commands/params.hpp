// The vocabulary of the command table (table.def): parameter kinds and the
// argument value types.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"
#include "modules/devices/audio/playback.hpp"
#include "modules/devices/audio/recording.hpp"
#include "modules/llm/local_llm/download.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/capture/region_picker/region_picker.hpp"
#include "modules/capture/screen_recording/screen_recording.hpp"
#include "modules/tts/types.hpp"
#include "modules/speech/whisper/types.hpp"

namespace korvale_lib::commands {

// A string usable as a template argument (argument keys, record names).
template <std::size_t N>
struct FixedString {
  char chars[N]{};
  constexpr FixedString(const char (&s)[N]) { std::copy_n(s, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

// Parameter kinds, in a command's declaration order.
struct App {};            // the application handle: `const fw::AppHandle&`
struct CallingWindow {};  // the calling window: `std::shared_ptr<fw::Window>`
template <class T>
struct State {};          // the registered managed state: `T&`
template <FixedString Key, class T>
struct Arg {};            // the JSON member under Key, read as T: `T`

// Argument value types.
using Str = std::string;
using Bool = bool;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using F64 = double;
using F32 = float;
using Json = korvale::Json;
template <class T>
using Opt = std::optional<T>;
template <class T>
using Vec = std::vector<T>;

// Managed states named by the table.
using AudioState = korvale::audio::recording::AudioState;
using WhisperState = korvale::whisper::types::WhisperState;
using LocalLlmState = korvale::local_llm::download::LocalLlmState;
using ModelCatalogState = korvale::model_catalog::ModelCatalogState;
using TtsState = korvale::tts::types::TtsState;
using PlaybackState = korvale::audio::playback::PlaybackState;
using ScreenCaptureState = korvale::screen_capture::ScreenCaptureState;
using RegionPickerState = korvale::region_picker::RegionPickerState;

enum class Mode { Sync, Async };

}  // namespace korvale_lib::commands
