/*
 * Pins the wording, debug form and cause of the file errors, and with them three small lookups:
 * file kind by extension, languages with PDF output, and characters that join without a space.
 * Errors wrap one another, with FileError outermost around I/O, Office, PDF and eraser errors. The
 * tests follow a payload through these layers to show which layer adds words of its own and which
 * passes the inner text on. Most expected strings are exact, so a changed wording has to be
 * changed here as well.
 */
#include <cerrno>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "files/error_source.hpp"
#include "files/file_kind.hpp"
#include "files/joining.hpp"
#include "files/pdf_languages.hpp"

namespace {

using files::EraseError;
using files::FileError;
using files::IoError;
using files::OfficeError;
using files::PdfError;
using files::PdfLoadError;
using files::PdfWorkerFailure;

TEST(FilesCoreFileErrorText, FixedMessages) {
  const std::pair<FileError::Kind, const char*> cases[] = {
      {FileError::NoTranslation, "no translated text could be saved"},
      {FileError::Folder, "choose a file instead of a folder"},
      {FileError::Unsupported, "choose a .txt, .md, .pptx, .docx, .xlsx or .pdf file"},
      {FileError::TooLarge, "file exceeds the 4 MiB preview limit"},
      {FileError::Encoding, "text has invalid encoding or contains binary control characters"},
      {FileError::MismatchedResults, "translation returned inconsistent output ranges"},
      {FileError::OriginalDestination, "the original file cannot be overwritten"},
      {FileError::DestinationExists, "destination already exists; choose a new filename"},
      {FileError::PathTooLong, "the destination path is too long"},
      {FileError::PdfPlan, "PDF erasure could not make a safe plan"},
      {FileError::PdfWorker, "the PDF worker could not complete the operation"},
  };
  for (const auto& [kind, text] : cases) {
    const FileError error(kind);
    // The message and the fmt formatter must give the same text, since callers may use either.
    EXPECT_EQ(error.message(), text);
    EXPECT_EQ(fmt::format("{}", error), text);
  }
}

TEST(FilesCoreFileErrorText, WrappedErrors) {
  const IoError os = IoError::from_errno(ENOENT);
  // An empty system text would let the comparisons below pass without showing anything, so the
  // test stops here in that case.
  ASSERT_FALSE(os.text.empty());
  EXPECT_EQ(os.kind, files::IoErrorKind::NotFound);
  // The expected text is taken from the error itself because the system's wording differs between
  // platforms. Plain io passes it on unchanged, while source_folder puts its own words in front.
  EXPECT_EQ(FileError::io(os).message(), os.text);
  EXPECT_EQ(FileError::source_folder(os).message(), "could not write to the source folder: " + os.text);

  EXPECT_EQ(FileError::office(OfficeError::io(os)).message(), os.text);
  EXPECT_EQ(FileError::office(OfficeError::zip({"invalid central directory", ""})).message(),
            "invalid central directory");
  EXPECT_EQ(FileError::office(OfficeError::Limit).message(),
            "Office package exceeds the size or entry limit");

  // A worker failure reads as a short key and not as a sentence.
  EXPECT_EQ(FileError::pdf_worker_detail(PdfWorkerFailure::Export).message(), "pdf_export");
  EXPECT_EQ(FileError::pdf_worker_detail(PdfWorkerFailure::Io).message(), "pdf_io");
  EXPECT_EQ(FileError::pdf_panic("index out of range").message(),
            "PDF operation panicked: index out of range");

  // Three layers make one message: the eraser adds "cannot verify PDF erasure: ", PdfError gives
  // the rest, and FileError adds nothing.
  const auto erase = FileError::pdf_erase(EraseError::verification(PdfError::Limit));
  EXPECT_EQ(erase.message(), "cannot verify PDF erasure: PDF exceeds the local preview size or page limit");
  EXPECT_EQ(FileError::pdf(PdfError::pdf({1, "unknown error"})).message(),
            "PDF could not be processed: unknown error");
  // One library error, read through two types: EraseError puts "cannot edit PDF: " before it, and
  // PdfLoadError leaves it as it is. The expected strings are built from the library's own text,
  // so they follow its wording.
  const auto library = folivar::Error::syntax("bad xref");
  EXPECT_EQ(EraseError::pdf(library).message(), "cannot edit PDF: " + library.message());
  EXPECT_EQ(files::PdfLoadError::pdf(library).message(), library.message());
  EXPECT_EQ(EraseError::pdf(library).debug(), "Pdf(" + library.debug() + ")");
  EXPECT_EQ(EraseError::incomplete_objects("missing object").message(),
            "xref/object mismatch: missing object");
  EXPECT_EQ(EraseError::io(os).message(), "cannot save PDF: " + os.text);
}

TEST(FilesCoreFileErrorText, EraseErrorOfAFailedLoad) {
  const auto library = folivar::Error::syntax("bad xref");
  // EraseError::load turns each kind of load failure into the eraser's matching kind. A library
  // error and the detail of an incomplete file are carried over, but a protected file gets the
  // eraser's own sentence instead of the load's.
  const EraseError pdf = EraseError::load(PdfLoadError::pdf(library));
  EXPECT_EQ(pdf.kind(), EraseError::Pdf);
  EXPECT_EQ(pdf.message(), "cannot edit PDF: " + library.message());
  const EraseError protected_file = EraseError::load(PdfLoadError::protected_file());
  EXPECT_EQ(protected_file.kind(), EraseError::Protected);
  EXPECT_EQ(protected_file.message(), "protected PDFs are not supported by the eraser");
  const EraseError incomplete = EraseError::load(PdfLoadError::incomplete("missing object"));
  EXPECT_EQ(incomplete.kind(), EraseError::IncompleteObjects);
  EXPECT_EQ(incomplete.message(), "xref/object mismatch: missing object");
  EXPECT_EQ(incomplete.debug(), "IncompleteObjects(\"missing object\")");

  // Passes whose error is the library's keep the library's error, or take the load's text.
  EXPECT_EQ(files::library_error_of(PdfLoadError::pdf(library)), library);
  EXPECT_EQ(files::library_error_of(PdfLoadError::protected_file()).message(),
            folivar::Error::syntax("protected PDF").message());
}

// The same condition has a different text in each of the three error types, so passing on one type
// in place of another changes the message.
TEST(FilesCoreFileErrorText, ProtectedWordingsDiffer) {
  EXPECT_EQ(PdfLoadError::protected_file().message(), "protected PDF");
  EXPECT_EQ(PdfError(PdfError::Protected).message(), "protected PDF files are unsupported");
  EXPECT_EQ(EraseError(EraseError::Protected).message(), "protected PDFs are not supported by the eraser");
  EXPECT_EQ(PdfLoadError::incomplete("recovered cross-reference table").message(),
            "xref/object mismatch: recovered cross-reference table");
}

TEST(FilesCoreFileErrorText, EveryPdfErrorKindHasItsText) {
  struct Case {
    PdfError error;
    std::string_view text;
    std::string_view debug;
  };
  // The last two rows carry a payload. For a PDFium error the message shows only the description,
  // and the separate code field appears just in the debug form. A binding error has a text alone.
  const Case cases[] = {
      {PdfError::Library, "PDFium is unavailable; use the local PDF-enabled app or configure TOLVANE_PDFIUM_LIBRARY",
       "Library"},
      {PdfError::Font, "a required PDF font is missing or invalid; check TOLVANE_PDF_FONT and TOLVANE_PDF_NOTO_DIR",
       "Font"},
      {PdfError::UnsupportedLanguage, "this language requires text export instead of PDF", "UnsupportedLanguage"},
      {PdfError::TranslationPagesOnly, "for this language a PDF is written only as the original with translation pages",
       "TranslationPagesOnly"},
      {PdfError::RightToLeft, "PDFs with right-to-left text are unsupported: their lines are read left to right",
       "RightToLeft"},
      {PdfError::Limit, "PDF exceeds the local preview size or page limit", "Limit"},
      {PdfError::Encrypted, "a password is required to open this PDF", "Encrypted"},
      {PdfError::EditingRestricted, "editing is restricted for this PDF, so a translated PDF cannot be created",
       "EditingRestricted"},
      {PdfError::Protected, "protected PDF files are unsupported", "Protected"},
      {PdfError::Interactive, "signed PDFs and interactive PDF forms are unsupported", "Interactive"},
      {PdfError::pdf({3, "PDFium error 3: file"}), "PDF could not be processed: PDFium error 3: file",
       "Pdf(Pdfium { code: 3, description: \"PDFium error 3: file\" })"},
      {PdfError::binding("missing width"), "PDF could not be processed: missing width",
       "Pdf(Binding(\"missing width\"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
    // The sink starts with text of its own to show that fmt_pdf_error appends to it and does not
    // replace it.
    std::string sink = "> ";
    files::fmt_pdf_error(c.error, sink);
    EXPECT_EQ(sink, "> " + std::string(c.text));
  }
  EXPECT_EQ(OfficeError(OfficeError::Translation).message(),
            "Office translations do not match the extracted paragraphs or tags");
}

// The debug form nests each payload in brackets after the name of its kind, so an Office error
// inside a FileError reads Office(Xml).
TEST(FilesCoreFileErrorDebug, NamesKindsAndPayloads) {
  EXPECT_EQ(FileError(FileError::PathTooLong).debug(), "PathTooLong");
  EXPECT_EQ(FileError::office(OfficeError::Xml).debug(), "Office(Xml)");
  EXPECT_EQ(FileError::pdf_worker_detail(PdfWorkerFailure::Io).debug(), "PdfWorkerDetail(Io)");
  // A string payload is quoted and escaped: each inner quote gets a backslash, and the line break
  // becomes a backslash and an n.
  EXPECT_EQ(FileError::pdf_panic("say \"hi\"\n").debug(), "PdfPanic(\"say \\\"hi\\\"\\n\")");
  EXPECT_EQ(FileError::pdf_erase(EraseError::verification(PdfError::Limit)).debug(),
            "PdfErase(Verification(Limit))");
  EXPECT_EQ(PdfLoadError::incomplete("missing object").debug(), "Incomplete(\"missing object\")");
  // The number and text of a system error depend on the platform, so only the start and the name
  // of the kind are checked.
  const std::string io = FileError::io(IoError::from_errno(EACCES)).debug();
  EXPECT_EQ(io.rfind("Io(Os { code: ", 0), 0u) << io;
  EXPECT_NE(io.find("PermissionDenied"), std::string::npos);
}

TEST(FilesCoreFileErrorCause, IntoIoKeepsTheErrorAsCause) {
  // The conversion flattens the error to kind Other and its message, but the FileError stays
  // reachable as the source. A caller can still find out there that the PDF was encrypted.
  const IoError io = files::file_error_into_io(FileError::pdf(PdfError::Encrypted));
  EXPECT_EQ(io.kind, files::IoErrorKind::Other);
  EXPECT_EQ(io.text, "a password is required to open this PDF");
  const auto source = files::error_source(io);
  ASSERT_TRUE(source.has_value());
  const auto* inner = std::get<const FileError*>(*source);
  EXPECT_EQ(inner->kind(), FileError::Pdf);
  EXPECT_EQ(inner->pdf_error()->kind(), PdfError::Encrypted);

  // Transparent wrappers hand out what their payload gives.
  const FileError wrapped = FileError::io(io);
  const auto through = files::error_source(wrapped);
  ASSERT_TRUE(through.has_value());
  EXPECT_EQ(std::get<const FileError*>(*through)->kind(), FileError::Pdf);

  // source_folder adds words of its own, so it counts as a layer: its source is the I/O error
  // itself, with the system's code still in it. A kind without payload, such as TooLarge, has no
  // source.
  const FileError folder = FileError::source_folder(IoError::from_errno(ENOSPC));
  const auto folder_source = files::error_source(folder);
  ASSERT_TRUE(folder_source.has_value());
  EXPECT_EQ(std::get<const IoError*>(*folder_source)->os_error, ENOSPC);
  EXPECT_FALSE(files::error_source(FileError(FileError::TooLarge)).has_value());
}

TEST(FilesCoreFileKindFromPath, Extensions) {
  using files::FileKind;
  // Only the last extension counts, in any letter case, so "a.tar.gz" is judged by gz. A name that
  // is nothing but ".pdf" has no extension, and a path that ends in a slash has no file name to
  // take one from.
  const std::pair<const char*, std::optional<FileKind>> cases[] = {
      {"a/report.PDF", FileKind::Pdf}, {"notes.Md", FileKind::Markdown}, {"x.TXT", FileKind::Txt},
      {"deck.pptx", FileKind::Pptx},   {"book.xlsx", FileKind::Xlsx},    {"w.docx", FileKind::Docx},
      {".pdf", std::nullopt},          {"name.", std::nullopt},          {"README", std::nullopt},
      {"a.tar.gz", std::nullopt},      {"dir/..", std::nullopt},         {"x.pdf/", std::nullopt},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(files::kind_from_path(path), kind) << path;
}

TEST(FilesCorePdfOutput, LanguagesWithoutPdf) {
  // Codes are compared whole: "fa" is refused below, while "f" and "fa-IR" pass here. The script
  // does not decide it either, as "ar" passes and "fa" does not.
  for (const char* code : {"ar", "hi", "th", "ja", "zh-hant", "pt-BR", "f", "fa-IR"}) {
    EXPECT_TRUE(files::supports_pdf_output(code)) << code;
  }
  for (const char* code :
       {"fa", "gu", "he", "hy", "ka", "km", "ml", "mr", "my", "ne", "pa", "si", "ta", "te", "ur"}) {
    EXPECT_FALSE(files::supports_pdf_output(code)) << code;
  }
}

// One side is enough: a Japanese character or white space on either side joins without a space.
// With no character on one side the answer is false, even next to 日. The ideographic space U+3000
// counts as white space, the zero-width space U+200B does not.
TEST(FilesCoreJoinWithoutSpace, Characters) {
  EXPECT_FALSE(files::chars_join_without_space(U'a', U'b'));
  EXPECT_TRUE(files::chars_join_without_space(U'a', U'日'));
  EXPECT_TRUE(files::chars_join_without_space(U'a', U' '));
  EXPECT_TRUE(files::chars_join_without_space(U'\u3000', U'a'));
  EXPECT_TRUE(files::chars_join_without_space(U'カ', U'x'));
  EXPECT_FALSE(files::chars_join_without_space(std::nullopt, U'a'));
  EXPECT_FALSE(files::chars_join_without_space(U'日', std::nullopt));
  EXPECT_FALSE(files::chars_join_without_space(U'\u200B', U'a'));
}

}  // namespace
