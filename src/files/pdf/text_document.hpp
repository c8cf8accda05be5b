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
#include "files/pdf/blocks.hpp"
#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/page_reading.hpp"
#include "files/pdf/page_workers.hpp"
#include "files/pdf/pdfium.hpp"
#include "files/pdf/right_to_left.hpp"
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

// An analysed page: its rows in reading order and its height.
struct AnalysedPage {
  std::vector<BlockRow> rows;
  float height = 0;
};

// Removes the running headers and footers: short blocks in the top or bottom
// band of the page (above 0.88 or below 0.12 of its height) whose text, with
// every run of digits taken as one number, comes back in the same band on at
// least half of the pages with text and on three or more, or on both pages
// of a two-page document ("BASH(1)", "GNU Bash 5.2", "12/261"). A row left
// without blocks goes.
void drop_running_lines(std::vector<AnalysedPage>& pages);
// Joins a paragraph that runs on from the foot of one page to the top of the next.
void join_across_pages(std::vector<AnalysedPage>& pages);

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
// A PDF file's bytes, read without blocking from a regular file only: Io
// failures, or PdfError::Limit past kMaxPdfBytes.
std::expected<std::string, FileError> read_pdf_file(const std::filesystem::path& path);

// Review of translations: translations of right-to-left sources and those
// that change an amount are removed; a change is a drawable translation that
// differs from its source; pages to check are those without text, irregular
// ones and those holding a translation the fonts cannot draw.
// The first step for one unit, as both output modes take it.
void review_prepare_target(std::string_view source, std::optional<std::string>& target, std::string_view language);
void review_prepare_targets(const std::vector<Unit>& units, std::vector<std::optional<std::string>>& targets,
                            std::string_view language);
std::vector<std::size_t> review_changed_units(const PdfTextDocument& document,
                                              const std::vector<std::optional<std::string>>& targets,
                                              std::string_view language);
std::vector<std::uint64_t> review_changed_pages(const PdfTextDocument& document,
                                                const std::vector<std::optional<std::string>>& targets,
                                                std::string_view language);
// The three steps in order, after the font chain for the language is built
// (its failure is the Font error).
std::expected<ReviewResult, PdfError> review_text_document(
    const PdfTextDocument& document, const std::vector<std::optional<std::string>>& texts,
    std::string_view language);

}  // namespace files::pdf
