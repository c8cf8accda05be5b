#include "files/pdf/document/text_document.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/utf8.hpp"
#include "files/pdf/document/pdf_file.hpp"
#include "files/pdf/layout/across_pages.hpp"
#include "files/pdf/layout/blocks.hpp"
#include "files/pdf/layout/font_class.hpp"
#include "files/pdf/layout/line_runs.hpp"
#include "files/pdf/layout/page_units.hpp"
#include "files/pdf/layout/paragraphs.hpp"
#include "files/pdf/layout/right_to_left.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf/reading/char_reading.hpp"
#include "files/pdf/reading/page_split.hpp"
#include "files/pdf/reading/page_workers.hpp"

namespace files::pdf {

namespace {

// Where the indent of a block that shares its row with others is measured
// from, as a share of the page width: no block of such a row stands for the
// text's left edge, so a narrow page margin (some 24 points on a page of
// A4 or Letter width) does.
constexpr float kRowIndentBaseShare = 0.04f;

// Closes the document unless the process ends with it open.
struct LoadedDocument {
  const pdfium::Functions& fn;
  FPDF_DOCUMENT doc;
  bool close;
  ~LoadedDocument() {
    if (close) fn.FPDF_CloseDocument(doc);
  }
};

// In a process that ends once it has sent what it read (AfterReading::ProcessEnds),
// the reading leaves the document open and keeps the PDFium handle, with its
// lock, for the rest of the process; one that throws releases them as always.
// Declared after both, so that it runs first.
struct KeepForExit {
  AfterReading after;
  LoadedDocument& loaded;
  pdfium::PdfiumHandle& handle;
  ~KeepForExit() {
    if (after != AfterReading::ProcessEnds || std::uncaught_exceptions() > 0) return;
    loaded.close = false;
    (void)new pdfium::PdfiumHandle(std::move(handle));
  }
};

struct PageCloser {
  const pdfium::Functions& fn;
  FPDF_PAGE page;
  ~PageCloser() { fn.FPDF_ClosePage(page); }
};

struct TextPageCloser {
  const pdfium::Functions& fn;
  FPDF_TEXTPAGE text;
  ~TextPageCloser() { fn.FPDFText_ClosePage(text); }
};

// Loads page `i`, checks its form fields and, while `read`, reads its
// characters and then runs the extra reading, if any, on the same page and
// text page.
PageOutcome load_page(const pdfium::Bindings& bindings, FPDF_DOCUMENT doc, int i, bool read,
                      const PageExtraReading* extra) {
  const pdfium::Functions& fn = bindings.fn;
  PageOutcome outcome;
  FPDF_PAGE page = fn.FPDF_LoadPage(doc, i);
  if (page == nullptr) {
    outcome.kind = PageOutcome::Kind::Refused;
    outcome.error = pdfium_failure(fn.FPDF_GetLastError());
    return outcome;
  }
  const PageCloser page_closer{fn, page};
  if (auto ok = check_page_annotations(fn, page); !ok) {
    outcome.kind = PageOutcome::Kind::Refused;
    outcome.error = ok.error();
    return outcome;
  }
  if (!read) return outcome;
  FPDF_TEXTPAGE text_page = nullptr;
  auto text = reading::read_page(fn, page, extra != nullptr ? &text_page : nullptr);
  if (!text) {
    outcome.kind = PageOutcome::Kind::Failed;
    outcome.error = std::move(text.error());
    return outcome;
  }
  outcome.kind = PageOutcome::Kind::Read;
  outcome.page = std::move(*text);
  if (extra != nullptr) {
    const TextPageCloser text_closer{fn, text_page};
    outcome.extra = (*extra)(bindings, page, text_page);
  }
  return outcome;
}

// Takes the pages' outcomes in page order. Every page is loaded once: its
// form-field check comes first, then its characters. The checks of all pages
// still come before any failure of the reading: after one, the remaining pages
// are only checked, and a refusal of any page ends the opening.
struct PageReading {
  std::vector<ReadPage>& pages;
  reading::PageWorkers& lines;
  std::vector<std::string>* extras;  // what each page's extra reading gave, when there is one
  std::optional<FileError> failure = std::nullopt;  // of the reading
  std::uint64_t total_chars = 0;

  bool reading() const { return !failure; }

  // The error that ends the opening at page `i`, if any.
  std::optional<FileError> take(std::size_t i, PageOutcome outcome) {
    if (outcome.kind == PageOutcome::Kind::Refused)
      return FileError::pdf(outcome.error.value_or(PdfError::Library));
    if (failure) return std::nullopt;
    switch (outcome.kind) {
      case PageOutcome::Kind::Checked: return FileError::PdfWorker;  // a part stopped reading too early
      case PageOutcome::Kind::Failed:
        failure = FileError::pdf(outcome.error.value_or(PdfError::Library));
        return std::nullopt;
      default: break;
    }
    total_chars += outcome.page.chars.size();
    if (total_chars > kMaxDocumentChars) failure = FileError::pdf(PdfError::Limit);
    pages[i] = std::move(outcome.page);
    if (extras != nullptr) (*extras)[i] = std::move(outcome.extra);
    if (!failure) lines.ready(i + 1);
    return std::nullopt;
  }
};

// Reads the whole document under the PDFium lock: loads it, refuses damaged,
// protected, signed, interactive or oversized files, reads its pages (later parts by the page
// helpers), builds each page's lines and units, removes running heads and feet,
// joins paragraphs across page breaks and fills in the units and pages.
std::expected<void, FileError> read_document(PdfTextDocument& document, page_split::PageHelpers* helpers,
                                             PageExtras* extras, AfterReading after) {
  auto pdfium = pdfium::load_library();
  if (!pdfium) return std::unexpected(FileError::pdf(pdfium.error()));
  const pdfium::Functions& fn = pdfium->fn();
  const PageExtraReading* extra = extras != nullptr && extras->read ? &extras->read : nullptr;
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(document.bytes.data(), document.bytes.size(), nullptr);
  if (doc == nullptr)
    return std::unexpected(FileError::pdf(load_failure(fn.FPDF_GetLastError(), document.bytes)));
  LoadedDocument loaded{fn, doc, true};
  const KeepForExit keep{after, loaded, *pdfium};

  if (auto ok = check_document_entries(*pdfium, doc, document.bytes); !ok)
    return std::unexpected(FileError::pdf(ok.error()));
  // Before PDFium inflates any page's streams: a decompression bomb is refused
  // as a document over the limits, not read until the worker runs out of memory.
  if (auto fit = page_streams_fit(document.bytes); !fit) return std::unexpected(FileError::pdf(PdfError::Limit));

  const int page_count = std::max(fn.FPDF_GetPageCount(doc), 0);
  // PDFium opens a file whose catalog is damaged with whatever object it
  // takes for the catalog, and finds no page in it: such a file is corrupt,
  // whatever it would be saved as.
  if (page_count == 0) return std::unexpected(FileError::pdf(pdfium_failure(pdfium::kErrFormat)));
  const auto count = static_cast<std::size_t>(page_count);
  std::vector<ReadPage> pages(count);
  // The lines of each page are built once, for the line pitch and for the
  // units, by helper threads while the next pages are read.
  const std::vector<page_split::PageRange> parts =
      helpers != nullptr ? page_split::plan_parts(page_count, helpers->readers(), helpers->min_part_pages())
                         : page_split::plan_parts(page_count, 0);
  // The helpers read the later parts while this process reads the first; they
  // are told to end when their parts are in, on any early return, and at once
  // when the document is not split (unless they stay for further jobs). They
  // are begun first, so that they start while this process sets up its own reading.
  struct StopHelpers {
    page_split::PageHelpers* helpers;
    ~StopHelpers() {
      if (helpers != nullptr) helpers->end_reading();
    }
  } stop_helpers{helpers};
  if (parts.size() == 1 && helpers != nullptr) helpers->end_reading();
  for (std::size_t k = 1; k < parts.size(); ++k) helpers->begin(k - 1, parts[k], document.bytes);
  std::vector<std::vector<layout::LayoutLine>> pitch_lines(count);
  std::vector<layout::PagePlan> plans(count);
  // The same threads build the lines of each page while the next pages are
  // read, and then the units of every page. A page's lines cost a tenth of
  // its reading, so one thread keeps up with each process that reads pages;
  // more would only cost their start and their memory.
  reading::PageWorkers lines(
      count,
      [&](std::size_t i) {
        ReadPage& page = pages[i];
        page.irregular = page.irregular || reading::has_irregular_chars(page);
        std::vector<TextLine> built = layout::build_blocks(page.chars);
        pitch_lines[i] = layout::single_run_lines(built);
        plans[i] = layout::plan_page_units(std::move(built), page.width, page.upright);
      },
      parts.size());
  if (extra != nullptr) extras->pages.assign(count, std::string());
  PageReading reading{pages, lines, extra != nullptr ? &extras->pages : nullptr};
  const auto read_here = [&](page_split::PageRange range) -> std::optional<FileError> {
    for (int i = range.first; i < range.last; ++i) {
      if (auto failure = reading.take(static_cast<std::size_t>(i),
                                      load_page(pdfium->bindings(), doc, i, reading.reading(), extra)))
        return failure;
    }
    return std::nullopt;
  };
  if (auto failure = read_here(parts.front())) return std::unexpected(*failure);
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const page_split::PageRange range = parts[k];
    auto outcomes = helpers->collect(k - 1);
    if (!outcomes) {
      // The helper ended without a sound part (it crashed, was killed or sent
      // something else): its pages are read here, so the result stays the
      // one a single process finds.
      appdata::applog::write_line(
          fmt::format("pdf worker: pages {} to {} read by the worker itself", range.first + 1, range.last));
      if (auto failure = read_here(range)) return std::unexpected(*failure);
      continue;
    }
    for (std::size_t j = 0; j < outcomes->size(); ++j) {
      const auto i = static_cast<std::size_t>(range.first) + j;
      if (auto failure = reading.take(i, std::move((*outcomes)[j]))) return std::unexpected(*failure);
    }
  }
  if (reading.failure) return std::unexpected(*reading.failure);
  lines.finish();

  const float pitch = static_cast<float>(std::min(layout::dominant_gap_ratio(pitch_lines), 2.6));
  std::vector<std::optional<PathRules>> rules(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (plans[i].needs_rules()) rules[i] = layout::drawn_rules(PageDrawing{&fn, doc, static_cast<int>(i)});
  std::vector<layout::AnalysedPage> analysed(pages.size());
  std::vector<std::uint8_t> irregular(pages.size());  // not vector<bool>: threads set neighbouring entries
  lines.begin([&](std::size_t i) {
    PageUnits units = layout::finish_page_units(std::move(plans[i]), pages[i].chars, pages[i].width, pitch,
                                        rules[i] ? &*rules[i] : nullptr);
    irregular[i] = pages[i].irregular || units.complex;
    analysed[i] = layout::AnalysedPage{std::move(units.rows), pages[i].height};
  });
  lines.ready(pages.size());
  lines.finish();
  layout::drop_running_lines(analysed);
  join_across_pages(analysed);

  for (std::size_t i = 0; i < analysed.size(); ++i) {
    PdfTextPage text_page;
    text_page.irregular = irregular[i] != 0;
    text_page.sideways = pages[i].sideways;
    const float width = pages[i].width;
    for (BlockRow& row : analysed[i].rows) {
      std::vector<UnitPlacement> placements;
      for (TextBlock& block : row) {
        const float base = row.size() == 1 ? block.x0 : kRowIndentBaseShare * width;
        UnitPlacement placement;
        placement.bbox = block.box;
        placement.unit = document.units.size();
        placement.page = block.source_page.value_or(i) + 1;
        // Within the row as a share of the page width; at most 0.88, so that
        // the last cell of a row on the text page keeps 12 % of the line
        // (about 60 pt) for its words.
        const float indent = width > 0 ? (block.x0 - base) / width : 0.0f;
        placement.indent = std::isnan(indent) ? 0.0f : std::clamp(indent, 0.0f, 0.88f);
        placements.push_back(placement);
        document.units.push_back(Unit{layout::replace_soft_hyphenated_codes(block.text), i + 1});
      }
      text_page.rows.push_back(std::move(placements));
    }
    text_page.has_text = !text_page.rows.empty();
    document.pages.push_back(std::move(text_page));
  }
  if (after == AfterReading::ProcessEnds) {
    // The process ends once the units are sent: what the reading built is
    // left to its end, not taken apart block by block.
    struct Left {
      std::vector<ReadPage> pages;
      std::vector<std::vector<layout::LayoutLine>> pitch_lines;
      std::vector<layout::PagePlan> plans;
      std::vector<std::optional<PathRules>> rules;
      std::vector<layout::AnalysedPage> analysed;
    };
    (void)new Left{std::move(pages), std::move(pitch_lines), std::move(plans), std::move(rules),
                   std::move(analysed)};
  }
  return {};
}

}  // namespace

namespace {

// The font files do not depend on the document, so they are mapped on a thread
// of their own while PDFium reads the pages; the result is taken (and the CJK
// font's failure counts) only when the opening gets that far. The Noto fonts
// serve only a Save, and are left out (`noto` false) where none follows.
class FontLoading {
 public:
  explicit FontLoading(bool noto) : with_noto_(noto) {
    try {
      thread_ = std::thread([this] {
        appdata::applog::set_thread_name("pdf-fonts");
        load();
      });
    } catch (const std::system_error&) {
      load();
    }
  }
  ~FontLoading() { wait(); }
  FontLoading(const FontLoading&) = delete;
  FontLoading& operator=(const FontLoading&) = delete;

  // Waits for the files; a failure inside the loading is rethrown here.
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::expected<fonts::FontBytes, PdfError>& cjk() {
    wait();
    if (failure_) std::rethrow_exception(failure_);
    return cjk_;
  }
  std::vector<fonts::NotoFont>& noto() {
    wait();
    if (failure_) std::rethrow_exception(failure_);
    return noto_;
  }

 private:
  void load() {
    try {
      cjk_ = fonts::load_cjk_font();
      if (with_noto_) noto_ = fonts::load_noto_fonts();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  bool with_noto_;
  std::expected<fonts::FontBytes, PdfError> cjk_ = std::unexpected(PdfError::Font);
  std::vector<fonts::NotoFont> noto_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace

std::optional<std::vector<PageOutcome>> read_page_range(std::string_view bytes, int first, int last,
                                                        const PageExtraReading* extra, AfterReading after) {
  std::vector<PageOutcome> outcomes;
  auto pdfium = pdfium::load_library();
  if (!pdfium) return std::nullopt;
  const pdfium::Functions& fn = pdfium->fn();
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (doc == nullptr) return std::nullopt;
  LoadedDocument loaded{fn, doc, true};
  const KeepForExit keep{after, loaded, *pdfium};
  RangeReading range;
  for (int i = first; i < last; ++i) {
    outcomes.push_back(load_page(pdfium->bindings(), doc, i, range.reading, extra));
    if (outcomes.back().kind == PageOutcome::Kind::Refused) break;
    range.after(outcomes.back());
  }
  return outcomes;
}

std::expected<PdfTextDocument, FileError> open_for_translation(const std::filesystem::path& path,
                                                               page_split::PageHelpers* helpers,
                                                               PageExtras* extras, AfterReading after) {
  auto bytes = document::read_pdf_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return open_read_for_translation(std::move(*bytes), helpers, extras, after);
}

std::expected<PdfTextDocument, FileError> open_read_for_translation(std::string bytes,
                                                                    page_split::PageHelpers* helpers,
                                                                    PageExtras* extras, AfterReading after) {
  // A process that ends once the units are sent saves nothing.
  FontLoading fonts(after != AfterReading::ProcessEnds);
  PdfTextDocument document;
  document.bytes = std::move(bytes);
  if (auto read = read_document(document, helpers, extras, after); !read) return std::unexpected(read.error());
  if (is_right_to_left_document(document.units))
    return std::unexpected(FileError::pdf(PdfError::RightToLeft));
  if (!document.units.empty()) {
    auto& cjk = fonts.cjk();
    if (!cjk) return std::unexpected(FileError::pdf(cjk.error()));
    document.cjk_font = std::move(*cjk);
  }
  document.noto_fonts = std::move(fonts.noto());
  return document;
}

}  // namespace files::pdf
