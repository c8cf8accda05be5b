#pragma once

// An operating-system I/O error, the one I/O error of the files area: its kind,
// the system error number when there is one, and its own display text.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "appdata/io_error_kind.hpp"

namespace files {

class FileError;

// The kind of a failed call, the one kind every area shares; "NotFound", "PermissionDenied",
// ... in logs and diagnostic forms.
using appdata::IoErrorKind;
using appdata::io_error_kind_from_errno;
using appdata::io_error_kind_name;

// An operating-system I/O error: its kind, the system error number when there
// is one, and its own text. `cause` is set when a FileError travels inside an
// I/O error (see file_error_into_io).
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::optional<int> os_error;
  std::string text;
  std::shared_ptr<const FileError> cause;

  // The system's text for `err`, kind mapped from the number.
  static IoError from_errno(int err);
  // As from_errno, with " at path " and the quoted path appended to the text.
  static IoError from_errno_at(int err, const std::filesystem::path& path);
  static IoError from_error_code(const std::error_code& code);
  static IoError custom(IoErrorKind kind, std::string text);

  const std::string& message() const { return text; }
  std::string debug() const;
};

}  // namespace files

template <>
struct fmt::formatter<files::IoError> : fmt::formatter<std::string_view> {
  auto format(const files::IoError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};
