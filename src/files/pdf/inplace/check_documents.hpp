#pragma once

// The PDFium documents and pages of an output cross-check, each closed with
// the binding that opened it; a document or page PDFium cannot load is the
// in-place pass's PDFium failure.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "files/pdf/pdfium/pdfium.hpp"

namespace files::pdf::inplace {

struct DocumentCloser {
  const pdfium::Functions* fn;
  void operator()(fpdf_document_t__* d) const { fn->FPDF_CloseDocument(d); }
};
using OwnedDocument = std::unique_ptr<fpdf_document_t__, DocumentCloser>;

struct PageCloser {
  const pdfium::Functions* fn;
  void operator()(fpdf_page_t__* p) const { fn->FPDF_ClosePage(p); }
};
using OwnedPage = std::unique_ptr<fpdf_page_t__, PageCloser>;

// Page `i` of the document.
std::expected<OwnedPage, PdfError> load_check_page(const pdfium::Functions& fn, FPDF_DOCUMENT d,
                                                  std::uint64_t i);

// The document's pages; 0 when PDFium gives no count.
std::uint64_t check_page_count(const pdfium::Functions& fn, FPDF_DOCUMENT d);

// The two documents of a cross-check: the output, and a copy of the source
// whose pages are read unedited first and then edited by the drawing checks.
struct CheckDocuments {
  OwnedDocument source, output;
};

// Both documents loaded from their bytes, which they read while they are open.
std::expected<CheckDocuments, PdfError> load_documents(const pdfium::Functions& fn, std::string_view source,
                                                       std::string_view output);

}  // namespace files::pdf::inplace
