#include "modules/remote/peer/rtc_phone.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "modules/remote/peer/rtc_gst.hpp"
#include "util/handoff.hpp"
#include "util/log.hpp"

namespace korvale::remote::rtc {

namespace {
constexpr std::size_t kMaxSamples = 48000 * 2 * 10;
}

struct Phone::State {
  PhoneOptions options;
  PhoneEvents events;
  std::unique_ptr<gst::Pipeline> pipe;
  GstWebRTCDataChannel* channel = nullptr;
  std::atomic<bool> open{false};
  std::atomic<bool> closed{false};

  mutable std::mutex mu;
  std::condition_variable gathered_cv;
  bool gathered = false;
  std::vector<std::uint64_t> frames;
  std::vector<PhoneFrame> firsts;
  std::uint64_t audio_packets = 0;
  std::vector<std::int16_t> samples;

  ~State() {
    // Stopped before the members its callbacks touch go away.
    if (pipe) pipe->stop();
    if (channel) gst_object_unref(channel);
  }
};

namespace {

using StatePtr = std::shared_ptr<Phone::State>;
// Callbacks hold the phone weakly: the pipeline they belong to is the phone's.
using StateWeak = std::weak_ptr<Phone::State>;

// One appsink callback's data: the phone and the m-line it decodes.
struct SinkData {
  StateWeak state;
  unsigned mline = 0;
};

GstFlowReturn on_video_sample(GstAppSink* sink, gpointer d) {
  gst::CallbackScope scope;
  util::taken_over(d);
  auto* data = static_cast<SinkData*>(d);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  auto state = data->state.lock();
  if (!state) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  bool first = false;
  {
    std::lock_guard lock(state->mu);
    auto& frames = state->frames;
    if (frames.size() <= data->mline) frames.resize(data->mline + 1);
    first = frames[data->mline]++ == 0;
  }
  if (first) {
    PhoneFrame f;
    f.mline = data->mline;
    GstVideoInfo info;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
      f.width = GST_VIDEO_INFO_WIDTH(&info);
      f.height = GST_VIDEO_INFO_HEIGHT(&info);
      const auto* y = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
      const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
      double sum = 0;
      for (int row = 0; row < f.height; ++row)
        for (int col = 0; col < f.width; ++col) sum += y[row * stride + col];
      f.mean_luma = f.width > 0 && f.height > 0 ? sum / (double(f.width) * f.height) : 0;
      gst_video_frame_unmap(&frame);
    }
    {
      std::lock_guard lock(state->mu);
      state->firsts.push_back(f);
    }
    if (state->events.on_first_frame) state->events.on_first_frame(f);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstFlowReturn on_audio_sample(GstAppSink* sink, gpointer d) {
  util::taken_over(d);
  auto* data = static_cast<SinkData*>(d);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  GstMapInfo map;
  GstBuffer* buf = gst_sample_get_buffer(sample);
  auto state = data->state.lock();
  if (state && buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
    std::lock_guard lock(state->mu);
    auto& out = state->samples;
    const auto* s = reinterpret_cast<const std::int16_t*>(map.data);
    const std::size_t n = std::min(map.size / 2, kMaxSamples - std::min(kMaxSamples, out.size()));
    out.insert(out.end(), s, s + n);
    gst_buffer_unmap(buf, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstPadProbeReturn count_audio(GstPad*, GstPadProbeInfo* info, gpointer d) {
  util::taken_over(d);
  auto state = static_cast<StateWeak*>(d)->lock();
  if (!state) return GST_PAD_PROBE_OK;
  std::uint64_t n = 1;
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
    n = gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
  std::lock_guard lock(state->mu);
  state->audio_packets += n;
  return GST_PAD_PROBE_OK;
}

// Builds "a ! b ! …" inside the pipeline and links `pad` to its head.
bool decode_chain(GstElement* bin, GstPad* pad, std::initializer_list<const char*> factories, GstElement** tail,
                  const char* caps) {
  std::vector<GstElement*> els;
  for (const char* name : factories) {
    GstElement* e = gst_element_factory_make(name, nullptr);
    if (!e) {
      for (auto* x : els) gst_object_unref(x);
      return false;
    }
    els.push_back(e);
  }
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstCaps* c = gst_caps_from_string(caps);
  g_object_set(filter, "caps", c, nullptr);
  gst_caps_unref(c);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  els.push_back(filter);
  els.push_back(sink);
  for (auto* e : els) gst_bin_add(GST_BIN(bin), e);
  for (std::size_t i = 0; i + 1 < els.size(); ++i)
    if (!gst_element_link(els[i], els[i + 1])) return false;
  for (auto* e : els) gst_element_sync_state_with_parent(e);
  GstPad* head = gst_element_get_static_pad(els.front(), "sink");
  const bool ok = gst_pad_link(pad, head) == GST_PAD_LINK_OK;
  gst_object_unref(head);
  *tail = sink;
  return ok;
}

void on_pad_added(GstElement*, GstPad* pad, gpointer d) {
  gst::CallbackScope scope;
  util::taken_over(d);
  auto state = static_cast<StateWeak*>(d)->lock();
  if (!state || GST_PAD_DIRECTION(pad) != GST_PAD_SRC || state->closed.load()) return;
  guint mline = 0;
  GstWebRTCRTPTransceiver* trans = nullptr;
  g_object_get(pad, "transceiver", &trans, nullptr);
  if (trans) {
    g_object_get(trans, "mlineindex", &mline, nullptr);
    gst_object_unref(trans);
  }
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  const std::string media = s && gst_structure_get_string(s, "media") ? gst_structure_get_string(s, "media") : "";
  if (caps) gst_caps_unref(caps);
  GstElement* bin = state->pipe->pipeline();
  GstElement* sink = nullptr;
  GstAppSinkCallbacks callbacks{};
  if (media == "video") {
    if (!decode_chain(bin, pad, {"rtph264depay", "h264parse", "avdec_h264", "videoconvert"}, &sink,
                      "video/x-raw,format=I420"))
      return;
    callbacks.new_sample = &on_video_sample;
  } else if (media == "audio") {
    auto* counted = new StateWeak(state);
    util::handed_over(counted);
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), &count_audio,
                      counted, +[](gpointer p) {
                        util::taken_over(p);
                        delete static_cast<StateWeak*>(p);
                      });
    if (!decode_chain(bin, pad, {"rtpopusdepay", "opusdec", "audioconvert", "audioresample"}, &sink,
                      "audio/x-raw,format=S16LE,rate=48000,channels=2"))
      return;
    callbacks.new_sample = &on_audio_sample;
  } else {
    return;
  }
  auto* data = new SinkData{state, mline};
  util::handed_over(data);
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, data, +[](gpointer p) {
    util::taken_over(p);
    delete static_cast<SinkData*>(p);
  });
}

}  // namespace

Result<std::unique_ptr<Phone>> Phone::open(PhoneOptions options, PhoneEvents events) {
  auto pipe = gst::Pipeline::make("korvale-phone: ", &util::log_raw);
  if (!pipe) return std::unexpected(pipe.error());
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  state->events = std::move(events);
  state->pipe = std::move(*pipe);
  state->frames.resize(state->options.video_lines);
  GstElement* webrtc = state->pipe->webrtc();
  gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
  if (auto r = gst::set_local_address(webrtc, state->options.local_address); !r) return std::unexpected(r.error());
  std::weak_ptr<State> weak = state;
  gst::on_gathering_complete(webrtc, [weak] {
    if (auto s = weak.lock()) {
      {
        std::lock_guard lock(s->mu);
        s->gathered = true;
      }
      s->gathered_cv.notify_all();
    }
  });
  // webrtcbin announces its pads, and the pipeline runs the callbacks set up
  // below, on streaming threads of its own.
  auto* announced = new StateWeak(state);
  util::handed_over(announced);
  g_signal_connect_data(webrtc, "pad-added", G_CALLBACK(&on_pad_added), announced,
                        +[](gpointer p, GClosure*) {
                          util::taken_over(p);
                          delete static_cast<StateWeak*>(p);
                        },
                        GConnectFlags(0));
  auto add = [&](const std::string& caps_text) {
    GstCaps* caps = gst_caps_from_string(caps_text.c_str());
    GstWebRTCRTPTransceiver* trans = nullptr;
    g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &trans);
    gst_caps_unref(caps);
    if (trans) {
      g_object_set(trans, "do-nack", TRUE, nullptr);  // as a browser offers it
      gst_object_unref(trans);
    }
  };
  for (unsigned i = 0; i < state->options.video_lines; ++i)
    add(fmt::format("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload={},"
                    "packetization-mode=(string)1,profile-level-id=(string)42e028,level-asymmetry-allowed=(string)1",
                    state->options.video_pt));
  add(fmt::format("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload={},"
                  "encoding-params=(string)2,minptime=(string)10,useinbandfec=(string)1",
                  state->options.audio_pt));
  if (auto r = state->pipe->play(); !r) return std::unexpected(r.error());
  g_signal_emit_by_name(webrtc, "create-data-channel", state->options.channel_label.c_str(), nullptr, &state->channel);
  if (!state->channel) return std::unexpected(std::string("the data channel could not be made"));
  auto connect = [&](const char* name, GCallback cb) {
    g_signal_connect_data(state->channel, name, cb, new StateWeak(state),
                          +[](gpointer p, GClosure*) { delete static_cast<StateWeak*>(p); }, GConnectFlags(0));
  };
  connect("on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer d) {
            if (auto s = static_cast<StateWeak*>(d)->lock()) {
              s->open = true;
              if (s->events.on_open) s->events.on_open();
            }
          }));
  connect("on-close", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer d) {
            if (auto s = static_cast<StateWeak*>(d)->lock()) s->open = false;
          }));
  connect("on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* text, gpointer d) {
            gst::CallbackScope scope;
            if (auto s = static_cast<StateWeak*>(d)->lock())
              if (s->events.on_message) s->events.on_message(text ? text : "");
          }));
  return std::unique_ptr<Phone>(new Phone(std::move(state)));
}

Phone::~Phone() { close(); }

Result<std::string> Phone::offer() {
  GstElement* webrtc = state_->pipe->webrtc();
  auto offer = gst::create_description(webrtc, "create-offer", "offer", "create_offer");
  if (!offer) return std::unexpected(offer.error());
  if (auto r = gst::set_description(webrtc, "set-local-description", *offer, "set_local_description"); !r)
    return std::unexpected(r.error());
  {
    std::unique_lock lock(state_->mu);
    state_->gathered_cv.wait_for(lock, std::chrono::milliseconds(2500), [&] { return state_->gathered; });
  }
  auto local = gst::read_description_property(webrtc, "local-description");
  if (!local) return std::unexpected(std::string("no local description"));
  return write_description({"offer", local->sdp});
}

Result<void> Phone::accept(const std::string& answer_json) {
  auto desc = read_description(answer_json);
  if (!desc) return std::unexpected("bad answer: " + desc.error());
  return gst::set_description(state_->pipe->webrtc(), "set-remote-description", *desc, "set_remote_description");
}

Result<void> Phone::send(std::string_view text) {
  if (!state_->open.load()) return std::unexpected(std::string("the data channel is not open"));
  GError* e = nullptr;
  const std::string copy(text);
  if (!gst_webrtc_data_channel_send_string_full(state_->channel, copy.c_str(), &e)) {
    std::string out = e && e->message ? e->message : "send failed";
    if (e) g_error_free(e);
    return std::unexpected(out);
  }
  return {};
}

bool Phone::channel_open() const { return state_->open.load(); }

std::vector<std::uint64_t> Phone::frames() const {
  std::lock_guard lock(state_->mu);
  return state_->frames;
}

std::vector<PhoneFrame> Phone::first_frames() const {
  std::lock_guard lock(state_->mu);
  return state_->firsts;
}

std::uint64_t Phone::audio_packets() const {
  std::lock_guard lock(state_->mu);
  return state_->audio_packets;
}

std::vector<std::int16_t> Phone::audio_samples() const {
  std::lock_guard lock(state_->mu);
  return state_->samples;
}

void Phone::close() {
  if (state_->closed.exchange(true)) return;
  state_->pipe->stop();
}

}  // namespace korvale::remote::rtc
