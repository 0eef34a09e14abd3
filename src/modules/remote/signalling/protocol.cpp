#include "modules/remote/signalling/protocol.hpp"

#include "framework/process.hpp"
#include "util/json_write.hpp"

namespace korvale::remote::protocol {

std::string_view display_mode_label(DisplayMode m) {
  switch (m) {
    case DisplayMode::Focus: return "Focus";
    case DisplayMode::Thumb: return "Thumb";
    case DisplayMode::Off: return "Off";
  }
  return "Off";
}

namespace {

Json tagged(std::string_view tag) {
  Json j = Json::object();
  j["t"] = std::string(tag);
  return j;
}

// A message: its tag first, then its fields in table order.
template <class M>
Json tagged_json(const M& m) {
  Json j = tagged(M::tag);
  util::write_fields_into(j, m);
  return j;
}

}  // namespace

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

Result<SignalFrame> read_signal_frame(std::string_view text) { return read_tagged<SignalFrame>(text); }

std::string write_signal_frame(const SignalFrame& frame) {
  return util::to_json_compact(std::visit([](const auto& f) { return tagged_json(f); }, frame));
}

// ---- Control messages ---------------------------------------------------------

Result<ClientMessage> read_client_message(std::string_view text) { return read_tagged<ClientMessage>(text); }

std::string_view tag_of(const ClientMessage& m) {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::tag; }, m);
}

// ---- Messages to the phone -----------------------------------------------------

std::string_view tag_of(const HostMessage& m) {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::tag; }, m);
}

Json host_message_json(const HostMessage& m) {
  return std::visit([](const auto& v) { return tagged_json(v); }, m);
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
