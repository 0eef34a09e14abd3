#include "platform/linux/portaudio_library.hpp"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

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
  auto lib = lazy::load_system<Library>("libportaudio.so.2", [](lazy::Symbols& bind, Library& pa) {
    bind("Pa_Initialize", pa.Initialize);
    bind("Pa_GetErrorText", pa.GetErrorText);
    bind("Pa_GetDeviceInfo", pa.GetDeviceInfo);
    bind("Pa_GetDefaultInputDevice", pa.GetDefaultInputDevice);
    bind("Pa_GetDefaultOutputDevice", pa.GetDefaultOutputDevice);
    bind("Pa_GetDeviceCount", pa.GetDeviceCount);
    bind("Pa_OpenStream", pa.OpenStream);
    bind("Pa_StartStream", pa.StartStream);
    bind("Pa_StopStream", pa.StopStream);
    bind("Pa_CloseStream", pa.CloseStream);
  });
  if (lib) silence_sound_systems();
  return lib;
}

}  // namespace

const Result<const Library*>& library() {
  static const Result<const Library*> loaded = load();
  return loaded;
}

}  // namespace korvale::platform::portaudio
