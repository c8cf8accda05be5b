/*
 * Moves worker events to the main thread in batches and holds the worker that sends them. An event
 * is queued under the lock, one drain is posted, and the drain hands the whole queue to the
 * connected function. After a batch with text the next drain waits for a pause while new events
 * gather. Posted calls hold the shared state weakly, so they do nothing once the pump is gone.
 */
#include "app/view/event_pump.hpp"

#include <utility>

namespace tolvane::view {

namespace ew = engine::worker;

struct WorkerEventPump::Shared : std::enable_shared_from_this<Shared> {
  std::mutex mutex;
  std::deque<ew::WorkerEvent> queue;
  bool scheduled = false;  // a drain is posted or the pause after text runs
  bool alive = true;
  ports::MainThread* main = nullptr;
  Apply apply;
  ports::Task pause;

  // Called with the lock held.
  void schedule_locked() {
    // Until a function is connected nothing is posted and events only queue; `connect` then posts
    // the first drain.
    if (scheduled || !alive || !apply) return;
    scheduled = true;
    std::weak_ptr<Shared> weak = weak_from_this();
    main->post([weak] {
      if (auto s = weak.lock()) s->drain();
    });
  }

  void drain() {
    std::vector<ew::WorkerEvent> batch;
    Apply fn;
    {
      std::lock_guard lock(mutex);
      if (!alive) return;
      batch.assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
      queue.clear();
      // Copied so that it can run without the lock: it may end the pump, whose destructor takes
      // the same mutex, and the worker must be able to go on queueing.
      fn = apply;
    }
    bool text = false;
    for (const auto& e : batch) text = text || std::holds_alternative<ew::TextAppended>(e);
    if (!batch.empty() && fn) fn(std::move(batch));
    std::lock_guard lock(mutex);
    // The function may have ended the pump; the caller's shared pointer still keeps this state and
    // its mutex alive.
    if (!alive) return;
    if (text) {
      // Let streamed pieces pile up, so that the next batch inserts them together.
      std::weak_ptr<Shared> weak = weak_from_this();
      // `scheduled` stays true through the pause, so events arriving now post no drain; the end of
      // the pause posts one if any wait.
      pause = main->after(kStreamPause, [weak] {
        if (auto s = weak.lock()) {
          std::unique_lock l(s->mutex);
          s->scheduled = false;
          if (!s->queue.empty()) s->schedule_locked();
        }
      });
      return;
    }
    scheduled = false;
    if (!queue.empty()) schedule_locked();
  }
};

WorkerEventPump::WorkerEventPump(ports::MainThread& main) : shared_(std::make_shared<Shared>()), main_(main) {
  shared_->main = &main_;
}

WorkerEventPump::~WorkerEventPump() {
  std::lock_guard lock(shared_->mutex);
  shared_->alive = false;
  shared_->apply = nullptr;
  shared_->pause.cancel();
}

void WorkerEventPump::connect(Apply apply) {
  std::lock_guard lock(shared_->mutex);
  shared_->apply = std::move(apply);
  if (!shared_->queue.empty()) shared_->schedule_locked();
}

ew::EventCallback WorkerEventPump::callback() {
  std::weak_ptr<Shared> weak = shared_;
  return std::make_shared<const std::function<void(ew::WorkerEvent)>>([weak](ew::WorkerEvent e) {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard lock(s->mutex);
    if (!s->alive) return;
    s->queue.push_back(std::move(e));
    s->schedule_locked();
  });
}

EngineWorker::EngineWorker(ew::EventCallback callback, engine::model_probe::LoadGuard guard)
    : callback_(std::move(callback)),
      guard_(std::move(guard)),
      interrupted_(engine::model_probe::interrupted_load(guard_.marker)),
      handle_(ew::spawn(callback_, guard_)) {}

// Answers once: the exchange leaves nothing for a second call.
std::optional<std::string> EngineWorker::take_interrupted_load() { return std::exchange(interrupted_, std::nullopt); }

std::uint64_t EngineWorker::send(ew::WorkerJob job) { return handle_->send(std::move(job)); }

void EngineWorker::cancel() { handle_->cancel(); }

void EngineWorker::restart() {
  // The old handle is destroyed first; `emplace` alone would spawn the new worker while the old
  // one still existed.
  handle_.reset();
  handle_.emplace(ew::spawn(callback_, guard_));
}

}  // namespace tolvane::view
