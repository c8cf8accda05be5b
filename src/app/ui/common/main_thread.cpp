/*
 * Puts timers, posted calls and the clock on Qt's event loop, with one shared object made at first
 * use.
 */
#include "app/ui/common/main_thread.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <memory>

namespace tolvane::ui {

ports::Instant QtMainThread::now() const { return ports::Clock::now(); }

ports::Task QtMainThread::after(std::chrono::milliseconds delay, std::function<void()> callback) {
  auto cancelled = std::make_shared<bool>(false);
  // The timer and the returned task share the flag. The timer still fires once the flag is true,
  // but then skips the callback.
  QTimer::singleShot(delay, qApp, [cancelled, callback = std::move(callback)] {
    if (!*cancelled) callback();
  });
  return ports::Task(cancelled);
}

void QtMainThread::post(std::function<void()> callback) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // the application has ended: nothing is left to update
  QMetaObject::invokeMethod(app, std::move(callback), Qt::QueuedConnection);
}

QtMainThread& main_thread() {
  static QtMainThread thread;
  return thread;
}

}  // namespace tolvane::ui
