#include "app/ui/shell/task.hpp"

#include <QCoreApplication>
#include <QTimer>

namespace tolvane::shell {

// The timer holds the step (and so this state) until it is deleted; the handle only marks
// the task cancelled. Timers are deleted later, never inside their own timeout.
struct MainThreadTask::State {
  QTimer* timer = nullptr;
  Step step;
  bool done = false;

  void release_timer() {
    if (timer == nullptr) return;
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
  }
};

MainThreadTask::~MainThreadTask() {
  if (state_) state_->release_timer();
}

MainThreadTask::MainThreadTask(MainThreadTask&&) noexcept = default;

MainThreadTask& MainThreadTask::operator=(MainThreadTask&& other) noexcept {
  if (this != &other) {
    if (state_) state_->release_timer();
    state_ = std::move(other.state_);
  }
  return *this;
}

MainThreadTask MainThreadTask::start(Step step, std::chrono::milliseconds retry) {
  auto state = std::make_shared<State>();
  state->step = std::move(step);
  state->timer = new QTimer();
  state->timer->setSingleShot(true);
  QObject::connect(state->timer, &QTimer::timeout, state->timer, [state, retry] {
    if (state->timer == nullptr) return;  // cancelled while the timeout was queued
    Step step = state->step;
    bool done = step();
    if (state->timer == nullptr) return;  // the step dropped its own handle
    if (done) {
      state->done = true;
      state->release_timer();
    } else {
      state->timer->start(retry);
    }
  });
  state->timer->start(0);
  MainThreadTask task;
  task.state_ = std::move(state);
  return task;
}

bool MainThreadTask::finished() const { return !state_ || state_->done; }

void post_to_main(std::function<void()> work) {
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(work));
}

}  // namespace tolvane::shell
