// The view's background threads: a slow task never holds back another, work queued or running
// when the executor goes still finishes before its destructor returns, and a result reaches
// the view only while the view exists and its task was not cancelled.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "app/common/background.hpp"
#include "app/common/executor.hpp"
#include "harness.hpp"
#include "support/wait.hpp"

using namespace tolvane::view;
using namespace tolvane::common;
using namespace view_test;

namespace {

// A gate that background work waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;
  void open() {
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    opened_cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    opened_cv.wait(lock, [&] { return opened; });
  }
};

TEST(Executor, ASlowTaskDoesNotHoldBackTheNextOne) {
  Gate gate;
  std::atomic<bool> quick_done{false};
  Executor executor;
  executor.submit([&] { gate.wait(); });
  executor.submit([&] { quick_done = true; });
  EXPECT_TRUE(tolvane_test::wait_until([&] { return quick_done.load(); }));
  EXPECT_EQ(executor.threads(), 2u);
  gate.open();
}

TEST(Executor, AnIdleThreadTakesTheNextTask) {
  Executor executor;
  std::atomic<int> done{0};
  executor.submit([&] { ++done; });
  ASSERT_TRUE(tolvane_test::wait_until([&] { return done.load() == 1; }));
  // The first thread is idle again (or about to be): at most one more joins for the next task.
  executor.submit([&] { ++done; });
  ASSERT_TRUE(tolvane_test::wait_until([&] { return done.load() == 2; }));
  EXPECT_LE(executor.threads(), 2u);
}

TEST(Executor, ItsDestructorLetsQueuedAndRunningWorkFinish) {
  Gate gate;
  std::atomic<int> finished{0};
  std::atomic<bool> started{false};
  {
    Executor executor;
    executor.submit([&] {
      started = true;
      gate.wait();
      ++finished;
    });
    for (int i = 0; i < 5; ++i) executor.submit([&] { ++finished; });
    ASSERT_TRUE(tolvane_test::wait_until([&] { return started.load(); }));
    gate.open();
  }  // joins every thread
  EXPECT_EQ(finished.load(), 6);
}

TEST(InBackground, TheResultReachesTheViewOnlyWhileItsTaskStands) {
  Harness h;
  std::optional<int> applied;
  auto task = in_background(
      h.v(), [] { return 7; }, [&](TranslatorView&, int r) { applied = r; });
  ASSERT_TRUE(h.main.pump_until([&] { return applied.has_value(); }));
  EXPECT_EQ(*applied, 7);

  // A cancelled task's result is dropped.
  Gate gate;
  std::atomic<bool> ran{false};
  bool late = false;
  auto cancelled = in_background(
      h.v(),
      [&] {
        gate.wait();
        ran = true;
        return 1;
      },
      [&](TranslatorView&, int) { late = true; });
  cancelled.cancel();
  gate.open();
  ASSERT_TRUE(tolvane_test::wait_until([&] { return ran.load(); }));
  ASSERT_TRUE(tolvane_test::wait_until([&] { return h.main.run_posted() > 0; }));  // its result came back
  EXPECT_FALSE(late);
}

TEST(InBackground, TheViewWaitsForItsWorkWhenItGoes) {
  auto h = std::make_unique<Harness>();
  Gate gate;
  std::atomic<bool> finished{false};
  bool applied = false;
  in_background(
      h->v(),
      [&] {
        gate.wait();
        finished = true;
        return 0;
      },
      [&](TranslatorView&, int) { applied = true; })
      .release();
  gate.open();
  h->view.reset();  // joins the work
  EXPECT_TRUE(finished.load());
  EXPECT_GT(h->main.run_posted(), 0u);  // the result was posted before the work ended
  EXPECT_FALSE(applied);                // the view is gone: its result is dropped
}

}  // namespace
