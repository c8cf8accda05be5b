/*
 * Watches a clipboard on its own thread and reports texts copied twice in quick succession. start
 * moves the source, clock and callback into a heap object that the thread uses until the
 * destructor sets the stop flag and joins. The loop turns count changes into times for the
 * detector and reads the text only when the detector fires; the callback then runs on the watcher
 * thread.
 */
#include "app/shell/double_copy.hpp"

#include <pthread.h>
#include <time.h>

#include <cstring>
#include <thread>

#include "appdata/applog.hpp"

namespace tolvane::shell {

// Take changes at 0, 40 and 300 ms. The first arms; the second comes 40 ms later and only moves
// armed_; the third is 260 ms after armed_ and 300 ms after reference_, so it fires.
bool DoubleCopyDetector::on_change(nanoseconds now) {
  switch (state_) {
    case State::Idle:
      reference_ = now;
      armed_ = now;
      state_ = State::Armed;
      return false;
    case State::Armed:
      if (now - armed_ < kBurst) {
        armed_ = now;  // a burst of changes counts as one copy
        return false;
      }
      if (now - reference_ <= kDoubleCopy) {
        reference_ = now;
        state_ = State::Fired;
        return true;
      }
      reference_ = now;
      armed_ = now;
      return false;
    case State::Fired:
      // reference_ moves with each change while Fired, so a run of changes less than 60 ms apart
      // starts no new sequence.
      if (now - reference_ >= kBurst) {  // not the tail of the copy that fired: a new sequence
        armed_ = now;
        state_ = State::Armed;
      }
      reference_ = now;
      return false;
  }
  return false;
}

void watch_clipboard(ClipboardSource& source, WatchClock& clock, const std::atomic<bool>& stop,
                     const std::function<void(std::string)>& post) {
  std::uint64_t last = source.change_count();
  DoubleCopyDetector detector;
  while (!stop.load(std::memory_order_relaxed)) {
    clock.sleep(kClipboardPoll);
    std::uint64_t count = source.change_count();
    if (count == last) continue;
    last = count;
    if (source.concealed()) {
      detector.reset();
      continue;
    }
    if (!detector.on_change(clock.now())) continue;
    std::optional<std::string> text = source.text();
    // If the clipboard changed during the read, the text may not be the one copied twice. last
    // keeps the older count, so the next poll sees that change and starts again from Idle.
    if (source.change_count() != last) {
      detector.reset();
      continue;
    }
    if (text) post(std::move(*text));
  }
}

namespace {

class SystemClock : public WatchClock {
 public:
  nanoseconds now() override {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return nanoseconds(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec);
  }
  void sleep(nanoseconds duration) override {
    timespec left{static_cast<time_t>(duration.count() / 1'000'000'000),
                  static_cast<long>(duration.count() % 1'000'000'000)};
    // nanosleep writes the remaining time back into left, so a signal doesn't shorten the wait.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {}
  }
};

}  // namespace

std::unique_ptr<WatchClock> system_watch_clock() { return std::make_unique<SystemClock>(); }

// Lives on the heap so that the address given to the thread stays valid when the owning pointer
// moves into the ClipboardWatch.
struct ClipboardWatch::Running {
  std::unique_ptr<ClipboardSource> source;
  std::unique_ptr<WatchClock> clock;
  std::function<void(std::string)> post;
  std::atomic<bool> stop{false};
  pthread_t thread{};
};

std::expected<std::unique_ptr<ClipboardWatch>, WatchError> ClipboardWatch::start(
    std::unique_ptr<ClipboardSource> source, std::unique_ptr<WatchClock> clock,
    std::function<void(std::string)> post) {
  auto running = std::make_unique<Running>();
  running->source = std::move(source);
  running->clock = std::move(clock);
  running->post = std::move(post);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024);
  int error = ::pthread_create(
      &running->thread, &attributes,
      [](void* argument) -> void* {
        auto* state = static_cast<Running*>(argument);
        appdata::applog::set_thread_name("clipboard");
        watch_clipboard(*state->source, *state->clock, state->stop, state->post);
        return nullptr;
      },
      running.get());
  ::pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(WatchError{WatchError::Kind::Io, std::strerror(error)});
  std::unique_ptr<ClipboardWatch> watch(new ClipboardWatch());
  watch->running_ = std::move(running);
  return watch;
}

ClipboardWatch::~ClipboardWatch() {
  if (!running_) return;
  running_->stop.store(true);
  ::pthread_join(running_->thread, nullptr);
}

}  // namespace tolvane::shell
