/*
 * Holds the error types' construction and formatting, their cause chains, and small helpers for
 * quoting, file names, PDF language support and joining text. Each error class pairs a kind with a
 * payload; constructors and factories keep the two in step, and the formatters rely on that when
 * they dereference payload accessors without a check. Messages and diagnostic forms are built by
 * appending to one string, from the outer error inwards, with quote_escaped applied to free text.
 * The chain functions return pointers into the errors they are given, so those errors must outlive
 * the result.
 */
#include "files/lib.hpp"

#include <array>
#include <cerrno>
#include <cstring>

namespace files {

namespace {

// Indexed by the numeric IoErrorKind in io_error_kind_name, so the order of the names must follow
// the order of the enumerators.
constexpr std::array<std::string_view, 15> kIoKindNames = {
    "NotFound",      "PermissionDenied", "AlreadyExists", "InvalidInput",    "InvalidData",
    "Interrupted",   "WriteZero",        "UnexpectedEof", "FilenameTooLong", "StorageFull",
    "NotADirectory", "IsADirectory",     "Other",         "OutOfMemory",     "BrokenPipe",
};

std::string system_text(int err) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be `buffer`.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  // A null result still gives a usable text, for example "error 5" for number 5.
  return text != nullptr ? std::string(text) : fmt::format("error {}", err);
}

// Writes name(inner) without escaping anything, so a caller passes free text through quote_escaped
// first. Nested calls produce nested forms such as Office(Io(...)).
void append_debug_text(std::string& sink, std::string_view name, std::string_view inner) {
  sink += name;
  sink += '(';
  sink += inner;
  sink += ')';
}

}  // namespace

std::string_view io_error_kind_name(IoErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // The bounds check keeps a value outside the table from reading past it; such a value is shown
  // as "Other".
  return index < kIoKindNames.size() ? kIoKindNames[index] : "Other";
}

// Several numbers share a kind, such as EACCES and EPERM, so the mapping cannot be reversed.
// from_errno therefore keeps the original number in os_error beside the kind.
IoErrorKind io_error_kind_from_errno(int err) {
  switch (err) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    case ENAMETOOLONG: return IoErrorKind::FilenameTooLong;
    // A full disk and an exhausted quota are reported as the same condition.
    case ENOSPC:
    case EDQUOT: return IoErrorKind::StorageFull;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case EPIPE: return IoErrorKind::BrokenPipe;
    default: return IoErrorKind::Other;
  }
}

IoError IoError::from_errno(int err) {
  IoError e;
  e.kind = io_error_kind_from_errno(err);
  e.os_error = err;
  e.text = system_text(err);
  return e;
}

IoError IoError::from_errno_at(int err, const std::filesystem::path& path) {
  // Kind, number and base text come from from_errno; only the text grows, so the error still has
  // its number and prints in the "Os" form.
  IoError e = from_errno(err);
  e.text += " at path ";
  e.text += quote_escaped(path.native());
  return e;
}

IoError IoError::from_error_code(const std::error_code& code) {
  // Numbers of the system and generic categories are errno values here and go through the errno
  // mapping. A number of another category could coincide with an unrelated errno, so it is dropped
  // and only its message survives, under kind Other.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return from_errno(code.value());
  }
  return custom(IoErrorKind::Other, code.message());
}

// Leaves os_error unset, which is what makes debug() choose the "Custom" form.
IoError IoError::custom(IoErrorKind kind, std::string text) {
  IoError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

std::string IoError::debug() const {
  // The presence of the number, not its value, selects the form. The doubled braces are fmt's
  // escape for literal ones.
  if (os_error) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_error, io_error_kind_name(kind),
                       quote_escaped(text));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_error_kind_name(kind), quote_escaped(text));
}

// A prepared diagnostic text wins and is used unquoted; without one the display text is quoted
// instead.
std::string ZipError::debug() const { return debug_text.empty() ? quote_escaped(text) : debug_text; }

std::string PdfiumError::debug() const {
  // With a code the error prints as a "Pdfium" failure, without one as a "Binding" failure.
  if (code) return fmt::format("Pdfium {{ code: {}, description: {} }}", *code, quote_escaped(description));
  return fmt::format("Binding({})", quote_escaped(description));
}

// These short codes are also the display text of a worker failure, through fmt_pdf_worker_failure.
// A value outside the enumerators is treated as a processing failure.
std::string_view pdf_worker_failure_code(PdfWorkerFailure failure) {
  switch (failure) {
    case PdfWorkerFailure::Io: return "pdf_io";
    case PdfWorkerFailure::Processing: return "pdf_processing";
    case PdfWorkerFailure::Panic: return "pdf_panic";
    case PdfWorkerFailure::Export: return "pdf_export";
  }
  return "pdf_processing";
}

namespace {

// The names for the diagnostic form, kept apart from the codes above: Io is "Io" here and "pdf_io"
// there.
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

// ---------------------------------------------------------------------------
// OfficeError

OfficeError::OfficeError(Kind kind) : kind_(kind) {
  // The two payload kinds get an empty payload at once, because message() and the diagnostic
  // formatter dereference it on the strength of the kind alone. The other kinds need none.
  if (kind == Zip) payload_ = ZipError{};
  if (kind == Io) payload_ = IoError{};
}

OfficeError OfficeError::zip(ZipError error) {
  // Setting the kind through the constructor and then assigning the same payload type keeps the
  // pair consistent; io below does likewise.
  OfficeError e(Zip);
  e.payload_ = std::move(error);
  return e;
}

OfficeError OfficeError::io(IoError error) {
  OfficeError e(Io);
  e.payload_ = std::move(error);
  return e;
}

std::string OfficeError::message() const {
  switch (kind_) {
    case Limit: return "Office package exceeds the size or entry limit";
    case SpreadsheetLimit: return "Excel package exceeds the size, compression or entry limit";
    case Package: return "unsupported Office package";
    case Xml: return "unsupported or malformed Office XML";
    case Translation: return "Office translations do not match the extracted paragraphs or tags";
    // The wrapped error's text is passed on without a prefix, so the display text does not show
    // that it came from an Office package.
    case Zip: return zip_error()->text;
    case Io: return io_error()->text;
  }
  // Reached only by a value that is none of the enumerators.
  return {};
}

std::string OfficeError::debug() const {
  std::string out;
  fmt_office_error_debug(*this, out);
  return out;
}

void fmt_office_error_debug(const OfficeError& error, std::string& sink) {
  switch (error.kind()) {
    case OfficeError::Limit: sink += "Limit"; return;
    case OfficeError::SpreadsheetLimit: sink += "SpreadsheetLimit"; return;
    case OfficeError::Package: sink += "Package"; return;
    case OfficeError::Xml: sink += "Xml"; return;
    case OfficeError::Translation: sink += "Translation"; return;
    // The payload renders itself first and is then wrapped, so an I/O failure reads as Io(Os { ...
    // }) or Io(Custom { ... }).
    case OfficeError::Zip: append_debug_text(sink, "Zip", error.zip_error()->debug()); return;
    case OfficeError::Io: append_debug_text(sink, "Io", error.io_error()->debug()); return;
  }
}

// ---------------------------------------------------------------------------
// PdfError

PdfError::PdfError(Kind kind) : kind_(kind) {
  // Pdf is the one kind with a payload, and the formatters read the PDFium error without checking
  // for null.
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

// Everything but Pdf has a fixed text; Pdf adds the library's description and leaves its numeric
// code to the diagnostic form.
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
  // The lookup below uses the numeric kind, so these ten must stand in enumerator order, numbered
  // from 0. Pdf has no entry here.
  static constexpr std::array<std::string_view, 10> names = {
      "Library",     "Font",        "UnsupportedLanguage", "TranslationPagesOnly",
      "RightToLeft", "Limit",       "Encrypted",           "EditingRestricted",
      "Protected",   "Interactive",
  };
  // Must come before the table lookup, because Pdf has no name there and its index would not find
  // a valid one.
  if (error.kind() == PdfError::Pdf) {
    append_debug_text(sink, "Pdf", error.pdfium_error()->debug());
    return;
  }
  sink += names[static_cast<std::size_t>(error.kind())];
}

// ---------------------------------------------------------------------------
// EraseError

EraseError::EraseError(Kind kind) : kind_(kind) {
  // Matches each kind with its payload alternative. Verification holds a whole PdfError rather
  // than a library error, since verifying reports failures in that type. Protected keeps the
  // variant's initial state.
  switch (kind) {
    case Pdf: payload_ = LibraryError{}; break;
    case Verification: payload_ = PdfError(PdfError::Pdf); break;
    case IncompleteObjects: payload_ = std::string{}; break;
    case Io: payload_ = IoError{}; break;
    case Protected: break;
  }
}

EraseError EraseError::pdf(LibraryError error) {
  // As in the other factories, the placeholder set by the constructor is replaced by the given
  // error, so the kind never stands without its payload type.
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
      // The inner error is appended directly after the prefix, so prefixes add up: a
      // PdfError::Limit reads "cannot verify PDF erasure: PDF exceeds the local preview size or
      // page limit".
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
      // The detail is free text and is quoted here; the payloads in the other cases supply
      // finished diagnostic forms.
      append_debug_text(sink, "IncompleteObjects", quote_escaped(*error.detail()));
      return;
    case EraseError::Io: append_debug_text(sink, "Io", error.io_error()->debug()); return;
  }
}

// ---------------------------------------------------------------------------
// PdfLoadError

PdfLoadError::PdfLoadError(Kind kind) : kind_(kind) {
  // Only Pdf wraps a library error, and the formatters dereference it without a check. Incomplete
  // takes its detail from the factory.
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
    // The library's message appears without a prefix, unlike in fmt_erase_error, which puts
    // "cannot edit PDF: " before it.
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

// ---------------------------------------------------------------------------
// FileError

FileError::FileError(Kind kind) : kind_(kind) {
  // A payload kind built from the bare enumerator must still be printable, so it gets a
  // stand-alone default of the matching type. FileError(PdfErase), for example, displays
  // "protected PDFs are not supported by the eraser", and FileError(PdfWorkerDetail) displays
  // "pdf_processing". The default branch covers the kinds whose text is fixed.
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

FileError FileError::source_folder(IoError error) {
  // SourceFolder and Io share one payload type, so the payload alone cannot tell them apart; the
  // kind set here does.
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

FileError FileError::io(IoError error) {
  FileError e(Io);
  e.payload_ = std::move(error);
  return e;
}

std::optional<PdfWorkerFailure> FileError::worker_failure() const {
  // Tests the payload instead of the kind, which gives the same answer as long as both are set
  // together.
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

// Appends and never clears the sink, so a caller can build a longer text around it. The wrapped
// Office, PDF and eraser errors bring their complete sentence, while SourceFolder and PdfPanic add
// a prefix of their own.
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
  // The position is the contract with Kind: TooLarge is 3 and finds names[3]. Inserting, removing
  // or moving an enumerator requires the same change in this list and its size.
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
  // Looked up before the switch because both the plain kinds and the wrapping ones need it.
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
    case FileError::PdfPanic: append_debug_text(sink, name, quote_escaped(*error.panic_text())); return;
    default: sink += name; return;
  }
}

void fmt_pdf_worker_failure(PdfWorkerFailure failure, std::string& sink) {
  sink += pdf_worker_failure_code(failure);
}

IoError file_error_into_io(FileError error) {
  IoError io;
  io.kind = IoErrorKind::Other;
  // Has to precede the move into the cause below; the message of a moved-from error would no
  // longer carry its payload text.
  io.text = error.message();
  // Shared ownership lets copies of the I/O error refer to the same cause, and error_source hands
  // out a pointer to it.
  io.cause = std::make_shared<const FileError>(std::move(error));
  return io;
}

void drop_file_error(FileError&& error) {
  // The local takes over the payload and destroys it on return, so the release does not wait for
  // the end of the caller's object.
  FileError released = std::move(error);
  (void)released;
}

// ---------------------------------------------------------------------------
// Cause chains

std::optional<ErrorSource> error_source(const IoError& error) {
  // The pointer is borrowed from the shared cause and is valid while some owner of that cause
  // remains. Errors made by from_errno or custom have no cause, so the chain ends with them.
  if (error.cause) return ErrorSource{error.cause.get()};
  return std::nullopt;
}

std::optional<ErrorSource> error_source(const OfficeError& error) {
  switch (error.kind()) {
    case OfficeError::Zip: return std::nullopt;  // the archive error has no deeper cause
    // Looks through the I/O error, whose text is already the Office error's own text, and reports
    // what lies beneath it.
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
    // The eraser adds a prefix to the errors it wraps, so the wrapped error itself is the next
    // link, also for Io.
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
    case FileError::SourceFolder: return ErrorSource{error.io_error()};
    // Office, Pdf and PdfErase show their payload's text as their own, so the chain skips that
    // payload and continues with its cause. SourceFolder above adds a prefix and therefore returns
    // the payload itself.
    case FileError::Office: return error_source(*error.office_error());
    case FileError::Pdf: return error_source(*error.pdf_error());
    case FileError::PdfErase: return error_source(*error.erase_error());
    case FileError::Io: return error_source(*error.io_error());
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------------------

std::string quote_escaped(std::string_view text) {
  // Scans bytes from left to right and either copies a whole well-formed UTF-8 character or
  // escapes what would be unreadable. The result always has both quotes, so an empty text becomes
  // a pair of them.
  std::string out;
  // Room for the text and its two quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A well-formed multi-byte sequence is copied; any other byte is escaped.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 would exceed
    // U+10FFFF. The length test must hold before the loop reads the following bytes, or a sequence
    // cut off at the end would be read past the text.
    bool ok = len != 0 && c >= 0xC2 && c <= 0xF4 && i + len <= text.size();
    char32_t cp = 0;
    if (ok) {
      // The mask removes the length marker from the lead byte, and each following byte adds six
      // bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
      cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (std::size_t k = 1; k < len && ok; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (cc & 0x3F);
      }
      if (ok) {
        // Rejects overlong forms and surrogates, which pass the bit tests: E0 80 80 decodes to 0,
        // below the minimum 0x800, and ED A0 80 decodes to 0xD800.
        const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        ok = cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
      }
    }
    if (!ok) {
      // Only the one byte is consumed, so scanning resumes at the next and a valid character after
      // a broken one is kept. A text ending in E2 82 yields \xE2\x82.
      out += fmt::format("\\x{:02X}", c);
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The last dot decides, so "a.tar.gz" gives "gz". A trailing dot, as in "a.", gives a present
  // but empty extension, which kind_from_path tests for separately.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string path_stem(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return name;
  const auto dot = name.rfind('.');
  // The same conditions as in path_extension, so the two agree on where a name splits: ".profile"
  // is all stem, and "a.tar.gz" leaves "a.tar".
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<FileKind> kind_from_path(const std::filesystem::path& path) {
  auto ext = path_extension(path);
  if (!ext || ext->empty()) return std::nullopt;
  // Lower-cases the local copy, ASCII only, so the comparisons below need a single spelling and do
  // not depend on the locale.
  for (char& c : *ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (*ext == "txt") return FileKind::Txt;
  if (*ext == "md") return FileKind::Markdown;
  if (*ext == "docx") return FileKind::Docx;
  if (*ext == "pptx") return FileKind::Pptx;
  if (*ext == "xlsx") return FileKind::Xlsx;
  if (*ext == "pdf") return FileKind::Pdf;
  return std::nullopt;
}

bool supports_pdf_output(std::string_view language) {
  static constexpr std::array<std::string_view, 15> without_pdf = {
      "fa", "gu", "he", "hy", "ka", "km", "ml", "mr", "my", "ne", "pa", "si", "ta", "te", "ur",
  };
  // The listed codes are two bytes long, so other lengths, the empty string included, skip the
  // search and count as supported. Matching is exact: "he" gives false, "fr" gives true.
  if (language.size() != 2) return true;
  for (auto code : without_pdf) {
    if (code == language) return false;
  }
  return true;
}

bool is_white_space(char32_t c) {
  // The range ends at U+200A, so the zero-width space U+200B does not count as white space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool chars_join_without_space(std::optional<char32_t> left, std::optional<char32_t> right) {
  // A missing neighbour means there is no seam to judge, so the answer is false even if the other
  // side is white space.
  if (!left || !right) return false;
  auto joins = [](char32_t c) {
    return is_white_space(c) || (c >= 0x3041 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF);
  };
  // Either side suffices: a CJK ideograph beside a Latin letter joins without a space, whereas two
  // Latin letters do not. Hangul lies outside the ranges, so two Hangul syllables give false as
  // well.
  return joins(*left) || joins(*right);
}

}  // namespace files
