/*
 * Opens PDFium documents and pages and hands them out as owning pointers that close themselves,
 * turning null handles into errors. The closers keep a pointer to the function table, so the table
 * must outlive each document and page.
 */
#include "files/pdf/inplace/check_documents.hpp"

#include <utility>

#include "files/pdf/inplace/probes.hpp"

namespace files::pdf::inplace {

namespace {

std::expected<OwnedDocument, PdfError> load(const pdfium::Functions& fn, std::string_view bytes) {
  // The bytes are not copied, so the caller must keep them alive while the document is open.
  FPDF_DOCUMENT d = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (d == nullptr) return std::unexpected(inplace_pdfium_failure());
  return OwnedDocument(d, DocumentCloser{&fn});
}

}  // namespace

std::expected<OwnedPage, PdfError> load_check_page(const pdfium::Functions& fn, FPDF_DOCUMENT d,
                                                  std::uint64_t i) {
  FPDF_PAGE p = fn.FPDF_LoadPage(d, static_cast<int>(i));
  if (p == nullptr) return std::unexpected(inplace_pdfium_failure());
  return OwnedPage(p, PageCloser{&fn});
}

std::uint64_t check_page_count(const pdfium::Functions& fn, FPDF_DOCUMENT d) {
  const int n = fn.FPDF_GetPageCount(d);
  // A negative count becomes 0, since the cast would turn it into a huge one.
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::expected<CheckDocuments, PdfError> load_documents(const pdfium::Functions& fn, std::string_view source,
                                                       std::string_view output) {
  auto s = load(fn, source);
  if (!s) return std::unexpected(s.error());
  auto o = load(fn, output);
  // The source document, already open, is closed on this return by its owner.
  if (!o) return std::unexpected(o.error());
  return CheckDocuments{std::move(*s), std::move(*o)};
}

}  // namespace files::pdf::inplace
