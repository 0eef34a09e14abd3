// Service slots: one set per app, edits that never tear or get lost, and the
// scoped guard that puts the previous set back on every way out of a scope.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/services.hpp"

using namespace korvale;

namespace {

// A set whose members must always agree: `a == b` and `now() == a`.
struct Probe {
  std::function<int()> now;
  int a = 0;
  int b = 0;
  std::string label;

  static Probe defaults() { return Probe{[] { return 0; }, 0, 0, "real"}; }
};

Probe with(int v, std::string label) {
  return Probe{[v] { return v; }, v, v, std::move(label)};
}

fw::App make_app() {
  auto app = fw::Builder().build({});
  EXPECT_TRUE(app.has_value());
  return std::move(*app);
}

std::string label(const fw::AppHandle& app) { return fw::services<Probe>(app).label; }

// Leaves its scope through a failed gtest assertion (the test is not marked:
// the failure is intercepted below).
void fails_an_assertion(const fw::AppHandle& app) {
  fw::ScopedServices<Probe> guard(app, [](Probe& p) { p = with(7, "assert"); });
  ASSERT_EQ(label(app), "never");
}

}  // namespace

TEST(Services, EachAppStartsFromTheRealSetAndKeepsItsOwn) {
  auto one = make_app();
  auto two = make_app();
  fw::edit_services<Probe>(one.handle(), [](Probe& p) { p = with(3, "fake"); });
  EXPECT_EQ(label(one.handle()), "fake");
  EXPECT_EQ(fw::services<Probe>(one.handle()).now(), 3);
  EXPECT_EQ(label(two.handle()), "real");
  EXPECT_EQ(fw::services<Probe>(two.handle()).now(), 0);
}

TEST(Services, ASnapshotStaysAsItWasWhenTheSetIsEditedLater) {
  auto app = make_app();
  auto before = fw::services_snapshot<Probe>(app.handle());
  fw::edit_services<Probe>(app.handle(), [](Probe& p) { p = with(5, "edited"); });
  EXPECT_EQ(before->label, "real");
  EXPECT_EQ(before->now(), 0);
  EXPECT_EQ(label(app.handle()), "edited");
}

TEST(Services, TheGuardPutsThePreviousSetBackOnEveryWayOut) {
  struct Way {
    std::string what;
    std::function<void(const fw::AppHandle&)> leave;
  };
  const std::vector<Way> ways = {
      {"end of scope",
       [](const fw::AppHandle& app) {
         fw::ScopedServices<Probe> guard(app, [](Probe& p) { p = with(1, "scoped"); });
         EXPECT_EQ(label(app), "scoped");
       }},
      {"exception",
       [](const fw::AppHandle& app) {
         try {
           fw::ScopedServices<Probe> guard(app, [](Probe& p) { p = with(2, "throws"); });
           throw std::runtime_error("body failed");
         } catch (const std::runtime_error&) {
         }
       }},
      {"failed assertion",
       [](const fw::AppHandle& app) {
         ::testing::TestPartResultArray failures;
         {
           ::testing::ScopedFakeTestPartResultReporter reporter(
               ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
           fails_an_assertion(app);
         }
         ASSERT_EQ(failures.size(), 1);
         EXPECT_TRUE(failures.GetTestPartResult(0).fatally_failed());
       }},
      {"nested guards, each undoing its own",
       [](const fw::AppHandle& app) {
         fw::ScopedServices<Probe> outer(app, [](Probe& p) { p = with(4, "outer"); });
         {
           fw::ScopedServices<Probe> inner(app, [](Probe& p) { p.label = "inner"; });
           inner.edit([](Probe& p) { p.a = p.b = 9; });
           EXPECT_EQ(label(app), "inner");
           EXPECT_EQ(fw::services<Probe>(app).a, 9);
         }
         EXPECT_EQ(label(app), "outer");
         EXPECT_EQ(fw::services<Probe>(app).a, 4);
       }},
      // An edit made inside the scope without the guard is undone with it.
      {"plain edit inside the scope",
       [](const fw::AppHandle& app) {
         fw::ScopedServices<Probe> guard(app, [](Probe& p) { p = with(6, "scoped"); });
         fw::edit_services<Probe>(app, [](Probe& p) { p.label = "stray"; });
       }},
  };
  for (const auto& way : ways) {
    auto app = make_app();
    fw::edit_services<Probe>(app.handle(), [](Probe& p) { p.label = "before"; });
    way.leave(app.handle());
    const Probe after = fw::services<Probe>(app.handle());
    EXPECT_EQ(after.label, "before") << way.what;
    EXPECT_EQ(after.now(), 0) << way.what;
    EXPECT_EQ(after.a, 0) << way.what;
  }
}

// Readers on other threads see one whole set or the next, never a mix, while
// edits run; concurrent edits all land.
TEST(Services, ReadersNeverSeeATornSetAndNoEditIsLost) {
  auto app = make_app();
  const fw::AppHandle h = app.handle();
  constexpr int kEditors = 3;
  constexpr int kEdits = 2000;
  constexpr int kReads = 20000;
  std::atomic<int> torn{0};
  {
    std::vector<std::jthread> threads;
    for (int r = 0; r < 2; ++r)
      threads.emplace_back([&] {
        for (int i = 0; i < kReads; ++i) {
          auto s = fw::services_snapshot<Probe>(h);
          if (s->a != s->b || s->now() != s->a) ++torn;
        }
      });
    for (int e = 0; e < kEditors; ++e)
      threads.emplace_back([&] {
        for (int i = 0; i < kEdits; ++i)
          fw::edit_services<Probe>(h, [](Probe& p) {
            const int next = p.a + 1;
            p = with(next, "counting");
          });
      });
  }
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(fw::services<Probe>(h).a, kEditors * kEdits);
}
