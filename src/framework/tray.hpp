// Tray (status-bar) icons: built by id with an image, an optional tooltip and
// an event handler, kept by the application for its lifetime, found by id.
//
// Events (click, double click, enter, move, leave) arrive on the main thread:
// a platform event raised on another thread is posted to the main loop (and
// dropped once the loop has finished). Positions are physical pixels by the
// one conversion rule of platform/desktop.hpp.
//
// Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "platform/desktop.hpp"

namespace korvale::fw {

using platform::MouseButton;
using platform::MouseButtonState;

struct TrayRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const TrayRect&) const = default;
};

struct TrayIconEvent {
  enum Kind { Click, DoubleClick, Enter, Move, Leave } kind = Click;
  std::string id;
  PhysicalPoint position;  // the pointer
  TrayRect rect;           // the icon
  MouseButton button = MouseButton::Left;            // Click / DoubleClick
  MouseButtonState button_state = MouseButtonState::Up;  // Click
};

class TrayIcon;
using TrayEventHandler = std::function<void(const AppHandle&, TrayIcon&, const TrayIconEvent&)>;

class TrayIcon {
 public:
  const std::string& id() const { return id_; }
  std::optional<Image> icon() const;
  // Replaces the image (nullopt removes it). An image whose pixel buffer does
  // not match its size is refused and nothing changes.
  Result<void> set_icon(std::optional<Image> icon);
  bool icon_is_template() const;
  void set_icon_as_template(bool is_template);
  std::optional<std::string> tooltip() const;
  Result<void> set_tooltip(std::optional<std::string> text);
  // The icon's rectangle in the menu bar.
  Result<std::optional<TrayRect>> rect() const;
  void set_on_event(TrayEventHandler handler);

 private:
  friend class TrayIconBuilder;
  TrayIcon(std::string id, std::shared_ptr<platform::StatusItem> item) : id_(std::move(id)), item_(std::move(item)) {}
  void deliver(const AppHandle& app, const TrayIconEvent& ev);

  const std::string id_;
  const std::shared_ptr<platform::StatusItem> item_;
  mutable std::mutex mu_;
  bool is_template_ = false;
  TrayEventHandler handler_;
};

class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id) : id_(std::move(id)) {}
  TrayIconBuilder& icon(Image image);
  TrayIconBuilder& tooltip(std::string text);
  TrayIconBuilder& icon_as_template(bool is_template);
  TrayIconBuilder& on_event(TrayEventHandler handler);
  // Builds the icon and registers it with the application. Errors: no icon
  // ("tray icon `{id}` needs an icon"), an invalid image, an id in use.
  Result<std::shared_ptr<TrayIcon>> build(const AppHandle& app);

 private:
  std::string id_;
  std::optional<Image> icon_;
  std::optional<std::string> tooltip_;
  bool is_template_ = false;
  TrayEventHandler handler_;
};

// The application's tray icons (one per application; reached via AppHandle).
class TrayRegistry {
 public:
  std::shared_ptr<TrayIcon> by_id(std::string_view id) const;
  std::shared_ptr<TrayIcon> remove_by_id(std::string_view id);
  std::vector<std::string> ids() const;

 private:
  friend class TrayIconBuilder;
  Result<void> add(std::shared_ptr<TrayIcon> icon);
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<TrayIcon>> icons_;
};

}  // namespace korvale::fw
