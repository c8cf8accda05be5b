#pragma once

// Slow work off the main thread: `work` runs on its owner's executor and its result is handed
// to `apply` on the main thread in one update, unless the returned task was cancelled or the
// owner is gone by then. The work gets only what it captured, never its owner; the main-thread
// port it posts to outlives the owner, whose executor joins its threads when the owner goes.
//
// An owner (the translator view, the Files tab's context) offers `ports.main`, `background()`
// (its executor) and `weak()` (a handle that points at it while it lives).

#include <memory>
#include <utility>

#include "app/ports/main_thread.hpp"

namespace tolvane::common {

// Runs `apply(owner)` on the main thread, later, if the owner still exists then and the flag,
// when given, is not set. The one way background work hands something to its owner.
template <typename Owner, typename Apply>
void post_to_view(ports::MainThread& main, std::weak_ptr<Owner*> weak, Apply apply,
                  std::shared_ptr<bool> cancelled = nullptr) {
  main.post([cancelled = std::move(cancelled), weak = std::move(weak), apply = std::move(apply)]() mutable {
    if (cancelled && *cancelled) return;
    const auto self = weak.lock();
    if (!self || !*self) return;
    apply(**self);
  });
}

// The same hand-back for an owner that has no such handle (the shell, a dialog of its own):
// `apply()` runs on the main thread, later, while `alive` still stands.
template <typename Owner, typename Apply>
void post_while(ports::MainThread& main, std::weak_ptr<Owner> alive, Apply apply) {
  main.post([alive = std::move(alive), apply = std::move(apply)]() mutable {
    if (alive.lock()) apply();
  });
}

template <typename Owner, typename Work, typename Apply>
ports::Task in_background(Owner& owner, Work work, Apply apply) {
  auto cancelled = std::make_shared<bool>(false);
  ports::MainThread* main = &owner.ports.main;
  // std::function needs a copyable callable: the work and its apply travel in a shared box.
  auto box = std::make_shared<std::pair<Work, Apply>>(std::move(work), std::move(apply));
  owner.background().submit([cancelled, main, weak = owner.weak(), box] {
    auto result = box->first();
    post_to_view(
        *main, weak,
        [box, result = std::move(result)](Owner& o) mutable { box->second(o, std::move(result)); },
        cancelled);
  });
  return ports::Task(std::move(cancelled));
}

}  // namespace tolvane::common
