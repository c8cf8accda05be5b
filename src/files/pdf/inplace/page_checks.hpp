#pragma once

// The checks of a stretch of a cross-check's pages, the same whether this
// process or a page helper makes them: each page's texts, then its pictures,
// drawings and lines, with the findings appended to a report in page order.

#include <cstdint>
#include <expected>

#include "files/pdf/inplace/check_documents.hpp"
#include "files/pdf/inplace/cross_check_parts.hpp"
#include "files/pdf/inplace/cross_check_report.hpp"
#include "files/pdf/inplace/drawing_checks.hpp"
#include "files/pdf/pdfium/pdfium.hpp"

namespace files::pdf::inplace {

// The inputs of pages [first, last) of the whole check's.
RangeInputs range_of(const RangeInputs& whole, std::uint64_t first, std::uint64_t last);

// The checks of the range's pages, in page order, their findings appended to the report.
std::expected<void, PdfError> check_pages(const pdfium::PdfiumHandle& handle, const CheckDocuments& docs,
                                          const RangeInputs& in, InplaceCheckReport& report,
                                          DrawingBuffers& buffers);

}  // namespace files::pdf::inplace
