#pragma once

// A PDF opened for translation: its bytes, its units in document order and
// where each unit lies on its page. This is what the worker's Open produces
// and keeps for later Review and Save requests.
//
// Every character of every page is read from PDFium with its box, turned into
// the page's upright reading frame, grouped into lines, blocks and paragraphs
// in reading order (columns, tables, note marks and page numbers handled), and
// paragraphs that run on from one page to the next are joined.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_error.hpp"
#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/layout/blocks.hpp"
#include "files/pdf/layout/right_to_left.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf/reading/page_reading.hpp"
#include "files/pdf/reading/page_workers.hpp"
#include "files/pdf/worker/protocol.hpp"

namespace files::pdf {

namespace page_split {
class PageHelpers;
}

using worker::ReviewResult;
using worker::Unit;

struct UnitPlacement {
  std::array<float, 4> bbox{};  // left, bottom, right, top in page points
  std::uint64_t unit = 0;
  std::uint64_t page = 0;  // 1-based page on which the unit's text ends
  float indent = 0;
};

struct PdfTextPage {
  std::vector<std::vector<UnitPlacement>> rows;
  bool irregular = false;
  bool has_text = false;
  bool sideways = false;  // turned a quarter, its text drawn sideways and not read
};

struct PdfTextDocument {
  std::string bytes;
  fonts::FontBytes cjk_font;  // empty when the document has no units
  std::vector<fonts::NotoFont> noto_fonts;
  std::vector<Unit> units;
  std::vector<PdfTextPage> pages;
};

// What read_page_range() does with PDFium once the pages are read: release
// the document and the library, or, in a process that ends as soon as it has
// sent the pages (a page helper), leave both loaded and the PDFium lock held,
// since taking them apart would only cost time.
enum class AfterReading { Release, ProcessEnds };

// Loads, checks and reads pages [first, last) of the PDF in `bytes` with a
// PDFium handle of its own, as the opening does: a refusal ends the list; after
// a failed reading, and once the range's characters pass the document's limit,
// the remaining pages are only checked. Nothing when PDFium or the document
// does not load. With `extra`, each page read is also read by it.
std::optional<std::vector<PageOutcome>> read_page_range(std::string_view bytes, int first, int last,
                                                        const PageExtraReading* extra = nullptr,
                                                        AfterReading after = AfterReading::Release);

// Reads the PDF (at most 32 MiB, else Limit), loads it in PDFium, runs the
// suitability checks and reads every page's text into units. File-system
// failures are Io; everything else is Pdf with its PdfError. With `helpers`, a
// long document's later pages are read by those processes; the result is the
// same, and the pages of a helper that breaks are read here instead.
// With `extras`, every page read is also read by its `read` (the helpers must
// run the same reading), and `pages` gets what it gave for each page.
struct PageExtras {
  PageExtraReading read;
  std::vector<std::string> pages;
};
// With AfterReading::ProcessEnds (a worker that ends once it has sent the
// units), PDFium and the document are left loaded, and the lock held, and the
// Noto fonts, which only a Save takes, are not loaded (noto_fonts is empty).
std::expected<PdfTextDocument, FileError> open_for_translation(const std::filesystem::path& path,
                                                               page_split::PageHelpers* helpers = nullptr,
                                                               PageExtras* extras = nullptr,
                                                               AfterReading after = AfterReading::Release);
// The same for a document's bytes as read_pdf_file() gave them.
std::expected<PdfTextDocument, FileError> open_read_for_translation(std::string bytes,
                                                                    page_split::PageHelpers* helpers = nullptr,
                                                                    PageExtras* extras = nullptr,
                                                                    AfterReading after = AfterReading::Release);

}  // namespace files::pdf
