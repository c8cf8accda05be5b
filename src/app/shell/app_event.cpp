/*
 * Queues events under a mutex and prompts the receiver through a replaceable waker. take_all
 * empties the queue in sending order; after close, send refuses new events, but those already
 * queued can still be taken.
 */
#include "app/shell/app_event.hpp"

namespace tolvane::shell {

bool EventChannel::send(AppEvent event) {
  std::shared_ptr<const Waker> waker;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(event));
    waker = waker_;
  }
  // Runs outside the lock, so a waker may call take_all without deadlock; the shared pointer keeps
  // it alive if set_waker replaces it meanwhile.
  if (waker && *waker) (*waker)();
  return true;
}

std::vector<AppEvent> EventChannel::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<AppEvent> events(std::make_move_iterator(queue_.begin()),
                               std::make_move_iterator(queue_.end()));
  queue_.clear();
  return events;
}

void EventChannel::set_waker(Waker waker) {
  auto shared = std::make_shared<const Waker>(std::move(waker));
  std::lock_guard lock(mutex_);
  waker_ = std::move(shared);
}

void EventChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool EventChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void post_instance_request(const EventSender& events, InstanceMessage request) {
  if (events) (void)events->send(std::move(request));
}

void post_double_copy(const EventSender& events, std::string text) {
  if (events) (void)events->send(DoubleCopy{std::move(text)});
}

}  // namespace tolvane::shell
