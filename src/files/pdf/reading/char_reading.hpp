#pragma once

// The characters of one page as PDFium reads them: each with its box and its
// font's bold class, turned into the page's upright reading frame, the spaces
// PDFium inserts placed in their gaps, stretched word gaps spanned and
// ligatures split into their letters.

#include <expected>

#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf/reading/page_reading.hpp"
#include "files/pdf_error.hpp"

namespace files::pdf::reading {

// Reads one loaded page: an annotation marks it irregular; its rotation (a
// quarter turn from 0 to 3), size and box; then its accepted characters,
// turned upright. With `kept`, a page read leaves its text page open there for
// the caller, who closes it.
std::expected<ReadPage, PdfError> read_page(const pdfium::Functions& fn, FPDF_PAGE page, FPDF_TEXTPAGE* kept);

// Whether the characters alone make the page one to check by eye.
bool has_irregular_chars(const ReadPage& page);

}  // namespace files::pdf::reading
