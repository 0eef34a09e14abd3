// A window of the application, by label. Headless: a window is an object with
// state; the front end that renders it is whatever speaks the IPC transport.
//
// Thread-safe: every accessor takes the window's own lock briefly.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "framework/config.hpp"

namespace korvale::fw {

class Window {
 public:
  explicit Window(WindowDesc desc) : desc_(std::move(desc)), visible_(desc_.visible) {}

  const std::string& label() const { return desc_.label; }
  const WindowDesc& desc() const { return desc_; }

  bool is_visible() const {
    std::lock_guard lock(mu_);
    return visible_;
  }
  void show() {
    std::lock_guard lock(mu_);
    visible_ = true;
  }
  void hide() {
    std::lock_guard lock(mu_);
    visible_ = false;
  }

 private:
  const WindowDesc desc_;
  mutable std::mutex mu_;
  bool visible_;
};

}  // namespace korvale::fw
