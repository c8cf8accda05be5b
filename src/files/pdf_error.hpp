#pragma once

// The errors of PDF work. PdfError is why a PDF cannot be translated or
// written (the translated text writer's failures included); EraseError why
// editing or verifying a file's page content failed. Each is made with its
// fixed English text (a kind's text, some followed by the failure they carry),
// and that text is the error's display form. The error of loading a PDF is the
// object library's own PdfLoadError. PdfWorkerFailure names the PDF worker's
// failure classes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "files/io_error.hpp"
#include "folivar/error.hpp"
#include "folivar/load_error.hpp"

namespace files {

// The error of the PDF object library, shown with that library's own text.
using LibraryError = folivar::Error;
// The error of loading a PDF with the object library; it is the library's own.
using folivar::reader::PdfLoadError;

// What PdfError's Pdf kind carries: PDFium's error code when there is one (a
// load failure, 1 to 6), and the description made by the layer through which
// PDFium is called, or by the writer.
struct PdfiumError {
  std::optional<unsigned long> code;
  std::string description;

  std::string debug() const;
};

enum class PdfWorkerFailure : std::uint8_t { Io, Processing, Panic, Export };

// "pdf_io", "pdf_processing", "pdf_panic" or "pdf_export".
std::string_view pdf_worker_failure_code(PdfWorkerFailure failure);

class PdfError {
 public:
  enum class Kind : std::uint8_t {
    Library,
    Font,
    UnsupportedLanguage,
    TranslationPagesOnly,
    RightToLeft,
    Limit,
    Encrypted,
    EditingRestricted,
    Protected,
    Interactive,
    Pdf,
  };
  using enum Kind;
  // The kinds that carry nothing: every kind before Pdf.
  static constexpr std::size_t kRefusalCount = static_cast<std::size_t>(Pdf);

  PdfError(Kind kind);  // NOLINT: implicit from the payload-free kinds
  static PdfError pdf(PdfiumError error);
  // Pdf without a PDFium code: a failure the calling layer or the writer
  // describes itself.
  static PdfError binding(std::string description) { return pdf(PdfiumError{std::nullopt, std::move(description)}); }
  // Pdf for a failure of the object library, described with its text.
  static PdfError library(const LibraryError& error) { return binding(error.message()); }

  Kind kind() const { return kind_; }
  const PdfiumError* pdfium_error() const { return pdfium_ ? &*pdfium_ : nullptr; }

  const std::string& message() const { return text_; }
  std::string debug() const;

  // "Library", "Font", ... "Pdf": the kind's name in diagnostic forms.
  static constexpr std::string_view kind_name(Kind kind) {
    constexpr std::string_view names[] = {
        "Library",           "Font",      "UnsupportedLanguage", "TranslationPagesOnly", "RightToLeft", "Limit",
        "Encrypted",         "EditingRestricted", "Protected",   "Interactive",          "Pdf",
    };
    return names[static_cast<std::size_t>(kind)];
  }

  friend bool operator==(const PdfError& e, Kind k) { return e.kind_ == k; }

 private:
  Kind kind_;
  std::optional<PdfiumError> pdfium_;
  std::string text_;
};

class EraseError {
 public:
  enum class Kind : std::uint8_t { Pdf, Verification, Protected, IncompleteObjects, Io };
  using enum Kind;

  EraseError(Kind kind);  // NOLINT: implicit from the payload-free kinds
  static EraseError pdf(LibraryError error);
  static EraseError verification(PdfError error);
  static EraseError incomplete_objects(std::string text);
  static EraseError io(IoError error);
  // A failed load of the file to edit: a protected file is Protected, a
  // cross-reference table that does not match its objects IncompleteObjects,
  // any other failure Pdf.
  static EraseError load(const PdfLoadError& error);

  Kind kind() const { return kind_; }
  const LibraryError* library_error() const { return std::get_if<LibraryError>(&payload_); }
  const PdfError* pdf_error() const { return std::get_if<PdfError>(&payload_); }
  const std::string* detail() const { return std::get_if<std::string>(&payload_); }
  const IoError* io_error() const { return std::get_if<IoError>(&payload_); }

  const std::string& message() const { return text_; }
  std::string debug() const;

  friend bool operator==(const EraseError& e, Kind k) { return e.kind_ == k; }

 private:
  EraseError(Kind kind, std::variant<std::monostate, LibraryError, PdfError, std::string, IoError> payload);
  Kind kind_;
  std::variant<std::monostate, LibraryError, PdfError, std::string, IoError> payload_;
  std::string text_;
};

// The object-library error of a failed load, for passes whose error is the
// library's: the carried error of Pdf, else a syntax error with the load's text.
LibraryError library_error_of(const PdfLoadError& error);

// Display texts, appended to `sink`.
void fmt_pdf_error(const PdfError& error, std::string& sink);
void fmt_erase_error(const EraseError& error, std::string& sink);
void fmt_pdf_worker_failure(PdfWorkerFailure failure, std::string& sink);

// Diagnostic forms, appended to `sink`: the kind's name, and a payload's
// diagnostic form in parentheses ("Pdf(Binding(\"...\"))").
void fmt_pdf_error_debug(const PdfError& error, std::string& sink);
void fmt_erase_error_debug(const EraseError& error, std::string& sink);

}  // namespace files

template <>
struct fmt::formatter<files::PdfError> : fmt::formatter<std::string_view> {
  auto format(const files::PdfError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
template <>
struct fmt::formatter<files::EraseError> : fmt::formatter<std::string_view> {
  auto format(const files::EraseError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
