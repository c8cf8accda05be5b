#pragma once

// Test doubles of the view's ports: a manual clock, in-memory text inputs, a recording
// worker, a settings store that counts saves and a model-file table.

#include <cctype>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/ports/main_thread.hpp"
#include "app/ports/services.hpp"
#include "app/ports/text_input.hpp"
#include "app/ports/worker.hpp"

namespace view_test {

using namespace std::chrono_literals;

// The main thread with a clock that only moves when the test advances it.
class ManualMainThread : public tolvane::ports::MainThread {
 public:
  tolvane::ports::Instant now() const override { return now_; }
  tolvane::ports::Task after(std::chrono::milliseconds delay, std::function<void()> callback) override;
  void post(std::function<void()> callback) override;

  // Moves the clock and runs the timers that fall due, in time order.
  void advance(std::chrono::milliseconds by);
  // Runs the callbacks posted so far (from any thread).
  std::size_t run_posted();
  // Waits (really) up to `timeout` for a post from another thread.
  bool wait_for_post(std::chrono::milliseconds timeout);
  // Runs posts and moves the clock past the stream pause until the predicate holds, for at
  // most `timeout` of real time spent waiting on the worker thread.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds timeout = 60s);
  std::size_t pending_timers() const;

 private:
  struct Timer {
    tolvane::ports::Instant due;
    std::uint64_t order;
    std::function<void()> callback;
    std::shared_ptr<bool> cancelled;
  };
  tolvane::ports::Instant now_{std::chrono::hours(1000)};
  std::vector<Timer> timers_;
  std::uint64_t next_order_ = 0;
  std::mutex mutex_;
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;
};

// A text input held in memory; positions are UTF-16 code units like the toolkit's.
class MemoryTextInput : public tolvane::ports::TextInput {
 public:
  std::string text() const override { return text_; }
  void set_text(std::string_view text) override;
  void replace_range(std::uint64_t start, std::uint64_t end, std::string_view text) override;
  void set_placeholder(std::string_view text) override { placeholder = std::string(text); }
  tolvane::ports::TextSelection selection() const override { return selection_; }
  void set_selection(tolvane::ports::TextSelection s) override { selection_ = s; }
  float scroll_offset() const override { return scroll_; }
  void scroll_to_offset(std::uint64_t byte_offset, float height) override;
  float line_height() const override { return 20; }
  std::uint64_t row_offset(std::uint64_t row) const override;
  bool focused() const override { return focused_; }
  void focus() override { focused_ = true; }

  // The user types: the text changes and the selection moves to its end.
  void type(std::string_view text);
  void set_scroll(float offset) { scroll_ = offset; }
  void blur() { focused_ = false; }

  std::string placeholder;
  std::size_t set_text_calls = 0;
  std::size_t replace_calls = 0;
  std::uint64_t last_scroll_target = 0;

 private:
  std::string text_;
  tolvane::ports::TextSelection selection_;
  float scroll_ = 0;
  bool focused_ = false;
};

// Records the jobs; translation jobs are stamped with a raised epoch like the real sender.
class RecordingWorker : public tolvane::ports::Worker {
 public:
  std::uint64_t send(engine::worker::WorkerJob job) override;
  void cancel() override { ++epoch; }
  void restart() override { ++restarts; }
  std::size_t count_text_jobs() const;
  const engine::worker::TranslateText* last_text_job() const;

  std::vector<engine::worker::WorkerJob> jobs;
  std::uint64_t epoch = 0;
  std::size_t restarts = 0;
};

class CountingStore : public tolvane::ports::SettingsStore {
 public:
  void save(const appdata::settings::Settings& s) override {
    ++saves;
    last = s;
  }
  std::size_t saves = 0;
  appdata::settings::Settings last;
};

class TableModelFiles : public tolvane::ports::ModelFiles {
 public:
  engine::models::ModelFileState file_state(const std::filesystem::path&,
                                            const engine::models::CatalogEntry& entry) const override;
  std::optional<Stamp> stamp(const std::filesystem::path& path) const override;
  bool is_directory(const std::filesystem::path& path) const override { return !missing_dirs.count(path); }
  void refresh() override { ++refreshes; }

  // The real volume's free space unless a test sets its own figure.
  std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) const override {
    return free_bytes ? *free_bytes : volume_free_space(folder);
  }

  std::set<std::string> installed;  // file names with a usable file
  // Folders with files of their own: their file names with a usable file, in place of `installed`.
  std::map<std::filesystem::path, std::set<std::string>> folders;
  // File names with another state than Downloaded or Missing.
  std::map<std::string, engine::models::ModelFileState> states;
  std::optional<std::optional<std::uint64_t>> free_bytes;
  std::map<std::filesystem::path, Stamp> stamps;
  std::set<std::filesystem::path> missing_dirs;
  std::size_t refreshes = 0;
};

// A system translator that has the pairs it is told of installed and answers in capitals.
class ScriptedTranslator : public tolvane::ports::SystemTranslator {
 public:
  int status(std::string_view source, std::string_view target) override {
    return installed.count({std::string(source), std::string(target)}) ? 2 : 1;
  }
  std::expected<std::string, std::string> translate(std::string, std::string, std::string text) override {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }
  std::set<std::pair<std::string, std::string>> installed;
};

class RecordingPlatform : public tolvane::ports::Platform {
 public:
  void write_clipboard(std::string_view text) override { clipboard.emplace_back(text); }
  void open_url(std::string_view) override {}
  void update_dock_menu_labels(bool on) override { dock_labels.push_back(on); }
  void set_double_copy_watch(bool on) override { watch.push_back(on); }
  std::vector<std::string> clipboard;
  std::vector<bool> dock_labels, watch;
};

}  // namespace view_test
