#pragma once

// Suitability checks of a PDF opened in PDFium: files that need a password or
// carry a security handler, signed files, interactive forms and files of more
// than 100 pages are refused, each with its PdfError. The caller holds the
// PDFium handle (and so the PDFium lock) throughout.

#include <cstdint>
#include <expected>
#include <string_view>

#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf_error.hpp"
#include "folivar/error.hpp"
#include "folivar/stream_budget.hpp"

namespace files::pdf {

inline constexpr int kMaxPages = 100;

// A PDFium failure: load codes 1 to 6 stand, any other counts as 1; the
// password code is Encrypted, the others the Pdf variant naming the code.
PdfError pdfium_failure(unsigned long code);
// Why PDFium could not load `bytes`, from its failure code: as pdfium_failure,
// except that a password failure of a file whose encryption uses a method,
// version or revision the object library does not support (an unknown crypt
// filter method, which no password opens) is Protected: no password helps.
PdfError load_failure(unsigned long code, std::string_view bytes);

// Runs the checks in order; the first refusal ends them.
std::expected<void, PdfError> check_document(const pdfium::PdfiumHandle& pdfium, FPDF_DOCUMENT document,
                                             std::string_view bytes);

// The checks of the whole document that come before the pages' own: security
// handler, signatures, page count and form type. A caller that loads every
// page anyway runs these and then check_page_annotations on each page it
// loads, in page order, so that no page is loaded twice.
std::expected<void, PdfError> check_document_entries(const pdfium::PdfiumHandle& pdfium,
                                                     FPDF_DOCUMENT document, std::string_view bytes);
// The form-field annotations of one loaded page: a widget refuses.
std::expected<void, PdfError> check_page_annotations(const pdfium::Functions& fn, FPDF_PAGE page);

// Loads the bytes, prepares a form environment when the document has a form,
// runs the checks, closes that document and returns a fresh one that no
// check has touched. The caller closes it with FPDF_CloseDocument.
std::expected<FPDF_DOCUMENT, PdfError> open_document(const pdfium::PdfiumHandle& pdfium,
                                                     std::string_view bytes);

// A translated PDF read back before it counts as made: PDFium loads it and
// finds `pages` pages. Anything else is the Pdf variant, PDFium's failure
// code when it has one.
std::expected<void, PdfError> check_saved_output(const pdfium::Functions& fn, std::string_view pdf,
                                                 std::size_t pages);

// The AcroForm pass (run on the parser thread): true when the catalog's
// AcroForm has no Perms, SigFlags, XFA, no fields, the page tree agrees with
// PDFium's page count and no page holds a Widget annotation.
std::expected<bool, folivar::Error> acroform_is_empty(const folivar::StreamBudget& budget,
                                                      std::string_view bytes, std::uint64_t page_count);

// Whether the streams PDFium inflates to read or draw each page (its content
// streams, its annotations' appearances, the form XObjects it draws at any
// depth and their fonts' ToUnicode maps) decode within a decompression budget
// of the default size for that page, and the document's embedded font
// programs within one of their own (a per-stream cap that admits a whole CJK
// font), decoded by the object library on the parser thread before PDFium
// reads any page: a decompression bomb fails with the budget's limit error
// instead of PDFium inflating it until the worker's memory cap. A file the
// object library cannot load, or a stream it cannot decode for another
// reason, passes (PDFium judges those).
std::expected<void, folivar::Error> page_streams_fit(std::string_view bytes);

}  // namespace files::pdf
