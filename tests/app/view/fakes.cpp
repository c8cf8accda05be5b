/*
 * Lets view tests drive timers, posted callbacks, text edits and worker jobs by hand. Timers wait
 * in a list until advance moves the clock over them; callbacks posted from other threads go
 * through a separate queue that run_posted empties, and pump_until alternates the two. Only that
 * queue is guarded by the mutex, so the clock and the timers belong to the test's own thread. The
 * text input stores UTF-8 but takes positions in UTF-16 units, and the worker keeps its jobs,
 * stamping translations with a raised epoch.
 */
#include "fakes.hpp"

#include <algorithm>

#include "app/view/text_utf.hpp"

namespace view_test {

using tolvane::ports::Task;

Task ManualMainThread::after(std::chrono::milliseconds delay, std::function<void()> callback) {
  auto cancelled = std::make_shared<bool>(false);
  timers_.push_back({now_ + delay, next_order_++, std::move(callback), cancelled});
  return Task(cancelled);
}

void ManualMainThread::post(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(callback));
  }
  posted_cv_.notify_all();
}

void ManualMainThread::advance(std::chrono::milliseconds by) {
  const auto until = now_ + by;
  for (;;) {
    auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
      // Equal due times fall back to creation order, so two timers set for the same moment fire
      // first come, first served.
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (it == timers_.end() || it->due > until) break;
    // The timer leaves the list before its callback runs, because the callback may call after,
    // which can reallocate timers_ and invalidate the iterator. A timer added that way still fires
    // in this call if it is due in time: advancing by 100 ms, a callback at 40 that asks for 50
    // more sees it run at 90.
    Timer t = std::move(*it);
    timers_.erase(it);
    now_ = std::max(now_, t.due);
    if (!*t.cancelled) t.callback();
  }
  now_ = until;
  std::erase_if(timers_, [](const Timer& t) { return *t.cancelled; });
}

std::size_t ManualMainThread::run_posted() {
  std::size_t n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return n;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    // Called without the lock, so the callback may post again; this same loop then runs and counts
    // that post too.
    fn();
    ++n;
  }
}

bool ManualMainThread::wait_for_post(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return posted_cv_.wait_for(lock, timeout, [&] { return !posted_.empty(); });
}

bool ManualMainThread::pump_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_posted();
    if (done()) return true;
    advance(std::chrono::milliseconds(50));
    run_posted();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    wait_for_post(std::chrono::milliseconds(100));
  }
}

std::size_t ManualMainThread::pending_timers() const {
  return static_cast<std::size_t>(
      std::count_if(timers_.begin(), timers_.end(), [](const Timer& t) { return !*t.cancelled; }));
}

namespace {

std::uint64_t byte_of_unit(std::string_view text, std::uint64_t units) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (tolvane::view::is_continuation(b)) continue;
    // For "a😀b", unit 1 gives byte 1 and unit 3 gives byte 5. Unit 2, inside the surrogate pair,
    // also gives 5, the start of the next character, so an edit never splits one.
    if (n >= units) return i;
    n += b >= 0xF0 ? 2 : 1;
  }
  return text.size();
}

}  // namespace

void MemoryTextInput::set_text(std::string_view text) {
  text_ = std::string(text);
  ++set_text_calls;
  const auto len = tolvane::view::utf16_length(text_);
  selection_ = {std::min(selection_.start, len), std::min(selection_.end, len)};
}

void MemoryTextInput::replace_range(std::uint64_t start, std::uint64_t end, std::string_view text) {
  const auto a = byte_of_unit(text_, start);
  const auto b = byte_of_unit(text_, end);
  text_.replace(a, b - a, text);
  ++replace_calls;
  const auto len = tolvane::view::utf16_length(text_);
  selection_ = {std::min(selection_.start, len), std::min(selection_.end, len)};
}

void MemoryTextInput::scroll_to_offset(std::uint64_t byte_offset, float height) {
  last_scroll_target = std::min<std::uint64_t>(byte_offset, text_.size());
  std::uint64_t row = 0;
  for (std::size_t i = 0; i < last_scroll_target; ++i) row += text_[i] == '\n' ? 1 : 0;
  // Row 3 in a height of 50 gives 50 - 3 * 20 = -10; a row that already fits gives 0.
  scroll_ = std::min(height - static_cast<float>(row) * line_height(), 0.0f);
}

std::uint64_t MemoryTextInput::row_offset(std::uint64_t row) const {
  std::uint64_t r = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (r == row) return i;
    if (text_[i] == '\n') ++r;
  }
  return text_.size();
}

void MemoryTextInput::type(std::string_view text) {
  set_text(text);
  const auto len = tolvane::view::utf16_length(text_);
  selection_ = {len, len};
}

std::uint64_t RecordingWorker::send(engine::worker::WorkerJob job) {
  const std::uint64_t stamp = ++epoch;
  if (auto* t = std::get_if<engine::worker::TranslateText>(&job)) t->epoch = stamp;
  if (auto* d = std::get_if<engine::worker::TranslateDocument>(&job)) d->epoch = stamp;
  jobs.push_back(std::move(job));
  return stamp;
}

std::size_t RecordingWorker::count_text_jobs() const {
  return static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](const auto& j) {
    return std::holds_alternative<engine::worker::TranslateText>(j);
  }));
}

const engine::worker::TranslateText* RecordingWorker::last_text_job() const {
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
    if (auto* t = std::get_if<engine::worker::TranslateText>(&*it)) return t;
  return nullptr;
}

engine::models::ModelFileState TableModelFiles::file_state(const std::filesystem::path& folder,
                                                           const engine::models::CatalogEntry& entry) const {
  engine::models::ModelFileState s;
  // An entry in `states` wins over both tables, and a folder listed in `folders` hides `installed`
  // completely, even when its set is empty.
  if (const auto it = states.find(std::string(entry.file_name)); it != states.end()) return it->second;
  const auto own = folders.find(folder);
  if ((own != folders.end() ? own->second : installed).count(std::string(entry.file_name)))
    s.kind = engine::models::ModelFileState::Kind::Downloaded;
  return s;
}

std::optional<tolvane::ports::ModelFiles::Stamp> TableModelFiles::stamp(
    const std::filesystem::path& path) const {
  const auto it = stamps.find(path);
  if (it == stamps.end()) return std::nullopt;
  return it->second;
}

}  // namespace view_test
