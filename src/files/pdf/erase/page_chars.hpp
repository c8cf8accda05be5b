#pragma once

// PDFium's reading of a page's text layer, which the eraser compares with its
// own reading of the content: before erasing, every character to remove must
// have a twin here; afterwards, what PDFium still finds must be exactly what
// was meant to stay, at the same places.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <expected>

#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf_error.hpp"

namespace files::pdf::erase {

// One character of PDFium's text layer, as read here. The eraser keeps one
// for every character of the pages it reads back, so it holds no more than
// the reading gives (64 bytes).
struct PageChar {
  // Origin as FPDFText_GetCharOrigin reports it, in the page's own user space.
  double x = 0;
  double y = 0;
  // Box in display coordinates of the rotated page: origin at the top-left
  // corner of the bounding box, y growing downwards.
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
  std::uint32_t page = 0;  // 0 for the first page
  std::uint32_t key = 0;   // PDFium's index of the character in the page's text
  std::uint32_t code_point = 0;
  bool hyphen = false;

  friend bool operator==(const PageChar&, const PageChar&) = default;
};

// A character to erase, read from the same file by PDFium, with the key of
// its translation unit.
struct EraseChar : PageChar {
  EraseChar() = default;
  EraseChar(const PageChar& c) : PageChar(c) {}  // NOLINT: implicit, a reading's character with no unit yet

  std::string unit_text;

  friend bool operator==(const EraseChar&, const EraseChar&) = default;
};

// PDFium's characters of some pages as read_page_characters lists them, in
// parts of whole pages that follow one another in page order, each kept as
// it was read or decoded rather than copied into one list.
struct PageCharacters {
  std::vector<std::vector<PageChar>> parts;

  std::size_t size() const;
  // All the characters in one list.
  std::vector<PageChar> joined() const;
};

// Who runs open_document's suitability checks on the bytes of a reading: the
// reading itself, or another reading of the same bytes for the same job, so
// that this one only loads the document and the chosen pages.
enum class DocumentChecks { Here, Elsewhere };

// Every character PDFium lists on the chosen pages (0-based), generated ones
// left out, ordered by page and index. The bytes are opened as open_document
// opens them, checks and all (unless they are made elsewhere), and each page
// is loaded once for its checks and its reading. Takes the PDFium lock for
// the call, so the calling thread must not hold it.
std::expected<std::vector<PageChar>, PdfError> read_page_characters(std::string_view pdf,
                                                                    const std::set<std::size_t>& pages,
                                                                    DocumentChecks checks = DocumentChecks::Here);
// The same with the checks here, and each page's box (inplace::page_box) as
// the checks loaded it, for every page of the document in page order, in
// `boxes`, which is left empty when the call fails.
std::expected<std::vector<PageChar>, PdfError> read_page_characters(std::string_view pdf,
                                                                    const std::set<std::size_t>& pages,
                                                                    std::vector<inplace::PageBox>& boxes);

// The characters of one loaded page (page `index`), as read_page_characters
// lists them, read through a text page loaded from it, which stays open.
// They are appended to `out`; on a failure some may have been.
std::expected<void, PdfError> read_loaded_page(const pdfium::Functions& fn, FPDF_PAGE page, FPDF_TEXTPAGE text,
                                               std::size_t index, std::vector<PageChar>& out);

// Whether the character to erase `c` and PDFium's character `t` of its page
// are one: the same index and hyphen flag, the same origin within 0.00001
// and the same value (a line-end hyphen read as 2 or as a hyphen).
bool is_twin(const EraseChar& c, const PageChar& t);

// Reads PDFium's characters of a document's pages with the help of other
// processes. `wanted` are the characters to erase on those pages, read from
// the same bytes before, whose twins a sound reading holds.
class CharacterReaders {
 public:
  virtual ~CharacterReaders() = default;
  // What read_page_characters gives for the bytes, pages and checks.
  virtual std::expected<PageCharacters, PdfError> read(std::string_view pdf, const std::set<std::size_t>& pages,
                                                       std::span<const EraseChar> wanted, DocumentChecks checks) = 0;
};

// What `readers` give for the bytes, pages and checks; without them,
// read_page_characters' reading, in one part.
std::expected<PageCharacters, PdfError> read_pages_with(CharacterReaders* readers, std::string_view pdf,
                                                        const std::set<std::size_t>& pages,
                                                        std::span<const EraseChar> wanted, DocumentChecks checks);

}  // namespace files::pdf::erase
