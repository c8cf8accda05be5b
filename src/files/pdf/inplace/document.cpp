#include "files/pdf/inplace/document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "appdata/applog.hpp"
#include "files/pdf/document/pdf_file.hpp"
#include "files/pdf/inplace/cleanup.hpp"
#include "files/pdf/inplace/planner.hpp"
#include "files/pdf/inplace/scan.hpp"
#include "files/pdf/inplace/scan_record.hpp"
#include "files/pdf/inplace/spaces.hpp"
#include "files/pdf/layout/line_runs.hpp"
#include "files/pdf/output/checks.hpp"

namespace files::pdf::inplace {

namespace {

// A page of the document, closed when it goes.
struct LoadedPage {
  const pdfium::Bindings& pdfium;
  FPDF_PAGE page;
  ~LoadedPage() {
    if (page) pdfium.fn.FPDF_ClosePage(page);
  }
};

struct OpenedDocument {
  const pdfium::Bindings& pdfium;
  FPDF_DOCUMENT document;
  ~OpenedDocument() {
    if (document) pdfium.fn.FPDF_CloseDocument(document);
  }
};

std::uint64_t page_count_of(const pdfium::Bindings& pdfium, FPDF_DOCUMENT d) {
  const int n = pdfium.fn.FPDF_GetPageCount(d);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// Keeps a Replace block as printed when a stroked segment crosses one of its
// lines, unless it is a one-line heading with its own aligned underline.
void check_underlines(PagePlan& plan) {
  const auto& segments = plan.scan.drawings.stroke_segments;
  if (segments.empty()) return;
  for (std::size_t j = 0; j < plan.paragraphs.size() && j < plan.blocks.size(); ++j) {
    TextBlock& block = plan.blocks[j];
    const Paragraph& p = plan.paragraphs[j];
    if (!block.decision.replaced() || p.lines.empty()) continue;
    auto crosses = [](const KeyedBox& s, const LayoutLine& l) {
      return l.x0 < s.box.x1 && s.box.x0 < l.x1 && l.top <= s.box.y0 && s.box.y0 <= l.y + 0.45 * l.size;
    };
    const LayoutLine* hit = nullptr;
    for (const KeyedBox& s : segments) {
      for (const LayoutLine& l : p.lines)
        if (crosses(s, l)) {
          hit = &l;
          break;
        }
      if (hit) break;
    }
    if (!hit) continue;
    if (p.lines.size() == 1 && !plan.rule_groups.empty()) {
      const RuleGroup* own = nullptr;
      std::size_t owned = 0;
      for (const RuleGroup& g : plan.rule_groups)
        if (g.owner == j && std::abs(g.box.x0 - hit->x0) <= 1.0 && std::abs(g.box.x1 - hit->x1) <= 1.0) {
          own = &g;
          ++owned;
        }
      if (owned == 1) {
        bool only_own = true;
        for (std::size_t k = 0; k < segments.size() && only_own; ++k)
          if (crosses(segments[k], *hit))
            only_own = std::find(own->members.begin(), own->members.end(), k) != own->members.end();
        if (only_own) {
          plan.underlined_blocks.insert(j);
          continue;
        }
      }
    }
    block.decision = BlockDecision::keep(KeepReason::CrossedByRule);
  }
}

// Values left untranslated beside their labels: a label block and a value
// block on one line, joined by a gap that the value-gap search kept apart.
std::map<std::string, std::string> kept_values_of(const PagePlan& plan, const std::set<std::size_t>& gaps) {
  std::map<std::string, std::string> kept;
  if (gaps.empty()) return kept;
  std::map<std::size_t, std::size_t> block_of_chunk;
  for (std::size_t k = 0; k < plan.paragraphs.size() && k < plan.blocks.size(); ++k) {
    const auto& lines = plan.paragraphs[k].lines;
    std::size_t first = 0;
    while (first < lines.size() && lines[first].chunks.empty()) ++first;
    if (first == lines.size() || lines[first].chunks.size() != 1) continue;
    bool rest_empty = true;
    for (std::size_t i = first + 1; i < lines.size(); ++i) rest_empty = rest_empty && lines[i].chunks.empty();
    if (rest_empty) block_of_chunk[lines[first].chunks[0].index] = k;
  }
  const auto& chunks = plan.scan.chunks;
  for (std::size_t i = 0; i + 2 < chunks.size(); ++i) {
    if (!gaps.contains(i + 1)) continue;
    auto a = block_of_chunk.find(i), c = block_of_chunk.find(i + 2);
    if (a == block_of_chunk.end() || c == block_of_chunk.end()) continue;
    if (!plan.blocks[c->second].decision.is(SkipReason::NotText)) continue;
    kept[plan.blocks[a->second].id] = std::string(trim_white_space(chunks[i + 2].text));
  }
  return kept;
}

}  // namespace

// The obstacles of a page for the rewriting: what stays printed (kept and
// skipped blocks, lines that are not text), the visible text objects of other
// blocks, drawn boxes and rules.
std::vector<layout::RegionRect> regions_of(const PagePlan& plan) {
  auto rect = [](const Box& b) { return layout::RegionRect{b.x0, b.x1, b.y0, b.y1}; };
  layout::PageRegionRecord record;
  std::set<ObjectKey> replaced;
  for (std::size_t k = 0; k < plan.blocks.size() && k < plan.paragraphs.size(); ++k) {
    if (!plan.blocks[k].decision.replaced()) {
      record.regions.push_back(rect(plan.blocks[k].box));
      continue;
    }
    for (const LayoutLine& l : plan.paragraphs[k].lines)
      for (const TextChunk& c : l.chunks)
        if (c.index < plan.scan.text_objects.size() && plan.scan.text_objects[c.index].key != 0)
          replaced.insert(plan.scan.text_objects[c.index].key);
  }
  record.excluded_objects.assign(replaced.begin(), replaced.end());
  for (const KeyedBox& t : plan.scan.drawings.text_object_boxes) record.objects.emplace_back(t.key, rect(t.box));
  for (const RuleGroup& g : plan.rule_groups) record.rule_boxes.push_back(rect(g.box));
  for (const Box& b : plan.scan.drawings.drawing_boxes) record.extra_rects.push_back(rect(b));
  for (const Box& b : plan.non_text_lines) record.extra_rects.push_back(rect(b));
  return layout::prepare_page_regions(record);
}

namespace {

PdfError page_load_error(const pdfium::Bindings& pdfium) {
  return pdfium_failure(pdfium.fn.FPDF_GetLastError());
}

}  // namespace

double dominant_font_size(const std::vector<std::vector<LayoutLine>>& pages) {
  struct Group {
    std::string key;
    std::uint64_t weight = 0;
    double first_size = 0;
  };
  std::vector<Group> groups;
  for (const auto& lines : pages)
    for (const LayoutLine& l : lines) {
      if (l.formula) continue;
      const std::string key = layout::size_key(l.size);
      auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
      if (it == groups.end()) groups.push_back(Group{key, l.char_count, l.size});
      else it->weight += l.char_count;
    }
  if (groups.empty()) return 10.0;
  const Group* best = &groups.front();
  for (const Group& g : groups)
    if (g.weight > best->weight) best = &g;
  double value = 0;
  const auto [end, ec] = std::from_chars(best->key.data(), best->key.data() + best->key.size(), value);
  if (ec == std::errc() && end == best->key.data() + best->key.size()) return value;
  return best->first_size;
}

PagePlan run_page_job(const pdfium::Bindings& pdfium, FPDF_PAGE page, std::size_t page_index, double body_size,
                      double pitch_ratio) {
  PagePlan plan = plan_page_blocks(scan_page(pdfium, page), page_index, body_size, pitch_ratio);
  check_underlines(plan);
  return plan;
}

PagePlan run_page_job(PageScan scan, std::vector<LayoutLine> lines, std::size_t page_index, double body_size,
                      double pitch_ratio) {
  PagePlan plan = plan_page_blocks(std::move(scan), std::move(lines), page_index, body_size, pitch_ratio);
  check_underlines(plan);
  return plan;
}

DocumentMetrics metrics_of_lines(const std::vector<std::vector<LayoutLine>>& pages) {
  return DocumentMetrics{dominant_font_size(pages), layout::dominant_gap_ratio(pages)};
}

std::expected<DocumentMetrics, PdfError> measure_document(const pdfium::Bindings& pdfium, FPDF_DOCUMENT document) {
  std::vector<std::vector<LayoutLine>> lines;
  const std::uint64_t n = page_count_of(pdfium, document);
  for (std::uint64_t i = 0; i < n; ++i) {
    LoadedPage page{pdfium, pdfium.fn.FPDF_LoadPage(document, static_cast<int>(i))};
    if (!page.page) return std::unexpected(page_load_error(pdfium));
    lines.push_back(scan_lines(scan_page(pdfium, page.page)));
  }
  return metrics_of_lines(lines);
}

namespace {

// The page jobs of a document from the scans of all its pages, in page order.
// Each page's value gaps and lines are found once, for the document's body
// size and line pitch and then for the page's plan; both steps run on the page
// threads, each page on its own, so the plans are those of one thread.
PageJobs jobs_of_scans(std::vector<PageScan> scans, std::optional<std::uint64_t> page_limit) {
  const std::size_t count = scans.size();
  const std::size_t planned =
      page_limit ? static_cast<std::size_t>(std::min<std::uint64_t>(count, *page_limit)) : count;
  std::vector<std::set<std::size_t>> gaps(count);
  std::vector<std::vector<LayoutLine>> lines(count);
  reading::for_each_page(count, [&](std::size_t i) {
    gaps[i] = find_value_gaps(scans[i]);
    lines[i] = lines_of_chunks(scans[i], order_line_chunks(scans[i].chunks, gaps[i]));
  });
  PageJobs jobs;
  jobs.body_size = dominant_font_size(lines);
  jobs.pitch_ratio = layout::dominant_gap_ratio(lines);
  jobs.page_count = count;
  jobs.analysed_body_size =
      planned == count ? jobs.body_size
                       : dominant_font_size(std::vector<std::vector<LayoutLine>>(
                             lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(planned)));
  jobs.pages.resize(planned);
  reading::for_each_page(planned, [&](std::size_t i) {
    PagePlan plan = plan_page_blocks(std::move(scans[i]), std::move(lines[i]), i, jobs.body_size, jobs.pitch_ratio);
    check_underlines(plan);
    PageLayout& out = jobs.pages[i];
    out.kept_values = kept_values_of(plan, gaps[i]);
    out.regions = regions_of(plan);
    out.blocks = std::move(plan.blocks);
    out.form_groups = std::move(plan.scan.drawings.form_groups);
    out.view_width = plan.scan.page_box.view_width;
    out.view_height = plan.scan.page_box.view_height;
    out.turned = plan.scan.turned;
  });
  return jobs;
}

// Scans the pages of the PDF through PDFium on this thread: every page when
// `scans` is empty, else those not marked in `done`.
std::expected<void, PdfError> scan_pages(std::string_view pdf, std::vector<PageScan>& scans,
                                         const std::vector<std::uint8_t>& done) {
  auto handle = pdfium::load_library();
  if (!handle) return std::unexpected(handle.error());
  const pdfium::Bindings& pdfium = handle->bindings();
  auto opened = open_document(*handle, pdf);
  if (!opened) return std::unexpected(opened.error());
  OpenedDocument document{pdfium, *opened};
  if (scans.empty()) scans.resize(static_cast<std::size_t>(page_count_of(pdfium, document.document)));
  for (std::size_t i = 0; i < scans.size(); ++i) {
    if (i < done.size() && done[i] != 0) continue;
    LoadedPage page{pdfium, pdfium.fn.FPDF_LoadPage(document.document, static_cast<int>(i))};
    if (!page.page) return std::unexpected(page_load_error(pdfium));
    scans[i] = scan_page(pdfium, page.page);
  }
  return {};
}

// The scans of every page from what the text reading's page scans gave. A scan
// that does not decode (a helper sent something else) is made again here.
std::expected<std::vector<PageScan>, PdfError> scans_of_pages(std::string_view pdf, std::vector<std::string> records) {
  std::vector<PageScan> scans(records.size());
  std::vector<std::uint8_t> decoded(records.size());  // not vector<bool>: threads set neighbouring entries
  reading::for_each_page(records.size(), [&](std::size_t i) {
    if (auto scan = decode_scan(records[i])) {
      scans[i] = std::move(*scan);
      decoded[i] = 1;
    }
    std::string().swap(records[i]);
  });
  const auto missing = std::count(decoded.begin(), decoded.end(), 0);
  if (missing == 0) return scans;
  appdata::applog::write_line(fmt::format("pdf worker: {} pages scanned by the worker itself", missing));
  if (auto ok = scan_pages(pdf, scans, decoded); !ok) return std::unexpected(ok.error());
  return scans;
}

}  // namespace

std::expected<PageJobs, PdfError> run_page_jobs(std::string_view pdf, std::optional<std::uint64_t> page_limit) {
  // Every page is scanned once; the scans serve the first pass and the page jobs alike.
  std::vector<PageScan> scans;
  if (auto ok = scan_pages(pdf, scans, {}); !ok) return std::unexpected(ok.error());
  return jobs_of_scans(std::move(scans), page_limit);
}

PageExtraReading page_scan_reading() {
  return [](const pdfium::Bindings& pdfium, FPDF_PAGE page, FPDF_TEXTPAGE text) {
    return encode_scan(scan_page(pdfium, page, text));
  };
}

std::vector<TextBlock> sent_blocks_of(const PageJobs& jobs) {
  std::vector<TextBlock> sent;
  for (const PageLayout& page : jobs.pages)
    for (const TextBlock& b : page.blocks)
      if (!b.decision.is(SkipReason::NotText)) sent.push_back(b);
  return sent;
}

std::expected<InplaceDocument, FileError> open_layout_document(const std::filesystem::path& path,
                                                               page_split::PageHelpers* helpers) {
  std::expected<std::string, FileError> bytes = std::unexpected(FileError::MismatchedResults);
  try {
    bytes = document::read_pdf_file(path);
  } catch (...) {
    return std::unexpected(FileError::caught_pdf_fault(std::current_exception()));
  }
  if (!bytes) return std::unexpected(bytes.error());
  return open_read_layout_document(std::move(*bytes), helpers);
}

std::expected<InplaceDocument, FileError> open_read_layout_document(std::string bytes,
                                                                    page_split::PageHelpers* helpers) {
  try {
    // The text reading scans every page it reads, in the worker and in the
    // page helpers alike, with the page and text page it has loaded.
    PageExtras extras;
    extras.read = page_scan_reading();
    auto text = open_read_for_translation(std::move(bytes), helpers, &extras);
    if (!text) return std::unexpected(text.error());
    auto scans = scans_of_pages(text->bytes, std::move(extras.pages));
    if (!scans) return std::unexpected(FileError::pdf(scans.error()));
    PageJobs jobs = jobs_of_scans(std::move(*scans), std::nullopt);
    InplaceDocument doc;
    doc.body_size = jobs.body_size;
    doc.sent_blocks = sent_blocks_of(jobs);
    for (const TextBlock& b : doc.sent_blocks) doc.units.push_back(Unit{b.source_text, b.page_index + 1});
    doc.text = std::move(*text);
    doc.layout = std::move(jobs);
    return doc;
  } catch (...) {
    return std::unexpected(FileError::caught_pdf_fault(std::current_exception()));
  }
}

}  // namespace files::pdf::inplace
