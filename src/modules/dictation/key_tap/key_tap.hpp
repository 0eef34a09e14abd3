// The dictation key tap's table of modifier keys.
//
// The tap recognises a dictation key given as the name of a single modifier
// key; shortcut text ("Cmd+Shift+D") is left to the global-shortcut layer.
// The table itself is the platform's (platform/shortcut_text.hpp), shared
// with the settings' repair of stored keys. Pure and thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "platform/shortcut_text.hpp"

namespace korvale::dictation_gesture {

using ModifierKey = platform::hotkeys::ModifierKey;

// The key of one of the eight modifier names; nullopt for any other text.
inline std::optional<ModifierKey> modifier_token(std::string_view name) { return platform::hotkeys::modifier_key(name); }

}  // namespace korvale::dictation_gesture
