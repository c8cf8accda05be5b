#pragma once

// Errors of document work and the small shared vocabulary of the files area.
//
// Every failure of loading, rebuilding, naming, saving, Office and PDF work is
// one of the tagged unions below, passed by value. Each kind has one fixed
// English display text (`message()`, also `fmt_*` and fmt's "{}"), and a
// diagnostic form (`debug()`) that names the kind.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "folivar/error.hpp"

namespace files {

class FileError;
class PdfError;
class EraseError;

// ---------------------------------------------------------------------------
// Payloads of deeper layers.

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  Interrupted,
  WriteZero,
  UnexpectedEof,
  FilenameTooLong,
  StorageFull,
  NotADirectory,
  IsADirectory,
  Other,
  OutOfMemory,
  BrokenPipe,
};

// The name of the kind as it appears in logs ("NotFound", "PermissionDenied", ...).
std::string_view io_error_kind_name(IoErrorKind kind);
IoErrorKind io_error_kind_from_errno(int err);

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

// The error of the ZIP archive reader and writer, carried with its own text.
struct ZipError {
  std::string text;
  std::string debug_text;  // empty: the text is used

  const std::string& message() const { return text; }
  std::string debug() const;
};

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

// ---------------------------------------------------------------------------

enum class PdfWorkerFailure : std::uint8_t { Io, Processing, Panic, Export };

// "pdf_io", "pdf_processing", "pdf_panic" or "pdf_export".
std::string_view pdf_worker_failure_code(PdfWorkerFailure failure);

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

class FileError {
 public:
  enum class Kind : std::uint8_t {
    NoTranslation,
    Folder,
    Unsupported,
    TooLarge,
    Encoding,
    MismatchedResults,
    OriginalDestination,
    DestinationExists,
    PathTooLong,
    SourceFolder,
    Office,
    Pdf,
    PdfErase,
    PdfPlan,
    PdfWorker,
    PdfWorkerDetail,
    PdfPanic,
    Io,
  };
  using enum Kind;

  // Payload-free kinds. A payload kind built this way carries an empty payload.
  FileError(Kind kind);  // NOLINT: implicit so that `return std::unexpected(FileError::TooLarge)` reads well
  static FileError source_folder(IoError error);
  static FileError office(OfficeError error);
  static FileError pdf(PdfError error);
  static FileError pdf_erase(EraseError error);
  static FileError pdf_worker_detail(PdfWorkerFailure failure);
  static FileError pdf_panic(std::string text);
  static FileError io(IoError error);

  Kind kind() const { return kind_; }
  // SourceFolder and Io.
  const IoError* io_error() const { return std::get_if<IoError>(&payload_); }
  const OfficeError* office_error() const { return std::get_if<OfficeError>(&payload_); }
  const PdfError* pdf_error() const { return std::get_if<PdfError>(&payload_); }
  const EraseError* erase_error() const { return std::get_if<EraseError>(&payload_); }
  std::optional<PdfWorkerFailure> worker_failure() const;
  const std::string* panic_text() const { return std::get_if<std::string>(&payload_); }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const FileError& e, Kind k) { return e.kind_ == k; }

 private:
  Kind kind_;
  std::variant<std::monostate, IoError, OfficeError, PdfError, EraseError, PdfWorkerFailure, std::string>
      payload_;
};

// The lower-level error that caused an error, for logging.
using ErrorSource = std::variant<const IoError*, const ZipError*, const LibraryError*, const PdfiumError*,
                                 const PdfError*, const EraseError*, const FileError*>;

std::optional<ErrorSource> error_source(const IoError& error);
std::optional<ErrorSource> error_source(const OfficeError& error);
std::optional<ErrorSource> error_source(const PdfError& error);
std::optional<ErrorSource> error_source(const EraseError& error);
std::optional<ErrorSource> error_source(const PdfLoadError& error);
std::optional<ErrorSource> error_source(const FileError& error);

// Display texts, appended to `sink`.
void fmt_file_error(const FileError& error, std::string& sink);
void fmt_pdf_error(const PdfError& error, std::string& sink);
void fmt_erase_error(const EraseError& error, std::string& sink);
void fmt_pdf_load_error(const PdfLoadError& error, std::string& sink);
void fmt_pdf_worker_failure(PdfWorkerFailure failure, std::string& sink);

// Diagnostic forms, appended to `sink`: the kind's name, and a payload's
// diagnostic form in parentheses ("Office(Xml)", "PdfPanic(\"boom\")").
void fmt_file_error_debug(const FileError& error, std::string& sink);
void fmt_pdf_error_debug(const PdfError& error, std::string& sink);
void fmt_erase_error_debug(const EraseError& error, std::string& sink);
void fmt_office_error_debug(const OfficeError& error, std::string& sink);
void fmt_pdf_load_error_debug(const PdfLoadError& error, std::string& sink);

// Wraps the error into an I/O error of kind Other whose text is the error's
// display text and whose cause is the error itself.
IoError file_error_into_io(FileError error);

// Releases the error and its payload.
void drop_file_error(FileError&& error);

// The text in double quotes with quotes, backslashes, control characters and
// bytes that are not UTF-8 escaped.
std::string quote_escaped(std::string_view text);

// ---------------------------------------------------------------------------
// File kinds and names.

// A document's kind by its extension; the numbers are the format codes.
enum class FileKind : std::uint8_t { Txt = 0, Markdown = 1, Docx = 2, Pptx = 3, Xlsx = 4, Pdf = 5 };

// The extension of the path's last component: the bytes after its last ".",
// absent when the component has no ".", when its only "." is its first
// character, or when the component is empty, "." or "..".
std::optional<std::string> path_extension(const std::filesystem::path& path);
// The last component without ".extension" (the whole name when there is no extension).
std::string path_stem(const std::filesystem::path& path);

// The kind named by the extension (ASCII letters compared without case); none
// for any other extension, an empty one, or a path without one.
std::optional<FileKind> kind_from_path(const std::filesystem::path& path);

// False for the languages whose script cannot be written into a PDF
// ("fa", "gu", "he", "hy", "ka", "km", "ml", "mr", "my", "ne", "pa", "si", "ta",
// "te", "ur"); true for every other code.
bool supports_pdf_output(std::string_view language);

// Whether two neighbouring characters can be joined without a space: false
// when either is absent; true when either is Unicode white space, kana
// (U+3041-U+30FF) or a CJK ideograph (U+3400-U+4DBF, U+4E00-U+9FFF).
bool chars_join_without_space(std::optional<char32_t> left, std::optional<char32_t> right);

// Unicode White_Space, written out.
bool is_white_space(char32_t c);

}  // namespace files

template <>
struct fmt::formatter<files::FileError> : fmt::formatter<std::string_view> {
  auto format(const files::FileError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
template <>
struct fmt::formatter<files::OfficeError> : fmt::formatter<std::string_view> {
  auto format(const files::OfficeError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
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
template <>
struct fmt::formatter<files::IoError> : fmt::formatter<std::string_view> {
  auto format(const files::IoError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};
