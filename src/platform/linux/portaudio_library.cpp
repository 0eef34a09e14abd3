#include "platform/linux/portaudio_library.hpp"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <fmt/format.h>

#include "util/lazy_library.hpp"

namespace korvale::platform::portaudio {
namespace {

namespace lazy = util::lazy_library;

void silent_alsa(const char*, int, const char*, int, const char*, ...) {}
void silent_jack(const char*) {}

// The sound systems' own diagnostics (probing absent cards, a missing JACK
// server) are noise on our standard error. PortAudio links both libraries, so
// these are the copies it uses; one that is missing has nothing to silence.
void silence_sound_systems() {
  if (auto alsa = lazy::open_system("libasound.so.2")) {
    decltype(&snd_lib_error_set_handler) set_handler = nullptr;
    if (lazy::resolve(*alsa, "snd_lib_error_set_handler", set_handler)) set_handler(&silent_alsa);
  }
  if (auto jack = lazy::open_system("libjack.so.0")) {
    decltype(&jack_set_error_function) set_error = nullptr;
    decltype(&jack_set_info_function) set_info = nullptr;
    if (lazy::resolve(*jack, "jack_set_error_function", set_error)) set_error(&silent_jack);
    if (lazy::resolve(*jack, "jack_set_info_function", set_info)) set_info(&silent_jack);
  }
}

Result<const Library*> load() {
  constexpr const char* kSoname = "libportaudio.so.2";
  auto handle = lazy::open_system(kSoname);
  if (!handle) return fail(handle.error());
  // Never freed: streams may run until the process ends.
  auto* lib = new Library;
  const char* missing = nullptr;
  const auto bind = [&](const char* name, auto& fn) {
    if (!missing && !lazy::resolve(*handle, name, fn)) missing = name;
  };
  bind("Pa_Initialize", lib->Initialize);
  bind("Pa_GetErrorText", lib->GetErrorText);
  bind("Pa_GetDeviceInfo", lib->GetDeviceInfo);
  bind("Pa_GetDefaultInputDevice", lib->GetDefaultInputDevice);
  bind("Pa_GetDefaultOutputDevice", lib->GetDefaultOutputDevice);
  bind("Pa_GetDeviceCount", lib->GetDeviceCount);
  bind("Pa_OpenStream", lib->OpenStream);
  bind("Pa_StartStream", lib->StartStream);
  bind("Pa_StopStream", lib->StopStream);
  bind("Pa_CloseStream", lib->CloseStream);
  if (missing) {
    delete lib;
    return fail(fmt::format("{} lacks {}", kSoname, missing));
  }
  silence_sound_systems();
  return lib;
}

}  // namespace

const Result<const Library*>& library() {
  static const Result<const Library*> loaded = load();
  return loaded;
}

}  // namespace korvale::platform::portaudio
