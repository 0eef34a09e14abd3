// Finishing a dictation from a transcription: typing, the pasteboard, the
// mirror with screenshot tokens, transforms and failures, one row per case.
#include <gtest/gtest.h>

#include "dictation/dictation_fixture.hpp"
#include "modules/dictation/finish.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace df = korvale::dictation::finish;
namespace ds = korvale::dictation::state;
using dictation::Transcription;
using dictation::Word;

namespace {

const Json kPolishOn = Json::parse(
    R"({"transforms":{"selected":"polish","auto_apply":true,"presets":[{"id":"polish","label":"Polish","sub":"s","system_prompt":"Fix."}]}})");

Transcription hello(std::string text = "hello world") {
  return Transcription{text, text, {{"hello", 0.0f, 0.5f}, {"world", 0.5f, 1.0f}}, std::nullopt, 1.0f};
}

struct Row {
  std::string name;
  Json settings = Json::object();
  Result<Transcription> transcription = hello();
  std::string live;  // typed live before the finish
  bool type = true;
  Result<std::string> transform = std::string("Polished.");
  bool refuse_pasteboard = false;
  std::optional<std::string> prompt;
  std::vector<audio::recording::SnapMark> marks;
  // Expected:
  std::string typed;
  std::vector<std::string> pasteboard;
  std::vector<std::string> mirrored;
  std::vector<std::string> events;  // "dictate://" and "toast://" names, with payloads of errors
  std::string done;                 // the "dictate://done" payload, "" for none
};

class Finish : public DictationFixture {
 protected:
  std::vector<std::string> outcome_events() {
    std::vector<std::string> out;
    for (auto& e : events()) {
      if (e.name == "dictate://done") continue;
      if (!e.name.starts_with("dictate://") && !e.name.starts_with("toast://")) continue;
      out.push_back(e.payload.is_string() ? e.name + " " + e.payload.get<std::string>() : e.name);
    }
    return out;
  }
};

TEST_F(Finish, Table) {
  Transcription translated{"Hallo Welt", "hello world", {}, std::string("de"), 1.0f};
  const std::vector<Row> rows = {
      {.name = "typed and copied", .typed = "hello world", .pasteboard = {"hello world"},
       .mirrored = {"draft:hello world"},
       .done = R"({"chars":11,"mode":"local","pasted":true,"text":"hello world","words":2})"},
      {.name = "blank after five live characters", .transcription = hello(" \n "), .live = "hello",
       .typed = "⌫⌫⌫⌫⌫", .events = {"dictate://empty"}},
      {.name = "translation replaces the live text", .transcription = translated, .live = "hello",
       .typed = "⌫⌫⌫⌫⌫Hallo Welt", .pasteboard = {"Hallo Welt"}, .mirrored = {"draft:Hallo Welt"},
       .done = R"({"chars":10,"mode":"local","pasted":true,"text":"Hallo Welt","words":2})"},
      {.name = "live text brought in line with the final text", .live = "hello wold", .typed = "⌫⌫rld",
       .pasteboard = {"hello world"}, .mirrored = {"draft:hello world"},
       .done = R"({"chars":11,"mode":"local","pasted":true,"text":"hello world","words":2})"},
      {.name = "live text equal to the final text stays", .live = "hello world", .typed = "",
       .pasteboard = {"hello world"}, .mirrored = {"draft:hello world"},
       .done = R"({"chars":11,"mode":"local","pasted":true,"text":"hello world","words":2})"},
      {.name = "transform selected but off",
       .settings = Json::parse(R"({"transforms":{"selected":"polish","auto_apply":false}})"),
       .typed = "hello world", .pasteboard = {"hello world"}, .mirrored = {"draft:hello world"},
       .done = R"({"chars":11,"mode":"local","pasted":true,"text":"hello world","words":2})"},
      {.name = "transform preset missing",
       .settings = Json::parse(R"({"transforms":{"selected":"x","auto_apply":true}})"), .typed = "hello world",
       .pasteboard = {"hello world"}, .mirrored = {"draft:hello world"},
       .events = {"dictate://transform-error preset x not found"},
       .done = R"({"chars":11,"mode":"local","pasted":true,"text":"hello world","words":2})"},
      {.name = "transform answers white space", .settings = kPolishOn, .transform = std::string(" \t "),
       .typed = "hello world", .pasteboard = {"hello world"}, .mirrored = {"draft:hello world"},
       .events = {"dictate://transforming polish"},
       .done = R"({"chars":11,"mode":"local","pasted":true,"text":"hello world","words":2})"},
      {.name = "transform fails", .settings = kPolishOn, .transform = fail("boom"), .typed = "hello world",
       .pasteboard = {"hello world"}, .mirrored = {"draft:hello world"},
       .events = {"dictate://transforming polish", "toast://error transform failed: boom"},
       .done = R"({"chars":11,"mode":"local","pasted":true,"text":"hello world","words":2})"},
      {.name = "transform rewrites over live text", .settings = kPolishOn, .live = "hello",
       .transform = std::string(" Polished. "), .typed = "⌫⌫⌫⌫⌫Polished.", .pasteboard = {"Polished."},
       .mirrored = {"draft:Polished."}, .events = {"dictate://transforming polish"},
       .done = R"({"chars":9,"mode":"local","pasted":true,"text":"Polished.","words":1})"},
      {.name = "not to be typed: pasteboard only", .settings = Json{{"mode", "cloud"}}, .type = false,
       .pasteboard = {"hello world"}, .mirrored = {"draft:hello world"},
       .done = R"({"chars":11,"mode":"cloud","pasted":false,"text":"hello world","words":2})"},
      {.name = "pasteboard refused, not typed", .type = false, .refuse_pasteboard = true,
       .mirrored = {"draft:hello world"}, .events = {"dictate://error NSPasteboard.writeObjects returned false"}},
      {.name = "pasteboard refused after typing is only printed", .refuse_pasteboard = true, .typed = "hello world",
       .mirrored = {"draft:hello world"},
       .done = R"({"chars":11,"mode":"local","pasted":true,"text":"hello world","words":2})"},
      {.name = "two marks only in the mirrored copy", .marks = {{1, 0.0f}, {2, 0.7f}}, .typed = "hello world",
       .pasteboard = {"hello world"}, .mirrored = {"draft:hello @screenshot-1 world @screenshot-2"},
       .done = R"({"chars":11,"mode":"local","pasted":true,"text":"hello world","words":2})"},
      {.name = "marks rescaled to the translation",
       .transcription = Transcription{"eins zwei drei vier", "one two", {{"one", 0, 0.4f}, {"two", 0.5f, 1}},
                                      std::string("de"), 1.0f},
       .marks = {{4, 0.45f}}, .typed = "eins zwei drei vier", .pasteboard = {"eins zwei drei vier"},
       .mirrored = {"draft:eins zwei @screenshot-4 drei vier"},
       .done = R"({"chars":19,"mode":"local","pasted":true,"text":"eins zwei drei vier","words":4})"},
      {.name = "active prompt", .prompt = std::string("p1"), .typed = "hello world", .pasteboard = {"hello world"},
       .mirrored = {"prompt:hello world"},
       .done = R"({"chars":11,"mode":"local","pasted":true,"text":"hello world","words":2})"},
      {.name = "transcription failed", .transcription = fail("no audio captured"),
       .events = {"dictate://error no audio captured"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset_fakes();
    refuse_pasteboard(row.refuse_pasteboard);
    transform_answer(row.transform);
    prompt_active(row.prompt);
    size_t stored = 0;
    std::optional<std::string> last;
    run_on_worker([&](const fw::AppHandle& app) {
      prepare(app, row.settings);
      dictation::CapturedAudio capture;
      capture.samples.assign(1600, 0.25f);
      capture.sample_rate = 16000;
      capture.marks = row.marks;
      capture.live = std::make_shared<ds::LiveTyping>();
      if (!row.live.empty()) {
        auto sink = std::make_shared<keystroke::KeystrokeSink>(capture.live->chars, keystroke::services(app));
        capture.live->set_sink(sink);
        sink->apply(row.live);
        platform::testing::keyboard::clear_posted();
      }
      const size_t before = library_size(app);
      auto r = df::finish_dictation(app, capture, row.transcription, row.type);
      const bool reported = std::any_of(row.events.begin(), row.events.end(),
                                        [](const std::string& e) { return e.starts_with("dictate://error"); });
      EXPECT_EQ(r.has_value(), !reported) << (r ? "" : r.error());
      stored = library_size(app) - before;
      last = ds::last_transcript(app);
    });
    EXPECT_EQ(typed(), row.typed);
    EXPECT_EQ(pasteboard(), row.pasteboard);
    EXPECT_EQ(mirrored(), row.mirrored);
    EXPECT_EQ(outcome_events(), row.events);
    auto done = named("dictate://done");
    EXPECT_EQ(done.empty() ? std::string() : done[0].payload.dump(), row.done);
    EXPECT_EQ(stored, row.done.empty() ? 0u : 1u);
    EXPECT_EQ(last.has_value(), !row.done.empty());
  }
}

TEST_F(Finish, ThePasteboardIsWrittenOnTheMainThread) {
  run_on_worker([&](const fw::AppHandle& app) {
    prepare(app);
    std::atomic<bool> on_main{false};
    dictation::edit_services(app, [&](dictation::Services& s) {
      s.write_pasteboard = [&on_main, app](const std::string&) -> Result<void> {
        on_main = app.on_main_thread();
        return {};
      };
    });
    EXPECT_TRUE(df::copy_to_clipboard(app, "x"));
    EXPECT_TRUE(on_main);
  });
}

}  // namespace
