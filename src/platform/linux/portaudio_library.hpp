// PortAudio, loaded on first use: the program does not link it (nor the ALSA
// and JACK libraries it brings), so start-up pays nothing for sound until a
// feature opens a device. The functions the PortAudio host calls, by their
// PortAudio names without the "Pa_" prefix.
#pragma once

#include <portaudio.h>

#include "util/result.hpp"

namespace korvale::platform::portaudio {

struct Library {
  decltype(&Pa_Initialize) Initialize = nullptr;
  decltype(&Pa_GetErrorText) GetErrorText = nullptr;
  decltype(&Pa_GetDeviceInfo) GetDeviceInfo = nullptr;
  decltype(&Pa_GetDefaultInputDevice) GetDefaultInputDevice = nullptr;
  decltype(&Pa_GetDefaultOutputDevice) GetDefaultOutputDevice = nullptr;
  decltype(&Pa_GetDeviceCount) GetDeviceCount = nullptr;
  decltype(&Pa_OpenStream) OpenStream = nullptr;
  decltype(&Pa_StartStream) StartStream = nullptr;
  decltype(&Pa_StopStream) StopStream = nullptr;
  decltype(&Pa_CloseStream) CloseStream = nullptr;
};

// The library, loaded once (thread-safe), with the sound systems' own
// diagnostics silenced. Error: "libportaudio.so.2: {loader's text}" or
// "libportaudio.so.2 lacks {function}".
const Result<const Library*>& library();

// The loaded library; only for code that runs after ensure_portaudio()
// succeeded (every device and stream does).
inline const Library& api() { return **library(); }

}  // namespace korvale::platform::portaudio
