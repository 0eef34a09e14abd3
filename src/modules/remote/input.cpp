#include "modules/remote/input.hpp"

#include <thread>


namespace korvale::remote::input {

using util::ObjectReader;

// ---- Names ---------------------------------------------------------------------

std::string_view kind_name(GestureKind kind) { return util::enum_name(kind); }

std::string_view kind_debug(GestureKind kind) {
  switch (kind) {
    case GestureKind::MissionControl: return "MissionControl";
    case GestureKind::AppExpose: return "AppExpose";
    case GestureKind::SpaceLeft: return "SpaceLeft";
    case GestureKind::SpaceRight: return "SpaceRight";
    case GestureKind::ShowDesktop: return "ShowDesktop";
    case GestureKind::Launchpad: return "Launchpad";
  }
  return "";
}

std::string_view route_name(GestureRoute route) {
  switch (route) {
    case GestureRoute::Dock: return "dock";
    case GestureRoute::Native: return "native";
    case GestureRoute::SkyLight: return "skylight";
    case GestureRoute::None: return "none";
  }
  return "none";
}

protocol::host::GestureAck GestureAck::to_message() const {
  return protocol::host::GestureAck{std::string(kind_name(kind)), ok, std::string(route_name(route)), reason};
}

// ---- Reading -------------------------------------------------------------------

namespace msg {

namespace {
template <class M>
void read_point(ObjectReader& r, M& m) {
  r.required("x", m.x);
  r.required("y", m.y);
  r.defaulted("display", m.display);
}
template <class M>
Result<M> read_button(ObjectReader& r) {
  M m;
  read_point(r, m);
  r.defaulted("button", m.button);
  r.defaulted("clicks", m.clicks);
  r.defaulted("mods", m.mods);
  return m;
}
}  // namespace

Result<Move> Move::read(ObjectReader& r) {
  Move m;
  read_point(r, m);
  r.defaulted("mods", m.mods);
  return m;
}
Result<Down> Down::read(ObjectReader& r) { return read_button<Down>(r); }
Result<Up> Up::read(ObjectReader& r) { return read_button<Up>(r); }
Result<Scroll> Scroll::read(ObjectReader& r) {
  Scroll m;
  r.defaulted("dx", m.dx);
  r.defaulted("dy", m.dy);
  r.defaulted("mods", m.mods);
  r.defaulted("phase", m.phase);
  return m;
}
Result<Text> Text::read(ObjectReader& r) { return Text{r.required<std::string>("s")}; }
Result<Key> Key::read(ObjectReader& r) {
  Key m;
  r.required("code", m.code);
  r.optional("down", m.down);
  r.defaulted("mods", m.mods);
  return m;
}
Result<KeyRepeat> KeyRepeat::read(ObjectReader& r) {
  KeyRepeat m;
  r.required("code", m.code);
  r.defaulted("n", m.n);
  r.defaulted("mods", m.mods);
  return m;
}
Result<Snip> Snip::read(ObjectReader& r) {
  Snip m;
  r.required("x", m.x);
  r.required("y", m.y);
  r.required("w", m.w);
  r.required("h", m.h);
  r.defaulted("display", m.display);
  r.defaulted("target", m.target);
  r.defaulted("paste", m.paste);
  r.optional("prompt", m.prompt);
  r.defaulted("submit", m.submit);
  return m;
}
Result<Gesture> Gesture::read(ObjectReader& r) {
  Gesture m;
  r.required("kind", m.kind);
  r.optional("display", m.display);
  return m;
}
Result<Audio> Audio::read(ObjectReader& r) { return Audio{r.required<std::string>("b64")}; }

}  // namespace msg

Result<InputMessage> read_input_message(std::string_view text) {
  return protocol::read_tagged<InputMessage>(text);
}

std::string_view tag_of(const InputMessage& m) {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::tag; }, m);
}

// ---- Time ------------------------------------------------------------------------

namespace {
std::mutex g_clock_mu;
Clock g_clock;
}  // namespace

void set_clock(Clock clock) {
  std::lock_guard lock(g_clock_mu);
  g_clock = std::move(clock);
}

std::chrono::steady_clock::time_point now() {
  std::function<std::chrono::steady_clock::time_point()> fn;
  {
    std::lock_guard lock(g_clock_mu);
    fn = g_clock.now;
  }
  return fn ? fn() : std::chrono::steady_clock::now();
}

void sleep_for(std::chrono::milliseconds d) {
  std::function<void(std::chrono::milliseconds)> fn;
  {
    std::lock_guard lock(g_clock_mu);
    fn = g_clock.sleep;
  }
  if (fn)
    fn(d);
  else
    std::this_thread::sleep_for(d);
}

}  // namespace korvale::remote::input

