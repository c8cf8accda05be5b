#include "appdata/atomic_write.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>  // renameat2
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "appdata/settings_detail.hpp"
#include "appdata/unique_fd.hpp"

namespace appdata {

namespace {

constexpr unsigned kTemporaryAttempts = 65536;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// One write of many MiB takes several times longer than the same bytes in pieces.
constexpr std::size_t kWritePiece = 256 * 1024;

// A per-thread xoshiro256** generator for temporary names: fast, and seeded without a
// system call until names collide.
class NameRandom {
 public:
  NameRandom() { reseed(false); }

  void reseed(bool from_entropy) {
    std::uint64_t seed[4] = {};
    bool have = false;
    if (from_entropy) {
      std::size_t got = 0;
      while (got < sizeof seed) {
        const ssize_t n = ::getrandom(reinterpret_cast<char*>(seed) + got, sizeof seed - got, 0);
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        got += static_cast<std::size_t>(n);
      }
      have = got == sizeof seed;
    }
    if (!have) {
      std::uint64_t x =
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          (static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) << 1) ^
          reinterpret_cast<std::uintptr_t>(this);
      for (auto& s : seed) s = splitmix(x);
    }
    for (int i = 0; i < 4; ++i) state_[i] = seed[i];
    if ((state_[0] | state_[1] | state_[2] | state_[3]) == 0) state_[0] = 1;
  }

  // Uniform over [0, bound).
  std::uint32_t below(std::uint32_t bound) {
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    std::uint64_t r;
    do {
      r = next();
    } while (r >= limit);
    return static_cast<std::uint32_t>(r % bound);
  }

 private:
  static std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }
  std::uint64_t state_[4] = {};
};

NameRandom& name_random() {
  thread_local NameRandom r;
  return r;
}

std::string temporary_name(std::string_view prefix) {
  std::string name(prefix);
  for (int i = 0; i < 6; ++i)
    name += kAlphabet[name_random().below(static_cast<std::uint32_t>(kAlphabet.size()))];
  return name;
}

// Removes the temporary file unless it took the destination's name.
struct TemporaryGuard {
  int folder;
  std::string name;
  bool armed = true;
  ~TemporaryGuard() {
    if (armed) ::unlinkat(folder, name.c_str(), 0);
  }
};

// A write past the process's file-size limit (RLIMIT_FSIZE, "ulimit -f") raises SIGXFSZ at the
// writing thread, and the signal's default action ends the whole program, with the temporary
// left behind. While one exists the signal is blocked on this thread, so such a write fails with
// EFBIG like any refusal of the file system; a signal the write raised is taken before the
// block is lifted.
class FileSizeSignalBlock {
 public:
  FileSizeSignalBlock() {
    sigemptyset(&signal_);
    sigaddset(&signal_, SIGXFSZ);
    blocked_ = ::pthread_sigmask(SIG_BLOCK, &signal_, &previous_) == 0 && sigismember(&previous_, SIGXFSZ) == 0;
  }
  ~FileSizeSignalBlock() {
    if (!blocked_) return;
    if (limit_met_) {
      const timespec none{};
      while (::sigtimedwait(&signal_, nullptr, &none) == SIGXFSZ) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  FileSizeSignalBlock(const FileSizeSignalBlock&) = delete;
  FileSizeSignalBlock& operator=(const FileSizeSignalBlock&) = delete;

  // A write failed with this errno value.
  void write_failed(int err) { limit_met_ = limit_met_ || err == EFBIG; }

 private:
  sigset_t signal_{};
  sigset_t previous_{};
  bool blocked_ = false;
  bool limit_met_ = false;
};

}  // namespace

int move_without_replacing(int from_folder, const char* from, int to_folder, const char* to) {
  if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // The file system has no exclusive rename: a hard link refuses an existing name too.
  if (::linkat(from_folder, from, to_folder, to, 0) != 0) return errno;
  ::unlinkat(from_folder, from, 0);
  return 0;
}

std::expected<AtomicWritten, AtomicWriteError> write_atomically(const std::filesystem::path& destination,
                                                                std::string_view bytes,
                                                                const AtomicWrite& how) {
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = destination.filename().native();
  auto failed = [](WriteStep step, int err, std::filesystem::path path) {
    return std::unexpected(AtomicWriteError{step, err, std::move(path)});
  };

  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failed(WriteStep::Folder, errno, folder);

  UniqueFd file;
  std::string temporary;
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt == kTemporaryAttempts) return failed(WriteStep::Temporary, 0, folder);
    if (attempt == 3) name_random().reseed(true);
    temporary = temporary_name(how.temporary_prefix);
    file.reset(::openat(dir.get(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file) break;
    if (errno == EEXIST || errno == EINTR) continue;
    return failed(WriteStep::Temporary, errno, folder / temporary);
  }
  TemporaryGuard guard{dir.get(), temporary};
  const std::filesystem::path temporary_path = folder / temporary;

  std::size_t written = 0;
  FileSizeSignalBlock size_signal;
  while (written < bytes.size()) {
    const std::size_t piece = std::min(bytes.size() - written, kWritePiece);
    const ssize_t n = ::write(file.get(), bytes.data() + written, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      size_signal.write_failed(err);
      return failed(WriteStep::Write, err, temporary_path);
    }
    if (n == 0) return failed(WriteStep::Write, 0, temporary_path);
    written += static_cast<std::size_t>(n);
  }
  while (::fsync(file.get()) != 0) {
    if (errno != EINTR) return failed(WriteStep::Sync, errno, temporary_path);
  }

  // The creation mode was masked by the umask; the file gets exactly the bits asked for.
  const mode_t mode = how.mode.value_or(0600);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return failed(WriteStep::Mode, errno, temporary_path);
  if ((st.st_mode & 07777) != mode) {
    while (::fchmod(file.get(), mode) != 0) {
      if (errno != EINTR) return failed(WriteStep::Mode, errno, temporary_path);
    }
  }

  if (how.placement == Placement::Replace) {
    if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) {
      return failed(WriteStep::Place, errno, temporary_path);
    }
    guard.armed = false;
  } else {
    if (const int err = move_without_replacing(dir.get(), temporary.c_str(), dir.get(), name.c_str());
        err != 0) {
      return failed(WriteStep::Place, err, temporary_path);
    }
    guard.armed = false;
  }

  AtomicWritten done;
  // The new directory entry itself reaches the disk with the folder.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) done.folder_sync_error = errno;
  if (file.close() != 0 && errno != EINTR) done.close_error = errno;
  return done;
}

std::expected<void, WriteError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                             std::string_view temporary_prefix) {
  AtomicWrite how;
  how.placement = Placement::Replace;
  how.temporary_prefix =
      temporary_prefix.empty() ? path.filename().native() + ".tmp." : std::string(temporary_prefix);
  auto written = write_atomically(path, bytes, how);
  if (written) return {};
  const AtomicWriteError& e = written.error();
  if (e.err != 0) return std::unexpected(WriteError{settings::error_text(e.err)});
  if (e.step == WriteStep::Temporary) return std::unexpected(WriteError{"too many temporary files exist"});
  return std::unexpected(WriteError{"failed to write whole buffer"});
}

}  // namespace appdata
