// Helpers shared by the webrtcbin connection and the test phone. Included
// only by their .cpp files: it brings in GStreamer's headers.
//
// They live in libkorvale_rtc.so, which exports them beside its entry point:
// the test phone links the library, so a process that holds both a phone and
// a connection has one copy of them and of GStreamer's set-up.
#pragma once

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/result.hpp"
#include "modules/remote/peer/rtc.hpp"
#include "modules/remote/peer/rtc_table.hpp"

#pragma GCC visibility push(default)

namespace korvale::remote::rtc::gst {

using table::Log;

// GStreamer set up once per process.
Result<void> init();

// True on a thread inside one of our GStreamer callbacks.
bool in_callback();
// Marks the current thread as inside a GStreamer callback while it lives.
class CallbackScope {
 public:
  CallbackScope();
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  bool was_;
};

// Answers true for an error message it has dealt with (it is then not logged).
using ErrorFilter = std::function<bool(GstMessage*)>;

// A pipeline holding one webrtcbin. Its bus is read by a thread the pipeline
// owns and joins: errors go to `log` after `log_prefix` unless `filter` took
// them, other messages are dropped, so no main loop is needed. Stopping sets it to NULL; inside a
// GStreamer callback GStreamer's own pool does that, as the callback's thread
// cannot wait for itself.
class Pipeline {
 public:
  static Result<std::unique_ptr<Pipeline>> make(const char* log_prefix, Log log, ErrorFilter filter = {});
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  GstElement* pipeline() const { return pipeline_; }
  GstElement* webrtc() const { return webrtc_; }
  Result<void> play();
  // Stops once; later calls do nothing.
  void stop();

 private:
  Pipeline(GstElement* p, GstElement* w, GstBus* bus) : pipeline_(p), webrtc_(w), bus_(bus) {}
  GstElement* pipeline_;
  GstElement* webrtc_;
  GstBus* bus_;
  std::once_flag stopped_;
  std::jthread bus_reader_;
};

// Restricts the ICE agent to one local address (no-op for "0.0.0.0").
Result<void> set_local_address(GstElement* webrtc, const std::string& address);

// Runs one of webrtcbin's description signals and waits for its promise.
Result<void> set_description(GstElement* webrtc, const char* signal, const SessionDescription& d, const char* step);
// "create-offer" / "create-answer", waited for.
Result<SessionDescription> create_description(GstElement* webrtc, const char* signal, const char* field,
                                              const char* step);
// "local-description" / "remote-description" as text.
std::optional<SessionDescription> read_description_property(GstElement* webrtc, const char* property);

// Whether `msg` comes from an element of the connection's transport (ICE,
// DTLS, SCTP): the errors such elements post once the connection is up mean
// the other side went away.
bool from_transport(GstMessage* msg);

// Calls `fn` when the ICE gathering state becomes complete.
void on_gathering_complete(GstElement* webrtc, std::function<void()> fn);

}  // namespace korvale::remote::rtc::gst

#pragma GCC visibility pop
