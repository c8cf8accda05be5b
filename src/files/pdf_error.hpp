#pragma once

// The errors of PDF work: the PDFium layer's and the object library's
// payloads, the PDF worker's failure classes, PdfError, EraseError and
// PdfLoadError. Each kind has one fixed English display text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "files/io_error.hpp"
#include "folivar/error.hpp"

namespace files {

// The error of the PDF object library, shown with that library's own text.
using LibraryError = folivar::Error;

// The error reported by the layer through which PDFium is called: PDFium's
// error code when there is one, and the layer's detailed description.
struct PdfiumError {
  std::optional<unsigned long> code;
  std::string description;

  const std::string& message() const { return description; }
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

  PdfError(Kind kind);  // NOLINT: implicit from the payload-free kinds
  static PdfError pdf(PdfiumError error);

  Kind kind() const { return kind_; }
  const PdfiumError* pdfium_error() const { return pdfium_ ? &*pdfium_ : nullptr; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const PdfError& e, Kind k) { return e.kind_ == k; }

 private:
  Kind kind_;
  std::optional<PdfiumError> pdfium_;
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

  Kind kind() const { return kind_; }
  const LibraryError* library_error() const { return std::get_if<LibraryError>(&payload_); }
  const PdfError* pdf_error() const { return std::get_if<PdfError>(&payload_); }
  const std::string* detail() const { return std::get_if<std::string>(&payload_); }
  const IoError* io_error() const { return std::get_if<IoError>(&payload_); }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const EraseError& e, Kind k) { return e.kind_ == k; }

 private:
  Kind kind_;
  std::variant<std::monostate, LibraryError, PdfError, std::string, IoError> payload_;
};

// The error of loading a PDF with the object library.
class PdfLoadError {
 public:
  enum class Kind : std::uint8_t { Protected, Pdf, Incomplete };
  using enum Kind;

  PdfLoadError(Kind kind);  // NOLINT: implicit from the payload-free kinds
  static PdfLoadError pdf(LibraryError error);
  // The detail is a constant text of the raising code ("missing object", ...).
  static PdfLoadError incomplete(std::string_view constant_detail);

  Kind kind() const { return kind_; }
  const LibraryError* library_error() const { return library_ ? &*library_ : nullptr; }
  std::string_view detail() const { return detail_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const PdfLoadError& e, Kind k) { return e.kind_ == k; }

 private:
  Kind kind_;
  std::optional<LibraryError> library_;
  std::string_view detail_;
};

// Display texts, appended to `sink`.
void fmt_pdf_error(const PdfError& error, std::string& sink);
void fmt_erase_error(const EraseError& error, std::string& sink);
void fmt_pdf_load_error(const PdfLoadError& error, std::string& sink);
void fmt_pdf_worker_failure(PdfWorkerFailure failure, std::string& sink);

// Diagnostic forms, appended to `sink`: the kind's name, and a payload's
// diagnostic form in parentheses ("Pdf(Binding(\"...\"))").
void fmt_pdf_error_debug(const PdfError& error, std::string& sink);
void fmt_erase_error_debug(const EraseError& error, std::string& sink);
void fmt_pdf_load_error_debug(const PdfLoadError& error, std::string& sink);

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
template <>
struct fmt::formatter<files::PdfLoadError> : fmt::formatter<std::string_view> {
  auto format(const files::PdfLoadError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
