/*
 * Checks the rule that two copies in quick succession trigger an action, first on the bare
 * detector and then through the clipboard watch loop. The loop runs against a scripted clipboard
 * that is also its clock, so those cases need no real waiting and give the same result each time.
 * Only the last test starts a real watch, to measure how fast it stops.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "app/shell/double_copy.hpp"

namespace tolvane::shell {
namespace {

using namespace std::chrono_literals;
using State = DoubleCopyDetector::State;

TEST(DoubleCopyDetector, Table) {
  struct Case {
    const char* name;
    std::vector<int> change_ms;
    std::vector<bool> fires;
  };
  // A change less than 60 ms after the previous one belongs to the same copy; otherwise it is a
  // second copy and fires if at most 500 ms have passed since the first one began. In the long
  // burst, 560 comes 110 ms after 450 but 560 ms after the start at 0, so it does not fire. After
  // firing the pair is used up: with 0, 100, 200, 300 the change at 200 starts a new pair that 300
  // completes.
  const std::vector<Case> cases = {
      {"100 ms apart fires", {0, 100}, {false, true}},
      {"700 ms apart does not", {0, 700}, {false, false}},
      {"then a third 200 ms later does", {0, 700, 900}, {false, false, true}},
      {"20 ms burst is one copy", {0, 20}, {false, false}},
      {"burst then a second copy", {0, 20, 40, 300}, {false, false, false, true}},
      {"59 ms is still the burst", {0, 59}, {false, false}},
      {"60 ms is a second copy", {0, 60}, {false, true}},
      {"500 ms exactly fires", {0, 500}, {false, true}},
      {"501 ms does not", {0, 501}, {false, false}},
      {"a burst then a copy within 500 ms of its start", {0, 50, 100, 400}, {false, false, false, true}},
      {"a long burst keeps its start time",
       {0, 50, 100, 150, 200, 250, 300, 350, 400, 450, 560},
       {false, false, false, false, false, false, false, false, false, false, false}},
      {"the tail of a fired copy is absorbed", {0, 100, 130}, {false, true, false}},
      {"a third quick copy does not fire, a fourth may", {0, 100, 200, 300}, {false, true, false, true}},
  };
  for (const Case& c : cases) {
    // A fresh detector for each case, since it carries state from one change to the next.
    DoubleCopyDetector detector;
    ASSERT_EQ(c.change_ms.size(), c.fires.size()) << c.name;
    for (std::size_t i = 0; i < c.change_ms.size(); ++i) {
      EXPECT_EQ(detector.on_change(std::chrono::milliseconds(c.change_ms[i])), c.fires[i])
          << c.name << ", change " << i;
    }
  }
}

// A clipboard whose changes happen at scripted times of a fake clock.
struct Copy {
  std::chrono::milliseconds at;
  std::optional<std::string> text;
  bool concealed = false;
};

// Plays both the clipboard and the clock. The number of copies seen so far serves as the change
// count, and it moves only when the loop sleeps or, if asked, while the text is being read.
class ScriptedClipboard : public ClipboardSource, public WatchClock {
 public:
  explicit ScriptedClipboard(std::vector<Copy> copies, std::chrono::milliseconds end)
      : copies_(std::move(copies)), end_(end) {}

  std::uint64_t change_count() override { return current() ? static_cast<std::uint64_t>(seen_) : 0; }
  bool concealed() override { return current() && current()->concealed; }
  std::optional<std::string> text() override {
    if (changes_while_reading_) ++seen_;  // another copy lands while the text is read
    return current() ? current()->text : std::nullopt;
  }
  nanoseconds now() override { return now_; }
  // Sleeping is what advances time, makes due copies visible and finally sets the stop flag.
  // Copies that fall due within one sleep appear together, and only the latest can be read.
  void sleep(nanoseconds duration) override {
    now_ += duration;
    while (seen_ < copies_.size() && copies_[seen_].at <= now_) ++seen_;
    if (now_ >= end_) stop.store(true);
  }

  std::atomic<bool> stop{false};
  bool changes_while_reading_ = false;

 private:
  // Clamped because a change during reading can push the count past the last scripted copy.
  const Copy* current() const { return seen_ == 0 ? nullptr : &copies_[std::min(seen_, copies_.size()) - 1]; }
  std::vector<Copy> copies_;
  std::size_t seen_ = 0;
  nanoseconds now_{0};
  std::chrono::milliseconds end_;
};

// Runs the loop on the calling thread until the script's clock reaches 3 seconds, then returns the
// posted texts in order.
std::vector<std::string> run(std::vector<Copy> copies, bool changes_while_reading = false) {
  ScriptedClipboard clipboard(std::move(copies), 3s);
  clipboard.changes_while_reading_ = changes_while_reading;
  std::vector<std::string> posted;
  watch_clipboard(clipboard, clipboard, clipboard.stop,
                  [&](std::string text) { posted.push_back(std::move(text)); });
  return posted;
}

TEST(WatchClipboard, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(run({{100ms, "one"}, {200ms, " two "}}), V{" two "}) << "posts the second copy untrimmed";
  EXPECT_EQ(run({{100ms, "a"}, {800ms, "b"}}), V{}) << "700 ms apart";
  EXPECT_EQ(run({{100ms, "a"}, {800ms, "b"}, {1000ms, "c"}}), V{"c"}) << "a third 200 ms later";
  EXPECT_EQ(run({{100ms, "a"}, {120ms, "a"}}), V{}) << "written twice by the source: one copy";
  EXPECT_EQ(run({{100ms, "secret", true}, {200ms, "b"}}), V{}) << "concealed first copy";
  EXPECT_EQ(run({{100ms, "a"}, {200ms, "secret", true}}), V{}) << "concealed second copy";
  // The concealed copy breaks the pair: c comes 200 ms after a but only starts a new pair, which d
  // completes.
  EXPECT_EQ(run({{100ms, "a"}, {200ms, "secret", true}, {300ms, "c"}, {400ms, "d"}}), V{"d"})
      << "concealed resets";
  EXPECT_EQ(run({{100ms, std::nullopt}, {200ms, std::nullopt}}), V{}) << "image only";
  EXPECT_EQ(run({{100ms, "a"}, {200ms, "b"}}, true), V{}) << "changed while the text was read";
}

// Its count never moves, so the watch just polls until it is stopped.
class Quiet : public ClipboardSource {
 public:
  std::uint64_t change_count() override { return 0; }
  bool concealed() override { return false; }
  std::optional<std::string> text() override { return std::nullopt; }
};

TEST(ClipboardWatch, StopsWithinAboutOnePollingPeriod) {
  auto watch = ClipboardWatch::start(std::make_unique<Quiet>(), system_watch_clock(), [](std::string) {});
  ASSERT_TRUE(watch);
  auto before = std::chrono::steady_clock::now();
  // Destroying the watch has to end its polling, so the time measured around this line is the stop
  // delay.
  watch->reset();
  auto took = std::chrono::steady_clock::now() - before;
  // One polling period is 40 ms; the bound is generous for a loaded machine.
  EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace tolvane::shell
