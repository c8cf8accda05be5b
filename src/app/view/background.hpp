#pragma once

// Slow work off the main thread: `work` runs on a new background thread and its result is
// handed to `apply` on the main thread in one update, unless the returned task was cancelled
// or the view is gone by then. The work gets only what it captured, never the view.

#include <memory>
#include <thread>
#include <utility>

#include "app/ports/main_thread.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::view {

template <typename Work, typename Apply>
ports::Task in_background(TranslatorView& view, Work work, Apply apply) {
  auto cancelled = std::make_shared<bool>(false);
  ports::MainThread* main = &view.ports.main;
  std::weak_ptr<TranslatorView*> weak = view.weak();
  std::thread([cancelled, main, weak, work = std::move(work), apply = std::move(apply)]() mutable {
    auto result = work();
    main->post([cancelled, weak, apply = std::move(apply), result = std::move(result)]() mutable {
      if (*cancelled) return;
      const auto self = weak.lock();
      if (!self || !*self) return;
      apply(**self, std::move(result));
    });
  }).detach();
  return ports::Task(std::move(cancelled));
}

}  // namespace tolvane::view
