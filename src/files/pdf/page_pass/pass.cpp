#include "files/pdf/page_pass/pass.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "files/pages.hpp"
#include "files/parallel.hpp"
#include "files/pdf/erase/char_jobs.hpp"
#include "files/pdf/erase/erase.hpp"
#include "files/pdf/erase/erase_run.hpp"
#include "files/pdf/inplace/document.hpp"
#include "files/pdf/inplace/probes.hpp"
#include "files/pdf/inplace/rewrite_pass.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/page_pass/source_hash.hpp"
#include "files/pdf/runner/job_runner.hpp"

namespace files::pdf::inplace {

namespace {

struct ByteSink : FPDF_FILEWRITE {
  std::string bytes;
};

int append_block(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
  static_cast<ByteSink*>(self)->bytes.append(static_cast<const char*>(data), size);
  return 1;
}

}  // namespace

std::expected<std::string, PdfError> save_document_bytes(const pdfium::Functions& fn, FPDF_DOCUMENT document) {
  constexpr unsigned long kNoIncremental = 2;
  ByteSink sink;
  sink.version = 1;
  sink.WriteBlock = &append_block;
  if (fn.FPDF_SaveAsCopy(document, &sink, kNoIncremental) == 0) return std::unexpected(inplace_pdfium_failure());
  return std::move(sink.bytes);
}

}  // namespace files::pdf::inplace

namespace files::pdf::parser {

namespace {

// Why a unit under a link that cannot follow its translation is kept as printed.
constexpr std::string_view kLinkCannotFollow = "link-cannot-follow-translation";

using inplace::Box;
using inplace::GlyphBox;
using inplace::UnitOutcome;

const std::string& key_of(const UnitOutcome& o) { return o.unit.id; }
std::uint64_t page_of(const UnitOutcome& o) { return o.unit.page_index; }

// Documents opened for one step, closed when it ends, before PDFium is released.
class OpenDocuments {
 public:
  explicit OpenDocuments(const pdfium::Functions& fn) : fn_(fn) {}
  OpenDocuments(const OpenDocuments&) = delete;
  OpenDocuments& operator=(const OpenDocuments&) = delete;
  ~OpenDocuments() {
    for (FPDF_DOCUMENT d : documents_) fn_.FPDF_CloseDocument(d);
  }
  std::expected<FPDF_DOCUMENT, PdfError> open(const pdfium::PdfiumHandle& pdfium, std::string_view bytes) {
    return kept(open_document(pdfium, bytes));
  }
  // Bytes whose checks have passed on this pass's road (inplace::open_checked_copy).
  std::expected<FPDF_DOCUMENT, PdfError> open_checked(std::string_view bytes) {
    return kept(inplace::open_checked_copy(fn_, bytes));
  }

 private:
  std::expected<FPDF_DOCUMENT, PdfError> kept(std::expected<FPDF_DOCUMENT, PdfError> d) {
    if (d) documents_.push_back(*d);
    return d;
  }
  const pdfium::Functions& fn_;
  std::vector<FPDF_DOCUMENT> documents_;
};

// The cache made to belong to this source: another source's entries are dropped (its page deciders stay).
void claim_cache(std::string_view source, EraseCache& cache) {
  const std::uint64_t hash = source_hash(source);
  if (cache.source_hash == hash) return;
  cache.entries.clear();
  inplace::PageDeciders* deciders = cache.rewrites.deciders;
  cache.rewrites = {};
  cache.rewrites.deciders = deciders;
  cache.source_hash = hash;
}

// The eraser's reading of the source before erasure, taken from the
// measuring runs' readings of the pages they decided when the memo holds one
// for every page asked for, each page's taken once and checked as a page
// helper's reading is (its bytes may come from one); else, or when one of
// them fails its checks, the pages are read as they would be without them,
// by `readers` when there are any.
class MeasuredCharacters final : public erase::CharacterReaders {
 public:
  MeasuredCharacters(std::string_view source, inplace::RewriteMemo& memo, erase::CharacterReaders* readers)
      : source_(source), memo_(memo), readers_(readers) {}

  std::expected<erase::PageCharacters, PdfError> read(std::string_view pdf, const std::set<std::size_t>& pages,
                                                      std::span<const erase::EraseChar> wanted,
                                                      erase::DocumentChecks checks) override {
    if (auto taken = take(pdf, pages, wanted, checks)) return std::move(*taken);
    return erase::read_pages_with(readers_, pdf, pages, wanted, checks);
  }

 private:
  // The pages' characters from the memo's readings, one part a page; none
  // unless each page has one that passes its checks.
  std::optional<erase::PageCharacters> take(std::string_view pdf, const std::set<std::size_t>& pages,
                                            std::span<const erase::EraseChar> wanted, erase::DocumentChecks checks) {
    // The source's own bytes, whose document checks have passed on this road.
    if (pdf != source_ || checks != erase::DocumentChecks::Elsewhere) return std::nullopt;
    std::vector<std::size_t> list(pages.begin(), pages.end());
    std::vector<std::string> readings(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto found = memo_.pages.find(list[i]);
      if (found == memo_.pages.end() || !found->second.reading) return std::nullopt;
    }
    for (std::size_t i = 0; i < list.size(); ++i)
      readings[i] = *std::exchange(memo_.pages.find(list[i])->second.reading, std::nullopt);
    const bool by_page = std::ranges::is_sorted(wanted, {}, &erase::EraseChar::page);
    erase::PageCharacters out;
    out.parts.resize(list.size());
    std::vector<char> sound(list.size(), 0);
    // Side by side, each page into a part of its own, on as many threads as
    // the eraser's run takes: the page helpers wait for the eraser meanwhile.
    const auto threads = static_cast<unsigned>(erase::run_threads());
    files::for_each_parallel(list.size(), threads, [&](std::size_t i) {
      const std::span<const std::size_t> page(&list[i], 1);
      std::span<const erase::EraseChar> own = wanted;
      if (by_page)
        own = std::span<const erase::EraseChar>(std::ranges::lower_bound(wanted, list[i], {}, &erase::EraseChar::page),
                                                std::ranges::upper_bound(wanted, list[i], {}, &erase::EraseChar::page));
      sound[i] = erase::append_characters(readings[i], page, own, out.parts[i]);
      std::string().swap(readings[i]);
    });
    const auto unsound = std::ranges::find(sound, 0);
    if (unsound == sound.end()) return out;
    appdata::applog::write_line(
        fmt::format("pdf worker: the characters of page {} of an erase run did not come as PDFium reads them; the "
                    "pages are read again",
                    list[static_cast<std::size_t>(unsound - sound.begin())] + 1));
    return std::nullopt;
  }

  std::string_view source_;
  inplace::RewriteMemo& memo_;
  erase::CharacterReaders* readers_;
};

// Starts the writing run's writer on the eraser's saved output while the
// eraser checks it (inplace::WritingAhead), with the map and the memo as they
// stand when it is saved.
class WriteWhileChecking final : public erase::SavedOutputListener {
 public:
  WriteWhileChecking(std::optional<std::uint64_t> page_limit, const inplace::TranslationMap& translations,
                     const inplace::InplaceOptions& options, const inplace::RewriteMemo& memo)
      : page_limit_(page_limit), translations_(translations), options_(options), memo_(memo) {}

  void saved(std::string_view pdf) override {
    writing_ = inplace::WritingAhead::start(std::string(pdf), page_limit_, translations_, options_, memo_);
  }
  inplace::WritingAhead* writing() const { return writing_.get(); }

 private:
  std::optional<std::uint64_t> page_limit_;
  const inplace::TranslationMap& translations_;
  const inplace::InplaceOptions& options_;
  const inplace::RewriteMemo& memo_;
  std::unique_ptr<inplace::WritingAhead> writing_;
};

// One eraser run on the parser thread.
std::expected<erase::EraseOutcome, FileError> run_eraser(std::string_view source,
                                                         const std::vector<erase::EraseChar>& characters,
                                                         EraseCache& cache, erase::SavedOutputListener* on_saved) {
  using Erased = std::expected<erase::EraseOutcome, EraseError>;
  // The memo knows the page count only once the source's checks have passed
  // (claim_cache has made it this source's): the eraser need not run them again.
  const auto checks = cache.rewrites.page_count ? erase::DocumentChecks::Elsewhere : erase::DocumentChecks::Here;
  MeasuredCharacters readers(source, cache.rewrites, cache.readers);
  auto ran = run_parser_job<Erased>([&](const folivar::StreamBudget& budget) {
    return erase::erase_original_text({budget, source, source, characters, cache.entries, &readers, checks, on_saved});
  });
  if (!ran) return std::unexpected(FileError::pdf_erase(EraseError::pdf(std::move(ran.error()))));
  if (!*ran) return std::unexpected(FileError::pdf_erase(std::move(ran->error())));
  return std::move(**ran);
}

// The outcomes of a measuring run over some pages take the places of the
// outcomes with their keys (of two new ones with a key the later counts);
// new outcomes whose key had no place are dropped.
void merge_outcomes(std::vector<UnitOutcome>& outcomes, std::vector<UnitOutcome> fresh) {
  std::unordered_map<std::string, UnitOutcome> index;
  for (UnitOutcome& o : fresh) index.insert_or_assign(key_of(o), std::move(o));
  for (UnitOutcome& o : outcomes) {
    auto it = index.find(key_of(o));
    if (it == index.end()) continue;
    o = std::move(it->second);
    index.erase(it);
  }
}

erase::EraseChar erase_character(const GlyphBox& g) {
  erase::EraseChar c;
  c.unit_text = g.key;
  c.page = static_cast<std::uint32_t>(g.page);
  c.x = g.origin_x;
  c.y = g.origin_y;
  c.left = g.x0;
  c.right = g.x1;
  c.top = g.y0;
  c.bottom = g.y1;
  c.key = g.char_index;
  c.code_point = g.code_point;
  c.hyphen = g.hyphen;
  return c;
}

// The characters to erase: the glyphs that the measuring runs left in the
// memo for every page below the pass's page count, page by page. Once pages
// have been measured again they are ordered by page and character index, a
// character's places among its equals kept.
std::vector<erase::EraseChar> memo_characters(const inplace::RewriteMemo& memo,
                                              std::optional<std::uint64_t> page_limit, bool ordered) {
  const std::uint64_t count =
      std::min(memo.page_count.value_or(0), page_limit.value_or(std::numeric_limits<std::uint64_t>::max()));
  std::size_t total = 0;
  for (const auto& [p, page] : memo.pages)
    if (p < count && page.glyphs) total += page.glyphs->size();
  std::vector<erase::EraseChar> out;
  out.reserve(total);
  {
    // Some 38 MB on the bench files: its pages are mapped in on a few threads
    // while this one writes the characters, instead of by a fault at the first
    // write of each page.
    constexpr unsigned kMapInThreads = 4;
    const files::PagesMappedIn mapped(out.data(), out.capacity() * sizeof(erase::EraseChar), kMapInThreads);
    for (const auto& [p, page] : memo.pages)
      if (p < count && page.glyphs)
        for (const GlyphBox& g : *page.glyphs) out.push_back(erase_character(g));
  }
  if (ordered)
    std::ranges::stable_sort(out, [](const erase::EraseChar& a, const erase::EraseChar& b) {
      return std::pair(a.page, a.key) < std::pair(b.page, b.key);
    });
  return out;
}

// Pages on which erasure and placement disagree.
std::set<std::uint64_t> pages_to_restore(const std::vector<UnitOutcome>& outcomes,
                                         const std::unordered_set<std::string>& erased) {
  std::set<std::uint64_t> pages;
  if (erased.empty()) {
    for (const UnitOutcome& o : outcomes)
      if (o.placed()) pages.insert(page_of(o));
    return pages;
  }
  std::unordered_set<std::string> known;
  for (const UnitOutcome& o : outcomes) {
    known.insert(key_of(o));
    const bool was_erased = erased.contains(key_of(o));
    if (was_erased != o.placed()) pages.insert(page_of(o));
  }
  const bool stray = std::ranges::any_of(erased, [&](const std::string& k) { return !known.contains(k); });
  if (stray)
    for (const UnitOutcome& o : outcomes) pages.insert(page_of(o));
  return pages;
}

void drop_placement(UnitOutcome& o) {
  o.fate = inplace::UnitFate::Restored;
  o.placed_box.reset();
  o.fit_scale.reset();
  o.line_pitch.reset();
  o.translation.reset();
  o.line_boxes.clear();
  o.placed_line_count = 0;
  o.rewrapped = false;
  o.tag = 255;
}

// The output with the source pages in place of the given ones.
std::expected<std::string, PdfError> restore_pages(std::string_view source, std::string_view output,
                                                   const std::set<std::uint64_t>& pages) {
  auto pdfium = pdfium::load_library();
  if (!pdfium) return std::unexpected(pdfium.error());
  const pdfium::Functions& fn = pdfium->fn();
  OpenDocuments documents(fn);
  auto from = documents.open(*pdfium, source);
  if (!from) return std::unexpected(from.error());
  auto into = documents.open(*pdfium, output);
  if (!into) return std::unexpected(into.error());
  const int source_count = fn.FPDF_GetPageCount(*from);
  for (const std::uint64_t page : pages) {
    if (page >= static_cast<std::uint64_t>(std::max(0, std::min(source_count, fn.FPDF_GetPageCount(*into)))))
      return std::unexpected(inplace::inplace_pdfium_failure());
    const int at = static_cast<int>(page);
    fn.FPDFPage_Delete(*into, at);
    if (!fn.FPDF_ImportPagesByIndex(*into, *from, &at, 1, at)) return std::unexpected(inplace::inplace_pdfium_failure());
  }
  return inplace::save_document_bytes(fn, *into);
}

bool overlaps(const Box& a, const Box& b) {
  return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) && std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
}

double area(const Box& b) { return std::max(0.0, b.x1 - b.x0) * std::max(0.0, b.y1 - b.y0); }

Box intersection(const Box& a, const Box& b) {
  return {std::max(a.x0, b.x0), std::min(a.x1, b.x1), std::max(a.y0, b.y0), std::min(a.y1, b.y1)};
}

// The link move of one placed unit of an analysed page, if its link follows
// it, with the index of that link among the page's link boxes.
std::optional<std::pair<std::size_t, LinkMove>> link_move_for(const inplace::PagePlan& analysis,
                                                              const UnitOutcome& outcome, std::uint64_t page) {
  const auto& blocks = analysis.blocks;
  const auto found = std::ranges::find_if(blocks, [&](const inplace::TextBlock& b) { return b.id == key_of(outcome); });
  if (found == blocks.end()) return std::nullopt;
  const std::size_t index = static_cast<std::size_t>(found - blocks.begin());
  const Box& unit = found->box;
  const auto& links = analysis.scan.drawings.link_boxes;
  std::optional<std::size_t> link;
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (!overlaps(links[i], unit)) continue;
    if (link) return std::nullopt;
    link = i;
  }
  if (!link) return std::nullopt;
  const Box& r = links[*link];
  for (std::size_t j = 0; j < blocks.size(); ++j)
    if (j != index && overlaps(r, blocks[j].box)) return std::nullopt;
  const std::size_t lines =
      index < analysis.paragraphs.size() ? analysis.paragraphs[index].lines.size() : found->line_count;
  if (lines != 1 && area(intersection(r, unit)) < 0.8 * area(unit)) return std::nullopt;
  return std::pair(*link, LinkMove{page_box_to_pdf(r, analysis.scan.page_box),
                                   page_box_to_pdf(*outcome.placed_box, analysis.scan.page_box), page});
}

// Whether a link lies over a unit's text rather than touching its edge: their
// common part is at least a quarter of the smaller of the two.
bool lies_over(const Box& link, const Box& unit) {
  return overlaps(link, unit) && area(intersection(link, unit)) >= 0.25 * std::min(area(link), area(unit));
}

// What the links of the source do on the output: the moves of those that
// follow their placed units, and the placed units that a link lies over which
// cannot follow them (it covers a part of a reflowed paragraph, or more than
// one unit): such a link would lie over other text or blank space.
struct LinkPlan {
  std::vector<LinkMove> moves;
  std::map<std::string, std::uint64_t> stranded;  // unit key -> page
};

// The pages with placed units, which the links of the source may follow.
std::set<std::uint64_t> pages_with_placements(const std::vector<UnitOutcome>& outcomes) {
  std::set<std::uint64_t> pages;
  for (const UnitOutcome& o : outcomes)
    if (o.placed() && o.placed_box) pages.insert(page_of(o));
  return pages;
}

// Which of some pages of the source have annotations, as plan_link_moves
// finds them: asked beforehand, while the writer runs, so that it loads
// again only the pages that have some.
struct AnnotatedPages {
  std::optional<PdfError> failure;  // PDFium or the source did not load
  std::uint64_t page_count = 0;
  std::map<std::uint64_t, std::optional<bool>> pages;  // whether it has annotations; none: it did not load
};

AnnotatedPages annotated_pages(std::string_view source, const std::set<std::uint64_t>& pages) {
  AnnotatedPages out;
  auto pdfium = pdfium::load_library();
  if (!pdfium) {
    out.failure = pdfium.error();
    return out;
  }
  const pdfium::Functions& fn = pdfium->fn();
  OpenDocuments documents(fn);
  auto doc = documents.open_checked(source);
  if (!doc) {
    out.failure = doc.error();
    return out;
  }
  out.page_count = static_cast<std::uint64_t>(std::max(0, fn.FPDF_GetPageCount(*doc)));
  for (const std::uint64_t p : pages) {
    if (p >= out.page_count) break;
    FPDF_PAGE page = fn.FPDF_LoadPage(*doc, static_cast<int>(p));
    out.pages[p] = page == nullptr ? std::nullopt : std::optional(fn.FPDFPage_GetAnnotCount(page) > 0);
    if (page != nullptr) fn.FPDF_ClosePage(page);
  }
  return out;
}

// Which of some pages have annotations, asked on a thread of its own.
struct AnnotationScan {
  std::set<std::uint64_t> pages;
  std::future<AnnotatedPages> scanning;  // none: no thread for it, the links' pages are read afterwards
};

AnnotationScan scan_annotations(std::string_view source, std::set<std::uint64_t> pages) {
  AnnotationScan scan{std::move(pages), {}};
  try {
    scan.scanning = std::async(std::launch::async, [source, pages = scan.pages] { return annotated_pages(source, pages); });
  } catch (const std::system_error&) {
    // No thread for it.
  }
  return scan;
}

// The links of the source that lie over placed units, each with its unit's
// placed box. The source's checks have passed: the measuring run opened it
// with them, or its memo's page count says they had. A page that `known`
// found without annotations is not loaded again, one it could not load fails.
std::expected<LinkPlan, PdfError> plan_links(std::string_view source, std::optional<std::uint64_t> page_limit,
                                             const std::vector<UnitOutcome>& outcomes,
                                             std::optional<inplace::DocumentMetrics> metrics,
                                             const AnnotatedPages* known) {
  std::set<std::uint64_t> candidates = pages_with_placements(outcomes);
  LinkPlan plan;
  if (candidates.empty()) return plan;
  if (known != nullptr) {
    if (known->failure) return std::unexpected(*known->failure);
    const std::uint64_t end = page_limit ? std::min(known->page_count, *page_limit) : known->page_count;
    std::erase_if(candidates, [&](std::uint64_t p) { return p >= end; });
    // In page order, as below: the first page that did not load fails, pages without annotations drop out.
    for (auto it = candidates.begin(); it != candidates.end();) {
      const auto found = known->pages.find(*it);
      if (found == known->pages.end()) break;
      if (!found->second) return std::unexpected(inplace::inplace_pdfium_failure());
      it = *found->second ? std::next(it) : candidates.erase(it);
    }
    if (candidates.empty()) return plan;
  }
  auto pdfium = pdfium::load_library();
  if (!pdfium) return std::unexpected(pdfium.error());
  const pdfium::Functions& fn = pdfium->fn();
  OpenDocuments documents(fn);
  auto doc = documents.open_checked(source);
  if (!doc) return std::unexpected(doc.error());
  const std::uint64_t count = static_cast<std::uint64_t>(std::max(0, fn.FPDF_GetPageCount(*doc)));
  const std::uint64_t end = page_limit ? std::min(count, *page_limit) : count;
  std::erase_if(candidates, [&](std::uint64_t p) { return p >= end; });
  // The document's metrics (unless the rewrite runs measured them) are measured
  // only once a page with annotations needs them.
  for (const std::uint64_t p : candidates) {
    FPDF_PAGE page = fn.FPDF_LoadPage(*doc, static_cast<int>(p));
    if (page == nullptr) return std::unexpected(inplace::inplace_pdfium_failure());
    if (fn.FPDFPage_GetAnnotCount(page) > 0) {
      if (!metrics) {
        auto measured = inplace::measure_document(pdfium->bindings(), *doc);
        if (!measured) {
          fn.FPDF_ClosePage(page);
          return std::unexpected(measured.error());
        }
        metrics = *measured;
      }
      const inplace::PagePlan analysis = inplace::run_page_job(pdfium->bindings(), page, static_cast<std::size_t>(p),
                                                               metrics->body_size, metrics->pitch_ratio);
      const auto& links = analysis.scan.drawings.link_boxes;
      std::vector<char> moved(links.size(), 0);
      for (const UnitOutcome& o : outcomes) {
        if (page_of(o) != p || !o.placed() || !o.placed_box) continue;
        if (auto move = link_move_for(analysis, o, p)) {
          moved[move->first] = 1;
          plan.moves.push_back(move->second);
        }
      }
      for (std::size_t i = 0; i < links.size(); ++i) {
        if (moved[i] != 0) continue;
        for (const inplace::TextBlock& b : analysis.blocks) {
          if (!lies_over(links[i], b.box)) continue;
          const auto placed = std::ranges::find_if(outcomes, [&](const UnitOutcome& o) {
            return page_of(o) == p && key_of(o) == b.id && o.placed() && o.placed_box;
          });
          if (placed != outcomes.end()) plan.stranded.emplace(b.id, p);
        }
      }
    }
    fn.FPDF_ClosePage(page);
  }
  return plan;
}

}  // namespace

inplace::PageReading eraser_page_reading() {
  return [](const pdfium::Functions& fn, FPDF_PAGE page, FPDF_TEXTPAGE text,
            std::uint64_t index) -> std::optional<std::string> {
    std::vector<erase::PageChar> characters;
    if (!erase::read_loaded_page(fn, page, text, static_cast<std::size_t>(index), characters)) return std::nullopt;
    return erase::encode_characters(characters);
  };
}

std::vector<erase::EraseChar> erase_characters(const std::vector<GlyphBox>& glyphs) {
  std::vector<erase::EraseChar> out;
  out.reserve(glyphs.size());
  for (const GlyphBox& g : glyphs) out.push_back(erase_character(g));
  return out;
}

std::expected<std::set<std::uint64_t>, FileError> restore_disagreeing_pages(
    std::string_view source, std::string& output, std::vector<UnitOutcome>& outcomes,
    const std::vector<std::string>& erased_keys) {
  const std::unordered_set<std::string> erased(erased_keys.begin(), erased_keys.end());
  const std::set<std::uint64_t> restore = pages_to_restore(outcomes, erased);
  if (restore.empty()) return restore;
  auto restored = restore_pages(source, output, restore);
  if (!restored) return std::unexpected(FileError::pdf(std::move(restored.error())));
  output = std::move(*restored);
  for (UnitOutcome& o : outcomes) {
    if (!restore.contains(page_of(o))) continue;
    if (o.placed() || (!erased.empty() && erased.contains(key_of(o)))) drop_placement(o);
  }
  return restore;
}

std::array<double, 4> page_box_to_pdf(const Box& box, const inplace::PageBox& page) {
  const auto a = inplace::line_matrix(page, box.x0, box.y0);
  const auto b = inplace::line_matrix(page, box.x1, box.y1);
  return {std::min(a[4], b[4]), std::min(a[5], b[5]), std::max(a[4], b[4]), std::max(a[5], b[5])};
}

std::expected<PagePassResult, FileError> collect_page_text(std::string_view source,
                                                           std::optional<std::uint64_t> page_limit,
                                                           const inplace::TranslationMap& translations,
                                                           const inplace::InplaceOptions& options,
                                                           EraseCache& cache) {
  inplace::TranslationMap map = translations;
  // The source's hash decides once whether the cache's entries and decisions are this source's.
  claim_cache(source, cache);
  // The measuring runs read the pages the eraser erases on as it reads them before erasure.
  cache.rewrites.reading = eraser_page_reading();

  // Measure: which units can be placed, and the source glyphs to erase (kept in the memo, not copied out).
  const inplace::RewriteMeasure measure{.glyphs_in_memo = true};
  auto measured = inplace::rewrite_pages(source, page_limit, map, options, measure, std::nullopt, &cache.rewrites);
  if (!measured) return std::unexpected(FileError::pdf(std::move(measured.error())));
  std::vector<UnitOutcome> outcomes = std::move(measured->outcomes);

  // A placed unit that a link lies over which cannot follow its translation
  // keeps its source text, and its page is measured again without it: the
  // link stays over the text it covered.
  std::map<std::string, std::string> refused;
  bool remeasured = false;
  {
    auto links = plan_links(source, page_limit, outcomes, cache.rewrites.metrics, nullptr);
    if (!links) return std::unexpected(FileError::pdf(std::move(links.error())));
    if (!links->stranded.empty()) {
      std::set<std::uint64_t> pages;
      for (const auto& [key, page] : links->stranded) {
        map.erase(key);
        refused.emplace(key, std::string(kLinkCannotFollow));
        pages.insert(page);
      }
      auto again = inplace::rewrite_pages(source, std::nullopt, map, options, measure, pages, &cache.rewrites);
      if (!again) return std::unexpected(FileError::pdf(std::move(again.error())));
      merge_outcomes(outcomes, std::move(again->outcomes));
      remeasured = true;
    }
  }

  // Which pages with placements have annotations is asked meanwhile, for
  // the links to follow them: PDFium is mostly free while the eraser reads
  // the pages' content and the writer writes. Asked again should the
  // refusals change the pages.
  AnnotationScan scan = scan_annotations(source, pages_with_placements(outcomes));

  // Erase; every refusal takes a translation away and its pages are measured again.
  std::vector<std::string> notes;
  erase::EraseOutcome erased;
  // The last run's writer started ahead (a run made again waits for the one before).
  std::optional<WriteWhileChecking> ahead;
  std::vector<erase::EraseChar> characters;
  for (bool again = false;; again = true) {
    ahead.emplace(page_limit, map, options, cache.rewrites);
    characters = memo_characters(cache.rewrites, page_limit, again || remeasured);
    auto run = run_eraser(source, characters, cache, &*ahead);
    if (!run) return std::unexpected(std::move(run.error()));
    erased = std::move(*run);
    for (std::string& note : erased.notes)
      if (std::ranges::find(notes, note) == notes.end()) notes.push_back(std::move(note));
    if (erased.refusals.empty()) break;
    std::set<std::uint64_t> pages;
    for (const UnitOutcome& o : outcomes)
      if (erased.refusals.contains(key_of(o))) pages.insert(page_of(o));
    bool removed = false;
    for (const auto& [key, reason] : erased.refusals) {
      if (auto it = map.find(key); it != map.end()) {
        map.erase(it);
        removed = true;
      }
      refused.emplace(key, reason);
    }
    if (!removed) return std::unexpected(FileError(FileError::PdfPlan));
    auto measured_again = inplace::rewrite_pages(source, std::nullopt, map, options, measure, pages, &cache.rewrites);
    if (!measured_again) return std::unexpected(FileError::pdf(std::move(measured_again.error())));
    merge_outcomes(outcomes, std::move(measured_again->outcomes));
  }

  // The characters erased (some 38 MB on the bench files) are freed on a
  // thread of their own meanwhile; it ends before the pass does.
  std::future<void> freeing;
  try {
    freeing = std::async(std::launch::async, [erased_characters = std::move(characters)]() mutable {
      std::vector<erase::EraseChar>().swap(erased_characters);
    });
  } catch (const std::system_error&) {
    // No thread for it: they were freed here.
  }
  if (std::set<std::uint64_t> placed = pages_with_placements(outcomes); placed != scan.pages)
    scan = scan_annotations(source, std::move(placed));

  // Write the placed translations into the erased copy.
  // The eraser's outcome says whether its reading after erasure checked these very bytes.
  inplace::RewriteErased base{std::move(erased.pdf), erased.checked, std::move(erased.page_boxes), ahead->writing()};
  auto written = inplace::rewrite_pages(source, page_limit, map, options, std::move(base), std::nullopt, &cache.rewrites);
  if (!written) return std::unexpected(FileError::pdf(std::move(written.error())));
  ahead.reset();
  std::optional<AnnotatedPages> annotated;
  if (scan.scanning.valid()) annotated = scan.scanning.get();
  outcomes = std::move(written->outcomes);
  std::string output = std::move(written->pdf);

  // Repair: source pages back where erasure and placement disagree.
  if (auto restored = restore_disagreeing_pages(source, output, outcomes, erased.erased_units); !restored)
    return std::unexpected(std::move(restored.error()));

  // Links over placed units follow them; a failure of the move leaves the
  // links as they were. A page on which a link still lies over a placed unit
  // it cannot follow (the writing run placed otherwise) gets its source page back.
  auto links = plan_links(source, page_limit, outcomes, cache.rewrites.metrics, annotated ? &*annotated : nullptr);
  if (!links) return std::unexpected(FileError::pdf(std::move(links.error())));
  if (!links->stranded.empty()) {
    std::set<std::uint64_t> pages;
    for (const auto& [key, page] : links->stranded) pages.insert(page);
    auto restored = restore_pages(source, output, pages);
    if (!restored) return std::unexpected(FileError::pdf(std::move(restored.error())));
    output = std::move(*restored);
    for (UnitOutcome& o : outcomes)
      if (pages.contains(page_of(o)) && o.placed()) drop_placement(o);
    std::erase_if(links->moves, [&](const LinkMove& m) { return pages.contains(m.page); });
  }
  const std::vector<LinkMove>* moves = &links->moves;
  if (!moves->empty()) {
    using Carried = std::expected<CarriedLinks, EraseError>;
    auto carried = run_parser_job<Carried>([&](const folivar::StreamBudget& budget) {
      return carry_link_annotations(budget, output, *moves);
    });
    if (carried && *carried) output = std::move((*carried)->bytes);
  }

  std::map<std::pair<std::uint64_t, std::string>, std::size_t> refusals;  // (page, reason) -> units
  for (UnitOutcome& o : outcomes) {
    const auto it = refused.find(key_of(o));
    if (it == refused.end()) continue;
    o.fate = inplace::UnitFate::Refused;
    ++refusals[{page_of(o), it->second}];
  }
  for (const auto& [at, count] : refusals)
    notes.push_back(fmt::format("page {}: {} {} kept as printed: {}", at.first + 1, count,
                                count == 1 ? "paragraph" : "paragraphs", at.second));
  return PagePassResult{std::move(output), std::move(outcomes), std::move(notes)};
}

}  // namespace files::pdf::parser
