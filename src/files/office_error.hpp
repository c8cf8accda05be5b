#pragma once

// The errors of Office package work: the ZIP archive's error and OfficeError.

#include <cstdint>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "files/io_error.hpp"

namespace files {

// The error of the ZIP archive reader and writer, carried with its own text.
struct ZipError {
  std::string text;
  std::string debug_text;  // empty: the text is used

  const std::string& message() const { return text; }
  std::string debug() const;
};

class OfficeError {
 public:
  enum class Kind : std::uint8_t { Limit, SpreadsheetLimit, Package, Xml, Translation, Zip, Io };
  using enum Kind;

  OfficeError(Kind kind);  // NOLINT: implicit from the payload-free kinds
  static OfficeError zip(ZipError error);
  static OfficeError io(IoError error);

  Kind kind() const { return kind_; }
  const ZipError* zip_error() const { return std::get_if<ZipError>(&payload_); }
  const IoError* io_error() const { return std::get_if<IoError>(&payload_); }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const OfficeError& e, Kind k) { return e.kind_ == k; }

 private:
  Kind kind_;
  std::variant<std::monostate, ZipError, IoError> payload_;
};

// The diagnostic form, appended to `sink`.
void fmt_office_error_debug(const OfficeError& error, std::string& sink);

}  // namespace files

template <>
struct fmt::formatter<files::OfficeError> : fmt::formatter<std::string_view> {
  auto format(const files::OfficeError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
