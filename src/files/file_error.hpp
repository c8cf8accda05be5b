#pragma once

// FileError, the error of every failure of loading, rebuilding, naming and
// saving a document. It carries the deeper layers' errors as payloads and has
// one fixed English display text per kind (`message()`, also fmt's "{}").

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "files/io_error.hpp"
#include "files/office_error.hpp"
#include "files/pdf_error.hpp"

namespace files {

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
  // A caught internal fault of PDF work: PdfPanic with the fault's text (a thrown string or
  // exception), "non-string panic payload" when it carries none.
  static FileError caught_pdf_fault(const std::exception_ptr& fault);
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

// The display text, appended to `sink`.
void fmt_file_error(const FileError& error, std::string& sink);

// The diagnostic form, appended to `sink`: the kind's name, and a payload's
// diagnostic form in parentheses ("Office(Xml)", "PdfPanic(\"boom\")").
void fmt_file_error_debug(const FileError& error, std::string& sink);

// Wraps the error into an I/O error of kind Other whose text is the error's
// display text and whose cause is the error itself.
// Only tests call this: they check the wrapping on its own.
IoError file_error_into_io(FileError error);

// Releases the error and its payload.
void drop_file_error(FileError&& error);

}  // namespace files

template <>
struct fmt::formatter<files::FileError> : fmt::formatter<std::string_view> {
  auto format(const files::FileError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
