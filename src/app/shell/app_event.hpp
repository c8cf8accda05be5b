#pragma once

// The application's event channel: requests from other threads (a later launch through the
// "instance" thread, double copies through the "clipboard" thread) and from the system's
// open-files hand-off reach the main thread only as AppEvent values on this one queue.
//
// The queue is unbounded and first in, first out; any thread may send. The receiving side
// installs a waker that the channel calls after each send (on the sender's thread); the Qt
// shell's waker posts a queued call that drains the queue on the main thread.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "desktop/instance.hpp"

namespace tolvane::shell {

using desktop::instance::InstanceMessage;

// A text copied twice in quick succession in some application.
struct DoubleCopy {
  std::string text;
  bool operator==(const DoubleCopy&) const = default;
};

using AppEvent = std::variant<InstanceMessage, DoubleCopy>;

class EventChannel {
 public:
  using Waker = std::function<void()>;

  // Queues the event and wakes the receiver. False (the event is dropped) once closed.
  bool send(AppEvent event);

  // Every queued event, oldest first, leaving the queue empty.
  std::vector<AppEvent> take_all();

  // Called after each successful send, from the sending thread. Replaces any earlier waker.
  void set_waker(Waker waker);

  // Later sends are refused; queued events can still be taken.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::deque<AppEvent> queue_;
  std::shared_ptr<const Waker> waker_;
  bool closed_ = false;
};

// The sending end handed to producers; all copies share one channel.
using EventSender = std::shared_ptr<EventChannel>;

// Sends from any thread, ignoring a closed channel.
void post_instance_request(const EventSender& events, InstanceMessage request);
void post_double_copy(const EventSender& events, std::string text);

}  // namespace tolvane::shell
