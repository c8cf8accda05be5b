/*
 * Builds the texts of the PDF errors, both the display form and the diagnostic form. An error
 * composes its display text once, when it is made, from its kind and payload, and message() then
 * hands out the stored string. The diagnostic form is built on each call instead, by the
 * fmt_..._debug functions, which debug() calls with an empty string. Both rest on the kind and the
 * payload agreeing, which the constructors and factories here see to.
 */
#include "files/pdf_error.hpp"

#include "files/debug_text.hpp"

namespace files {

// An error with a code prints as Pdfium { code: 1, description: "..." }, one without as
// Binding("..."). The doubled braces are fmt's escape for literal ones.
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

namespace {

std::string_view refusal_text(PdfError::Kind kind) {
  switch (kind) {
    case PdfError::Library:
      return "PDFium is unavailable; use the local PDF-enabled app or configure TOLVANE_PDFIUM_LIBRARY";
    case PdfError::Font:
      return "a required PDF font is missing or invalid; check TOLVANE_PDF_FONT and TOLVANE_PDF_NOTO_DIR";
    case PdfError::UnsupportedLanguage: return "this language requires text export instead of PDF";
    case PdfError::TranslationPagesOnly:
      return "for this language a PDF is written only as the original with translation pages";
    case PdfError::RightToLeft:
      return "PDFs with right-to-left text are unsupported: their lines are read left to right";
    case PdfError::Limit: return "PDF exceeds the local preview size or page limit";
    case PdfError::Encrypted: return "a password is required to open this PDF";
    case PdfError::EditingRestricted:
      return "editing is restricted for this PDF, so a translated PDF cannot be created";
    case PdfError::Protected: return "protected PDF files are unsupported";
    case PdfError::Interactive: return "signed PDFs and interactive PDF forms are unsupported";
    // The one text that is a prefix: PdfError::pdf appends the description to it.
    case PdfError::Pdf: return "PDF could not be processed: ";
  }
  return {};
}

}  // namespace

// The Pdf kind gets a default payload even when made from the bare kind, because
// fmt_pdf_error_debug dereferences pdfium_error() for that kind without a test.
PdfError::PdfError(Kind kind) : kind_(kind), text_(refusal_text(kind)) {
  if (kind == Pdf) pdfium_ = PdfiumError{};
}

PdfError PdfError::pdf(PdfiumError error) {
  PdfError e(Pdf);
  // The description has to be appended before the next statement moves the error away.
  e.text_ += error.description;
  e.pdfium_ = std::move(error);
  return e;
}

std::string PdfError::debug() const {
  std::string out;
  fmt_pdf_error_debug(*this, out);
  return out;
}

void fmt_pdf_error(const PdfError& error, std::string& sink) { sink += error.message(); }

void fmt_pdf_error_debug(const PdfError& error, std::string& sink) {
  if (error.kind() == PdfError::Pdf) {
    append_debug_text(sink, "Pdf", error.pdfium_error()->debug());
    return;
  }
  sink += PdfError::kind_name(error.kind());
}

// ---------------------------------------------------------------------------
// EraseError

namespace {

// std::get throws if the payload is not the alternative that belongs to the kind, so a new kind
// with a payload needs a matching case here, in empty_payload and in fmt_erase_error_debug.
std::string erase_text(EraseError::Kind kind,
                       const std::variant<std::monostate, LibraryError, PdfError, std::string, IoError>& payload) {
  switch (kind) {
    case EraseError::Pdf: return "cannot edit PDF: " + std::get<LibraryError>(payload).message();
    case EraseError::Verification: return "cannot verify PDF erasure: " + std::get<PdfError>(payload).message();
    case EraseError::Protected: return "protected PDFs are not supported by the eraser";
    case EraseError::IncompleteObjects: return "xref/object mismatch: " + std::get<std::string>(payload);
    case EraseError::Io: return "cannot save PDF: " + std::get<IoError>(payload).text;
  }
  return {};
}

// Gives a bare kind the alternative that erase_text will ask for, so that EraseError(Io), for
// example, can be made without an IoError at hand. Protected carries nothing and gets monostate.
std::variant<std::monostate, LibraryError, PdfError, std::string, IoError> empty_payload(EraseError::Kind kind) {
  switch (kind) {
    case EraseError::Pdf: return LibraryError{};
    case EraseError::Verification: return PdfError(PdfError::Pdf);
    case EraseError::IncompleteObjects: return std::string{};
    case EraseError::Io: return IoError{};
    case EraseError::Protected: break;
  }
  return std::monostate{};
}

}  // namespace

// The text is made from the members, not the parameters, since the payload has been moved by then.
// This relies on text_ being declared after kind_ and payload_, as members are initialised in
// declaration order.
EraseError::EraseError(Kind kind, std::variant<std::monostate, LibraryError, PdfError, std::string, IoError> payload)
    : kind_(kind), payload_(std::move(payload)), text_(erase_text(kind_, payload_)) {}

EraseError::EraseError(Kind kind) : EraseError(kind, empty_payload(kind)) {}

EraseError EraseError::pdf(LibraryError error) { return {Pdf, std::move(error)}; }
EraseError EraseError::verification(PdfError error) { return {Verification, std::move(error)}; }
EraseError EraseError::incomplete_objects(std::string text) { return {IncompleteObjects, std::move(text)}; }
EraseError EraseError::io(IoError error) { return {Io, std::move(error)}; }

// Protected converts through the constructor that takes a kind. The last line dereferences
// library_error(), so it counts on a load error of kind Pdf carrying one.
EraseError EraseError::load(const PdfLoadError& error) {
  switch (error.kind()) {
    case PdfLoadError::Kind::Protected: return Protected;
    case PdfLoadError::Kind::Incomplete: return incomplete_objects(std::string(error.detail()));
    case PdfLoadError::Kind::Pdf: break;
  }
  return pdf(*error.library_error());
}

std::string EraseError::debug() const {
  std::string out;
  fmt_erase_error_debug(*this, out);
  return out;
}

void fmt_erase_error(const EraseError& error, std::string& sink) { sink += error.message(); }

void fmt_erase_error_debug(const EraseError& error, std::string& sink) {
  switch (error.kind()) {
    case EraseError::Pdf: append_debug_text(sink, "Pdf", error.library_error()->debug()); return;
    case EraseError::Verification:
      append_debug_text(sink, "Verification", error.pdf_error()->debug());
      return;
    case EraseError::Protected: sink += "Protected"; return;
    case EraseError::IncompleteObjects:
      // The detail is quoted and escaped here because it is a plain string; the other payloads
      // bring a diagnostic form of their own.
      append_debug_text(sink, "IncompleteObjects", quote_escaped(*error.detail()));
      return;
    case EraseError::Io: append_debug_text(sink, "Io", error.io_error()->debug()); return;
  }
}

// ---------------------------------------------------------------------------
// PdfLoadError

LibraryError library_error_of(const PdfLoadError& error) {
  if (const LibraryError* library = error.library_error()) return *library;
  // A load error that carries no library error still keeps its message this way, though its
  // original kind is lost.
  return LibraryError::syntax(error.message());
}

// The display text is the code itself, so Panic shows as pdf_panic.
void fmt_pdf_worker_failure(PdfWorkerFailure failure, std::string& sink) {
  sink += pdf_worker_failure_code(failure);
}

}  // namespace files
