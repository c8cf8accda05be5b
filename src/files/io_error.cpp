/*
 * Builds I/O errors from system error numbers, standard error codes or custom text, and renders
 * their diagnostic form. Whether os_error is set later decides between the "Os" and "Custom"
 * forms.
 */
#include "files/io_error.hpp"

#include <cerrno>
#include <cstring>

#include "files/debug_text.hpp"

namespace files {

namespace {

std::string system_text(int err) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be `buffer`.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : fmt::format("error {}", err);
}

}  // namespace

IoError IoError::from_errno(int err) {
  IoError e;
  e.kind = io_error_kind_from_errno(err);
  e.os_error = err;
  e.text = system_text(err);
  return e;
}

IoError IoError::from_errno_at(int err, const std::filesystem::path& path) {
  IoError e = from_errno(err);
  e.text += " at path ";
  // Quoting escapes control characters and malformed UTF-8, so an odd file name cannot break up a
  // log line.
  e.text += quote_escaped(path.native());
  return e;
}

IoError IoError::from_error_code(const std::error_code& code) {
  // Both categories carry errno values on this platform, so the number can be mapped again; in
  // another category it means something else, and only the message is kept.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return from_errno(code.value());
  }
  return custom(IoErrorKind::Other, code.message());
}

IoError IoError::custom(IoErrorKind kind, std::string text) {
  IoError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

std::string IoError::debug() const {
  if (os_error) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_error, io_error_kind_name(kind),
                       quote_escaped(text));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_error_kind_name(kind), quote_escaped(text));
}

}  // namespace files
