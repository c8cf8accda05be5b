/*
 * Reads model file states on a separate thread, so drawing the list does not wait for the disk.
 * get() queues a request and returns what shown_ already holds; run() takes the request, compares
 * a stamp of the files with the last one and calls the reader when they differ. The result waits
 * in `results`, `ready` announces it, and apply() moves it into shown_ on the interface thread.
 * The threads meet in `reading_`, whose lock guards the queues, stamps and flags.
 */
#include "app/models/model_file_states.hpp"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "engine/download.hpp"

namespace tolvane::models {

namespace dl = engine::download;
namespace em = engine::models;

namespace {

// The size and modification time of a file, "-" when it cannot be read.
std::string stat_key(const std::filesystem::path& path) {
  struct stat st {};
  // A file that is not there yields the constant "-", so a missing model has a stamp too and is
  // not read again until something appears.
  if (::stat(path.c_str(), &st) != 0) return "-";
  return fmt::format("{}:{}.{}", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

}  // namespace

struct FileStates::Reading {
  struct Request {
    std::string key;  // folder and model id
    std::filesystem::path folder;
    CatalogEntry entry;
  };
  struct Result {
    std::string id;
    std::filesystem::path folder;
    em::ModelFileState state;
  };
  struct Stamped {
    std::string stamp;  // sizes and times of the model file and its partial file
    std::uint64_t generation = 0;
  };

  std::mutex lock;
  std::condition_variable wake, idle;
  std::deque<Request> requests;
  std::set<std::string, std::less<>> asked;  // keys of the waiting requests
  std::vector<Result> results;
  std::map<std::string, Stamped, std::less<>> stamps;
  std::uint64_t generation = 0;  // raised by clear(): every stamp is stale
  bool busy = false;
  bool stop = false;
  // Readings wait for `ready`; it is called at most once per kReadyInterval, so a file that
  // keeps growing (a running download) does not redraw the window as fast as it can be read.
  bool ready_waiting = false;
  std::chrono::steady_clock::time_point last_ready{};
  std::function<void()> ready;
  Reader reader;

  bool idle_now() const { return requests.empty() && !busy && !ready_waiting; }
};

namespace {
constexpr std::chrono::milliseconds kReadyInterval{100};
}

FileStates::FileStates(std::function<void()> ready, Reader reader) : reading_(std::make_shared<Reading>()) {
  reading_->ready = std::move(ready);
  reading_->reader = reader ? std::move(reader) : Reader(&em::file_state);
  thread_ = std::thread([this] { run(); });
}

FileStates::~FileStates() {
  {
    // Set under the lock, so run() cannot test the flag, miss the wake-up and then sleep for good.
    std::lock_guard guard(reading_->lock);
    reading_->stop = true;
  }
  reading_->wake.notify_all();
  thread_.join();
}

void FileStates::run() {
  appdata::applog::set_thread_name("file-states");
  Reading& r = *reading_;
  std::unique_lock lock(r.lock);
  for (;;) {
    r.wake.wait(lock, [&] { return r.stop || !r.requests.empty() || r.ready_waiting; });
    if (r.stop) return;
    if (r.ready_waiting) {
      const auto now = std::chrono::steady_clock::now();
      const auto due = r.last_ready + kReadyInterval;
      if (now >= due) {
        r.ready_waiting = false;
        r.last_ready = now;
        if (r.ready) {
          // Called without the lock, because the callback may come back into get() or apply(),
          // which take it.
          const std::function<void()> ready = r.ready;
          r.busy = true;
          lock.unlock();
          ready();
          lock.lock();
          r.busy = false;
        }
        if (r.idle_now()) r.idle.notify_all();
        continue;
      }
      // Not due yet: sleep only when no request waits, otherwise read on. With the last call at 0
      // ms and a reading done at 30 ms, `ready` runs at about 100 ms and covers the readings
      // finished until then.
      if (r.requests.empty()) {
        r.wake.wait_until(lock, due, [&] { return r.stop || !r.requests.empty(); });
        continue;
      }
    }
    Reading::Request request = std::move(r.requests.front());
    r.requests.pop_front();
    // Forgotten before the files are looked at, so a get() during this reading queues another one.
    r.asked.erase(request.key);
    r.busy = true;
    // Taken before the disk is touched. If clear() raises 3 to 4 during the reading, the stamp is
    // stored with 3 and the next request reads again.
    const std::uint64_t generation = r.generation;
    lock.unlock();
    // A change after these stats shows in the next reading's stamp.
    const std::string stamp = stat_key(request.folder / std::string(request.entry.file_name)) + "|" +
                              stat_key(dl::part_path(request.folder, request.entry));
    lock.lock();
    const auto known = r.stamps.find(request.key);
    const bool fresh =
        known == r.stamps.end() || known->second.stamp != stamp || known->second.generation != r.generation;
    // An unchanged file leaves no result and causes no `ready`, so a redraw that asks again
    // through get() does not trigger the next redraw.
    if (fresh) {
      lock.unlock();
      const em::ModelFileState state = r.reader(request.folder, request.entry);
      lock.lock();
      r.stamps[request.key] = Reading::Stamped{stamp, generation};
      r.results.push_back({std::string(em::model_id(request.entry)), request.folder, state});
      r.ready_waiting = true;
    }
    r.busy = false;
    if (r.idle_now()) r.idle.notify_all();
  }
}

em::ModelFileState FileStates::get(const std::filesystem::path& folder, const CatalogEntry& entry) const {
  const std::string_view id = em::model_id(entry);
  {
    Reading& r = *reading_;
    std::string key = folder.string() + '\n' + std::string(id);
    std::lock_guard guard(r.lock);
    if (r.asked.insert(key).second) {
      r.requests.push_back({std::move(key), folder, entry});
      r.wake.notify_one();
    }
  }
  // A state read in another folder is not shown for this one; the default state stands in until
  // the new reading is applied.
  if (auto it = shown_.find(id); it != shown_.end() && it->second.folder == folder) return it->second.state;
  return {};
}

bool FileStates::apply() {
  std::vector<Reading::Result> results;
  {
    std::lock_guard guard(reading_->lock);
    results.swap(reading_->results);
  }
  bool changed = false;
  for (auto& result : results) {
    auto it = shown_.find(result.id);
    if (it == shown_.end()) {
      // get() returned the default state until now, so a first reading equal to it changes nothing
      // on screen.
      changed |= result.state != em::ModelFileState{};
      shown_.emplace(std::move(result.id), Shown{std::move(result.folder), result.state});
      continue;
    }
    changed |= it->second.folder != result.folder || it->second.state != result.state;
    it->second = Shown{std::move(result.folder), result.state};
  }
  return changed;
}

void FileStates::clear() const {
  std::lock_guard guard(reading_->lock);
  ++reading_->generation;
}

void FileStates::wait_idle() const {
  Reading& r = *reading_;
  std::unique_lock lock(r.lock);
  r.idle.wait(lock, [&] { return r.idle_now(); });
}

}  // namespace tolvane::models
