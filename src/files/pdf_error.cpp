#include "files/pdf_error.hpp"

#include <array>

#include "files/debug_text.hpp"

namespace files {

std::string PdfiumError::debug() const {
  if (code) return fmt::format("Pdfium {{ code: {}, description: {} }}", *code, quote_escaped(description));
  return fmt::format("Binding({})", quote_escaped(description));
}

std::string_view pdf_worker_failure_code(PdfWorkerFailure failure) {
  switch (failure) {
    case PdfWorkerFailure::Io: return "pdf_io";
    case PdfWorkerFailure::Processing: return "pdf_processing";
    case PdfWorkerFailure::Panic: return "pdf_panic";
    case PdfWorkerFailure::Export: return "pdf_export";
  }
  return "pdf_processing";
}

// ---------------------------------------------------------------------------
// PdfError

PdfError::PdfError(Kind kind) : kind_(kind) {
  if (kind == Pdf) pdfium_ = PdfiumError{};
}

PdfError PdfError::pdf(PdfiumError error) {
  PdfError e(Pdf);
  e.pdfium_ = std::move(error);
  return e;
}

std::string PdfError::message() const {
  std::string out;
  fmt_pdf_error(*this, out);
  return out;
}

std::string PdfError::debug() const {
  std::string out;
  fmt_pdf_error_debug(*this, out);
  return out;
}

void fmt_pdf_error(const PdfError& error, std::string& sink) {
  switch (error.kind()) {
    case PdfError::Library:
      sink += "PDFium is unavailable; use the local PDF-enabled app or configure TOLVANE_PDFIUM_LIBRARY";
      return;
    case PdfError::Font:
      sink += "a required PDF font is missing or invalid; check TOLVANE_PDF_FONT and TOLVANE_PDF_NOTO_DIR";
      return;
    case PdfError::UnsupportedLanguage: sink += "this language requires text export instead of PDF"; return;
    case PdfError::TranslationPagesOnly:
      sink += "for this language a PDF is written only as the original with translation pages";
      return;
    case PdfError::RightToLeft:
      sink += "PDFs with right-to-left text are unsupported: their lines are read left to right";
      return;
    case PdfError::Limit: sink += "PDF exceeds the local preview size or page limit"; return;
    case PdfError::Encrypted: sink += "a password is required to open this PDF"; return;
    case PdfError::EditingRestricted:
      sink += "editing is restricted for this PDF, so a translated PDF cannot be created";
      return;
    case PdfError::Protected: sink += "protected PDF files are unsupported"; return;
    case PdfError::Interactive: sink += "signed PDFs and interactive PDF forms are unsupported"; return;
    case PdfError::Pdf:
      sink += "PDF could not be processed: ";
      sink += error.pdfium_error()->description;
      return;
  }
}

void fmt_pdf_error_debug(const PdfError& error, std::string& sink) {
  static constexpr std::array<std::string_view, 10> names = {
      "Library",     "Font",        "UnsupportedLanguage", "TranslationPagesOnly",
      "RightToLeft", "Limit",       "Encrypted",           "EditingRestricted",
      "Protected",   "Interactive",
  };
  if (error.kind() == PdfError::Pdf) {
    append_debug_text(sink, "Pdf", error.pdfium_error()->debug());
    return;
  }
  sink += names[static_cast<std::size_t>(error.kind())];
}

// ---------------------------------------------------------------------------
// EraseError

EraseError::EraseError(Kind kind) : kind_(kind) {
  switch (kind) {
    case Pdf: payload_ = LibraryError{}; break;
    case Verification: payload_ = PdfError(PdfError::Pdf); break;
    case IncompleteObjects: payload_ = std::string{}; break;
    case Io: payload_ = IoError{}; break;
    case Protected: break;
  }
}

EraseError EraseError::pdf(LibraryError error) {
  EraseError e(Pdf);
  e.payload_ = std::move(error);
  return e;
}

EraseError EraseError::verification(PdfError error) {
  EraseError e(Verification);
  e.payload_ = std::move(error);
  return e;
}

EraseError EraseError::incomplete_objects(std::string text) {
  EraseError e(IncompleteObjects);
  e.payload_ = std::move(text);
  return e;
}

EraseError EraseError::io(IoError error) {
  EraseError e(Io);
  e.payload_ = std::move(error);
  return e;
}

std::string EraseError::message() const {
  std::string out;
  fmt_erase_error(*this, out);
  return out;
}

std::string EraseError::debug() const {
  std::string out;
  fmt_erase_error_debug(*this, out);
  return out;
}

void fmt_erase_error(const EraseError& error, std::string& sink) {
  switch (error.kind()) {
    case EraseError::Pdf:
      sink += "cannot edit PDF: ";
      sink += error.library_error()->message();
      return;
    case EraseError::Verification:
      sink += "cannot verify PDF erasure: ";
      fmt_pdf_error(*error.pdf_error(), sink);
      return;
    case EraseError::Protected: sink += "protected PDFs are not supported by the eraser"; return;
    case EraseError::IncompleteObjects:
      sink += "xref/object mismatch: ";
      sink += *error.detail();
      return;
    case EraseError::Io:
      sink += "cannot save PDF: ";
      sink += error.io_error()->text;
      return;
  }
}

void fmt_erase_error_debug(const EraseError& error, std::string& sink) {
  switch (error.kind()) {
    case EraseError::Pdf: append_debug_text(sink, "Pdf", error.library_error()->debug()); return;
    case EraseError::Verification:
      append_debug_text(sink, "Verification", error.pdf_error()->debug());
      return;
    case EraseError::Protected: sink += "Protected"; return;
    case EraseError::IncompleteObjects:
      append_debug_text(sink, "IncompleteObjects", quote_escaped(*error.detail()));
      return;
    case EraseError::Io: append_debug_text(sink, "Io", error.io_error()->debug()); return;
  }
}

// ---------------------------------------------------------------------------
// PdfLoadError

PdfLoadError::PdfLoadError(Kind kind) : kind_(kind) {
  if (kind == Pdf) library_ = LibraryError{};
}

PdfLoadError PdfLoadError::pdf(LibraryError error) {
  PdfLoadError e(Pdf);
  e.library_ = std::move(error);
  return e;
}

PdfLoadError PdfLoadError::incomplete(std::string_view constant_detail) {
  PdfLoadError e(Incomplete);
  e.detail_ = constant_detail;
  return e;
}

std::string PdfLoadError::message() const {
  std::string out;
  fmt_pdf_load_error(*this, out);
  return out;
}

std::string PdfLoadError::debug() const {
  std::string out;
  fmt_pdf_load_error_debug(*this, out);
  return out;
}

void fmt_pdf_load_error(const PdfLoadError& error, std::string& sink) {
  switch (error.kind()) {
    case PdfLoadError::Protected: sink += "protected PDF"; return;
    case PdfLoadError::Pdf: sink += error.library_error()->message(); return;
    case PdfLoadError::Incomplete:
      sink += "xref/object mismatch: ";
      sink += error.detail();
      return;
  }
}

void fmt_pdf_load_error_debug(const PdfLoadError& error, std::string& sink) {
  switch (error.kind()) {
    case PdfLoadError::Protected: sink += "Protected"; return;
    case PdfLoadError::Pdf: append_debug_text(sink, "Pdf", error.library_error()->debug()); return;
    case PdfLoadError::Incomplete:
      append_debug_text(sink, "Incomplete", quote_escaped(error.detail()));
      return;
  }
}

void fmt_pdf_worker_failure(PdfWorkerFailure failure, std::string& sink) {
  sink += pdf_worker_failure_code(failure);
}

}  // namespace files
