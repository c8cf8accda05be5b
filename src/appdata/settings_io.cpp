// File helpers shared by the settings store and the legacy import.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "appdata/settings_detail.hpp"

namespace appdata::settings {

// Turns errno values into text and moves whole files between descriptors and strings. The reader
// owns its descriptor and hands back the bare errno value, so a caller can tell a missing file
// from other failures. The writer uses the caller's descriptor, leaves it open and returns
// finished text.
std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
  // Without blocking, and only a regular file: a FIFO in its place must not
  // hold the start-up.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return std::unexpected(err);
  }
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may change errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    // The content never outgrows the limit, so the subtraction cannot wrap. A file of exactly
    // `limit` bytes passes; one more byte gives EFBIG.
    if (static_cast<std::size_t>(n) > limit - content.size()) {
      ::close(fd);
      return std::unexpected(EFBIG);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_text(errno);
    }
    if (n == 0) return std::string("failed to write whole buffer");
    // A write may be partial: if 4 of 10 bytes were taken, the next turn sends the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace appdata::settings
