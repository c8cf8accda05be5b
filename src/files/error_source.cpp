/*
 * Steps one level down an error's cause chain: the kind selects either a pointer to the payload or
 * a further question to that payload. The pointers refer into the error passed in, or into the
 * cause it shares, so they must not be used after that error is changed or destroyed.
 */
#include "files/error_source.hpp"

namespace files {

std::optional<ErrorSource> error_source(const IoError& error) {
  if (error.cause) return ErrorSource{error.cause.get()};
  return std::nullopt;
}

std::optional<ErrorSource> error_source(const OfficeError& error) {
  switch (error.kind()) {
    case OfficeError::Zip: return std::nullopt;  // the archive error has no deeper cause
    case OfficeError::Io: return error_source(*error.io_error());
    default: return std::nullopt;
  }
}

std::optional<ErrorSource> error_source(const PdfError& error) {
  if (error.kind() == PdfError::Pdf) return ErrorSource{error.pdfium_error()};
  return std::nullopt;
}

std::optional<ErrorSource> error_source(const EraseError& error) {
  switch (error.kind()) {
    case EraseError::Pdf: return ErrorSource{error.library_error()};
    case EraseError::Verification: return ErrorSource{error.pdf_error()};
    case EraseError::Io: return ErrorSource{error.io_error()};
    default: return std::nullopt;
  }
}

std::optional<ErrorSource> error_source(const PdfLoadError& error) {
  // Pdf is transparent: the library error carries no deeper cause here.
  (void)error;
  return std::nullopt;
}

std::optional<ErrorSource> error_source(const FileError& error) {
  switch (error.kind()) {
    // SourceFolder names its I/O error as the cause, while Io below looks through it to that
    // error's own cause, so an Io error built from a plain errno yields nothing.
    case FileError::SourceFolder: return ErrorSource{error.io_error()};
    case FileError::Office: return error_source(*error.office_error());
    case FileError::Pdf: return error_source(*error.pdf_error());
    case FileError::PdfErase: return error_source(*error.erase_error());
    case FileError::Io: return error_source(*error.io_error());
    default: return std::nullopt;
  }
}

}  // namespace files
