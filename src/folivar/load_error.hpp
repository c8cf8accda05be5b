// Why the checked load refused a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "folivar/error.hpp"

namespace folivar::reader {

// A refused load, made with its display text: Protected "protected PDF", Pdf
// the object library's error with that error's own text, Incomplete
// "xref/object mismatch: " followed by a constant detail of the refusing code.
class PdfLoadError {
 public:
  enum class Kind : std::uint8_t { Protected, Pdf, Incomplete };

  static PdfLoadError protected_file();
  static PdfLoadError pdf(Error error);
  // The detail is a constant text of the refusing code ("missing object", ...).
  static PdfLoadError incomplete(std::string_view constant_detail);

  Kind kind() const { return kind_; }
  // Pdf: the library's error.
  const Error* library_error() const { return error_ ? &*error_ : nullptr; }
  // Incomplete: the refusing code's detail.
  std::string_view detail() const { return detail_; }

  const std::string& message() const { return text_; }
  std::string debug() const;

  friend bool operator==(const PdfLoadError& e, Kind k) { return e.kind_ == k; }

 private:
  PdfLoadError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::optional<Error> error_;
  std::string_view detail_;
  std::string text_;
};

}  // namespace folivar::reader
