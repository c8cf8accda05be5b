#pragma once

// The in-place rewrite pass: puts the translations of a PDF's layout units
// where their source text stands, page by page. Measuring, it only decides the
// placements and returns the source glyphs of every placed unit (for the
// eraser); writing, it makes the same decisions on the erased copy and writes
// every placed line into it. Both return one outcome per unit.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/pdf/inplace/collisions.hpp"
#include "files/pdf/inplace/rewrite_records.hpp"
#include "files/pdf/inplace/rewrite_support.hpp"

namespace files::pdf::inplace {

struct RewriteResult {
  std::string pdf;                     // empty when measuring
  std::vector<UnitOutcome> outcomes;   // pages ascending, units in page order
  std::vector<GlyphBox> glyphs;        // measuring only
};

// What the runs over one source can share, so that a page is decided once:
// the document's metrics and page count, and each page's decisions with the
// translations of its units that they were made for. A page's decisions
// depend only on the source, the options (with their fonts) and those
// translations, so a later run whose map gives the page's units the same
// values takes them as they are: a measuring run its glyphs, a writing run
// its text runs. A memo belongs to one source.
struct RewriteMemo {
  struct Page {
    PageBox geometry;  // the analysed page's box and rotation
    // Each unit's key with the map's value for it (none: no entry), in unit order.
    std::vector<std::pair<std::string, std::optional<std::string>>> translations;
    std::vector<UnitOutcome> outcomes;
    std::optional<std::vector<GlyphBox>> glyphs;  // kept by measuring runs only
    std::vector<TextRun> runs;
  };
  std::optional<InplaceOptions> options;  // min_scale clamped; other options clear the pages
  std::optional<DocumentMetrics> metrics;
  std::optional<std::uint64_t> page_count;
  std::map<std::uint64_t, Page> pages;
};

// Takes the PDFium lock for the whole call, the writer's run included. With a
// memo, pages it knows for the same translations are not decided again, and
// the pages decided are added to it.
std::expected<RewriteResult, PdfError> rewrite_pages(std::string_view source, std::optional<std::uint64_t> page_limit,
                                                     const TranslationMap& translations, InplaceOptions options,
                                                     const RewriteBase& base,
                                                     const std::optional<std::set<std::uint64_t>>& pages,
                                                     RewriteMemo* memo = nullptr);

}  // namespace files::pdf::inplace
