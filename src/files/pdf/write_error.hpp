#pragma once

// The failure of writing translated text into a PDF: a font that cannot be
// cut or embedded (the Font kind of PdfError), an object-library failure, or
// one of the writer's fixed texts ("missing width", "missing translation glyph",
// "number too large to fit in target type").

#include <string>
#include <utility>
#include <variant>

#include "files/pdf_error.hpp"
#include "folivar/error.hpp"

namespace files::pdf {

class WriteError {
 public:
  WriteError(PdfError e) : value_(std::move(e)) {}        // NOLINT: a font failure is a write failure
  WriteError(folivar::Error e) : value_(std::move(e)) {}  // NOLINT: so is an object-library failure
  static WriteError text(std::string t) {
    WriteError e{PdfError::Font};
    e.value_ = std::move(t);
    return e;
  }

  const PdfError* pdf_error() const { return std::get_if<PdfError>(&value_); }
  const folivar::Error* library_error() const { return std::get_if<folivar::Error>(&value_); }
  const std::string* fixed_text() const { return std::get_if<std::string>(&value_); }

  std::string message() const {
    if (const auto* p = pdf_error()) return p->message();
    if (const auto* l = library_error()) return l->message();
    return *fixed_text();
  }

 private:
  std::variant<PdfError, folivar::Error, std::string> value_;
};

// What a pass on the parser thread reports for a thread that could not start and for an abort.
inline WriteError start_failure(std::in_place_type_t<WriteError>) {
  return WriteError::text("the pdf-parser thread could not be started");
}
inline WriteError panic_failure(std::in_place_type_t<WriteError>) {
  return WriteError::text("PDF parser worker panicked");
}

inline constexpr const char* kTooLargeText = "number too large to fit in target type";

}  // namespace files::pdf
