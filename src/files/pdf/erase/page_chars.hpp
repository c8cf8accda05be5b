#pragma once

// PDFium's reading of a page's text layer, which the eraser compares with its
// own reading of the content: before erasing, every character to remove must
// have a twin here; afterwards, what PDFium still finds must be exactly what
// was meant to stay, at the same places.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <expected>

#include "files/pdf_error.hpp"

namespace files::pdf::erase {

// One character of PDFium's text layer. Read here it is a PageChar with an
// empty `unit_text`; as an EraseChar it names a character to erase, read from
// the same file by PDFium, with the text of its translation unit filled in.
struct PageChar {
  std::string unit_text;
  std::size_t page = 0;  // 0 for the first page
  // Origin as FPDFText_GetCharOrigin reports it, in the page's own user space.
  double x = 0;
  double y = 0;
  // Box in display coordinates of the rotated page: origin at the top-left
  // corner of the bounding box, y growing downwards.
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
  std::uint32_t key = 0;  // PDFium's index of the character in the page's text
  std::uint32_t code_point = 0;
  bool hyphen = false;

  friend bool operator==(const PageChar&, const PageChar&) = default;
};
using EraseChar = PageChar;

// Every character PDFium lists on the chosen pages (0-based), generated ones
// left out, ordered by page and index. Takes the PDFium lock for the call, so
// the calling thread must not hold it.
std::expected<std::vector<PageChar>, PdfError> read_page_characters(std::string_view pdf,
                                                                    const std::set<std::size_t>& pages);

}  // namespace files::pdf::erase
