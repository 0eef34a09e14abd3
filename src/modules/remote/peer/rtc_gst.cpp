// The webrtcbin connection behind `rtc::open`, and the helpers it shares with
// the test phone. Built into libkorvale_rtc.so, which the program loads on
// first use (rtc_table.hpp); nothing of the core is linked in.
#include "modules/remote/peer/rtc_gst.hpp"

#include <agent.h>
#include <fmt/format.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "modules/remote/peer/sound_timeline.hpp"
#include "util/handoff.hpp"

namespace korvale::remote::rtc {

namespace gst {

namespace {

thread_local bool IN_CALLBACK = false;

std::string error_text(GError* e, const char* fallback) {
  std::string out = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return out;
}

// Owns one heap value for the life of a signal connection.
template <class T>
void delete_data(gpointer data, GClosure*) {
  delete static_cast<T*>(data);
}

// Reads the bus on a thread of the pipeline's own: errors are logged, other
// messages dropped, and the end message posted by the destructor ends it.
constexpr const char* kBusEnd = "korvale-bus-end";

void read_bus(GstBus* bus, const char* prefix, Log log, const ErrorFilter& filter) {
  for (;;) {
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                 GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION));
    if (!msg) continue;
    bool end = false;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR && filter && filter(msg)) {
      // dealt with: not an error of ours
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError* e = nullptr;
      gst_message_parse_error(msg, &e, nullptr);
      log(fmt::format("{}{}", prefix, error_text(e, "pipeline error")));
    } else if (const GstStructure* st = gst_message_get_structure(msg)) {
      end = gst_structure_has_name(st, kBusEnd);
    }
    gst_message_unref(msg);
    if (end) return;
  }
}

}  // namespace

Result<void> init() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError* e = nullptr;
    if (!gst_init_check(nullptr, nullptr, &e)) failure = error_text(e, "GStreamer could not start");
    else if (GstElementFactory* f = gst_element_factory_find("webrtcbin")) gst_object_unref(f);
    else failure = "GStreamer's webrtcbin is not installed";
  });
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

bool in_callback() { return IN_CALLBACK; }
CallbackScope::CallbackScope() : was_(IN_CALLBACK) { IN_CALLBACK = true; }
CallbackScope::~CallbackScope() { IN_CALLBACK = was_; }

namespace {

// Senders of the data channels of one connection, so closing the
// connection ends every channel's events.
struct ChannelEnds {
  std::mutex mu;
  bool closed = false;
  std::vector<fw::Sender<ChannelEvent>> senders;

  // Registers a channel's sender; closes it at once when the connection is closed.
  void add(const fw::Sender<ChannelEvent>& tx) {
    {
      std::lock_guard lock(mu);
      if (!closed) {
        senders.push_back(tx);
        return;
      }
    }
    tx.close();
  }

  void close_all() {
    std::vector<fw::Sender<ChannelEvent>> out;
    {
      std::lock_guard lock(mu);
      closed = true;
      out.swap(senders);
    }
    for (auto& tx : out) tx.close();
  }
};

// A data channel of the stack (holding a reference of its own).
class GstChannel : public DataChannel {
 public:
  GstChannel(GstWebRTCDataChannel* channel, const std::shared_ptr<ChannelEnds>& ends)
      : GstChannel(channel, ends, fw::channel<ChannelEvent>()) {}
  GstChannel(GstWebRTCDataChannel* channel, const std::shared_ptr<ChannelEnds>& ends,
             std::pair<fw::Sender<ChannelEvent>, fw::Receiver<ChannelEvent>> pair)
      : channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))), rx_(std::move(pair.second)) {
    const auto& tx = pair.first;
    ends->add(tx);
    auto connect = [&](const char* name, GCallback cb) {
      ids_.push_back(g_signal_connect_data(channel_, name, cb, new fw::Sender<ChannelEvent>(tx),
                                           &delete_data<fw::Sender<ChannelEvent>>, GConnectFlags(0)));
    };
    connect("on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* text, gpointer d) {
              CallbackScope scope;
              static_cast<fw::Sender<ChannelEvent>*>(d)->send(ChannelMessage{text ? text : "", false});
            }));
    connect("on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer d) {
              CallbackScope scope;
              gsize size = 0;
              const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
              static_cast<fw::Sender<ChannelEvent>*>(d)->send(ChannelMessage{std::string(data ? data : "", size), true});
            }));
    connect("on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer d) {
              static_cast<fw::Sender<ChannelEvent>*>(d)->send(ChannelOther{});
            }));
    connect("on-error", G_CALLBACK(+[](GstWebRTCDataChannel*, GError*, gpointer d) {
              static_cast<fw::Sender<ChannelEvent>*>(d)->send(ChannelOther{});
            }));
    connect("on-close", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer d) {
              static_cast<fw::Sender<ChannelEvent>*>(d)->close();
            }));
  }
  ~GstChannel() override {
    for (gulong id : ids_) g_signal_handler_disconnect(channel_, id);
    gst_object_unref(channel_);
  }
  std::string label() const override {
    gchar* label = nullptr;
    g_object_get(channel_, "label", &label, nullptr);
    std::string out = label ? label : "";
    g_free(label);
    return out;
  }
  Result<void> send_text(std::string_view text) override {
    GError* e = nullptr;
    const std::string copy(text);
    if (!gst_webrtc_data_channel_send_string_full(channel_, copy.c_str(), &e))
      return std::unexpected(error_text(e, "the channel is not open"));
    return {};
  }
  std::optional<ChannelEvent> next() override { return rx_.recv(); }
  bool ended() const override { return rx_.closed(); }

 private:
  GstWebRTCDataChannel* channel_;
  fw::Receiver<ChannelEvent> rx_;
  std::vector<gulong> ids_;
};

}  // namespace

bool from_transport(GstMessage* msg) {
  GstObject* src = GST_MESSAGE_SRC(msg);
  if (!src || !GST_IS_ELEMENT(src)) return false;
  GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(src));
  if (!factory) return false;
  const std::string_view name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
  for (std::string_view prefix : {"sctp", "dtls", "nice"})
    if (name.starts_with(prefix)) return true;
  return false;
}

Result<std::unique_ptr<Pipeline>> Pipeline::make(const char* log_prefix, Log log, ErrorFilter filter) {
  if (auto r = init(); !r) return std::unexpected(r.error());
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline || !webrtc) {
    if (pipeline) gst_object_unref(pipeline);
    if (webrtc) gst_object_unref(webrtc);
    return std::unexpected(std::string("webrtcbin could not be made"));
  }
  gst_bin_add(GST_BIN(pipeline), webrtc);
  // The bus keeps taking messages after the pipeline stopped, so the end
  // message always reaches the reader.
  gst_pipeline_set_auto_flush_bus(GST_PIPELINE(pipeline), FALSE);
  GstBus* bus = gst_element_get_bus(pipeline);
  std::unique_ptr<Pipeline> out(new Pipeline(pipeline, webrtc, bus));
  try {
    out->bus_reader_ = std::jthread(
        [bus, log_prefix, log, filter = std::move(filter)] { read_bus(bus, log_prefix, log, filter); });
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("no thread for the pipeline's bus: {}", e.what()));
  }
  return out;
}

Result<void> Pipeline::play() {
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(std::string("the pipeline did not start"));
  return {};
}

void Pipeline::stop() {
  std::call_once(stopped_, [this] {
    if (!in_callback()) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      return;
    }
    // Inside one of the pipeline's own threads: stopping here would wait for
    // this very thread, so GStreamer's own pool does it (holding a reference).
    gst_element_call_async(
        pipeline_, +[](GstElement* p, gpointer) { gst_element_set_state(p, GST_STATE_NULL); }, nullptr, nullptr);
  });
}

Pipeline::~Pipeline() {
  stop();
  if (bus_reader_.joinable()) {
    gst_bus_post(bus_, gst_message_new_application(nullptr, gst_structure_new_empty(kBusEnd)));
    bus_reader_.join();
  }
  gst_bus_set_flushing(bus_, TRUE);
  gst_object_unref(bus_);
  gst_object_unref(pipeline_);
}

Result<void> set_local_address(GstElement* webrtc, const std::string& address) {
  if (address.empty() || address == "0.0.0.0") return {};
  NiceAddress addr;
  nice_address_init(&addr);
  if (!nice_address_set_from_string(&addr, address.c_str()))
    return std::unexpected(fmt::format("bad local address {}", address));
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return std::unexpected(std::string("webrtcbin has no ICE agent"));
  NiceAgent* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
  g_object_unref(ice);
  if (!agent) return std::unexpected(std::string("the ICE agent cannot be given a local address"));
  const bool added = nice_agent_add_local_address(agent, &addr);
  g_object_unref(agent);
  if (!added) return std::unexpected(fmt::format("the ICE agent refused the local address {}", address));
  return {};
}

namespace {

std::string sdp_text(const GstSDPMessage* sdp) {
  gchar* text = gst_sdp_message_as_text(sdp);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// One promise of webrtcbin, answered on its thread: the reply is read there,
// and only our own copy of it goes to the waiting thread.
struct Promised {
  const char* field = nullptr;  // the reply's description to take, or none
  const char* step = "";
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Result<std::optional<SessionDescription>> out = std::optional<SessionDescription>();
};

void on_promise(GstPromise* promise, gpointer data) {
  util::taken_over(data);
  auto& p = **static_cast<std::shared_ptr<Promised>*>(data);
  Result<std::optional<SessionDescription>> out = std::optional<SessionDescription>();
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    out = std::unexpected(fmt::format("{}: no reply", p.step));
  } else if (const GstStructure* reply = gst_promise_get_reply(promise)) {
    if (gst_structure_has_field(reply, "error")) {
      GError* e = nullptr;
      gst_structure_get(reply, "error", G_TYPE_ERROR, &e, nullptr);
      out = std::unexpected(fmt::format("{}: {}", p.step, error_text(e, "failed")));
    } else if (p.field) {
      GstWebRTCSessionDescription* desc = nullptr;
      gst_structure_get(reply, p.field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
      if (desc) {
        out = std::optional<SessionDescription>(
            SessionDescription{desc->type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer" : "answer", sdp_text(desc->sdp)});
        gst_webrtc_session_description_free(desc);
      }
    }
  }
  // Notified under the lock: the waiter, once it sees `done`, may drop the
  // last reference to `p` as soon as it has the lock back.
  std::lock_guard lock(p.mu);
  p.out = std::move(out);
  p.done = true;
  p.cv.notify_all();
}

// Emits `signal` with `arg` and a promise, and waits for the promise.
Result<std::optional<SessionDescription>> emit_and_wait(GstElement* webrtc, const char* signal, gpointer arg,
                                                        const char* field, const char* step) {
  auto promised = std::make_shared<Promised>();
  promised->field = field;
  promised->step = step;
  auto* holder = new std::shared_ptr<Promised>(promised);
  GstPromise* promise = gst_promise_new_with_change_func(&on_promise, holder, +[](gpointer d) {
    util::taken_over(d);
    delete static_cast<std::shared_ptr<Promised>*>(d);
  });
  // webrtcbin answers the promise on its own thread.
  util::handed_over(holder);
  g_signal_emit_by_name(webrtc, signal, arg, promise);
  Result<std::optional<SessionDescription>> out = std::optional<SessionDescription>();
  {
    std::unique_lock lock(promised->mu);
    promised->cv.wait(lock, [&] { return promised->done; });
    out = std::move(promised->out);
  }
  gst_promise_unref(promise);
  return out;
}

}  // namespace

Result<void> set_description(GstElement* webrtc, const char* signal, const SessionDescription& d, const char* step) {
  GstWebRTCSDPType type;
  if (d.type == "offer") type = GST_WEBRTC_SDP_TYPE_OFFER;
  else if (d.type == "answer") type = GST_WEBRTC_SDP_TYPE_ANSWER;
  else if (d.type == "pranswer") type = GST_WEBRTC_SDP_TYPE_PRANSWER;
  else return std::unexpected(fmt::format("{}: a description of type {} is not taken", step, d.type));
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(d.sdp.c_str(), &sdp) != GST_SDP_OK) {
    if (sdp) gst_sdp_message_free(sdp);
    return std::unexpected(fmt::format("{}: the SDP does not parse", step));
  }
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, sdp);
  auto reply = emit_and_wait(webrtc, signal, desc, nullptr, step);
  gst_webrtc_session_description_free(desc);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<SessionDescription> create_description(GstElement* webrtc, const char* signal, const char* field,
                                              const char* step) {
  auto reply = emit_and_wait(webrtc, signal, nullptr, field, step);
  if (!reply) return std::unexpected(reply.error());
  if (!*reply) return std::unexpected(fmt::format("{}: no description", step));
  return std::move(**reply);
}

std::optional<SessionDescription> read_description_property(GstElement* webrtc, const char* property) {
  GstWebRTCSessionDescription* desc = nullptr;
  g_object_get(webrtc, property, &desc, nullptr);
  if (!desc) return std::nullopt;
  SessionDescription out{gst_webrtc_sdp_type_to_string(desc->type), sdp_text(desc->sdp)};
  gst_webrtc_session_description_free(desc);
  return out;
}

void on_gathering_complete(GstElement* webrtc, std::function<void()> fn) {
  using Fn = std::function<void()>;
  g_signal_connect_data(webrtc, "notify::ice-gathering-state", G_CALLBACK(+[](GstElement* w, GParamSpec*, gpointer d) {
                          CallbackScope scope;
                          GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
                          g_object_get(w, "ice-gathering-state", &state, nullptr);
                          if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) (*static_cast<Fn*>(d))();
                        }),
                        new Fn(std::move(fn)), &delete_data<Fn>, GConnectFlags(0));
}

}  // namespace gst

namespace {

// How the connection stands, shared with the stack's callbacks (which must
// not hold the pipeline).
struct Watch {
  std::atomic<bool> connected{false};  // the connection was up once
  std::atomic<bool> closed{false};     // closed on our side
  // The other side went away (the connection failed or closed, or the
  // association of its data channels was lost): writes are dropped quietly.
  std::atomic<bool> lost{false};
  std::function<void()> on_lost;

  // The other side went away: told once, unless we closed first.
  void hang_up() {
    if (lost.exchange(true) || closed.load()) return;
    if (on_lost) on_lost();
  }
};

// What the tracks and callbacks of one connection share.
struct Core {
  std::unique_ptr<gst::Pipeline> pipe;
  std::shared_ptr<gst::ChannelEnds> ends = std::make_shared<gst::ChannelEnds>();
  std::shared_ptr<Watch> watch = std::make_shared<Watch>();
  std::atomic<bool> closed{false};
  std::mutex build_mu;  // one chain built at a time
};

// appsrc → payloader → the transceiver's sink pad of webrtcbin, built at the
// first sample, when the answer has fixed the m-line and its payload type.
class GstTrack : public Track {
 public:
  GstTrack(std::shared_ptr<Core> core, GstWebRTCRTPTransceiver* trans, Codec codec, std::uint32_t ssrc)
      : core_(std::move(core)), trans_(trans), codec_(std::move(codec)), ssrc_(ssrc) {}
  ~GstTrack() override {
    if (src_) gst_object_unref(src_);
    if (pay_) gst_object_unref(pay_);
    gst_object_unref(trans_);
  }

  // The m-line the description gave this track's transceiver, if any yet.
  std::optional<std::size_t> mline() const {
    guint mline = G_MAXUINT;
    g_object_get(trans_, "mlineindex", &mline, nullptr);
    if (mline == G_MAXUINT) return std::nullopt;
    return mline;
  }

  // Builds the chain on the connection's owning sequence, once the answer
  // fixed the m-line; the pumps only push into it.
  Result<void> prepare(std::uint8_t payload_type) override {
    if (core_->closed.load()) return {};
    std::lock_guard lock(mu_);
    if (src_) return {};
    auto r = build(payload_type);
    if (!r) prepare_error_ = r.error();
    return r;
  }

  Result<void> write_sample(std::span<const std::uint8_t> bytes, std::chrono::nanoseconds duration,
                            std::uint8_t payload_type,
                            std::optional<std::chrono::steady_clock::time_point> sampled) override {
    if (core_->closed.load() || core_->watch->lost.load()) return {};
    std::lock_guard lock(mu_);
    if (!src_) {
      return std::unexpected("write_sample: " + (prepare_error_.empty() ? std::string("the track is not prepared")
                                                                         : prepare_error_));
    } else if (payload_type != pt_) {
      g_object_set(pay_, "pt", guint(payload_type), nullptr);
      pt_ = payload_type;
    }
    GstBuffer* buf = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GST_BUFFER_DURATION(buf) = static_cast<GstClockTime>(duration.count());
    if (codec_.kind == Kind::Audio) stamp_audio(buf, duration, sampled);
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(src_), buf);
    if (flow != GST_FLOW_OK && !core_->closed.load() && !core_->watch->lost.load())
      return std::unexpected(fmt::format("write_sample: {}", gst_flow_get_name(flow)));
    return {};
  }

 private:
  // Sound is stamped with its sampling instant, not with the moment it is
  // pushed, kept in step by the sample count (SoundTimeline): the RTP
  // timestamps of consecutive 20 ms packets are exactly 960 apart however
  // the pushes jitter, and a pause in the capture shows as a jump of the
  // pause, marked as a break. The instant is taken to the running time by
  // its age on the steady clock.
  void stamp_audio(GstBuffer* buf, std::chrono::nanoseconds duration,
                   std::optional<std::chrono::steady_clock::time_point> sampled) {
    const GstClockTime clock = running_time();
    const std::chrono::nanoseconds now(clock == GST_CLOCK_TIME_NONE ? 0 : static_cast<std::int64_t>(clock));
    std::optional<std::chrono::nanoseconds> at;
    if (sampled) at = now - std::max(std::chrono::nanoseconds(0), std::chrono::steady_clock::now() - *sampled);
    const auto stamp = timeline_.next(at, now, duration);
    GST_BUFFER_PTS(buf) = static_cast<GstClockTime>(std::max<std::int64_t>(0, stamp.pts.count()));
    GST_BUFFER_DTS(buf) = GST_CLOCK_TIME_NONE;
    if (stamp.restarted) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
  }

  // The pipeline's running time now, or none before it has a clock.
  GstClockTime running_time() const {
    GstElement* bin = core_->pipe->pipeline();
    GstClock* clock = gst_element_get_clock(bin);
    if (!clock) return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(bin);
    return now >= base ? now - base : 0;
  }

  Result<void> build(std::uint8_t pt) {
    std::lock_guard build_lock(core_->build_mu);
    guint mline = G_MAXUINT;
    g_object_get(trans_, "mlineindex", &mline, nullptr);
    if (mline == G_MAXUINT) return std::unexpected(std::string("the track has no m-line"));
    const bool video = codec_.kind == Kind::Video;
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    GstElement* pay = gst_element_factory_make(video ? "rtph264pay" : "rtpopuspay", nullptr);
    if (!src || !pay) {
      if (src) gst_object_unref(src);
      if (pay) gst_object_unref(pay);
      return std::unexpected("no payloader for " + codec_.mime);
    }
    GstCaps* caps = gst_caps_from_string(video ? "video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline,level=(string)4"
                                               : "audio/x-opus,channel-mapping-family=0,channels=2,rate=48000");
    // Video is stamped as it is pushed; sound by its sampling instants (stamp_audio).
    g_object_set(src, "caps", caps, "is-live", TRUE, "do-timestamp", video ? TRUE : FALSE, "format", GST_FORMAT_TIME,
                 "max-bytes", guint64(8 << 20), nullptr);
    gst_caps_unref(caps);
    gst_util_set_object_arg(G_OBJECT(src), "leaky-type", "downstream");
    g_object_set(pay, "pt", guint(pt), "ssrc", guint(ssrc_), nullptr);
    if (video) {
      gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
      g_object_set(pay, "config-interval", -1, nullptr);
    }
    GstElement* bin = core_->pipe->pipeline();
    gst_bin_add_many(GST_BIN(bin), GST_ELEMENT(gst_object_ref(src)), GST_ELEMENT(gst_object_ref(pay)), nullptr);
    const std::string pad_name = fmt::format("sink_{}", mline);
    // webrtcbin makes the sink pad of a sending transceiver itself when the
    // description is set; an older one may need asking for it.
    GstPad* sink = gst_element_get_static_pad(core_->pipe->webrtc(), pad_name.c_str());
    if (!sink) sink = gst_element_request_pad_simple(core_->pipe->webrtc(), pad_name.c_str());
    GstPad* out = gst_element_get_static_pad(pay, "src");
    const bool linked = gst_element_link(src, pay) && sink && gst_pad_link(out, sink) == GST_PAD_LINK_OK;
    gst_object_unref(out);
    if (sink) gst_object_unref(sink);
    if (!linked) {
      gst_bin_remove_many(GST_BIN(bin), src, pay, nullptr);
      gst_object_unref(src);
      gst_object_unref(pay);
      return std::unexpected(fmt::format("could not link the track to m-line {}", mline));
    }
    gst_element_sync_state_with_parent(pay);
    gst_element_sync_state_with_parent(src);
    src_ = src;
    pay_ = pay;
    pt_ = pt;
    return {};
  }

  std::shared_ptr<Core> core_;
  GstWebRTCRTPTransceiver* trans_;
  Codec codec_;
  std::uint32_t ssrc_;
  std::mutex mu_;
  GstElement* src_ = nullptr;
  GstElement* pay_ = nullptr;
  std::uint8_t pt_ = 0;
  std::string prepare_error_;
  SoundTimeline timeline_;  // the sound packets' stamps
};

class GstConnection : public Connection {
 public:
  explicit GstConnection(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~GstConnection() override { (void)close(); }

  // webrtcbin names the streams and tracks of its descriptions itself (a
  // stream per peer connection, a track per transceiver); the local
  // description is read back with the names given here (name_tracks).
  Result<std::shared_ptr<Track>> add_track(const Codec& codec, const std::string& stream_id,
                                           const std::string& track_id, std::uint32_t ssrc) override {
    GstCaps* caps = gst_caps_from_string(caps_text(codec).c_str());
    if (!caps) return std::unexpected(std::string("the codec's caps do not parse"));
    // The answer takes the payload type the offer chose for the codec: a
    // fixed one here would keep webrtcbin from matching this track to an
    // m-line that numbers it otherwise. The SSRC goes into the answer, so the
    // phone can tell the bundled tracks apart.
    GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_remove_field(s, "payload");
    gst_structure_set(s, "ssrc", G_TYPE_UINT, guint(ssrc), nullptr);
    GstWebRTCRTPTransceiver* trans = nullptr;
    g_signal_emit_by_name(core_->pipe->webrtc(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                          caps, &trans);
    gst_caps_unref(caps);
    if (!trans) return std::unexpected(std::string("webrtcbin refused the transceiver"));
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(trans), "do-nack"))
      g_object_set(trans, "do-nack", TRUE, nullptr);
    auto track = std::make_shared<GstTrack>(core_, trans, codec, ssrc);
    {
      std::lock_guard lock(named_mu_);
      named_.push_back({track, TrackName{stream_id, track_id}});
    }
    return std::shared_ptr<Track>(track);
  }

  Result<void> set_remote_description(const SessionDescription& d) override {
    return gst::set_description(core_->pipe->webrtc(), "set-remote-description", d, "set_remote_description");
  }
  Result<SessionDescription> create_answer() override {
    return gst::create_description(core_->pipe->webrtc(), "create-answer", "answer", "create_answer");
  }
  Result<void> set_local_description(const SessionDescription& d) override {
    return gst::set_description(core_->pipe->webrtc(), "set-local-description", d, "set_local_description");
  }
  std::optional<SessionDescription> local_description() override {
    auto d = gst::read_description_property(core_->pipe->webrtc(), "local-description");
    if (!d) return d;
    std::vector<std::optional<TrackName>> names;
    {
      std::lock_guard lock(named_mu_);
      for (const auto& [track, name] : named_) {
        const auto mline = track->mline();
        if (!mline) continue;
        if (names.size() <= *mline) names.resize(*mline + 1);
        names[*mline] = name;
      }
    }
    d->sdp = name_tracks(d->sdp, names);
    return d;
  }
  Result<void> close() override {
    core_->watch->closed.store(true);
    if (core_->closed.exchange(true)) return {};
    core_->ends->close_all();
    core_->pipe->stop();
    return {};
  }

 private:
  std::shared_ptr<Core> core_;
  std::mutex named_mu_;
  std::vector<std::pair<std::shared_ptr<GstTrack>, TrackName>> named_;
};

Result<std::unique_ptr<Connection>> open_connection(table::Opening opening, Events events) {
  auto watch = std::make_shared<Watch>();
  watch->on_lost = std::move(events.on_lost);
  // A transport that fails once the viewer was connected is the viewer
  // leaving (its browser closed the connection, the association ended),
  // which is no error of ours; so is anything after our own close.
  auto pipe = gst::Pipeline::make("remote: webrtc: ", opening.log, [watch](GstMessage* msg) {
    if (watch->closed.load() || watch->lost.load()) return true;
    if (!watch->connected.load() || !gst::from_transport(msg)) return false;
    watch->hang_up();
    return true;
  });
  if (!pipe) return std::unexpected("peer connection: " + pipe.error());
  auto core = std::make_shared<Core>();
  core->pipe = std::move(*pipe);
  core->watch = watch;
  GstElement* webrtc = core->pipe->webrtc();
  g_signal_connect_data(webrtc, "notify::connection-state", G_CALLBACK(+[](GstElement* w, GParamSpec*, gpointer d) {
                          gst::CallbackScope scope;
                          auto& watch = **static_cast<std::shared_ptr<Watch>*>(d);
                          GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
                          g_object_get(w, "connection-state", &state, nullptr);
                          if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) watch.connected.store(true);
                          else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
                                   state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
                            watch.hang_up();
                        }),
                        new std::shared_ptr<Watch>(watch), &gst::delete_data<std::shared_ptr<Watch>>,
                        GConnectFlags(0));
  gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
  const StackIce& ice = opening.ice;
  if (ice.stun) g_object_set(webrtc, "stun-server", ice.stun->c_str(), nullptr);
  for (const auto& url : ice.turn) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", url.c_str(), &added);
    if (!added) opening.log("remote: a TURN server was refused by the stack");
  }
  if (auto r = gst::set_local_address(webrtc, opening.local_address); !r)
    return std::unexpected("peer connection: " + r.error());
  if (events.on_gathering_complete) gst::on_gathering_complete(webrtc, std::move(events.on_gathering_complete));
  struct Opened {
    std::function<void(std::shared_ptr<DataChannel>)> fn;
    std::shared_ptr<gst::ChannelEnds> ends;
  };
  g_signal_connect_data(webrtc, "on-data-channel", G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* ch, gpointer d) {
                          gst::CallbackScope scope;
                          auto* o = static_cast<Opened*>(d);
                          if (o->fn) o->fn(std::make_shared<gst::GstChannel>(ch, o->ends));
                        }),
                        new Opened{std::move(events.on_data_channel), core->ends},
                        +[](gpointer d, GClosure*) { delete static_cast<Opened*>(d); }, GConnectFlags(0));
  if (auto r = core->pipe->play(); !r) return std::unexpected("peer connection: " + r.error());
  return std::unique_ptr<Connection>(std::make_unique<GstConnection>(std::move(core)));
}

constexpr table::Table kTable{{table::kAbi, sizeof(table::Table)}, &open_connection};

}  // namespace
}  // namespace korvale::remote::rtc

extern "C" __attribute__((visibility("default"))) const korvale::util::lazy_library::TableHeader* korvale_rtc_table() {
  return &korvale::remote::rtc::kTable.header;
}
