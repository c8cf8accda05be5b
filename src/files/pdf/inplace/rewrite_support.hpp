#pragma once

// Small decisions of the page rewrite: which pages it works on, which
// rectangles are too large to count as obstacles, a unit's trimmed
// translation, the size key that groups like text, whether a unit follows
// another as an indented line, and the split of (unit, value) pairs by
// whether their unit was placed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/pdf/inplace/records.hpp"
#include "files/pdf/inplace/rewrite_records.hpp"
#include "files/pdf/layout/line_analysis.hpp"
#include "files/pdf/pdfium/pdfium.hpp"

namespace files::pdf::inplace {

using TranslationMap = std::map<std::string, std::string, std::less<>>;

// True when the page is to be skipped: the set is empty or lacks it.
bool page_not_in_set(std::uint64_t page, const std::set<std::uint64_t>& pages);

// The rectangles of area at most a fifth of the page, in order; a rectangle
// with a NaN coordinate is dropped.
std::vector<Box> drop_large_boxes(const std::vector<Box>& boxes, double page_area);

// The translation of the key with Unicode white space trimmed at both ends;
// empty when the key is missing.
std::string translation_for(const TranslationMap& translations, std::string_view key);

// The size with one decimal ("10.0"); sizes ending in .25 or .75 round away
// from zero first, so 10.25 and 10.3 share a key.
using layout::size_key;

// True when box b follows box a (font size s) as its indented continuation.
bool is_indented_follower(const Box& a, const Box& b, double s);

// A block's dominant typographic style: the size key, bold mark and font of
// the runs that carry the most weight (characters).
struct BlockStyle {
  std::string size;
  std::uint8_t bold = 0;
  std::string font;
  std::uint64_t weight = 0;
  // Styles compare by what they are, not by the weight behind them.
  bool same_as(const BlockStyle& o) const { return size == o.size && bold == o.bold && font == o.font; }
};
BlockStyle dominant_style(const PageAnalysis& analysis, std::size_t block);

// The first group (a non-empty list of block indexes) whose last block the
// given block continues: same style, same left edge within its size, starting
// at most three sizes below (and at most 1 pt above) its bottom.
std::optional<std::size_t> find_continued_group(const std::vector<std::vector<std::size_t>>& groups,
                                                const PageAnalysis& analysis, std::size_t block);

// The first run of the block whose text object has a page object; none when
// no run has one.
const TextChunk* first_run_with_object(const Paragraph& block, const std::vector<PageTextObject>& objects);
// True when a run of the block belongs to an excluded text object.
bool has_excluded_run(const Paragraph& block, const std::vector<PageTextObject>& objects);

// A placed layout's page object removed from a page copy, with its unit.
using RemovedObject = std::pair<std::size_t, FPDF_PAGEOBJECT>;

// Whether the unit's translation replaces its text: kind 0, with a non-blank
// translation that `drawable` accepts. Only such a unit can be placed.
bool replaces_text(const LayoutUnit& unit, const TranslationMap& translations,
                   const std::function<bool(std::string_view)>& drawable);

// Takes the text objects of every block whose translation replaces it out of the page, each object
// once. A failed removal puts back everything removed so far and fails with
// PDF error code 333.
std::expected<std::vector<RemovedObject>, PdfError> remove_block_objects(
    const pdfium::Functions& fn, FPDF_PAGE page, const PageAnalysis& analysis, const std::vector<LayoutUnit>& units,
    const TranslationMap& translations, const std::function<bool(std::string_view)>& drawable);
// Page objects of one page by those of another copy of it.
using ObjectMatch = std::unordered_map<FPDF_PAGEOBJECT, FPDF_PAGEOBJECT>;
// Every object of page a, forms' contents too, with the object of page b in
// its place; none when the two object trees differ in shape or object types
// (two pages loaded from the same bytes never do).
std::optional<ObjectMatch> match_page_objects(const pdfium::Functions& fn, FPDF_PAGE a, FPDF_PAGE b);
// The same, with `analysis` made of another copy of the page: each of its
// objects is taken out as the one `in_page` matches it with (every object of
// its text runs must have a match).
std::expected<std::vector<RemovedObject>, PdfError> remove_block_objects(
    const pdfium::Functions& fn, FPDF_PAGE page, const PageAnalysis& analysis, const std::vector<LayoutUnit>& units,
    const TranslationMap& translations, const std::function<bool(std::string_view)>& drawable,
    const ObjectMatch& in_page);

// The scales of a group's placed members that count towards its common size.
// Without the all-members flag a member counts only below another unit of its
// size key that overlaps it horizontally (units of under four lines) and when
// it does not stand between two thin vertical rules.
template <class Layouts>
std::vector<double> group_scales(const std::vector<std::size_t>& group, bool all_members,
                                 const PageAnalysis& analysis, const Layouts& layouts);
bool group_member_counts(std::size_t member, const PageAnalysis& analysis);

// The (unit, value) pairs whose unit has no placed layout, and the others, in order.
template <class Value, class Layouts>
std::vector<std::pair<std::size_t, Value>> unplaced_pairs(const std::vector<std::pair<std::size_t, Value>>& pairs,
                                                          const Layouts& layouts) {
  std::vector<std::pair<std::size_t, Value>> out;
  for (const auto& p : pairs)
    if (!layouts[p.first].has_value()) out.push_back(p);
  return out;
}
template <class Value, class Layouts>
std::vector<std::pair<std::size_t, Value>> keep_placed_pairs(const std::vector<std::pair<std::size_t, Value>>& pairs,
                                                             const Layouts& layouts) {
  std::vector<std::pair<std::size_t, Value>> out;
  for (const auto& p : pairs)
    if (layouts[p.first].has_value()) out.push_back(p);
  return out;
}

template <class Layouts>
std::vector<double> group_scales(const std::vector<std::size_t>& group, bool all_members,
                                 const PageAnalysis& analysis, const Layouts& layouts) {
  std::vector<double> out;
  for (const std::size_t i : group)
    if (all_members || group_member_counts(i, analysis)) out.push_back(layouts[i]->scale);
  return out;
}

}  // namespace files::pdf::inplace
