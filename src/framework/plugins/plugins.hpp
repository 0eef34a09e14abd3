// The framework's plugins, added by the program in a fixed order:
// key-value store, global shortcuts, launch at login, deep links, updater,
// process exit and restart, native dialogs.
#pragma once

#include <memory>
#include <string>

#include "framework/app.hpp"

namespace korvale::fw::plugins {

class StorePlugin : public Plugin {
 public:
  std::string name() const override { return "store"; }
};

class GlobalShortcutPlugin : public Plugin {
 public:
  std::string name() const override { return "global-shortcut"; }
};

class AutostartPlugin : public Plugin {
 public:
  std::string name() const override { return "autostart"; }
};

class DeepLinkPlugin : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }
};

class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }
};

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
};

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
};

}  // namespace korvale::fw::plugins
