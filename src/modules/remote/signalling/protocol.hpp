// Wire formats of remote hosting: the signalling frames exchanged with the
// hub, and the messages of the phone's data channel.
//
// Every message is one JSON object tagged by its key "t". Writers put "t"
// first and leave no whitespace between tokens. Readers are strict: exactly
// one JSON value, an object, one "t" naming a known tag exactly, each declared
// field at most once and of its type (integers without fraction or exponent
// and within range), unknown keys ignored. A text that does not read is
// dropped by the caller without an answer; the error text is diagnostic only.
//
// `read_tagged<Variant>` is the one tagged reader: the phone's input messages
// use it too. Every alternative of the variant is a record of util/json_read
// (json_name + a field table or a static read) with a
// `static constexpr std::string_view tag`. Messages are written from their
// field tables after the tag.
//
// Thread-safety: all functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/result.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::remote::protocol {

// ---- Enumerations ------------------------------------------------------------

enum class QualityLevel { Sharp, Balanced, Saver, Auto };
constexpr auto json_enum_names(QualityLevel) {
  using E = util::EnumName<QualityLevel>;
  return std::array{E{QualityLevel::Sharp, "sharp"}, E{QualityLevel::Balanced, "balanced"},
                    E{QualityLevel::Saver, "saver"}, E{QualityLevel::Auto, "auto"}};
}

enum class DisplayMode { Focus, Thumb, Off };
constexpr auto json_enum_names(DisplayMode) {
  using E = util::EnumName<DisplayMode>;
  return std::array{E{DisplayMode::Focus, "focus"}, E{DisplayMode::Thumb, "thumb"}, E{DisplayMode::Off, "off"}};
}
// "Focus", "Thumb", "Off": the mode's name in diagnostics.
std::string_view display_mode_label(DisplayMode m);

// ---- Records carried by the messages -----------------------------------------

struct DisplayInfo {
  std::uint32_t ordinal = 0;
  std::uint32_t display_id = 0;
  double width = 0, height = 0, origin_x = 0, origin_y = 0;
  bool is_primary = false;
  bool is_virtual = false;
  DisplayMode mode = DisplayMode::Off;
  std::uint32_t capture_width = 0, capture_height = 0;
  std::int32_t fps = 0;
  std::int32_t bitrate_bps = 0;
  QualityLevel quality = QualityLevel::Auto;
  static constexpr auto json_fields = std::tuple{
      util::required("ordinal", &DisplayInfo::ordinal),
      util::required("display_id", &DisplayInfo::display_id),
      util::required("width", &DisplayInfo::width),
      util::required("height", &DisplayInfo::height),
      util::required("origin_x", &DisplayInfo::origin_x),
      util::required("origin_y", &DisplayInfo::origin_y),
      util::required("is_primary", &DisplayInfo::is_primary),
      util::required("is_virtual", &DisplayInfo::is_virtual),
      util::required("mode", &DisplayInfo::mode),
      util::required("capture_width", &DisplayInfo::capture_width),
      util::required("capture_height", &DisplayInfo::capture_height),
      util::required("fps", &DisplayInfo::fps),
      util::required("bitrate_bps", &DisplayInfo::bitrate_bps),
      util::required("quality", &DisplayInfo::quality)};
  Json to_json() const { return util::write_fields(*this); }
};

struct CaptureItem {
  std::uint32_t id = 0, width = 0, height = 0;
  std::uint64_t at = 0;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &CaptureItem::id),
      util::required("width", &CaptureItem::width),
      util::required("height", &CaptureItem::height),
      util::required("at", &CaptureItem::at)};
  Json to_json() const { return util::write_fields(*this); }
};

struct TranscriptItem {
  std::string id, text;
  std::uint64_t at = 0, ms = 0;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &TranscriptItem::id),
      util::required("text", &TranscriptItem::text),
      util::required("at", &TranscriptItem::at),
      util::required("ms", &TranscriptItem::ms)};
  Json to_json() const { return util::write_fields(*this); }
};

struct Lang {
  std::string code, name;
  static constexpr auto json_fields = std::tuple{
      util::required("code", &Lang::code),
      util::required("name", &Lang::name)};
  Json to_json() const { return util::write_fields(*this); }
};

struct ScreenMove {
  std::uint32_t display_id = 0;
  std::int32_t x = 0, y = 0;
  static constexpr std::string_view json_name = "ScreenMove";
  static constexpr auto json_fields = std::tuple{
      util::required("display_id", &ScreenMove::display_id),
      util::required("x", &ScreenMove::x),
      util::required("y", &ScreenMove::y)};
};

// ---- The tagged reader -------------------------------------------------------

namespace detail {
// Checks the envelope (UTF-8, one value, an object, exactly one string "t")
// and answers the tag.
Result<std::string> tag_of(const util::JsonDocument& doc, std::string_view text);
}  // namespace detail

template <class Variant>
Result<Variant> read_tagged(std::string_view text) {
  util::JsonDocument doc(text);
  auto tag = detail::tag_of(doc, text);
  if (!tag) return std::unexpected(std::move(tag.error()));
  std::optional<Result<Variant>> out;
  auto try_one = [&]<class Alt>(std::type_identity<Alt>) {
    if (out || Alt::tag != *tag) return;
    Alt value{};
    util::Status s = util::read_value(doc.root(), value);
    if (!s) out = std::unexpected(std::move(s.error()));
    else out = Variant(std::move(value));
  };
  [&]<class... Alts>(std::type_identity<std::variant<Alts...>>) {
    (try_one(std::type_identity<Alts>{}), ...);
  }(std::type_identity<Variant>{});
  if (!out) return std::unexpected("unknown variant `" + *tag + "`");
  return std::move(*out);
}

// A record with no fields (every key ignored).
struct NoFields {
  static constexpr std::tuple<> json_fields{};
};

// ---- Signalling frames -------------------------------------------------------

namespace frames {
struct Hello {
  static constexpr std::string_view tag = "hello", json_name = "Hello";
  std::string role, device_id;
  std::optional<std::string> session_id;
  static constexpr auto json_fields = std::tuple{
      util::required("role", &Hello::role),
      util::required("device_id", &Hello::device_id),
      util::optional("session_id", &Hello::session_id).omit_empty()};
};
struct HelloOk {
  static constexpr std::string_view tag = "hello_ok", json_name = "HelloOk";
  std::string role;
  static constexpr auto json_fields = std::tuple{
      util::required("role", &HelloOk::role)};
};
struct Signal {
  static constexpr std::string_view tag = "signal", json_name = "Signal";
  std::optional<std::string> from;
  Json payload;
  static constexpr auto json_fields = std::tuple{
      util::optional("from", &Signal::from).omit_empty(),
      util::required("payload", &Signal::payload)};
};
struct PeerJoined {
  static constexpr std::string_view tag = "peer_joined", json_name = "PeerJoined";
  std::string role;
  static constexpr auto json_fields = std::tuple{
      util::required("role", &PeerJoined::role)};
};
struct PeerLeft {
  static constexpr std::string_view tag = "peer_left", json_name = "PeerLeft";
  std::string role;
  static constexpr auto json_fields = std::tuple{
      util::required("role", &PeerLeft::role)};
};
struct ConsentRequest {
  static constexpr std::string_view tag = "consent_request", json_name = "ConsentRequest";
  std::string pairing_id, code;
  std::optional<std::string> viewer_ip, viewer_user_agent;
  std::string expires_at;
  static constexpr auto json_fields = std::tuple{
      util::required("pairing_id", &ConsentRequest::pairing_id),
      util::required("code", &ConsentRequest::code),
      util::optional("viewer_ip", &ConsentRequest::viewer_ip),
      util::optional("viewer_user_agent", &ConsentRequest::viewer_user_agent),
      util::required("expires_at", &ConsentRequest::expires_at)};
};
struct Ping : NoFields {
  static constexpr std::string_view tag = "ping", json_name = "Ping";
};
struct Pong : NoFields {
  static constexpr std::string_view tag = "pong", json_name = "Pong";
};
struct Error {
  static constexpr std::string_view tag = "error", json_name = "Error";
  std::string code;
  static constexpr auto json_fields = std::tuple{
      util::required("code", &Error::code)};
};
}  // namespace frames

using SignalFrame = std::variant<frames::Hello, frames::HelloOk, frames::Signal, frames::PeerJoined,
                                 frames::PeerLeft, frames::ConsentRequest, frames::Ping, frames::Pong,
                                 frames::Error>;

Result<SignalFrame> read_signal_frame(std::string_view text);
std::string write_signal_frame(const SignalFrame& frame);

// ---- Control messages from the phone -----------------------------------------

namespace client {
#define KORVALE_REMOTE_MSG(Name, Tag) \
  static constexpr std::string_view tag = Tag, json_name = #Name;
struct SetDisplayMode {
  KORVALE_REMOTE_MSG(SetDisplayMode, "set_display_mode")
  std::uint32_t ordinal = 0;
  DisplayMode mode = DisplayMode::Off;
  static constexpr auto json_fields = std::tuple{
      util::required("ordinal", &SetDisplayMode::ordinal),
      util::required("mode", &SetDisplayMode::mode)};
};
struct SetFollowCursor {
  KORVALE_REMOTE_MSG(SetFollowCursor, "set_follow_cursor")
  bool enabled = false;
  static constexpr auto json_fields = std::tuple{
      util::required("enabled", &SetFollowCursor::enabled)};
};
struct SetCanvas {
  KORVALE_REMOTE_MSG(SetCanvas, "set_canvas")
  bool on = false;
  static constexpr auto json_fields = std::tuple{
      util::required("on", &SetCanvas::on)};
};
struct SetAudio {
  KORVALE_REMOTE_MSG(SetAudio, "set_audio")
  bool enabled = false;
  static constexpr auto json_fields = std::tuple{
      util::required("enabled", &SetAudio::enabled)};
};
struct SetShareAudio {
  KORVALE_REMOTE_MSG(SetShareAudio, "set_share_audio")
  bool enabled = false;
  static constexpr auto json_fields = std::tuple{
      util::required("enabled", &SetShareAudio::enabled)};
};
struct Ping {
  KORVALE_REMOTE_MSG(Ping, "ping")
  std::uint64_t seq = 0;
  static constexpr auto json_fields = std::tuple{
      util::required("seq", &Ping::seq)};
};
struct Quality {
  KORVALE_REMOTE_MSG(Quality, "quality")
  double loss = 0;
  std::int32_t fps = 0;
  static constexpr auto json_fields = std::tuple{
      util::required("loss", &Quality::loss),
      util::required("fps", &Quality::fps)};
};
struct SetQuality {
  KORVALE_REMOTE_MSG(SetQuality, "set_quality")
  QualityLevel level = QualityLevel::Auto;
  static constexpr auto json_fields = std::tuple{
      util::required("level", &SetQuality::level)};
};
struct AddScreen {
  KORVALE_REMOTE_MSG(AddScreen, "add_screen")
  std::string preset;
  static constexpr auto json_fields = std::tuple{
      util::required("preset", &AddScreen::preset)};
};
struct RemoveScreen {
  KORVALE_REMOTE_MSG(RemoveScreen, "remove_screen")
  std::uint32_t display_id = 0;
  static constexpr auto json_fields = std::tuple{
      util::required("display_id", &RemoveScreen::display_id)};
};
struct Captures : NoFields {
  KORVALE_REMOTE_MSG(Captures, "captures")
};
struct CaptureThumb {
  KORVALE_REMOTE_MSG(CaptureThumb, "capture_thumb")
  std::uint32_t id = 0;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &CaptureThumb::id)};
};
struct CaptureCopy {
  KORVALE_REMOTE_MSG(CaptureCopy, "capture_copy")
  std::uint32_t id = 0;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &CaptureCopy::id)};
};
struct CaptureDelete {
  KORVALE_REMOTE_MSG(CaptureDelete, "capture_delete")
  std::uint32_t id = 0;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &CaptureDelete::id)};
};
struct Transcripts : NoFields {
  KORVALE_REMOTE_MSG(Transcripts, "transcripts")
};
struct Mode : NoFields {
  KORVALE_REMOTE_MSG(Mode, "mode")
};
struct SetMode {
  KORVALE_REMOTE_MSG(SetMode, "set_mode")
  bool cloud = false;
  static constexpr auto json_fields = std::tuple{
      util::required("cloud", &SetMode::cloud)};
};
struct Languages : NoFields {
  KORVALE_REMOTE_MSG(Languages, "languages")
};
struct SetLanguages {
  KORVALE_REMOTE_MSG(SetLanguages, "set_languages")
  std::string transcribe;
  bool translate = false;
  std::string target;
  static constexpr auto json_fields = std::tuple{
      util::required("transcribe", &SetLanguages::transcribe),
      util::required("translate", &SetLanguages::translate),
      util::required("target", &SetLanguages::target)};
};
struct TranscriptDelete {
  KORVALE_REMOTE_MSG(TranscriptDelete, "transcript_delete")
  std::string id;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &TranscriptDelete::id)};
};
struct MoveScreen {
  KORVALE_REMOTE_MSG(MoveScreen, "move_screen")
  std::uint32_t display_id = 0;
  std::int32_t x = 0, y = 0;
  static constexpr auto json_fields = std::tuple{
      util::required("display_id", &MoveScreen::display_id),
      util::required("x", &MoveScreen::x),
      util::required("y", &MoveScreen::y)};
};
struct MoveScreens {
  KORVALE_REMOTE_MSG(MoveScreens, "move_screens")
  std::vector<ScreenMove> screens;
  static constexpr auto json_fields = std::tuple{
      util::required("screens", &MoveScreens::screens)};
};
struct Describe : NoFields {
  KORVALE_REMOTE_MSG(Describe, "describe")
};
#undef KORVALE_REMOTE_MSG
}  // namespace client

using ClientMessage =
    std::variant<client::SetDisplayMode, client::SetFollowCursor, client::SetCanvas, client::SetAudio,
                 client::SetShareAudio, client::Ping, client::Quality, client::SetQuality, client::AddScreen,
                 client::RemoveScreen, client::Captures, client::CaptureThumb, client::CaptureCopy,
                 client::CaptureDelete, client::Transcripts, client::Mode, client::SetMode, client::Languages,
                 client::SetLanguages, client::TranscriptDelete, client::MoveScreen, client::MoveScreens,
                 client::Describe>;

Result<ClientMessage> read_client_message(std::string_view text);
// The message's tag ("set_display_mode", …).
std::string_view tag_of(const ClientMessage& m);

// ---- Messages to the phone ---------------------------------------------------

namespace host {
struct Displays {
  static constexpr std::string_view tag = "displays";
  std::vector<DisplayInfo> displays;
  bool audio = false;
  static constexpr auto json_fields = std::tuple{
      util::required("displays", &Displays::displays),
      util::required("audio", &Displays::audio)};
};
struct FocusChanged {
  static constexpr std::string_view tag = "focus_changed";
  std::uint32_t ordinal = 0;
  static constexpr auto json_fields = std::tuple{
      util::required("ordinal", &FocusChanged::ordinal)};
};
struct Captures {
  static constexpr std::string_view tag = "captures";
  std::vector<CaptureItem> items;
  static constexpr auto json_fields = std::tuple{
      util::required("items", &Captures::items)};
};
struct CaptureThumb {
  static constexpr std::string_view tag = "capture_thumb";
  std::uint32_t id = 0;
  std::string b64;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &CaptureThumb::id),
      util::required("b64", &CaptureThumb::b64)};
};
struct DictationStage {
  static constexpr std::string_view tag = "dictation_stage";
  std::string stage;
  static constexpr auto json_fields = std::tuple{
      util::required("stage", &DictationStage::stage)};
};
struct TranscriptPartial {
  static constexpr std::string_view tag = "transcript_partial";
  std::string text;
  static constexpr auto json_fields = std::tuple{
      util::required("text", &TranscriptPartial::text)};
};
struct Transcripts {
  static constexpr std::string_view tag = "transcripts";
  std::vector<TranscriptItem> items;
  static constexpr auto json_fields = std::tuple{
      util::required("items", &Transcripts::items)};
};
struct Mode {
  static constexpr std::string_view tag = "mode";
  bool cloud = false;
  bool allowed = true;
  std::optional<std::string> reason;
  static constexpr auto json_fields = std::tuple{
      util::required("cloud", &Mode::cloud),
      util::required("allowed", &Mode::allowed),
      util::optional("reason", &Mode::reason)};
};
struct Languages {
  static constexpr std::string_view tag = "languages";
  std::string transcribe;
  bool translate = false;
  std::string target;
  std::vector<Lang> sources, targets;
  std::vector<std::string> favorites;
  std::uint32_t pinned = 0;
  bool locked = false;
  static constexpr auto json_fields = std::tuple{
      util::required("transcribe", &Languages::transcribe),
      util::required("translate", &Languages::translate),
      util::required("target", &Languages::target),
      util::required("sources", &Languages::sources),
      util::required("targets", &Languages::targets),
      util::required("favorites", &Languages::favorites),
      util::required("pinned", &Languages::pinned),
      util::required("locked", &Languages::locked)};
};
struct ScreensChanged {
  static constexpr std::string_view tag = "screens_changed";
  static constexpr std::tuple<> json_fields{};
};
struct Pong {
  static constexpr std::string_view tag = "pong";
  std::uint64_t seq = 0;
  static constexpr auto json_fields = std::tuple{
      util::required("seq", &Pong::seq)};
};
struct Notice {
  static constexpr std::string_view tag = "notice";
  std::string code;
  static constexpr auto json_fields = std::tuple{
      util::required("code", &Notice::code)};
};
struct GestureAck {
  static constexpr std::string_view tag = "gesture_ack";
  std::string kind;
  bool ok = false;
  std::string route;
  std::optional<std::string> reason;
  static constexpr auto json_fields = std::tuple{
      util::required("kind", &GestureAck::kind),
      util::required("ok", &GestureAck::ok),
      util::required("route", &GestureAck::route),
      util::optional("reason", &GestureAck::reason).omit_empty()};
};
}  // namespace host

using HostMessage =
    std::variant<host::Displays, host::FocusChanged, host::Captures, host::CaptureThumb, host::DictationStage,
                 host::TranscriptPartial, host::Transcripts, host::Mode, host::Languages, host::ScreensChanged,
                 host::Pong, host::Notice, host::GestureAck>;

Json host_message_json(const HostMessage& m);
std::string write_host_message(const HostMessage& m);
std::string_view tag_of(const HostMessage& m);

// The three messages the data-channel handler composes by hand, keys in
// alphabetical order.
std::string hand_notice(std::string_view code);
std::string hand_transcript(std::string_view text);
std::string hand_transcript_error();

}  // namespace korvale::remote::protocol
