#pragma once

// Slow work off the main thread: `work` runs on the view's executor and its result is handed
// to `apply` on the main thread in one update, unless the returned task was cancelled or the
// view is gone by then. The work gets only what it captured, never the view; the main-thread
// port it posts to outlives the view, whose executor joins its threads when the view goes.

#include <memory>
#include <utility>

#include "app/ports/main_thread.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::view {

// Runs `apply(view)` on the main thread, later, if the view still exists then and the flag,
// when given, is not set. The one way background work hands something to the view.
template <typename Apply>
void post_to_view(ports::MainThread& main, std::weak_ptr<TranslatorView*> weak, Apply apply,
                  std::shared_ptr<bool> cancelled = nullptr) {
  main.post([cancelled = std::move(cancelled), weak = std::move(weak), apply = std::move(apply)]() mutable {
    if (cancelled && *cancelled) return;
    const auto self = weak.lock();
    if (!self || !*self) return;
    apply(**self);
  });
}

// The same hand-back for an owner that is not a view (the shell, a dialog of its own):
// `apply()` runs on the main thread, later, while `alive` still stands.
template <typename Owner, typename Apply>
void post_while(ports::MainThread& main, std::weak_ptr<Owner> alive, Apply apply) {
  main.post([alive = std::move(alive), apply = std::move(apply)]() mutable {
    if (alive.lock()) apply();
  });
}

template <typename Work, typename Apply>
ports::Task in_background(TranslatorView& view, Work work, Apply apply) {
  auto cancelled = std::make_shared<bool>(false);
  ports::MainThread* main = &view.ports.main;
  // std::function needs a copyable callable: the work and its apply travel in a shared box.
  auto box = std::make_shared<std::pair<Work, Apply>>(std::move(work), std::move(apply));
  view.background().submit([cancelled, main, weak = view.weak(), box] {
    auto result = box->first();
    post_to_view(
        *main, weak,
        [box, result = std::move(result)](TranslatorView& v) mutable { box->second(v, std::move(result)); },
        cancelled);
  });
  return ports::Task(std::move(cancelled));
}

}  // namespace tolvane::view
