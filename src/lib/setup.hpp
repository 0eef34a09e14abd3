// The setup step: runs once on the main thread when the application is ready
// and its windows exist; wires every subsystem together in a fixed order.
#pragma once

#include <vector>

#include "framework/app.hpp"
#include "util/atomic_file.hpp"

namespace korvale_lib {

korvale::Result<void> setup_step(const korvale::fw::AppHandle& app);

// The dispatcher of the program's own IPC commands.
korvale::fw::InvokeHandler invoke_handler();

// Pieces of the setup step, also used by tests.
// Where every store that writes through the atomic writer keeps its files:
// one list, each store's sets from the module that names its temporary
// siblings. A new atomically written store adds its sets here.
std::vector<korvale::util::PartialSet> store_partial_sets(const korvale::fw::AppHandle& app);
// Removes the temporary siblings an ended process left in all of them, and
// logs how many ("[korvale sweep] …"). Runs before any service starts writing.
void sweep_store_partials(const korvale::fw::AppHandle& app);
// Naming migration, older-layout move and sweep, each logging its own failure.
void run_housekeeping(const korvale::fw::AppHandle& app);
// Creates the tray icon "korvale-tray"; fails without a default window icon.
korvale::Result<void> install_tray(const korvale::fw::AppHandle& app);
// Installs the trackpad gesture and the dictation-key tap.
// Fails when the tap thread cannot start ("failed to spawn thread").
korvale::Result<void> install_taps(const korvale::fw::AppHandle& app);
// Shows the dictation overlay when the user finished onboarding and keeps it visible.
korvale::Result<void> overlay_startup(const korvale::fw::AppHandle& app);
// Lets clicks pass through the recording indicator; logs when it cannot.
void indicator_click_through(const korvale::fw::AppHandle& app);
void spawn_indicator_click_through(const korvale::fw::AppHandle& app);
void spawn_overlay_startup(const korvale::fw::AppHandle& app);

}  // namespace korvale_lib
