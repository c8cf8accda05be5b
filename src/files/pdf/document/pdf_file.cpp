/*
 * Reads a regular file whole into a string, within the size limit. The size from fstat only picks
 * the first buffer and refuses early; the loop reads to end of file and the limit is tested again
 * on what arrived, so a file that grows meanwhile is still caught.
 */
#include "files/pdf/document/pdf_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace files::pdf::document {

std::expected<std::string, FileError> read_pdf_file(const std::filesystem::path& path) {
  // Without blocking, so that a FIFO or a device named like a PDF cannot hold
  // the opening; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(FileError::io(IoError::from_errno(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(FileError::io(IoError::from_errno(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(FileError::io(IoError::custom(IoErrorKind::InvalidInput, "not a regular file")));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPdfBytes) {
    ::close(fd);
    return std::unexpected(FileError::pdf(PdfError::Limit));
  }
  // The spare byte lets an unchanged file end without a resize: for 1000 bytes, one read may fill
  // 1000 of 1001 and the next returns 0.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kMaxPdfBytes) break;
      // One byte past the limit is enough to prove the file too large.
      bytes.resize(std::min<std::size_t>(kMaxPdfBytes + 1, bytes.size() * 2));
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(FileError::io(IoError::from_errno(err)));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (filled > kMaxPdfBytes) return std::unexpected(FileError::pdf(PdfError::Limit));
  bytes.resize(filled);
  return bytes;
}

}  // namespace files::pdf::document
