/*
 * Builds file errors and renders them as display and diagnostic text. An error is a kind plus a
 * variant payload, and the two must agree: the constructor and the factories set them together,
 * and the formatters then switch on the kind and dereference the matching accessor without a null
 * check. Nested errors are rendered by their own layer's formatter, so their wording is decided
 * there. The formatters append to the caller's string, which lets an outer text put a prefix in
 * front of an inner one.
 */
#include "files/file_error.hpp"

#include <array>
#include <memory>

#include "appdata/applog.hpp"
#include "files/debug_text.hpp"

namespace files {

namespace {

// A value outside the four enumerators drops out of the switch and reads as "Processing".
std::string_view pdf_worker_failure_name(PdfWorkerFailure failure) {
  switch (failure) {
    case PdfWorkerFailure::Io: return "Io";
    case PdfWorkerFailure::Processing: return "Processing";
    case PdfWorkerFailure::Panic: return "Panic";
    case PdfWorkerFailure::Export: return "Export";
  }
  return "Processing";
}

}  // namespace

// Gives each payload kind a placeholder of the right type, since the accessors return null for any
// other alternative and the formatters dereference them. FileError(Office), for example, holds
// OfficeError::Package and so displays "unsupported Office package". A new payload kind needs its
// own case here.
FileError::FileError(Kind kind) : kind_(kind) {
  switch (kind) {
    case SourceFolder:
    case Io: payload_ = IoError{}; break;
    case Office: payload_ = OfficeError(OfficeError::Package); break;
    case Pdf: payload_ = PdfError(PdfError::Pdf); break;
    case PdfErase: payload_ = EraseError(EraseError::Protected); break;
    case PdfWorkerDetail: payload_ = PdfWorkerFailure::Processing; break;
    case PdfPanic: payload_ = std::string{}; break;
    default: break;
  }
}

// The constructor first sets the kind and a placeholder, then the real payload replaces it with
// the same alternative, so kind and payload stay paired. The factories below follow the same
// pattern.
FileError FileError::source_folder(IoError error) {
  FileError e(SourceFolder);
  e.payload_ = std::move(error);
  return e;
}

FileError FileError::office(OfficeError error) {
  FileError e(Office);
  e.payload_ = std::move(error);
  return e;
}

FileError FileError::pdf(PdfError error) {
  FileError e(Pdf);
  e.payload_ = std::move(error);
  return e;
}

FileError FileError::pdf_erase(EraseError error) {
  FileError e(PdfErase);
  e.payload_ = std::move(error);
  return e;
}

FileError FileError::pdf_worker_detail(PdfWorkerFailure failure) {
  FileError e(PdfWorkerDetail);
  e.payload_ = failure;
  return e;
}

FileError FileError::pdf_panic(std::string text) {
  FileError e(PdfPanic);
  e.payload_ = std::move(text);
  return e;
}

FileError FileError::caught_pdf_fault(const std::exception_ptr& fault) {
  return pdf_panic(appdata::applog::panic_message(fault, "non-string panic payload"));
}

FileError FileError::io(IoError error) {
  FileError e(Io);
  e.payload_ = std::move(error);
  return e;
}

// Returns a copy, unlike the pointer accessors, and is empty for a kind other than
// PdfWorkerDetail.
std::optional<PdfWorkerFailure> FileError::worker_failure() const {
  if (const auto* f = std::get_if<PdfWorkerFailure>(&payload_)) return *f;
  return std::nullopt;
}

std::string FileError::message() const {
  std::string out;
  fmt_file_error(*this, out);
  return out;
}

std::string FileError::debug() const {
  std::string out;
  fmt_file_error_debug(*this, out);
  return out;
}

void fmt_file_error(const FileError& error, std::string& sink) {
  switch (error.kind()) {
    case FileError::NoTranslation: sink += "no translated text could be saved"; return;
    case FileError::Folder: sink += "choose a file instead of a folder"; return;
    case FileError::Unsupported: sink += "choose a .txt, .md, .pptx, .docx, .xlsx or .pdf file"; return;
    case FileError::TooLarge: sink += "file exceeds the 4 MiB preview limit"; return;
    case FileError::Encoding:
      sink += "text has invalid encoding or contains binary control characters";
      return;
    case FileError::MismatchedResults: sink += "translation returned inconsistent output ranges"; return;
    case FileError::OriginalDestination: sink += "the original file cannot be overwritten"; return;
    case FileError::DestinationExists: sink += "destination already exists; choose a new filename"; return;
    case FileError::PathTooLong: sink += "the destination path is too long"; return;
    case FileError::SourceFolder:
      // Only the prefix and the I/O error's own text are joined; the deeper cause is not printed
      // and is reached through error_source.
      sink += "could not write to the source folder: ";
      sink += error.io_error()->text;
      return;
    case FileError::Office: sink += error.office_error()->message(); return;
    case FileError::Pdf: fmt_pdf_error(*error.pdf_error(), sink); return;
    case FileError::PdfErase: fmt_erase_error(*error.erase_error(), sink); return;
    case FileError::PdfPlan: sink += "PDF erasure could not make a safe plan"; return;
    case FileError::PdfWorker: sink += "the PDF worker could not complete the operation"; return;
    case FileError::PdfWorkerDetail: fmt_pdf_worker_failure(*error.worker_failure(), sink); return;
    case FileError::PdfPanic:
      sink += "PDF operation panicked: ";
      sink += *error.panic_text();
      return;
    case FileError::Io: sink += error.io_error()->text; return;
  }
}

void fmt_file_error_debug(const FileError& error, std::string& sink) {
  // Indexed by the numeric kind, so the order must repeat the Kind enumerators: Folder is 1 and
  // finds names[1], Io is 17 and finds the last entry. A kind added in the middle of the enum
  // needs its name at the same position and a larger array.
  static constexpr std::array<std::string_view, 18> names = {
      "NoTranslation",
      "Folder",
      "Unsupported",
      "TooLarge",
      "Encoding",
      "MismatchedResults",
      "OriginalDestination",
      "DestinationExists",
      "PathTooLong",
      "SourceFolder",
      "Office",
      "Pdf",
      "PdfErase",
      "PdfPlan",
      "PdfWorker",
      "PdfWorkerDetail",
      "PdfPanic",
      "Io",
  };
  const std::string_view name = names[static_cast<std::size_t>(error.kind())];
  switch (error.kind()) {
    case FileError::SourceFolder:
    case FileError::Io: append_debug_text(sink, name, error.io_error()->debug()); return;
    case FileError::Office: append_debug_text(sink, name, error.office_error()->debug()); return;
    case FileError::Pdf: append_debug_text(sink, name, error.pdf_error()->debug()); return;
    case FileError::PdfErase: append_debug_text(sink, name, error.erase_error()->debug()); return;
    case FileError::PdfWorkerDetail:
      append_debug_text(sink, name, pdf_worker_failure_name(*error.worker_failure()));
      return;
    // The panic text is free text, so it is quoted and escaped here; append_debug_text receives
    // the other payloads in their finished diagnostic form.
    case FileError::PdfPanic: append_debug_text(sink, name, quote_escaped(*error.panic_text())); return;
    default: sink += name; return;
  }
}

IoError file_error_into_io(FileError error) {
  IoError io;
  io.kind = IoErrorKind::Other;
  // The text must be read before the next line moves the error into the shared cause; afterwards
  // its payload would be in a moved-from state.
  io.text = error.message();
  io.cause = std::make_shared<const FileError>(std::move(error));
  return io;
}

void drop_file_error(FileError&& error) {
  // Moving into a local makes the payload die when this function returns, instead of whenever the
  // caller's object goes out of scope.
  FileError released = std::move(error);
  (void)released;
}

}  // namespace files
