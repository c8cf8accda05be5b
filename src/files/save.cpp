#include "files/save.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "appdata/applog.hpp"
#include "appdata/unique_fd.hpp"
#include "files/debug_text.hpp"
#include "files/save_name.hpp"

namespace files::save {

namespace {

constexpr mode_t kUncomputedMode = 0600;
std::atomic<mode_t> g_default_mode{kUncomputedMode};
std::atomic<bool> g_mode_computed{false};

// Done while the program is still single-threaded.
const bool g_mode_at_load = [] {
  init_default_file_mode();
  return true;
}();

constexpr std::string_view kTempPrefix = ".tolvane-";
constexpr unsigned kTempAttempts = 65536;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A per-thread xoshiro256** generator for temporary names.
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

std::string temp_name() {
  std::string name(kTempPrefix);
  for (int i = 0; i < 6; ++i)
    name += kAlphabet[name_random().below(static_cast<std::uint32_t>(kAlphabet.size()))];
  return name;
}

FileError io_or_too_long(int err, const std::filesystem::path& path) {
  if (err == ENAMETOOLONG) return FileError::PathTooLong;
  return FileError::io(IoError::from_errno_at(err, path));
}

// Removes the temporary file unless the save went through.
struct TempGuard {
  int dir;
  std::string name;
  bool armed = true;
  ~TempGuard() {
    if (armed) ::unlinkat(dir, name.c_str(), 0);
  }
};

bool same_canonical(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec1;
  std::error_code ec2;
  const auto ca = std::filesystem::canonical(a, ec1);
  const auto cb = std::filesystem::canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

}  // namespace

void init_default_file_mode() {
  if (g_mode_computed.load()) return;
  const mode_t previous = ::umask(0777);
  ::umask(previous);
  g_default_mode.store(0666 & ~previous);
  g_mode_computed.store(true);
}

mode_t default_file_mode() { return g_default_mode.load(); }

std::expected<void, FileError> write_atomically(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                std::string_view bytes) {
  (void)g_mode_at_load;
  if (source == destination || same_canonical(source, destination)) {
    return std::unexpected(FileError::OriginalDestination);
  }

  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0) return std::unexpected(FileError::DestinationExists);
  if (errno == ENAMETOOLONG) return std::unexpected(FileError::PathTooLong);

  const std::string dest_name = destination.filename().native();
  if (dest_name.empty() || dest_name == "." || dest_name == "..") {
    return std::unexpected(FileError::DestinationExists);
  }
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";

  appdata::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(io_or_too_long(errno, folder));

  // 1. A new temporary file beside the destination.
  int raw_fd = -1;
  std::string tmp;
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt == kTempAttempts) {
      IoError e = IoError::custom(IoErrorKind::AlreadyExists, "too many temporary files exist");
      e.text += " at path " + quote_escaped(folder.native());
      return std::unexpected(FileError::io(std::move(e)));
    }
    if (attempt == 3) name_random().reseed(true);
    tmp = temp_name();
    const int fd = ::openat(dir.get(), tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      raw_fd = fd;
      break;
    }
    if (errno == EEXIST || errno == EINTR) continue;
    return std::unexpected(io_or_too_long(errno, folder / tmp));
  }
  appdata::UniqueFd file(raw_fd);
  TempGuard guard{dir.get(), tmp};
  const std::filesystem::path tmp_path = folder / tmp;

  // 2. Every byte, then stable storage. Pieces of 256 KiB: one write of many MiB takes several
  // times longer than the same bytes in pieces.
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - written, 256 * 1024);
    const ssize_t n = ::write(file.get(), bytes.data() + written, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError::io(IoError::from_errno_at(errno, tmp_path)));
    }
    if (n == 0) {
      IoError e = IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer");
      e.text += " at path " + quote_escaped(tmp_path.native());
      return std::unexpected(FileError::io(std::move(e)));
    }
    written += static_cast<std::size_t>(n);
  }
  while (::fsync(file.get()) != 0) {
    if (errno != EINTR) return std::unexpected(FileError::io(IoError::from_errno(errno)));
  }

  // 3. The mode of a new user file.
  if (::fchmod(file.get(), default_file_mode()) != 0) {
    return std::unexpected(FileError::io(IoError::from_errno(errno)));
  }

  // 4. Into place, never over an existing entry.
  if (::renameat2(dir.get(), tmp.c_str(), dir.get(), dest_name.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err == EEXIST) return std::unexpected(FileError::DestinationExists);
    if (err == ENAMETOOLONG) return std::unexpected(FileError::PathTooLong);
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
      return std::unexpected(FileError::io(IoError::from_errno(err)));
    }
    // The file system has no exclusive rename: a hard link refuses an existing name too.
    if (::linkat(dir.get(), tmp.c_str(), dir.get(), dest_name.c_str(), 0) != 0) {
      const int link_err = errno;
      if (link_err == EEXIST) return std::unexpected(FileError::DestinationExists);
      if (link_err == ENAMETOOLONG) return std::unexpected(FileError::PathTooLong);
      return std::unexpected(FileError::io(IoError::from_errno(link_err)));
    }
    // The temporary name goes; the guard removes it.
  } else {
    guard.armed = false;
  }

  // The new directory entry itself reaches stable storage with the folder.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) {
    appdata::applog::write_line(fmt::format("save: folder sync failed after saving {}: {}",
                                            quote_escaped(destination.native()),
                                            IoError::from_errno(errno).text));
  }
  if (::close(file.release()) != 0 && errno != EINTR) {
    appdata::applog::write_line(fmt::format("save: closing {} failed", quote_escaped(destination.native())));
  }
  return {};
}

std::expected<std::filesystem::path, FileError> write_to_free_name(const std::filesystem::path& source,
                                                                   std::string_view language, bool layout,
                                                                   std::string_view bytes) {
  FileError last = FileError::DestinationExists;
  for (unsigned counter = 1; counter <= kMaxNameAttempts; ++counter) {
    auto name = save_name::output_file_name(source, language, layout, counter);
    if (!name) return std::unexpected(std::move(name.error()));
    auto saved = write_atomically(source, *name, bytes);
    if (saved) return *name;
    if (saved.error() != FileError::DestinationExists && saved.error() != FileError::OriginalDestination) {
      return std::unexpected(std::move(saved.error()));
    }
    last = std::move(saved.error());
  }
  (void)last;
  return std::unexpected(FileError::DestinationExists);
}

}  // namespace files::save
