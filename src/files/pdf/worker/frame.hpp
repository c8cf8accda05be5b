#pragma once

// Length-prefixed frames over a pipe: a 4-byte little-endian length, then the
// body. Bodies are read into a buffer that grows with the bytes that actually
// arrive, never reserved from the announced length.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "files/io_error.hpp"

namespace files::pdf::worker {

// Largest JSON message body and largest PDF bytes frame, both inclusive.
inline constexpr std::uint64_t kMaxMessageFrame = 16777216;
inline constexpr std::uint64_t kMaxPdfFrame = 268435456;
inline constexpr std::size_t kPipeBufferSize = 8192;

inline constexpr std::string_view kFrameTooLarge = "PDF frame too large";

// A buffered reader over a descriptor it does not own; interrupted reads are retried.
class FdReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  // Up to `size` bytes; 0 at end of input.
  std::expected<std::size_t, IoError> read_some(char* out, std::size_t size);
  // Exactly `size` bytes, or UnexpectedEof ("failed to fill whole buffer").
  std::expected<void, IoError> read_exact(char* out, std::size_t size);
  int fd() const { return fd_; }

 private:
  int fd_;
  std::array<char, kPipeBufferSize> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// A buffered writer over a descriptor it does not own.
class FdWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  std::expected<void, IoError> write(std::string_view bytes);
  std::expected<void, IoError> flush();
  int fd() const { return fd_; }

 private:
  std::expected<void, IoError> write_all(const char* data, std::size_t size);
  int fd_;
  std::string buffer_;
};

// One frame body of at most `limit` bytes. End of input before the length is
// UnexpectedEof; a longer announced length is InvalidData "PDF frame too large"
// with nothing of the body read; a body cut short is UnexpectedEof; a buffer
// that cannot grow is OutOfMemory.
std::expected<std::string, IoError> read_frame(FdReader& reader, std::uint64_t limit);

// Writes the length prefix and the body (refused with "PDF frame too large"
// above `limit`, nothing written) into the writer, without flushing.
std::expected<void, IoError> write_frame(FdWriter& writer, std::string_view body, std::uint64_t limit);

IoError frame_too_large();

}  // namespace files::pdf::worker
