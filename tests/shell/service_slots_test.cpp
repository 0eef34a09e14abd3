// The start-up check of the modules' service slots, in process: which slots
// are left empty by the program's builder alone, what the shell's wiring
// fills, and what the check logs and answers.
#include <gtest/gtest.h>

#include "framework/app.hpp"
#include "lib/commands/dictation_hooks.hpp"
#include "lib/commands/resident_models.hpp"
#include "lib/commands/speech_seams.hpp"
#include "lib/run.hpp"
#include "lib/service_slots.hpp"
#include "modules/devices/audio/recording.hpp"
#include "modules/dictation/services.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace slots = korvale_lib::service_slots;

namespace {

fw::Context program_context() {
  fw::Context c;
  c.config = fw::korvale_config();
  return c;
}

}  // namespace

TEST(ServiceSlots, OnlySlotsAboveTheirModuleAreLeftForTheShellAndTheCheckNamesThem) {
  testsupport::TempHome home;
  struct Case {
    std::string what;
    std::function<Result<fw::App>()> build;
    std::function<void(const fw::AppHandle&)> wire;
    std::vector<std::string> empty;
  };
  const std::vector<Case> cases = {
      // The recordings' re-transcription, the overlay's cancel of a dictation
      // and the engines' resident models wait for the setup step.
      {"program builder", [] { return korvale_lib::make_builder().build(program_context()); },
       [](const fw::AppHandle&) {},
       {"recordings::commands::Services::transcribe_offline",
        "window::overlay::Services::cancel_dictation", "model_memory::Services::residents"}},
      {"program builder and speech wiring only", [] { return korvale_lib::make_builder().build(program_context()); },
       [](const fw::AppHandle& app) { korvale_lib::commands::install_speech_seams(app); },
       {"window::overlay::Services::cancel_dictation", "model_memory::Services::residents"}},
      {"program builder and wiring", [] { return korvale_lib::make_builder().build(program_context()); },
       [](const fw::AppHandle& app) {
         korvale_lib::commands::install_speech_seams(app);
         korvale_lib::commands::install_dictation_hooks(app);
         korvale_lib::commands::register_resident_models(app);
       },
       {}},
      // A bare app has none.
      {"bare app",
       [] {
         fw::Builder b;
         b.manage<audio::recording::AudioState>();
         return b.build({});
       },
       [](const fw::AppHandle&) {},
       {"recordings::commands::Services::transcribe_offline",
        "window::overlay::Services::cancel_dictation", "model_memory::Services::residents"}},
      // A slot emptied after start-up is reported too, whatever its module.
      {"emptied slot", [] { return korvale_lib::make_builder().build(program_context()); },
       [](const fw::AppHandle& app) {
         korvale_lib::commands::install_speech_seams(app);
         korvale_lib::commands::install_dictation_hooks(app);
         korvale_lib::commands::register_resident_models(app);
         dictation::edit_services(app, [](dictation::Services& s) { s.apply_transform = nullptr; });
         fw::edit_services<audio::recording::Services>(
             app, [](audio::recording::Services& s) { s.start_live_session = nullptr; });
       },
       {"dictation::Services::apply_transform", "audio::recording::Services::start_live_session"}},
  };
  for (const auto& c : cases) {
    auto app = c.build();
    ASSERT_TRUE(app.has_value()) << c.what << ": " << app.error();
    c.wire(app->handle());
    EXPECT_EQ(slots::empty(app->handle()), c.empty) << c.what;

    ::testing::internal::CaptureStderr();
    auto checked = slots::require_filled(app->handle());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(checked.has_value(), c.empty.empty()) << c.what;
    std::string lines, names;
    for (const auto& name : c.empty) {
      lines += "[korvale] service slot " + name + " is empty\n";
      names += (names.empty() ? "" : ", ") + name;
    }
    EXPECT_EQ(err, lines) << c.what;
    if (!checked) {
      EXPECT_EQ(checked.error(), "service slots left empty: " + names) << c.what;
    }
  }
}
