#pragma once

// The in-place rewrite pass: puts the translations of a PDF's layout units
// where their source text stands, page by page. Measuring, it only decides the
// placements and returns the source glyphs of every placed unit (for the
// eraser); writing, it makes the same decisions on the erased copy and writes
// every placed line into it. Both return one outcome per unit.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

// Takes the PDFium lock for the whole call, the writer's run included.
std::expected<RewriteResult, PdfError> rewrite_pages(std::string_view source, std::optional<std::uint64_t> page_limit,
                                                     const TranslationMap& translations, InplaceOptions options,
                                                     const RewriteBase& base,
                                                     const std::optional<std::set<std::uint64_t>>& pages);

}  // namespace files::pdf::inplace
