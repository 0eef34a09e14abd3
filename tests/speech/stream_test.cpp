// Live streaming: rate conversion, word times, and sessions over a scripted
// stand-in for the streaming model.
#include <gtest/gtest.h>

#include <thread>

#include "modules/speech/nemotron/stream.hpp"
#include "speech/speech_fixture.hpp"
#include "speech/stream_model_fake.hpp"
#include "support/eventually.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace ns = korvale::nemotron::stream;

namespace {

std::vector<float> ramp(std::size_t n, float from = 0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
  return v;
}

// Word times are sums of 32-bit floats: compared within a few units of the last place.
void expect_word(const ns::Word& w, const std::string& text, float start, float end) {
  EXPECT_EQ(w.text, text);
  EXPECT_FLOAT_EQ(w.start_s, start) << text;
  EXPECT_FLOAT_EQ(w.end_s, end) << text;
}

}  // namespace

TEST(StreamResampler, RatiosOfTheDevicesItMeets) {
  ns::Resampler r48(3.0);
  auto x = ramp(480);
  auto out = r48.process(x);
  ASSERT_EQ(out.size(), 160u);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<float>(3 * i));
  EXPECT_EQ(r48.pos, 0.0);

  ns::Resampler r44(44100.0 / 16000.0);
  auto first = r44.process(ramp(100, 1000));
  EXPECT_EQ(first.size(), 36u);
  EXPECT_NEAR(r44.pos, -0.775, 1e-9);
  EXPECT_EQ(r44.last, 1099.0f);
  auto second = r44.process(std::vector<float>(100, 2000.0f));
  ASSERT_FALSE(second.empty());
  EXPECT_FLOAT_EQ(second[0], 1099.0f + (2000.0f - 1099.0f) * 0.225f);

  ns::Resampler r16(1.0);
  auto same = ramp(37);
  EXPECT_EQ(r16.process(same), same);
  EXPECT_FALSE(r16.has_last);
  EXPECT_TRUE(r48.process({}).empty());
}

TEST(StreamWordTimeline, WordsKeepTheTimesTheyWereFirstGiven) {
  ns::WordTimeline t;
  t.absorb("hello", 0.0f, 0.56f);
  t.absorb("hello world", 0.56f, 1.12f);
  ASSERT_EQ(t.words.size(), 2u);
  expect_word(t.words[0], "hello", 0.0f, 0.56f);
  expect_word(t.words[1], "world", 0.56f, 1.12f);

  // A revised word keeps its position's times.
  t.absorb("hello word", 1.12f, 1.68f);
  expect_word(t.words[1], "word", 0.56f, 1.12f);

  // Two new words share the window.
  t.absorb(" hello\tword  again now ", 1.12f, 1.68f);
  ASSERT_EQ(t.words.size(), 4u);
  EXPECT_FLOAT_EQ(t.words[2].start_s, 1.12f);
  EXPECT_FLOAT_EQ(t.words[2].end_s, 1.40f);
  EXPECT_FLOAT_EQ(t.words[3].start_s, 1.40f);
  EXPECT_FLOAT_EQ(t.words[3].end_s, 1.68f);

  // A shorter transcript drops words but not their times.
  t.absorb("hello", 1.68f, 2.24f);
  EXPECT_EQ(t.words.size(), 1u);
  EXPECT_EQ(t.times.size(), 4u);
  t.absorb("hello x y", 1.68f, 2.24f);
  expect_word(t.words[2], "y", 1.12f, 1.40f);
}

namespace {

// The streaming model's stand-in: the transcript after feed k is script[k]
// (the last entry once the script runs out).
struct FakeModel final : ns::StreamModel {
  std::mutex mu;
  std::vector<std::string> script;
  std::vector<std::size_t> feeds;
  std::vector<std::size_t> decodes;
  std::vector<std::string> langs;
  int resets = 0;
  std::optional<std::size_t> fail_at;

  explicit FakeModel(std::vector<std::string> s) : script(std::move(s)) {}
  std::unique_ptr<Locked> lock() override { return std::make_unique<LockedStandIn<FakeModel>>(*this); }
  void reset() { ++resets; }
  Result<void> set_target_lang(const std::string& locale) {
    langs.push_back(locale);
    return {};
  }
  Result<void> feed_chunk(std::span<const float> s) {
    feeds.push_back(s.size());
    if (fail_at && feeds.size() == *fail_at + 1) return fail("nemotron chunk: scripted failure");
    return {};
  }
  std::string get_transcript() {
    if (feeds.empty() || script.empty()) return "";
    return script[std::min(feeds.size(), script.size()) - 1];
  }
  Result<std::string> decode_full(std::span<const float> s) {
    decodes.push_back(s.size());
    return std::string("whole buffer");
  }
  std::size_t fed() {
    std::lock_guard lock(mu);
    return feeds.size();
  }
};


class Streaming : public SpeechFixture {
 protected:
  void configure(fw::Builder& b) override {
    SpeechFixture::configure(b);
    b.manage<ns::NemotronStreamState>();
  }
  // Every load answers `model` (and counts), or fails with `load_error`.
  void serve(const fw::AppHandle& app, std::shared_ptr<FakeModel> model) {
    ns::set_model_source(app, [this, weak = std::weak_ptr<FakeModel>(model)](
                                  const fw::AppHandle&, const std::string& id, const std::string&,
                                  bool announce) -> Result<std::shared_ptr<ns::StreamModel>> {
      loads.push_back({id, announce});
      if (load_error) return fail(*load_error);
      auto m = weak.lock();
      if (!m) return fail("gone");
      return std::shared_ptr<ns::StreamModel>(m);
    });
  }
  std::vector<std::pair<std::string, bool>> loads;
  std::optional<std::string> load_error;
};

}  // namespace

TEST_F(Streaming, AFeedPerChunkThenTheRestAndThreeSilences) {
  auto model = std::make_shared<FakeModel>(std::vector<std::string>{"hello", "hello world", "hello world again"});
  auto sink = std::make_shared<RecordingSink>();
  run_on_worker([&](const fw::AppHandle& app) {
    serve(app, model);
    auto session = ns::NemotronStreamSession::start(app, 48000, "nemo", "de-DE", sink);
    ASSERT_TRUE(session) << session.error();
    auto tx = (*session)->sender();
    ASSERT_TRUE(tx);
    // 2.5 feeds at 48 kHz in uneven blocks.
    for (std::size_t sent = 0; sent < 67200; sent += 4800) tx->send(std::vector<float>(4800, 0.1f));
    tx.reset();
    auto out = (*session)->finish();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->first, "hello world again");
    EXPECT_EQ(model->feeds, (std::vector<std::size_t>{8960, 8960, 22400 - 17920, 8960, 8960, 8960}));
    EXPECT_EQ(model->resets, 1);
    EXPECT_EQ(model->langs, std::vector<std::string>{"de-DE"});
    ASSERT_EQ(out->second.size(), 3u);
    expect_word(out->second[2], "again", 1.12f, 1.68f);
    EXPECT_EQ((*session)->finish().error(), "nemotron stream already finished");
    EXPECT_FALSE((*session)->sender());
  });
  EXPECT_EQ(loads, (std::vector<std::pair<std::string, bool>>{{"nemo", true}}));
  EXPECT_EQ(sink->count(), 6u);
  auto partials = events("recorder://partial");
  ASSERT_EQ(partials.size(), 6u);
  EXPECT_EQ(partials[0].payload, Json({{"text", "hello"}}));
}

TEST_F(Streaming, ACaptureUnderOneFeedIsTimedInTheFirstWindow) {
  auto model = std::make_shared<FakeModel>(std::vector<std::string>{"", "one", "one two", "one two three"});
  run_on_worker([&](const fw::AppHandle& app) {
    serve(app, model);
    auto session = ns::NemotronStreamSession::start(app, 16000, "nemo", "auto", nullptr);
    ASSERT_TRUE(session);
    (*session)->sender()->send(std::vector<float>(1000, 0.2f));
    auto out = (*session)->finish();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(model->feeds, (std::vector<std::size_t>{1000, 8960, 8960, 8960}));
    ASSERT_EQ(out->second.size(), 3u);
    for (auto& w : out->second) {
      EXPECT_GE(w.start_s, 0.0f);
      EXPECT_LE(w.end_s, 0.56f + 1e-6f);
    }
  });
}

TEST_F(Streaming, FailuresEndTheWorkerWithTheirText) {
  auto model = std::make_shared<FakeModel>(std::vector<std::string>{"a"});
  run_on_worker([&](const fw::AppHandle& app) {
    serve(app, model);
    load_error = "Streaming speech model not installed — download one in Settings → Voice.";
    auto session = ns::NemotronStreamSession::start(app, 16000, "nemo", "auto", nullptr);
    ASSERT_TRUE(session);
    EXPECT_EQ((*session)->finish().error(), *load_error);

    // A full feed failing during capture ends it; later sends are discarded.
    load_error.reset();
    model->fail_at = 1;
    auto again = ns::NemotronStreamSession::start(app, 16000, "nemo", "auto", nullptr);
    ASSERT_TRUE(again);
    auto tx = (*again)->sender();
    tx->send(std::vector<float>(3 * 8960, 0.1f));
    EXPECT_EQ((*again)->finish().error(), "nemotron chunk: scripted failure");
    tx->send(std::vector<float>(8960, 0.0f));
    EXPECT_EQ(model->fed(), 2u);
  });
}

TEST_F(Streaming, AClearedSessionNeverTypesOrAnnouncesAgain) {
  auto model = std::make_shared<FakeModel>(std::vector<std::string>{"one", "one two", "one two three"});
  auto sink = std::make_shared<RecordingSink>();
  run_on_worker([&](const fw::AppHandle& app) {
    serve(app, model);
    auto& slot = app.state<ns::NemotronStreamState>()->get();
    auto session = ns::NemotronStreamSession::start(app, 16000, "nemo", "auto", sink);
    ASSERT_TRUE(session);
    auto tx = (*session)->sender();
    slot.put(*session);
    session->reset();
    EXPECT_TRUE(slot.busy());
    tx->send(std::vector<float>(8960, 0.1f));
    ASSERT_TRUE(testsupport::eventually([&] { return sink->count() > 0; }));
    ASSERT_EQ(sink->count(), 1u);

    slot.clear();
    EXPECT_FALSE(slot.busy());
    const std::size_t partials = events("recorder://partial").size();
    // The capture keeps sending; nothing reaches the model, the events or the sink.
    EXPECT_FALSE(tx->send(std::vector<float>(8960, 0.1f)));
    tx.reset();
    // The worker lets go of the model when it ends.
    std::weak_ptr<FakeModel> held = model;
    std::shared_ptr<FakeModel> keep = std::move(model);
    EXPECT_TRUE(testsupport::eventually([&] { return keep.use_count() == 1; }));
    EXPECT_EQ(keep->fed(), 1u);
    EXPECT_EQ(sink->count(), 1u);
    EXPECT_EQ(events("recorder://partial").size(), partials);
    EXPECT_EQ(partials, 1u);

    // put replaces (and cancels) what was there; take hands it over whole.
    keep->script = {"x"};
    auto a = ns::NemotronStreamSession::start(app, 16000, "nemo", "auto", sink);
    auto b = ns::NemotronStreamSession::start(app, 16000, "nemo", "auto", nullptr);
    ASSERT_TRUE(a && b);
    slot.put(*a);
    slot.put(*b);
    auto taken = slot.take();
    EXPECT_EQ(taken, *b);
    EXPECT_FALSE(slot.busy());
    EXPECT_FALSE(slot.take());
    a->reset();
    b->reset();
    auto out = taken->finish();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(sink->count(), 1u);
  });
}

TEST_F(Streaming, WholeBuffersWithAndWithoutALiveSession) {
  auto model = std::make_shared<FakeModel>(std::vector<std::string>{"a", "a b", "a b c"});
  run_on_worker([&](const fw::AppHandle& app) {
    serve(app, model);
    // No session: the buffer at 16 kHz decoded whole, without words.
    auto decoded = ns::finish_or_decode(app, "nemo", std::vector<float>(96000, 0.1f), "de-DE", 48000);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->first, "whole buffer");
    EXPECT_TRUE(decoded->second.empty());
    EXPECT_EQ(model->decodes, std::vector<std::size_t>{32000});
    EXPECT_TRUE(model->langs.empty());
    EXPECT_EQ(ns::finish_or_decode(app, "nemo", {}, "auto", 0).error(), "no samples to resample");

    // A session in the slot: its result, the buffer unused.
    auto session = ns::NemotronStreamSession::start(app, 16000, "nemo", "auto", nullptr);
    ASSERT_TRUE(session);
    (*session)->sender()->send(std::vector<float>(8960, 0.1f));
    app.state<ns::NemotronStreamState>()->get().put(*session);
    session->reset();
    auto live = ns::finish_or_decode(app, "nemo", std::vector<float>(5, 0.1f), "auto", 16000);
    ASSERT_TRUE(live) << live.error();
    EXPECT_EQ(live->first, "a b c");
    EXPECT_EQ(model->decodes.size(), 1u);
    EXPECT_FALSE(app.state<ns::NemotronStreamState>()->get().busy());

    // Timed: pieces of 8,960 with their windows, then three silences.
    model->feeds.clear();
    model->script = {"a", "a b", "a b c", "a b c d"};
    auto timed = ns::decode_timed(app, "nemo", std::vector<float>(8960 + 100, 0.1f), 16000, "fr-FR");
    ASSERT_TRUE(timed) << timed.error();
    EXPECT_EQ(model->feeds, (std::vector<std::size_t>{8960, 100, 8960, 8960, 8960}));
    EXPECT_EQ(model->langs.back(), "fr-FR");
    ASSERT_EQ(timed->second.size(), 4u);
    expect_word(timed->second[0], "a", 0.0f, 0.56f);
    expect_word(timed->second[1], "b", 0.56f, 1.12f);
    expect_word(timed->second[3], "d", 0.56f, 1.12f);
  });
  // Only the live session announced its feeds (one chunk, three silences).
  EXPECT_EQ(events("recorder://partial").size(), 4u);
}
