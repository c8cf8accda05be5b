/*
 * Two locks share the work: lock_ guards the waiting record and the stop flag for moments only,
 * while writing_ is held through a whole write and, where both are needed, is taken first. The
 * writer's thread waits for a record and calls finish(), the same path an outside caller uses, so
 * whichever of them takes the record out writes it.
 */
#include "app/shell/settings_writer.hpp"

#include <utility>

#include "appdata/applog.hpp"
#include "appdata/settings.hpp"

namespace tolvane::shell {

namespace settings = appdata::settings;

SettingsWriter::SettingsWriter(Write write) : write_(std::move(write)) {
  if (!write_) write_ = [](const settings::Settings& record) { (void)settings::save(record); };
}

SettingsWriter::~SettingsWriter() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SettingsWriter::write_now(const settings::Settings& record) {
  std::lock_guard writing(writing_);
  {
    std::lock_guard guard(lock_);
    // Cleared with writing_ already held: a writer's thread that has woken for the older record
    // but not yet taken it finds nothing in finish(), and cannot overwrite this newer one.
    waiting_.reset();
  }
  write_(record);
}

void SettingsWriter::write_in_background(settings::Settings record) {
  {
    std::lock_guard guard(lock_);
    waiting_ = std::move(record);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

void SettingsWriter::finish() {
  std::lock_guard writing(writing_);
  std::optional<settings::Settings> record;
  {
    std::lock_guard guard(lock_);
    record = std::exchange(waiting_, std::nullopt);
  }
  if (record) write_(*record);
}

void SettingsWriter::run() {
  appdata::applog::set_thread_name("settings-writer");
  for (;;) {
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return waiting_.has_value() || stopping_; });
      // Reached with no record only when stopping, so a record still waiting at destruction is
      // written before the thread ends.
      if (!waiting_) return;
    }
    finish();
  }
}

}  // namespace tolvane::shell
