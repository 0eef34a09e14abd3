#include "framework/process_setup.hpp"

#include <curl/curl.h>
#include <gst/gst.h>

#include <cstdlib>

namespace korvale::fw {

void process_setup() {
  // Our own process never starts a JACK server; set here because the
  // environment is read by other threads (children get a merged copy).
  ::setenv("JACK_NO_START_SERVER", "1", 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // GStreamer's own set-up; a failure here is reported by the first user of
  // GStreamer, whose own (repeated) initialisation then fails the same way.
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error) && error) g_error_free(error);
}

}  // namespace korvale::fw
