/*
 * Decides which translations survive and whether the result differs from the source or has pages
 * to check. Targets are matched to units by index. They are prepared first, because both later
 * passes judge what is left after the removals. Those passes each build the font chain for the
 * language and ask it whether a text can be drawn.
 */
#include "files/pdf/document/review.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/core/amounts.hpp"
#include "files/pdf/layout/right_to_left.hpp"
#include "files/pdf/layout/text.hpp"

namespace files::pdf {

namespace {

std::optional<fonts::FontFallbackChain> chain_for(const PdfTextDocument& document,
                                                  std::string_view language) {
  auto chain =
      fonts::faces_for_language(document.cjk_font, document.noto_fonts, fonts::script_for_language(language));
  if (!chain) return std::nullopt;
  return std::move(*chain);
}

}  // namespace

void review_prepare_target(std::string_view source, std::optional<std::string>& target, std::string_view language) {
  // A right-to-left source loses its target whatever the amounts say; the amounts are compared
  // only for a target that is present.
  if (layout::has_rtl_char(source)) {
    target.reset();
  } else if (target && !office::amounts::check_text_amounts(source, *target, language)) {
    target.reset();
  }
}

void review_prepare_targets(const std::vector<Unit>& units, std::vector<std::optional<std::string>>& targets,
                            std::string_view language) {
  for (std::size_t i = 0; i < units.size() && i < targets.size(); ++i)
    review_prepare_target(units[i].text, targets[i], language);
}

std::vector<std::size_t> review_changed_units(const PdfTextDocument& document,
                                              const std::vector<std::optional<std::string>>& targets,
                                              std::string_view language) {
  const auto chain = chain_for(document, language);
  // Points into the local chain, so it is valid only within this call; null means that no chain
  // could be built.
  const fonts::FontFallbackChain* c = chain ? &*chain : nullptr;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < targets.size() && i < document.units.size(); ++i) {
    const auto& t = targets[i];
    bool qualifies = fonts::faces_cover_text(t, c);
    // A text that is not fully covered still counts if it is not blank and the chain has at least
    // two faces.
    if (!qualifies)
      qualifies = c != nullptr && c->faces.size() >= 2 && t && !layout::trim_unicode_space(*t).empty();
    // Outer space is ignored: " Total " against "Total" is no change.
    if (qualifies && layout::trim_unicode_space(*t) != layout::trim_unicode_space(document.units[i].text))
      out.push_back(i);
  }
  return out;
}

std::vector<std::uint64_t> review_changed_pages(const PdfTextDocument& document,
                                                const std::vector<std::optional<std::string>>& targets,
                                                std::string_view language) {
  std::vector<std::uint64_t> pages;
  // Page numbers start at 1, so index 0 is reported as page 1.
  for (std::size_t i = 0; i < document.pages.size(); ++i)
    if (!document.pages[i].has_text || document.pages[i].irregular) pages.push_back(i + 1);
  const auto chain = chain_for(document, language);
  const fonts::FontFallbackChain* c = chain ? &*chain : nullptr;
  for (const PdfTextPage& page : document.pages)
    for (const auto& row : page.rows)
      for (const UnitPlacement& placement : row) {
        // A unit index past the end of the targets is treated as having no translation; a named
        // constant lets the reference below bind without copying a string.
        const std::optional<std::string> none;
        const auto& t = placement.unit < targets.size() ? targets[placement.unit] : none;
        if (fonts::faces_cover_text(t, c)) continue;
        // A unit joined across a page break can be listed on page 3 and placed on page 4; both are
        // then reported.
        if (placement.unit < document.units.size()) pages.push_back(document.units[placement.unit].page);
        pages.push_back(placement.page);
      }
  // Sorting comes first because unique drops only neighbouring duplicates.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

std::expected<ReviewResult, PdfError> review_text_document(
    const PdfTextDocument& document, const std::vector<std::optional<std::string>>& texts,
    std::string_view language) {
  if (!fonts::faces_for_language(document.cjk_font, document.noto_fonts,
                                 fonts::script_for_language(language)))
    return std::unexpected(PdfError::Font);
  ReviewResult review;
  // Works on a copy, so the caller's texts keep the entries removed here.
  review.targets = texts;
  review_prepare_targets(document.units, review.targets, language);
  review.has_changes = !review_changed_units(document, review.targets, language).empty();
  review.check_pdf = !review_changed_pages(document, review.targets, language).empty();
  return review;
}

}  // namespace files::pdf
