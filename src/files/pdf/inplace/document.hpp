#pragma once

// The layout-mode document the PDF worker keeps between Open and Save: the
// text document of the file and a plan of every page, with the blocks whose
// texts were sent to translation.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/file_error.hpp"
#include "files/pdf/document/text_document.hpp"
#include "files/pdf/inplace/records.hpp"
#include "files/pdf/layout/line_analysis.hpp"

namespace files::pdf::export_ {
struct LayoutExport;
}  // namespace files::pdf::export_

namespace files::pdf::inplace {

struct PageLayout {
  std::vector<TextBlock> blocks;
  std::vector<layout::RegionRect> regions;
  std::vector<FormGroup> form_groups;
  // A label's block id -> the trimmed text of its value, for values left untranslated.
  std::map<std::string, std::string> kept_values;
  double view_width = 0;
  double view_height = 0;
  bool turned = false;
};

struct PageJobs {
  std::vector<PageLayout> pages;
  double analysed_body_size = 10;
  double pitch_ratio = 0;
  std::uint64_t page_count = 0;
  double body_size = 10;
};

struct DocumentMetrics {
  double body_size = 10;
  double pitch_ratio = 0;
};

struct InplaceDocument {
  double body_size = 10;
  PdfTextDocument text;
  PageJobs layout;
  std::vector<TextBlock> sent_blocks;  // every block but those skipped as not text
  std::vector<Unit> units;             // one per sent block
  // Taken only by Save; an internal fault in a holder marks it poisoned, and
  // the next holder uses it all the same.
  std::unique_ptr<std::mutex> lock;
  bool poisoned = false;
  // The last successful Save, reused while targets and language stay the same.
  std::optional<std::vector<std::optional<std::string>>> saved_targets;
  std::string saved_language;
  std::shared_ptr<const export_::LayoutExport> saved_output;
};

// With `helpers`, the text of a long document's later pages is read by those processes.
std::expected<InplaceDocument, FileError> open_layout_document(const std::filesystem::path& path,
                                                               page_split::PageHelpers* helpers = nullptr);
// The same for a document's bytes as read_pdf_file() gave them.
std::expected<InplaceDocument, FileError> open_read_layout_document(std::string bytes,
                                                                    page_split::PageHelpers* helpers = nullptr);
// With a limit, only the first min(page count, limit) pages get a job; the
// first pass always reads every page.
std::expected<PageJobs, PdfError> run_page_jobs(std::string_view pdf, std::optional<std::uint64_t> page_limit);
std::expected<DocumentMetrics, PdfError> measure_document(const pdfium::Bindings& pdfium, FPDF_DOCUMENT document);
// The metrics of a document from the lines of every page (scan_lines of each page's scan).
DocumentMetrics metrics_of_lines(const std::vector<std::vector<LayoutLine>>& pages);
PagePlan run_page_job(const pdfium::Bindings& pdfium, FPDF_PAGE page, std::size_t page_index, double body_size,
                      double pitch_ratio);
// The same job from the page's scan and its lines, made before.
PagePlan run_page_job(PageScan scan, std::vector<LayoutLine> lines, std::size_t page_index, double body_size,
                      double pitch_ratio);
// The size carrying the most characters, at one decimal; 10 without lines.
double dominant_font_size(const std::vector<std::vector<LayoutLine>>& pages);

// The page's obstacle regions from its plan: the boxes of blocks not replaced,
// the text objects of no replaced block, the rule groups, the drawn boxes and
// the lines that are not text.
std::vector<layout::RegionRect> regions_of(const PagePlan& plan);

// The text reading's extra reading that scans each page read (as encode_scan bytes).
PageExtraReading page_scan_reading();

// The blocks that go to translation: all but Skip with reason NotText.
std::vector<TextBlock> sent_blocks_of(const PageJobs& jobs);

}  // namespace files::pdf::inplace
