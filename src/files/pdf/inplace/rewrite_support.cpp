/*
 * Decides which blocks of an analysed page give up their printed text, and takes that text's page
 * objects out of a PDFium page. Block indexes tie the data together: `analysis.blocks`,
 * `analysis.paragraphs` and the caller's units are read as parallel lists, and a run's `index`
 * leads on to its text object. Removal may work on a second copy of the page; match_page_objects
 * must then pair the two copies before anything is removed, because it walks both by position. The
 * other functions only read their arguments and answer questions of geometry, style and grouping.
 */
#include "files/pdf/inplace/rewrite_support.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "files/pdf/inplace/probes.hpp"
#include "files/pdf/inplace/spaces.hpp"

namespace files::pdf::inplace {

bool page_not_in_set(std::uint64_t page, const std::set<std::uint64_t>& pages) { return !pages.contains(page); }

std::vector<Box> drop_large_boxes(const std::vector<Box>& boxes, double page_area) {
  std::vector<Box> out;
  for (const Box& b : boxes) {
    if (std::isnan(b.x0) || std::isnan(b.x1) || std::isnan(b.y0) || std::isnan(b.y1)) continue;
    // On a page of 600 by 800 the limit is 96000: a box of 300 by 300 stays, one of 300 by 330
    // goes.
    if ((b.x1 - b.x0) * (b.y1 - b.y0) <= 0.2 * page_area) out.push_back(b);
  }
  return out;
}

std::string translation_for(const TranslationMap& translations, std::string_view key) {
  const auto it = translations.find(key);
  if (it == translations.end()) return {};
  // The trimmed text is a view into the map's value, so it is copied to let the result outlive the
  // map.
  return std::string(trim_white_space(it->second));
}

bool is_indented_follower(const Box& a, const Box& b, double s) {
  // With s = 10 and a box a from x 50 to 300 whose bottom is at 112, b must start at x 58 to 70,
  // have its top between 111.5 and 118 and end between x 270 and 330. Box a must be at least 100
  // wide, so short lines have no indented followers.
  const double indent = b.x0 - a.x0;
  return indent >= 0.8 * s && indent <= 2 * s && b.y0 >= a.y1 - 0.5 && b.y0 <= a.y1 + 0.6 * s &&
         std::abs(a.x1 - b.x1) <= 3 * s && a.x1 - a.x0 >= 10 * s;
}

BlockStyle dominant_style(const PageAnalysis& analysis, std::size_t block) {
  std::vector<BlockStyle> keys;  // in the order they first appear
  for (const LayoutLine& line : analysis.paragraphs[block].lines)
    for (const TextChunk& c : line.chunks) {
      BlockStyle key{size_key(c.size), static_cast<std::uint8_t>(c.bold), c.font_name, 0};
      auto it = std::find_if(keys.begin(), keys.end(), [&](const BlockStyle& k) { return k.same_as(key); });
      // The insertion may move the whole list, so the iterator is taken afresh from its result
      // before the weight is added.
      if (it == keys.end()) it = keys.insert(keys.end(), std::move(key));
      it->weight += analysis.scan.text_objects[c.index].count;
    }
  // The list of keys no longer grows here, so a pointer into it stays valid. With weights 40, 25
  // and 40 the third key is returned.
  const BlockStyle* best = nullptr;
  for (const BlockStyle& k : keys)
    if (best == nullptr || k.weight >= best->weight) best = &k;  // the later key wins a tie
  // A block without runs yields the default style, so two such blocks compare as the same style.
  return best != nullptr ? *best : BlockStyle{};
}

std::optional<std::size_t> find_continued_group(const std::vector<std::vector<std::size_t>>& groups,
                                                const PageAnalysis& analysis, std::size_t block) {
  const LayoutUnit& c = analysis.blocks[block];
  const BlockStyle style = dominant_style(analysis, block);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // An empty group has no last block, and back() on an empty vector is undefined.
    if (groups[g].empty()) continue;
    const std::size_t last = groups[g].back();
    const LayoutUnit& k = analysis.blocks[last];
    // For a block of size 10 and a last block ending at y 200, the top must lie between 199 and
    // 230 and the left edges within 10 of each other. The style test comes last because it goes
    // through every run of the other block.
    if (std::abs(c.box.x0 - k.box.x0) <= c.size && c.box.y0 >= k.box.y1 - 1 && c.box.y0 - k.box.y1 <= 3 * c.size &&
        dominant_style(analysis, last).same_as(style)) {
      return g;
    }
  }
  return std::nullopt;
}

// The result points into `block`, so it is good only while that block's lines are neither changed
// nor destroyed.
const TextChunk* first_run_with_object(const Paragraph& block, const std::vector<PageTextObject>& objects) {
  for (const LayoutLine& line : block.lines)
    for (const TextChunk& c : line.chunks)
      if (objects[c.index].key != 0) return &c;
  return nullptr;
}

bool has_excluded_run(const Paragraph& block, const std::vector<PageTextObject>& objects) {
  for (const LayoutLine& line : block.lines)
    for (const TextChunk& c : line.chunks)
      if (object_excluded(objects[c.index])) return true;
  return false;
}

bool replaces_text(const LayoutUnit& unit, const TranslationMap& translations,
                   const std::function<bool(std::string_view)>& drawable) {
  if (!unit.decision.replaced()) return false;
  const auto it = translations.find(unit.id);
  if (it == translations.end()) return false;
  // `drawable` sees the trimmed text and is not asked about a blank one.
  const std::string_view text = trim_white_space(it->second);
  return !text.empty() && drawable(text);
}

namespace {

// Shared body of both remove_block_objects overloads. `handle_in_page` turns a handle found in the
// analysis into the one to take out of `page`.
template <class HandleIn>
std::expected<std::vector<RemovedObject>, PdfError> remove_objects(
    const pdfium::Functions& fn, FPDF_PAGE page, const PageAnalysis& analysis, const std::vector<LayoutUnit>& units,
    const TranslationMap& translations, const std::function<bool(std::string_view)>& drawable,
    const HandleIn& handle_in_page) {
  std::vector<RemovedObject> removed;
  std::unordered_set<FPDF_PAGEOBJECT> gone;
  const std::size_t count = std::min(units.size(), analysis.paragraphs.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!replaces_text(units[i], translations, drawable)) continue;
    for (FPDF_PAGEOBJECT found : item_object_handles(analysis, i)) {
      FPDF_PAGEOBJECT object = handle_in_page(found);
      // Two blocks can share a text object. Removing it a second time would fail and undo all the
      // work, so it is recorded for the first block alone.
      if (!gone.insert(object).second) continue;
      if (!fn.FPDFPage_RemoveObject(page, object)) {
        for (const RemovedObject& r : removed) fn.FPDFPage_InsertObject(page, r.second);
        return std::unexpected(PdfError::pdf(PdfiumError{333, "a page object could not be removed"}));
      }
      // PDFium hands a removed object over to the caller, who must insert it again or destroy it.
      removed.emplace_back(i, object);
    }
  }
  return removed;
}

}  // namespace

namespace {

using ObjectAt = std::function<FPDF_PAGEOBJECT(int)>;

// Pairs `count_a` objects of a list of page a (the i-th given by `at_a`) with
// those of page b in order, forms' contents too; false when the trees differ.
bool match_objects(const pdfium::Functions& fn, int count_a, int count_b, const ObjectAt& at_a, const ObjectAt& at_b,
                   ObjectMatch& match) {
  constexpr int kFormObject = 5;
  // PDFium reports a failed count as -1, so two failures do not pass as equal counts.
  if (count_a != count_b || count_a < 0) return false;
  for (int i = 0; i < count_a; ++i) {
    FPDF_PAGEOBJECT a = at_a(i), b = at_b(i);
    if (a == nullptr || b == nullptr) return false;
    const int type = fn.FPDFPageObj_GetType(a);
    if (fn.FPDFPageObj_GetType(b) != type) return false;
    // A form is itself paired before its contents are, so the map holds containers as well as what
    // they contain.
    match.emplace(a, b);
    if (type != kFormObject) continue;
    const auto in_form = [&](FPDF_PAGEOBJECT form) -> ObjectAt {
      // The handle is captured by value because the returned function outlives the parameter it
      // came from.
      return [&fn, form](int k) { return fn.FPDFFormObj_GetObject(form, static_cast<unsigned long>(k)); };
    };
    if (!match_objects(fn, fn.FPDFFormObj_CountObjects(a), fn.FPDFFormObj_CountObjects(b), in_form(a), in_form(b),
                       match))
      return false;
  }
  return true;
}

}  // namespace

std::optional<ObjectMatch> match_page_objects(const pdfium::Functions& fn, FPDF_PAGE a, FPDF_PAGE b) {
  ObjectMatch match;
  const ObjectAt at_a = [&](int i) { return fn.FPDFPage_GetObject(a, i); };
  const ObjectAt at_b = [&](int i) { return fn.FPDFPage_GetObject(b, i); };
  // Pairs gathered before a difference showed up are dropped with the map, so a caller never gets
  // a partial match.
  if (!match_objects(fn, fn.FPDFPage_CountObjects(a), fn.FPDFPage_CountObjects(b), at_a, at_b, match))
    return std::nullopt;
  return match;
}

std::expected<std::vector<RemovedObject>, PdfError> remove_block_objects(
    const pdfium::Functions& fn, FPDF_PAGE page, const PageAnalysis& analysis, const std::vector<LayoutUnit>& units,
    const TranslationMap& translations, const std::function<bool(std::string_view)>& drawable) {
  return remove_objects(fn, page, analysis, units, translations, drawable, [](FPDF_PAGEOBJECT o) { return o; });
}

std::expected<std::vector<RemovedObject>, PdfError> remove_block_objects(
    const pdfium::Functions& fn, FPDF_PAGE page, const PageAnalysis& analysis, const std::vector<LayoutUnit>& units,
    const TranslationMap& translations, const std::function<bool(std::string_view)>& drawable,
    const ObjectMatch& in_page) {
  return remove_objects(fn, page, analysis, units, translations, drawable,
                        [&](FPDF_PAGEOBJECT o) { return in_page.at(o); });
}

namespace {

// Some other unit of the same size key lies wholly above the member and
// overlaps it horizontally.
bool has_like_unit_above(std::size_t member, const PageAnalysis& analysis) {
  const LayoutUnit& m = analysis.blocks[member];
  const std::string key = size_key(m.size);
  for (std::size_t k = 0; k < analysis.blocks.size(); ++k) {
    if (k == member) continue;
    const LayoutUnit& o = analysis.blocks[k];
    // Page y grows downwards, so y1 is the bottom. Boxes may touch vertically, but must truly
    // overlap horizontally. The size key is compared last because it builds a string.
    if (o.box.y1 <= m.box.y0 && o.box.x1 > m.box.x0 && o.box.x0 < m.box.x1 && size_key(o.size) == key) return true;
  }
  return false;
}

// Thin vertical rules spanning the member close on its left and on its right.
bool between_column_rules(std::size_t member, const PageAnalysis& analysis) {
  const LayoutUnit& m = analysis.blocks[member];
  const double s = m.size;
  bool left = false, right = false;
  for (const RuleGroup& rule : analysis.rule_groups) {
    const Box& r = rule.box;
    // The rule may be at most 1 wide and must reach from the member's top to its bottom or beyond.
    if (r.x1 - r.x0 > 1 || r.y0 > m.box.y0 || r.y1 < m.box.y1) continue;
    const double before = m.box.x0 - r.x1, after = r.x0 - m.box.x1;
    // At size 10 a rule counts when it stands from 0 up to, but not including, 20 away from the
    // member's edge.
    left = left || (before >= 0 && before < 2 * s);
    right = right || (after >= 0 && after < 2 * s);
  }
  return left && right;
}

}  // namespace

bool group_member_counts(std::size_t member, const PageAnalysis& analysis) {
  // Units of four lines or more need no like unit above them, but the test for column rules
  // applies to them too.
  if (analysis.blocks[member].line_count < 4 && !has_like_unit_above(member, analysis)) return false;
  return !between_column_rules(member, analysis);
}

}  // namespace files::pdf::inplace
