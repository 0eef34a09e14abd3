#include "modules/remote/protocol.hpp"

#include <cmath>

#include "framework/process.hpp"
#include "util/json_write.hpp"

namespace korvale::remote::protocol {

using util::ObjectReader;

std::string_view display_mode_label(DisplayMode m) {
  switch (m) {
    case DisplayMode::Focus: return "Focus";
    case DisplayMode::Thumb: return "Thumb";
    case DisplayMode::Off: return "Off";
  }
  return "Off";
}

namespace {

// A 64-bit float as written on the wire: non-finite values become null.
Json f64(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json opt_str(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

template <class T>
Json list(const std::vector<T>& items) {
  Json a = Json::array();
  for (const auto& i : items) a.push_back(i.to_json());
  return a;
}

Json tagged(std::string_view tag) {
  Json j = Json::object();
  j["t"] = std::string(tag);
  return j;
}

}  // namespace

Json DisplayInfo::to_json() const {
  Json j = Json::object();
  j["ordinal"] = ordinal;
  j["display_id"] = display_id;
  j["width"] = f64(width);
  j["height"] = f64(height);
  j["origin_x"] = f64(origin_x);
  j["origin_y"] = f64(origin_y);
  j["is_primary"] = is_primary;
  j["is_virtual"] = is_virtual;
  j["mode"] = std::string(util::enum_name(mode));
  j["capture_width"] = capture_width;
  j["capture_height"] = capture_height;
  j["fps"] = fps;
  j["bitrate_bps"] = bitrate_bps;
  j["quality"] = std::string(util::enum_name(quality));
  return j;
}

Json CaptureItem::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["width"] = width;
  j["height"] = height;
  j["at"] = at;
  return j;
}

Json TranscriptItem::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["text"] = text;
  j["at"] = at;
  j["ms"] = ms;
  return j;
}

Json Lang::to_json() const {
  Json j = Json::object();
  j["code"] = code;
  j["name"] = name;
  return j;
}

Result<ScreenMove> ScreenMove::read(ObjectReader& r) {
  ScreenMove m;
  r.required("display_id", m.display_id);
  r.required("x", m.x);
  r.required("y", m.y);
  return m;
}

// ---- Envelope ---------------------------------------------------------------

Result<std::string> detail::tag_of(const util::JsonDocument& doc, std::string_view text) {
  // Bytes that are not UTF-8 are not a message.
  if (fw::process::lossy_utf8(text) != text) return std::unexpected(std::string("invalid UTF-8"));
  if (doc.syntax_error()) return std::unexpected(*doc.syntax_error());
  util::ValueRef root = doc.root();
  if (root.kind() != util::ValueRef::Kind::Object) return std::unexpected(root.invalid_type("a tagged object"));
  std::optional<std::string> tag;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (root.key(i) != "t") continue;
    if (tag) return std::unexpected(root.at_key(i, "duplicate field `t`"));
    util::ValueRef v = root.member(i);
    if (v.kind() != util::ValueRef::Kind::String) return std::unexpected(v.invalid_type("a string tag"));
    tag = v.as_string();
  }
  if (!tag) return std::unexpected(std::string("missing field `t`"));
  return *tag;
}

// ---- Signalling frames --------------------------------------------------------

namespace frames {
Result<Hello> Hello::read(ObjectReader& r) {
  Hello f;
  r.required("role", f.role);
  r.required("device_id", f.device_id);
  r.optional("session_id", f.session_id);
  return f;
}
Result<HelloOk> HelloOk::read(ObjectReader& r) { return HelloOk{r.required<std::string>("role")}; }
Result<Signal> Signal::read(ObjectReader& r) {
  Signal f;
  r.optional("from", f.from);
  r.required("payload", f.payload);
  return f;
}
Result<PeerJoined> PeerJoined::read(ObjectReader& r) { return PeerJoined{r.required<std::string>("role")}; }
Result<PeerLeft> PeerLeft::read(ObjectReader& r) { return PeerLeft{r.required<std::string>("role")}; }
Result<ConsentRequest> ConsentRequest::read(ObjectReader& r) {
  ConsentRequest f;
  r.required("pairing_id", f.pairing_id);
  r.required("code", f.code);
  r.optional("viewer_ip", f.viewer_ip);
  r.optional("viewer_user_agent", f.viewer_user_agent);
  r.required("expires_at", f.expires_at);
  return f;
}
Result<Error> Error::read(ObjectReader& r) { return Error{r.required<std::string>("code")}; }
}  // namespace frames

Result<SignalFrame> read_signal_frame(std::string_view text) { return read_tagged<SignalFrame>(text); }

std::string write_signal_frame(const SignalFrame& frame) {
  Json j = std::visit([](const auto& f) { return tagged(std::decay_t<decltype(f)>::tag); }, frame);
  std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, frames::Hello>) {
          j["role"] = f.role;
          j["device_id"] = f.device_id;
          if (f.session_id) j["session_id"] = *f.session_id;
        } else if constexpr (std::is_same_v<F, frames::HelloOk> || std::is_same_v<F, frames::PeerJoined> ||
                             std::is_same_v<F, frames::PeerLeft>) {
          j["role"] = f.role;
        } else if constexpr (std::is_same_v<F, frames::Signal>) {
          if (f.from) j["from"] = *f.from;
          j["payload"] = f.payload;
        } else if constexpr (std::is_same_v<F, frames::ConsentRequest>) {
          j["pairing_id"] = f.pairing_id;
          j["code"] = f.code;
          j["viewer_ip"] = opt_str(f.viewer_ip);
          j["viewer_user_agent"] = opt_str(f.viewer_user_agent);
          j["expires_at"] = f.expires_at;
        } else if constexpr (std::is_same_v<F, frames::Error>) {
          j["code"] = f.code;
        }
      },
      frame);
  return util::to_json_compact(j);
}

// ---- Control messages ---------------------------------------------------------

namespace client {
Result<SetDisplayMode> SetDisplayMode::read(ObjectReader& r) {
  SetDisplayMode m;
  r.required("ordinal", m.ordinal);
  r.required("mode", m.mode);
  return m;
}
Result<SetFollowCursor> SetFollowCursor::read(ObjectReader& r) { return SetFollowCursor{r.required<bool>("enabled")}; }
Result<SetCanvas> SetCanvas::read(ObjectReader& r) { return SetCanvas{r.required<bool>("on")}; }
Result<SetAudio> SetAudio::read(ObjectReader& r) { return SetAudio{r.required<bool>("enabled")}; }
Result<SetShareAudio> SetShareAudio::read(ObjectReader& r) { return SetShareAudio{r.required<bool>("enabled")}; }
Result<Ping> Ping::read(ObjectReader& r) { return Ping{r.required<std::uint64_t>("seq")}; }
Result<Quality> Quality::read(ObjectReader& r) {
  Quality m;
  r.required("loss", m.loss);
  r.required("fps", m.fps);
  return m;
}
Result<SetQuality> SetQuality::read(ObjectReader& r) { return SetQuality{r.required<QualityLevel>("level")}; }
Result<AddScreen> AddScreen::read(ObjectReader& r) { return AddScreen{r.required<std::string>("preset")}; }
Result<RemoveScreen> RemoveScreen::read(ObjectReader& r) {
  return RemoveScreen{r.required<std::uint32_t>("display_id")};
}
Result<CaptureThumb> CaptureThumb::read(ObjectReader& r) { return CaptureThumb{r.required<std::uint32_t>("id")}; }
Result<CaptureCopy> CaptureCopy::read(ObjectReader& r) { return CaptureCopy{r.required<std::uint32_t>("id")}; }
Result<CaptureDelete> CaptureDelete::read(ObjectReader& r) { return CaptureDelete{r.required<std::uint32_t>("id")}; }
Result<SetMode> SetMode::read(ObjectReader& r) { return SetMode{r.required<bool>("cloud")}; }
Result<SetLanguages> SetLanguages::read(ObjectReader& r) {
  SetLanguages m;
  r.required("transcribe", m.transcribe);
  r.required("translate", m.translate);
  r.required("target", m.target);
  return m;
}
Result<TranscriptDelete> TranscriptDelete::read(ObjectReader& r) {
  return TranscriptDelete{r.required<std::string>("id")};
}
Result<MoveScreen> MoveScreen::read(ObjectReader& r) {
  MoveScreen m;
  r.required("display_id", m.display_id);
  r.required("x", m.x);
  r.required("y", m.y);
  return m;
}
Result<MoveScreens> MoveScreens::read(ObjectReader& r) {
  return MoveScreens{r.required<std::vector<ScreenMove>>("screens")};
}
}  // namespace client

Result<ClientMessage> read_client_message(std::string_view text) { return read_tagged<ClientMessage>(text); }

std::string_view tag_of(const ClientMessage& m) {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::tag; }, m);
}

// ---- Messages to the phone -----------------------------------------------------

std::string_view tag_of(const HostMessage& m) {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::tag; }, m);
}

Json host_message_json(const HostMessage& m) {
  Json j = tagged(tag_of(m));
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, host::Displays>) {
          j["displays"] = list(v.displays);
          j["audio"] = v.audio;
        } else if constexpr (std::is_same_v<V, host::FocusChanged>) {
          j["ordinal"] = v.ordinal;
        } else if constexpr (std::is_same_v<V, host::Captures> || std::is_same_v<V, host::Transcripts>) {
          j["items"] = list(v.items);
        } else if constexpr (std::is_same_v<V, host::CaptureThumb>) {
          j["id"] = v.id;
          j["b64"] = v.b64;
        } else if constexpr (std::is_same_v<V, host::DictationStage>) {
          j["stage"] = v.stage;
        } else if constexpr (std::is_same_v<V, host::TranscriptPartial>) {
          j["text"] = v.text;
        } else if constexpr (std::is_same_v<V, host::Mode>) {
          j["cloud"] = v.cloud;
          j["allowed"] = v.allowed;
          j["reason"] = opt_str(v.reason);
        } else if constexpr (std::is_same_v<V, host::Languages>) {
          j["transcribe"] = v.transcribe;
          j["translate"] = v.translate;
          j["target"] = v.target;
          j["sources"] = list(v.sources);
          j["targets"] = list(v.targets);
          j["favorites"] = v.favorites;
          j["pinned"] = v.pinned;
          j["locked"] = v.locked;
        } else if constexpr (std::is_same_v<V, host::Pong>) {
          j["seq"] = v.seq;
        } else if constexpr (std::is_same_v<V, host::Notice>) {
          j["code"] = v.code;
        } else if constexpr (std::is_same_v<V, host::GestureAck>) {
          j["kind"] = v.kind;
          j["ok"] = v.ok;
          j["route"] = v.route;
          if (v.reason) j["reason"] = *v.reason;
        }
      },
      m);
  return j;
}

std::string write_host_message(const HostMessage& m) { return util::to_json_compact(host_message_json(m)); }

std::string hand_notice(std::string_view code) {
  Json j = Json::object();
  j["code"] = std::string(code);
  j["t"] = "notice";
  return util::to_json_compact(j);
}

std::string hand_transcript(std::string_view text) {
  Json j = Json::object();
  j["t"] = "transcript";
  j["text"] = std::string(text);
  return util::to_json_compact(j);
}

std::string hand_transcript_error() { return util::to_json_compact(tagged("transcript_error")); }

}  // namespace korvale::remote::protocol
