// Error capture from a ggml engine's log, shared by the whisper.cpp and
// llama.cpp facades (internal: include it only from a facade's .cpp, after the
// engine's own header, so <ggml.h> is that engine's copy).
//
// ggml engines report failures only through their log. `log_callback`, once
// installed as the engine's log callback, keeps the first error line (with its
// continuation lines) logged on each thread since `clear_error()`; the facade
// turns it into the text of its Result with `take_error()`.
//
// Each facade is its own shared library built with hidden visibility, so every
// facade gets its own copy of this state; nothing here is exported.
//
// Thread-safe: the error text is per thread; the stderr switch is atomic.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

#include <ggml.h>

namespace korvale::engines::ggml_log {

// When set, every log line is also copied to standard error.
inline std::atomic<bool> g_log_to_stderr{false};

inline thread_local std::string t_last_error;
inline thread_local bool t_in_error = false;

// The engine's log callback (signature of ggml_log_callback).
inline void log_callback(ggml_log_level level, const char* text, void*) {
  if (text == nullptr) return;
  if (g_log_to_stderr.load(std::memory_order_relaxed)) std::fputs(text, stderr);
  if (level == GGML_LOG_LEVEL_ERROR) {
    // The first error since the call began names the cause; later ones
    // ("failed to load model") only repeat that something failed.
    t_in_error = t_last_error.empty();
    if (t_in_error) t_last_error = text;
  } else if (level == GGML_LOG_LEVEL_CONT && t_in_error) {
    t_last_error += text;
  } else {
    t_in_error = false;
  }
}

inline std::string trim(std::string s) {
  const auto not_space = [](unsigned char c) { return c != ' ' && c != '\n' && c != '\r' && c != '\t'; };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

// Forgets the calling thread's error; call before the engine call it explains.
inline void clear_error() {
  t_last_error.clear();
  t_in_error = false;
}

// The first error logged on this thread since clear_error() (trimmed), or
// `fallback` when there is none; clears it.
inline std::string take_error(std::string fallback) {
  std::string e = trim(std::exchange(t_last_error, {}));
  t_in_error = false;
  return e.empty() ? std::move(fallback) : e;
}

}  // namespace korvale::engines::ggml_log
