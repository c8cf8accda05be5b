// Resumable, verified model downloads and the file operations of the models folder.

#include "engine/download.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nettle/sha2.h>

#include "appdata/applog.hpp"
#include "appdata/atomic_write.hpp"
#include "appdata/unique_fd.hpp"
#include "appdata/utf8.hpp"
#include "engine/json_strict.hpp"

namespace engine::download {

namespace {

// One MiB, the size of each read when a file is hashed through a buffer.
constexpr std::size_t kBlock = 1 << 20;

// Must be called right after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }
DownloadError file_error() { return {DownloadError::File{last_error()}}; }
DownloadError cancelled() { return {DownloadError::Cancelled{}}; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether a folder entry's name is a partial file of some revision of `file_name`.
bool is_partial_of(std::string_view name, std::string_view file_name) {
  if (!name.starts_with(file_name)) return false;
  std::string_view rest = name.substr(file_name.size());
  // The rest must be exactly 18 characters: a dot, 12 hexadecimal digits and the ending. The
  // length test also makes the index and the substring below valid.
  if (rest.size() != 1 + 12 + 5 || rest[0] != '.' || !rest.ends_with(".part")) return false;
  rest = rest.substr(1, 12);
  return std::all_of(rest.begin(), rest.end(), is_hex);
}

// A write may take only part of the data, so it loops until all is written. An interrupted call is
// repeated; a write of zero bytes counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Hashes the body on its own thread while it is being written, so that receiving and hashing overlap
// as they do when a download is piped into a hashing tool. The hasher reads what was written
// through a mapping of the partial file, window by window, so the body is not copied for it. The
// digest belongs to the hasher from its construction until finish() returns.
class BehindHasher {
 public:
  // The digest must already cover the first `from` bytes. The thread is the last member, so all
  // the fields that loop() uses are set up before it starts.
  BehindHasher(int fd, std::uint64_t from, sha256_ctx& digest)
      : fd_(fd), digest_(digest), hashed_(from), written_(from), notified_(from), thread_([this] {
          loop();
        }) {}
  // Joins the thread, so it cannot outlive the descriptor and the digest it borrows.
  ~BehindHasher() { finish(); }
  BehindHasher(const BehindHasher&) = delete;
  BehindHasher& operator=(const BehindHasher&) = delete;

  // The file now holds the body up to `end`.
  void wrote_up_to(std::uint64_t end) {
    // The release store pairs with the acquire loads in the hasher: once it sees the new end, the
    // written bytes are there to read.
    written_.store(end, std::memory_order_release);
    // Wakes the hasher once per window, not for each write. With writes of 1 MiB the fourth one
    // notifies; a smaller tail waits for finish().
    if (end - notified_ >= kWindow) {
      notified_ = end;
      { std::lock_guard lock(m_); }  // the hasher is either waiting or sees the new end
      cv_.notify_one();
    }
  }

  // Hashes the rest of what was written and stops the thread; false when the file could not be
  // mapped.
  bool finish() {
    // May be called more than once: after the first join this block is skipped and the same result
    // is returned, as when the destructor follows an explicit call.
    if (thread_.joinable()) {
      {
        std::lock_guard lock(m_);
        done_ = true;
      }
      cv_.notify_one();
      thread_.join();
    }
    // Read without the lock because the thread has been joined by now.
    return ok_;
  }

 private:
  static constexpr std::uint64_t kWindow = 4 << 20;

  void loop() {
    for (;;) {
      bool done;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock,
                 [&] { return done_ || written_.load(std::memory_order_acquire) - hashed_ >= kWindow; });
        // Copied under the lock. The writer sets its last end before done_, so the pass that
        // follows a true value works with the final end.
        done = done_;
      }
      if (!hash_to(written_.load(std::memory_order_acquire)) || done) return;
    }
  }

  bool hash_to(std::uint64_t end) {
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    while (ok_ && hashed_ < end) {
      // A mapping must start on a page boundary. With pages of 4096 bytes and 5000 bytes hashed,
      // it starts at 4096 and the first 904 bytes, already in the digest, are skipped.
      const std::uint64_t base = hashed_ / page * page;
      // At most one window is mapped at a time, which bounds the mapping however far the writer is
      // ahead.
      const std::uint64_t stop = std::min(end, hashed_ + kWindow);
      const auto length = static_cast<std::size_t>(stop - base);
      void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(base));
      if (mapped == MAP_FAILED) {
        ok_ = read_to(stop);  // a file system without mappings
        break;
      }
      sha256_update(&digest_, static_cast<std::size_t>(stop - hashed_),
                    static_cast<const std::uint8_t*>(mapped) + (hashed_ - base));
      ::munmap(mapped, length);
      hashed_ = stop;
    }
    return ok_;
  }

  // Hashes up to `end` through reads instead.
  bool read_to(std::uint64_t end) {
    std::vector<char> buffer(kBlock);
    while (hashed_ < end) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - hashed_, kBlock));
      // Reads at an explicit offset, because the writer uses the file position of the same
      // descriptor and it must not move.
      const ssize_t n = ::pread(fd_, buffer.data(), want, static_cast<off_t>(hashed_));
      if (n < 0 && errno == EINTR) continue;
      // End of file before `end` is an error, since the writer has reported these bytes as
      // written.
      if (n <= 0) return false;
      sha256_update(&digest_, static_cast<std::size_t>(n),
                    reinterpret_cast<const std::uint8_t*>(buffer.data()));
      hashed_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  // Borrowed: the owner must keep it open until the hasher has finished.
  const int fd_;
  sha256_ctx& digest_;
  std::uint64_t hashed_;                // the hasher's own
  std::atomic<std::uint64_t> written_;  // set by the writer
  std::uint64_t notified_;              // the writer's own
  bool ok_ = true;
  bool done_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  // Must stay the last member, see the constructor.
  std::thread thread_;
};

int truncate_to_zero(int fd) {
  int rc;
  do rc = ::ftruncate(fd, 0);
  while (rc != 0 && errno == EINTR);
  return rc;
}

struct Finished {
  std::filesystem::path path;
};
// The download is verified but stays under its partial name, because something already stands
// under the final one.
struct Beside {};
using Outcome = std::variant<Finished, Beside, DownloadError>;

// Carries out one download: resume, transfer, verify, move into place. It keeps references to the
// job and its entry, so both must outlive it and the entry pointer must not be null.
class Downloader {
 public:
  explicit Downloader(const DownloadJob& job) : job_(job), entry_(*job.entry) {}

  Outcome run() {
    Outcome outcome = attempt();
    // Only a failed attempt is cleaned up; after Beside the partial file is the result and must
    // stay.
    if (std::holds_alternative<DownloadError>(outcome)) remove_if_empty();
    return outcome;
  }

 private:
  Outcome attempt() {
    const std::uint64_t expected = entry_.bytes;
    // The address is checked before anything is made: the file name it holds names the
    // partial file too, and one that leaves the models folder must create nothing anywhere.
    url_ = resolve_url(hub_base_url(), entry_);
    if (!url_) return DownloadError{DownloadError::Network{"refusing an unsafe model address"}};
    if (auto ec = create_private_folders(job_.models_folder)) return DownloadError{DownloadError::File{ec}};
    // Older revisions' partial files go, except one that another running download writes.
    if (!job_.active) {
      remove_stale_partials(job_.models_folder, entry_);
    } else {
      // The table checks and removes under its own lock, so a download that registers meanwhile
      // cannot lose its file.
      for (const auto& stale : stale_partials(job_.models_folder, entry_))
        job_.active->remove_unless_written(stale, stamp_path(stale));
    }

    part_ = part_path(job_.models_folder, entry_);
    const std::filesystem::path& part = part_;
    // Opened without truncation so that earlier bytes can be resumed, and for reading too, because
    // the hasher reads through this descriptor.
    out_ = appdata::UniqueFd(::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    appdata::UniqueFd& out = out_;
    if (!out) return file_error();
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return file_error();
    std::uint64_t have = static_cast<std::uint64_t>(st.st_size);
    // A file longer than the catalogue size cannot be the start of the wanted one, so the download
    // begins again from zero.
    if (have > expected) {
      if (truncate_to_zero(out.get()) != 0) return file_error();
      have = 0;
    }
    // A complete partial file skips the transfer and goes straight to verification.
    if (have == expected) progress(expected, 0, 0, true);

    // The digest covers the file from its first byte, so what is already on disk is hashed before
    // new data is added.
    sha256_init(&digest_);
    if (have > 0) {
      std::vector<char> buffer(kBlock);
      std::uint64_t done = 0;
      while (done < have) {
        // Checked for each block, so cancelling does not wait for a large file to be hashed.
        if (stopped()) return cancelled();
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(have - done, kBlock));
        const ssize_t n = ::pread(out.get(), buffer.data(), want, static_cast<off_t>(done));
        if (n < 0) {
          if (errno == EINTR) continue;
          return file_error();
        }
        if (n == 0) break;
        sha256_update(&digest_, static_cast<std::size_t>(n),
                      reinterpret_cast<const std::uint8_t*>(buffer.data()));
        done += static_cast<std::uint64_t>(n);
      }
    }

    if (have != expected) {
      if (auto failed = transfer(out.get(), have)) return *failed;
      if (whole_resource_held_) {
        // The hub's file is smaller than the catalogue says and all of it is here: the
        // digest decides whether it is the file the catalogue means.
        progress(downloaded_, 0, 0, true);
      } else {
        // The body ended without an error but too soon. What was received stays on disk, and the
        // next download resumes from there.
        if (downloaded_ != expected) return DownloadError{DownloadError::EndedEarly{downloaded_, expected}};
        progress(expected, 0, 0, true);
      }
    }

    if (stopped()) return cancelled();
    // The data is flushed before the move, so that the final name is not given to a file whose
    // contents have not reached the disk.
    if (::fsync(out.get()) != 0) return file_error();
    if (stopped()) return cancelled();

    // Taken only for entries with an id. Failing to reopen the file merely means that no stamp is
    // written; the download still counts.
    std::optional<VerificationStamp> stamp;
    if (entry_.id) {
      appdata::UniqueFd again(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
      struct stat now {};
      if (again && ::fstat(again.get(), &now) == 0) stamp = expected_stamp(entry_, now);
    }
    out.reset();

    // A file with the wrong digest is deleted, since resuming it could not help. The descriptor
    // was closed above, so remove_if_empty has nothing left to do after this error.
    if (auto ok = check_digest(digest_, entry_.sha256); !ok) {
      if (::unlink(part.c_str()) != 0) return file_error();
      return ok.error();
    }

    const std::filesystem::path final_path = job_.models_folder / std::string(entry_.file_name);
    struct stat existing {};
    // lstat does not follow links, so even a dangling link under the final name counts as taken.
    // The stamp then goes next to the partial file.
    if (::lstat(final_path.c_str(), &existing) == 0) {
      if (stamp) write_stamp(*stamp, part);
      return Beside{};
    }
    // Never replace a file that appeared meanwhile.
    if (const int err = appdata::move_without_replacing(AT_FDCWD, part.c_str(), AT_FDCWD, final_path.c_str());
        err != 0) {
      // Something took the name after the check above; the outcome is the same as if it had been
      // there before.
      if (err == EEXIST) {
        if (stamp) write_stamp(*stamp, part);
        return Beside{};
      }
      return DownloadError{DownloadError::File{std::error_code(err, std::generic_category())}};
    }
    // Written after the move, next to the name the file now has.
    if (stamp) write_stamp(*stamp, final_path);
    return Finished{final_path};
  }

  // A failed or refused download leaves no empty partial file behind (the one it opened, if
  // that is still the file under the partial name).
  void remove_if_empty() {
    if (!out_) return;
    struct stat held {}, named {};
    // Bytes that were received are worth resuming, so only a file of size zero goes further.
    if (::fstat(out_.get(), &held) != 0 || held.st_size != 0) return;
    if (::lstat(part_.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev)
      return;
    (void)::unlink(part_.c_str());
  }

  // A job without a cancel flag cannot be stopped.
  bool stopped() const { return job_.cancel && job_.cancel->load(); }

  void progress(std::uint64_t downloaded, double speed, double average, bool complete) {
    if (job_.sink && *job_.sink)
      (*job_.sink)(DownloadEvent{
          job_.entry, DownloadEvent::Progress{downloaded, entry_.bytes, speed, average, complete}});
  }

  // Requests the rest of the file and streams it into the partial file; an error, or
  // none once the body ended or reached the expected size.
  std::optional<DownloadError> transfer(int fd, std::uint64_t have) {
    const std::uint64_t expected = entry_.bytes;
    // No limit on the total time, since a large model may rightly take long; connecting, headers,
    // reads and a low speed are limited separately.
    const HubAgent agent = hub_agent({.total = std::nullopt,
                                      .connect = job_.limits.connect,
                                      .headers = job_.limits.headers,
                                      .read = job_.limits.read,
                                      .low_speed = job_.limits.stalled_below,
                                      .peer = "Hugging Face"});
    std::vector<std::string> headers;
    // With 1000 bytes on disk this asks for everything from offset 1000, which is the first byte
    // missing.
    if (have > 0) headers.push_back(fmt::format("Range: bytes={}-", have));

    std::optional<DownloadError> failure;
    std::uint64_t remaining = 0;
    std::optional<ProgressMeter> meter;
    std::optional<BehindHasher> hasher;
    bool range_refused = false;
    HubAgent::StreamHandlers handlers;
    handlers.on_status = [&](std::uint16_t status) {
      // A hasher that is still running owns the digest, so it must end before the code below may
      // start the digest again.
      if (hasher && !hasher->finish()) {
        failure = file_error();
        return false;
      }
      hasher.reset();
      off_t offset;
      // The server sends the whole file, even if a range was asked for, so the bytes on disk and
      // their digest are dropped.
      if (status == 200) {
        if (truncate_to_zero(fd) != 0) {
          failure = file_error();
          return false;
        }
        have = 0;
        sha256_init(&digest_);
        offset = 0;
      } else if (status == 206) {
        // The body continues the partial file, and the digest already covers the bytes before it.
        offset = static_cast<off_t>(have);
      } else if (status == 416 && have > 0) {
        range_refused = true;  // decided below, by the complete length the answer gives
        return false;
      } else {
        failure = DownloadError{DownloadError::HttpStatus{status}};
        return false;
      }
      // Writes go to the file position, which neither truncating nor the earlier positioned reads
      // have set.
      if (::lseek(fd, offset, SEEK_SET) < 0) {
        failure = file_error();
        return false;
      }
      downloaded_ = have;
      // Cannot wrap around: a transfer starts only when fewer bytes are held than expected.
      remaining = expected - have;
      hasher.emplace(fd, have, digest_);
      meter.emplace(have, ProgressMeter::Clock::now());
      progress(have, 0, 0, false);
      return true;
    };
    handlers.on_data = [&](std::span<const char> data) -> std::size_t {
      if (stopped()) {
        failure = cancelled();
        return 0;
      }
      if (remaining == 0) return 0;
      // Bytes beyond the expected size are not written. With 10 remaining and 16 received, 10 are
      // taken.
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, data.size()));
      if (!write_all(fd, data.data(), take)) {
        failure = file_error();
        return 0;
      }
      remaining -= take;
      downloaded_ += take;
      // Told only after the write, because the hasher reads the file up to this point.
      if (hasher) hasher->wrote_up_to(downloaded_);
      if (auto speeds = meter->report(downloaded_, ProgressMeter::Clock::now()))
        progress(downloaded_, speeds->first, speeds->second, false);
      return take;
    };
    handlers.should_stop = [&] { return stopped(); };

    auto result = agent.get_stream(*url_, headers, handlers);
    if (hasher && !hasher->finish() && !failure) failure = file_error();
    // A handler's own error comes first, as it gives the cause for which the handler ended the
    // stream.
    if (failure) return failure;
    if (!result) return from_http_error(result.error());
    if (result->cancelled) return cancelled();
    // With 900 bytes held, a catalogue size of 1000 and a complete length of 900, the hub has
    // nothing more to send; any other length makes the refused range an error.
    if (range_refused) {
      // A range that starts at the end of the whole resource: the partial file holds all of it.
      if (result->complete_length != have) return DownloadError{DownloadError::HttpStatus{416}};
      downloaded_ = have;
      whole_resource_held_ = true;
      return std::nullopt;
    }
    // The meter is created only when a body is accepted, so without one the status of the answer
    // is the error.
    if (!meter) return DownloadError{DownloadError::HttpStatus{result->status}};
    return std::nullopt;
  }

  const DownloadJob& job_;
  const CatalogEntry& entry_;
  sha256_ctx digest_{};
  std::uint64_t downloaded_ = 0;
  // Makes attempt() accept a file shorter than the catalogue size and leave the decision to the
  // digest.
  bool whole_resource_held_ = false;
  std::optional<std::string> url_;
  std::filesystem::path part_;
  // A member, not a local, so that run() can still examine the opened file after a failed attempt.
  appdata::UniqueFd out_;
};

std::string thread_name(std::string_view id) {
  // The system keeps 15 bytes of a thread name.
  std::string name = fmt::format("download {}", id);
  // The prefix takes 9 bytes, so 6 bytes of the id remain. A longer name would be refused by
  // pthread_setname_np, not shortened.
  if (name.size() > 15) name.resize(15);
  return name;
}

}  // namespace

std::error_code create_private_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  // An existing folder is left as it is, with its own permissions.
  if (std::filesystem::is_directory(folder, ec)) return {};
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    if (current == current.root_path()) continue;
    // Each missing level is made for the owner only. An existing entry is passed over even if it
    // is no folder; the check after the loop catches that.
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  }
  if (!std::filesystem::is_directory(folder, ec))
    return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

// Keeps the starting size, because resumed bytes must not count towards the average.
ProgressMeter::ProgressMeter(std::uint64_t start_bytes, Clock::time_point now)
    : start_bytes_(start_bytes), last_bytes_(start_bytes), start_(now), last_(now) {}

std::optional<std::pair<double, double>> ProgressMeter::report(std::uint64_t downloaded,
                                                               Clock::time_point now) {
  using Seconds = std::chrono::duration<double>;
  // Limits reports to ten a second and also keeps the division below away from zero.
  if (now - last_ < std::chrono::milliseconds(100)) return std::nullopt;
  const double since_last = Seconds(now - last_).count();
  const double instant = static_cast<double>(downloaded - last_bytes_) / since_last;
  // A smoothed speed: after 10, a new value of 20 gives 0.8 * 10 + 0.2 * 20 = 12. While the speed
  // is 0 the new value is taken as it is.
  speed_ = speed_ == 0 ? instant : 0.8 * speed_ + 0.2 * instant;
  last_ = now;
  last_bytes_ = downloaded;
  double average = 0;
  const double since_start = Seconds(now - start_).count();
  // The average stays 0 for the first three seconds, when too little has been measured.
  if (now - start_ >= std::chrono::seconds(3))
    average = static_cast<double>(downloaded - start_bytes_) / since_start;
  return std::pair{speed_, average};
}

// Does not replace an existing entry: false means that this id is already running, and the new
// flag is dropped.
bool ActiveDownloads::enter(std::string_view id, Flag flag, std::filesystem::path partial) {
  std::lock_guard guard(lock_);
  return table_.emplace(std::string(id), Running{std::move(flag), std::move(partial)}).second;
}

std::optional<std::uint64_t> ActiveDownloads::remove_unless_written(const std::filesystem::path& file,
                                                                    const std::filesystem::path& also) const {
  // Held through the check and the removal, so no download can register this file in between.
  std::lock_guard guard(lock_);
  for (const auto& [id, running] : table_)
    if (!running.partial.empty() && running.partial == file) return std::nullopt;
  std::error_code ec;
  // Read before the removal, as the size is what the caller gets back. An empty answer means that
  // nothing was removed.
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  if (!std::filesystem::remove(file, ec) || ec) return std::nullopt;
  std::filesystem::remove(also, ec);
  return size;
}

void ActiveDownloads::remove(std::string_view id) {
  std::lock_guard guard(lock_);
  if (auto it = table_.find(id); it != table_.end()) table_.erase(it);
}

bool ActiveDownloads::contains(std::string_view id) const {
  std::lock_guard guard(lock_);
  return table_.find(id) != table_.end();
}

bool ActiveDownloads::cancel(std::string_view id) const {
  std::lock_guard guard(lock_);
  auto it = table_.find(id);
  if (it == table_.end()) return false;
  // Only raises the flag. The entry stays until the worker notices it, ends and removes itself
  // from the table.
  it->second.flag->store(true);
  return true;
}

std::filesystem::path part_path(const std::filesystem::path& folder, const CatalogEntry& entry) {
  return folder / models::part_file_name(entry);
}

// Lists without deleting, so callers can remove the files safely afterwards. A folder that cannot
// be read gives an empty list.
std::vector<std::filesystem::path> stale_partials(const std::filesystem::path& folder,
                                                  const CatalogEntry& entry) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  const std::filesystem::path own = part_path(folder, entry);
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!appdata::utf8::is_valid(name) || !is_partial_of(name, entry.file_name)) continue;
    // The partial file of the current revision is kept, because it can still be resumed.
    if (it->path() == own) continue;
    out.push_back(it->path());
  }
  return out;
}

std::uint64_t remove_stale_partials(const std::filesystem::path& folder, const CatalogEntry& entry) {
  std::uint64_t removed = 0;
  for (const auto& path : stale_partials(folder, entry)) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A file that cannot be measured or removed is skipped and does not count towards the freed
    // bytes.
    if (ec) continue;
    if (!std::filesystem::remove(path, ec) || ec) continue;
    std::filesystem::remove(stamp_path(path), ec);
    removed += size;
  }
  return removed;
}

// The body of the worker thread. It takes the job by value, since the caller does not wait for it.
void run_download(DownloadJob job) {
  Outcome outcome = DownloadError{DownloadError::Cancelled{}};
  // An exception that left the thread function would end the process, so each one becomes a failed
  // outcome.
  try {
    outcome = Downloader(job).run();
  } catch (const std::exception& ex) {
    outcome = DownloadError{DownloadError::Network{fmt::format("download failed: {}", ex.what())}};
  } catch (...) {
    outcome = DownloadError{DownloadError::Network{"download failed"}};
  }
  // Done before the event is sent, so that whoever receives it finds the download gone from the
  // table and can start it again. It also happens when there is no sink.
  if (job.active) job.active->remove(models::model_id(*job.entry));
  if (!job.sink || !*job.sink) return;
  // Cancelled is the starting value, so a cancelled outcome matches none of the cases below and is
  // sent as it stands.
  DownloadEvent event{job.entry, DownloadEvent::Cancelled{}};
  if (auto* f = std::get_if<Finished>(&outcome)) event.value = DownloadEvent::Finished{f->path};
  else if (std::holds_alternative<Beside>(outcome)) event.value = DownloadEvent::FinishedBeside{};
  else if (auto* e = std::get_if<DownloadError>(&outcome); !e->is<DownloadError::Cancelled>())
    event.value = DownloadEvent::Failed{*e};
  try {
    (*job.sink)(std::move(event));
  } catch (...) {}
}

bool is_downloading(const ModelsWindowState& state, const CatalogEntry& entry) {
  const auto active = state.active_downloads();
  return active && active->contains(models::model_id(entry));
}

void cancel(ModelsWindowState& state, const CatalogEntry& entry) {
  if (const auto active = state.active_downloads()) active->cancel(models::model_id(entry));
}

void start(ModelsWindowState& state, const CatalogEntry& entry) {
  const models::ModelFamilyInfo* family = models::family_of(entry);
  if (family == nullptr) return;
  // A family with an open licence may use only the two formats named here and must not need an
  // agreement. Any other family must use the Plamo format, need an agreement and have it given.
  // Other combinations start nothing.
  if (family->open_licence) {
    const bool open_format =
        entry.format == models::PromptFormat::HyMt2 || entry.format == models::PromptFormat::IndexTranslate;
    if (!open_format || family->needs_agreement) return;
  } else if (entry.format != models::PromptFormat::PlamoPfml || !family->needs_agreement || !state.agreed()) {
    return;
  }
  if (is_downloading(state, entry)) return;
  if (state.models_folder_unusable()) return;

  const std::string id(models::model_id(entry));
  const std::filesystem::path folder = state.models_folder();
  state.remove_failure(id);
  const models::ModelFileState local = models::file_state(folder, entry);
  appdata::applog::write_line(fmt::format("download started: {} (local state {})", id, local.debug()));
  // Shows the bytes already on disk at once, so that a resumed download does not appear to begin
  // at zero.
  state.set_progress(id, DownloadEvent::Progress{local.partial_bytes(), entry.bytes, 0, 0, false});
  if (entry.format == models::PromptFormat::PlamoPfml && !state.model_in_use()) state.set_pending_model(id);

  auto active = state.active_downloads();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // This decides whether a worker starts: the earlier is_downloading test does not hold the lock
  // until here, while enter() tests and registers in one step.
  if (active && active->enter(id, flag, part_path(folder, entry))) {
    // The folder is copied into the job but the entry is passed as a pointer, so the catalogue
    // entry must outlive the detached thread.
    DownloadJob job{.models_folder = folder,
                    .entry = &entry,
                    .sink = state.event_sink(),
                    .cancel = flag,
                    .active = active,
                    .limits = {}};
    try {
      std::thread worker(run_download, std::move(job));
      pthread_setname_np(worker.native_handle(), thread_name(id).c_str());
      // Nobody joins the worker; its end shows through the event sink and the table of active
      // downloads.
      worker.detach();
    } catch (const std::system_error&) {
      appdata::applog::write_line("failed to spawn a download thread");
      std::abort();
    }
  }
  state.request_redraw();
}

bool delete_model(ModelsWindowState& state, const CatalogEntry& entry, std::string_view reason) {
  const std::string id(models::model_id(entry));
  const std::filesystem::path folder = state.models_folder();
  const std::filesystem::path model = folder / std::string(entry.file_name);
  appdata::applog::write_line(fmt::format("deleting model {} ({}): {}", id, reason, model.string()));

  // The list is complete before the first deletion: the model, its partial file, the partial files
  // of other revisions and the stamps of each.
  std::vector<std::filesystem::path> files = {model, stamp_path(model), part_path(folder, entry),
                                              stamp_path(part_path(folder, entry))};
  for (const auto& stale : stale_partials(folder, entry)) {
    files.push_back(stale);
    files.push_back(stamp_path(stale));
  }
  for (const auto& path : files) {
    // A file that does not exist counts as deleted, so the call can be repeated after a failure.
    // The first real error stops the loop; files deleted before it stay deleted and the records
    // are kept.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
    const std::string text = last_error().message();
    appdata::applog::write_line(fmt::format("deleting {} failed: {}", id, text));
    state.set_failure(id, text, FailureClass::Storage);
    state.request_redraw();
    return false;
  }
  state.remove_failure(id);
  state.drop_file_records(id);
  state.request_redraw();
  return true;
}

bool install_replacement(ModelsWindowState& state, const CatalogEntry& entry) {
  const std::string id(models::model_id(entry));
  const std::filesystem::path folder = state.models_folder();
  const std::filesystem::path model = folder / std::string(entry.file_name);
  const std::filesystem::path part = part_path(folder, entry);
  // Unlike the downloader's move, rename replaces an existing model, and in one step, so the name
  // never stands empty. The digest is not checked here: the caller must only install a partial
  // file that a download has verified.
  if (::rename(part.c_str(), model.c_str()) != 0) {
    const std::string text = last_error().message();
    appdata::applog::write_line(fmt::format("replacing {} failed: {}", id, text));
    state.set_failure(id, text, FailureClass::Storage);
    state.request_redraw();
    return false;
  }
  (void)::rename(stamp_path(part).c_str(), stamp_path(model).c_str());
  // The stamp was moved along with the file; failing to move it does not undo the installation.
  appdata::applog::write_line(fmt::format("installed verified replacement: {}", model.string()));
  state.remove_failure(id);
  // The file under this name has changed, so records of the former one no longer apply.
  state.drop_file_records(id);
  state.request_redraw();
  return true;
}

}  // namespace engine::download
