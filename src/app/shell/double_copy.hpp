#pragma once

// Double copy: copying a text twice in quick succession in any application sends it to the
// main window. A thread named "clipboard" polls the clipboard's change count every 40 ms;
// the detector below decides, from the times of the changes, when a double copy happened.
// The clipboard itself is behind ClipboardSource (the X11 layer counts XFixes
// selection-owner notifications of CLIPBOARD), and time behind WatchClock, so tests drive
// the loop with a fake clock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::shell {

using std::chrono::nanoseconds;

inline constexpr std::chrono::milliseconds kClipboardPoll{40};
inline constexpr nanoseconds kBurst{60'000'000};        // changes closer than this are one copy
inline constexpr nanoseconds kDoubleCopy{500'000'000};  // the second copy within this of the first

class DoubleCopyDetector {
 public:
  enum class State { Idle, Armed, Fired };

  // A clipboard change seen at `now`; true when it completes a double copy (the state is
  // then Fired).
  bool on_change(nanoseconds now);
  // Back to Idle (concealed content, or a change while the text was read).
  void reset() { state_ = State::Idle; }
  State state() const { return state_; }

 private:
  State state_ = State::Idle;
  nanoseconds armed_{0};      // the latest change of the current sequence
  nanoseconds reference_{0};  // when the sequence began; after a double copy, its time
};

class ClipboardSource {
 public:
  virtual ~ClipboardSource() = default;
  // A number that changes whenever the clipboard's content changes.
  virtual std::uint64_t change_count() = 0;
  // True when the current content is marked secret or temporary by the copying application.
  virtual bool concealed() = 0;
  // The content as UTF-8 text; none when it holds no text.
  virtual std::optional<std::string> text() = 0;
};

class WatchClock {
 public:
  virtual ~WatchClock() = default;
  // A monotonic time.
  virtual nanoseconds now() = 0;
  virtual void sleep(nanoseconds duration) = 0;
};

// The thread's body: polls until `stop` is set and posts each double-copied text (untrimmed).
void watch_clipboard(ClipboardSource& source, WatchClock& clock, const std::atomic<bool>& stop,
                     const std::function<void(std::string)>& post);

// Why the watcher could not start.
struct WatchError {
  enum class Kind { Unsupported, Io };
  Kind kind = Kind::Io;
  std::string message;
};

// The running watcher thread; dropping it stops the thread and waits for it (at most about
// one polling period plus the work in progress).
class ClipboardWatch {
 public:
  // Starts the "clipboard" thread (2 MiB stack) over the source.
  static std::expected<std::unique_ptr<ClipboardWatch>, WatchError> start(
      std::unique_ptr<ClipboardSource> source, std::unique_ptr<WatchClock> clock,
      std::function<void(std::string)> post);
  ~ClipboardWatch();
  ClipboardWatch(const ClipboardWatch&) = delete;
  ClipboardWatch& operator=(const ClipboardWatch&) = delete;

 private:
  ClipboardWatch() = default;
  struct Running;
  std::unique_ptr<Running> running_;
};

// The monotonic clock and a real sleep.
std::unique_ptr<WatchClock> system_watch_clock();

}  // namespace tolvane::shell
