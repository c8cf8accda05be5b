/*
 * Reads and writes a descriptor through fixed-size buffering and carries length-prefixed frames on
 * top of it. read_frame takes the prefix and then the body from one FdReader. That reader may
 * already hold bytes of the next frame, so successive frames must come through the same object.
 * write_frame leaves its bytes with the FdWriter, and they are sure to reach the descriptor only
 * after flush.
 */
#include "files/pdf/worker/frame.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace files::pdf::worker {

IoError frame_too_large() { return IoError::custom(IoErrorKind::InvalidData, std::string(kFrameTooLarge)); }

namespace {

IoError end_of_data() { return IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

constexpr std::size_t kFirstProbe = 32;

}  // namespace

std::expected<std::size_t, IoError> FdReader::read_some(char* out, std::size_t size) {
  if (size == 0) return 0;
  if (begin_ == end_) {
    // With nothing buffered, a request at least as large as the buffer is read straight into the
    // caller's memory, which saves a copy.
    if (size >= buffer_.size()) {
      for (;;) {
        const ssize_t n = ::read(fd_, out, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
      }
    }
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n >= 0) {
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
        break;
      }
      if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
    if (end_ == 0) return 0;
  }
  const std::size_t n = std::min(size, end_ - begin_);
  std::memcpy(out, buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}

std::expected<void, IoError> FdReader::read_exact(char* out, std::size_t size) {
  while (size > 0) {
    auto n = read_some(out, size);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(end_of_data());
    out += *n;
    size -= *n;
  }
  return {};
}

std::expected<void, IoError> FdWriter::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0)
      return std::unexpected(IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, IoError> FdWriter::write(std::string_view bytes) {
  // Older bytes go out before a large write bypasses the buffer, which keeps the order. With 8000
  // bytes held and 300 arriving, 8300 exceeds 8192, so the 8000 are flushed and the 300 are
  // buffered.
  if (buffer_.size() + bytes.size() > kPipeBufferSize) {
    if (auto ok = flush(); !ok) return ok;
    if (bytes.size() >= kPipeBufferSize) return write_all(bytes.data(), bytes.size());
  }
  buffer_.append(bytes);
  return {};
}

std::expected<void, IoError> FdWriter::flush() {
  if (buffer_.empty()) return {};
  auto ok = write_all(buffer_.data(), buffer_.size());
  // Cleared on failure too, since part of the bytes may already have gone out and a second flush
  // would repeat them.
  buffer_.clear();
  return ok;
}

std::expected<std::string, IoError> read_frame(FdReader& reader, std::uint64_t limit) {
  unsigned char prefix[4];
  if (auto ok = reader.read_exact(reinterpret_cast<char*>(prefix), 4); !ok)
    return std::unexpected(ok.error());
  const std::uint64_t length = std::uint64_t{prefix[0]} | (std::uint64_t{prefix[1]} << 8) |
                               (std::uint64_t{prefix[2]} << 16) | (std::uint64_t{prefix[3]} << 24);
  if (length > limit) return std::unexpected(frame_too_large());
  std::string body;
  std::size_t filled = 0;
  try {
    body.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kFirstProbe)));
    while (filled < length) {
      // The body grows only once it is full: a length of 100 goes through sizes 32, 64 and 100.
      // The cap at `length` makes the final size exact, so no trimming is needed.
      if (filled == body.size()) {
        body.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(length, std::uint64_t{body.size()} * 2)));
      }
      auto n = reader.read_some(body.data() + filled, body.size() - filled);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return std::unexpected(end_of_data());
      filled += *n;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::custom(IoErrorKind::OutOfMemory, "out of memory"));
  }
  return body;
}

std::expected<void, IoError> write_frame(FdWriter& writer, std::string_view body, std::uint64_t limit) {
  if (body.size() > limit) return std::unexpected(frame_too_large());
  // The cast keeps the size only while `limit` fits in 32 bits, as both frame limits in the header
  // do.
  const auto n = static_cast<std::uint32_t>(body.size());
  const char prefix[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                          static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
  if (auto ok = writer.write(std::string_view(prefix, 4)); !ok) return ok;
  return writer.write(body);
}

}  // namespace files::pdf::worker
