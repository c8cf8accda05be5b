/*
 * Decides page by page whether a rewritten page can stand as laid out, needs extra pages for some
 * translations, or has to fall back to a bilingual form. verify_pages is the entry: it builds a
 * record per page with verify_page, then lets consolidate revise those records across the
 * document. verify_page puts the page's units into reading order, adds up their character weights,
 * turns missed thresholds into codes and picks the kind from them. The document pass has to come
 * last, since it edits the appended lists that the page pass filled.
 */
#include "files/pdf/export/page_records.hpp"

#include <algorithm>
#include <compare>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "appdata/utf8.hpp"
#include "files/pdf/inplace/probes.hpp"
#include "files/pdf/inplace/text_matching.hpp"

namespace files::pdf::export_ {

namespace {

using inplace::Box;

// UChar32 is signed, so the sign is tested before the cast; a negative value would otherwise
// become a huge char32_t.
bool is_white_space(UChar32 c) { return c >= 0 && inplace::is_white_space(static_cast<char32_t>(c)); }

// Visits the text's characters in order. Well-formed UTF-8 is decoded here;
// other text as ICU reads it, each ill-formed sequence as U+FFFD.
template <class Visit>
void for_each_char(std::string_view text, Visit&& visit) {
  if (appdata::utf8::is_valid(text)) {
    for (std::size_t i = 0; i < text.size();) visit(static_cast<UChar32>(*appdata::utf8::next_char(text, i)));
    return;
  }
  const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // moveIndex32 steps by code point, so a surrogate pair is visited once, as one character.
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) visit(s.char32At(i));
}

// The size of a text in the page checks, in characters and not bytes: "a b" weighs 2, and a
// three-byte character weighs as much as an ASCII letter.
std::uint64_t weight(std::string_view text) {
  std::uint64_t n = 0;
  for_each_char(text, [&](UChar32 c) { n += is_white_space(c) ? 0 : 1; });
  return n;
}

bool is_numeric(UChar32 c) {
  if (c >= '0' && c <= '9') return true;
  // U+00B2, superscript two, is the first numeric character after the ASCII digits, so the
  // property lookup is skipped for anything below it. Fractions and digits of other scripts count
  // as numeric too.
  return c >= 0xB2 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::uint64_t numeric_count(std::string_view text) {
  std::uint64_t n = 0;
  for_each_char(text, [&](UChar32 c) { n += is_numeric(c) ? 1 : 0; });
  return n;
}

std::size_t utf8_length(UChar32 c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The text without white space at either end.
std::string_view trim(std::string_view text) {
  // With no visible character, begin stays at the size and end at zero, which the last line turns
  // into an empty view.
  std::size_t at = 0, begin = text.size(), end = 0;
  for_each_char(text, [&](UChar32 c) {
    const std::size_t next = at + utf8_length(c);
    if (!is_white_space(c)) {
      begin = std::min(begin, at);
      end = next;
    }
    at = next;
  });
  // An ill-formed sequence is visited as U+FFFD and counted as three bytes, though it may take
  // fewer in the text. The bytes FF 61 give an end of 4 for a text of size 2, so the end is cut
  // back to the size.
  end = std::min(end, text.size());
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

bool has_white_space(std::string_view text) {
  bool any = false;
  for_each_char(text, [&](UChar32 c) { any = any || is_white_space(c); });
  return any;
}

bool has_letter(std::string_view text) {
  bool any = false;
  for_each_char(text, [&](UChar32 c) { any = any || u_isUAlphabetic(c); });
  return any;
}

// strong_order is a total order even with NaN or signed zeros, so the sorts below keep a valid
// ordering whatever the boxes hold; a plain < would not guarantee that.
bool less(double a, double b) { return std::strong_order(a, b) < 0; }

bool by_top_then_left(const LayoutUnit* a, const LayoutUnit* b) {
  if (std::strong_order(a->box.y0, b->box.y0) != 0) return less(a->box.y0, b->box.y0);
  return less(a->box.x0, b->box.x0);
}

// The index of the widest gap above 0.5 between consecutive units sorted by
// their low edge (each gap measured from the highest far edge before it).
std::optional<std::size_t> widest_cut(const std::vector<const LayoutUnit*>& units, double Box::*low, double Box::*high) {
  // The units must not be empty. Spans 0 to 10, 5 to 20 and 30 to 40 give a reach of 20 before the
  // third unit, a gap of 10 and a cut at index 2. The cut is the index of the first unit after the
  // gap, so it is at least 1; of equal gaps the first one wins.
  std::optional<std::size_t> cut;
  double best = 0.5;
  double reach = units[0]->box.*high;
  for (std::size_t i = 1; i < units.size(); ++i) {
    const double gap = units[i]->box.*low - reach;
    if (less(best, gap)) best = gap, cut = i;
    if (less(reach, units[i]->box.*high)) reach = units[i]->box.*high;
  }
  return cut;
}

// Both parts are non-empty and smaller than the whole because the cut lies between 1 and size - 1.
// That is what ends the mutual recursion with sort_reading_order.
void sort_parts(std::vector<const LayoutUnit*>& units, std::size_t cut) {
  std::vector<const LayoutUnit*> head(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(cut));
  std::vector<const LayoutUnit*> tail(units.begin() + static_cast<std::ptrdiff_t>(cut), units.end());
  sort_reading_order(head);
  sort_reading_order(tail);
  std::ranges::copy(head, units.begin());
  std::ranges::copy(tail, units.begin() + static_cast<std::ptrdiff_t>(cut));
}

bool holds(std::span<const std::string> keys, std::string_view key) { return std::ranges::find(keys, key) != keys.end(); }

// Which units are running headings or footers, each found once.
class RunningElements {
 public:
  RunningElements(std::span<const LayoutUnit> units, std::span<const LayoutPage> pages, std::uint64_t page_count)
      : units_(units), pages_(pages), memo_(units.size()) {
    // A quarter of the pages, rounded up, but at least three: 10 pages need 3, 40 pages need 10.
    threshold_ = std::max<std::uint64_t>(3, (page_count + 3) / 4);
  }

  bool is_running(std::size_t i) {
    // compute scans all units and consolidate asks for the same index many times from its nested
    // loops, so the answer is kept after the first call.
    if (!memo_[i]) memo_[i] = compute(i);
    return *memo_[i];
  }

 private:
  bool compute(std::size_t i) {
    const LayoutUnit& u = units_[i];
    if (u.page_index >= pages_.size()) return false;
    const LayoutPage& page = pages_[u.page_index];
    if (page.kept_values.contains(u.id)) return false;
    const double h = page.view_height;
    // A unit lying strictly between 12% and 88% of the height is body matter. On a page 800 high,
    // it must start at 96 or above, or reach down to 704 or below, to go on.
    if (u.box.y0 > 0.12 * h && u.box.y1 < 0.88 * h) return false;
    // A set of page numbers, so several matches on one page count once towards the threshold.
    std::set<std::uint64_t> seen;
    for (const LayoutUnit& v : units_)
      if (inplace::same_running_element(u, v)) seen.insert(v.page_index);
    return seen.size() >= threshold_;
  }

  std::span<const LayoutUnit> units_;
  std::span<const LayoutPage> pages_;
  std::vector<std::optional<bool>> memo_;
  std::uint64_t threshold_ = 3;
};

// True for two or more mainly numeric cells, or for a single multi-line cell with at least eight
// numeric characters.
bool numeric_table(const LayoutPage& page) {
  std::size_t numeric_cells = 0;
  for (const LayoutUnit& u : page.blocks) {
    if (!u.tabular || u.source_text.empty()) continue;
    const std::uint64_t digits = numeric_count(u.source_text);
    // At least half of the visible characters and at least four of them must be numeric. "12,345"
    // qualifies with 5 of 6; "Total 2024" does not, with 4 of 9.
    if (digits * 2 >= weight(u.source_text) && digits > 3) ++numeric_cells;
    if (u.line_count > 1 && digits > 7) return true;
  }
  return numeric_cells > 1;
}

bool names_any(const std::vector<std::string>& entries, const std::unordered_set<std::string>& keys) {
  return std::ranges::any_of(entries, [&](const std::string& e) {
    // Without a colon, find gives npos and substr returns the whole entry, which is then taken as
    // the key.
    const auto colon = e.find(':');
    return keys.contains(e.substr(0, colon));
  });
}

// The first three tests concern the whole document, so one failure there fails the verification of
// each page that has units. The later ones look at page p alone and at report entries naming its
// outcomes. A null report fails.
bool verification_passes(const InplaceCheckReport* report, std::uint64_t p,
                         const std::vector<const UnitOutcome*>& outcomes) {
  if (report == nullptr) return false;
  const InplaceCheckReport& r = *report;
  if (!r.layout_keys_unmatched.empty() || !r.unit_keys_unmatched.empty()) return false;
  // The three kinds of unit must add up to the number of layout keys; a difference means that some
  // key was dropped or counted twice.
  if (r.placed_units + r.kind_one_units + r.other_kind_units != r.layout_key_count) return false;
  if (r.source_page_count != r.output_page_count) return false;
  // Compared with the zero-based p, not with the one-based number in ExportPage. A page without an
  // entry in the report fails.
  const auto check = std::ranges::find(r.pages, p, &inplace::PageCheck::page);
  if (check == r.pages.end() || check->changed_outside > 0.001 || check->lightened_outside != 0 ||
      check->path_changes != 0)
    return false;
  std::unordered_set<std::string> keys;
  for (const UnitOutcome* o : outcomes) keys.insert(o->unit.id);
  for (const auto* list : {&r.translation_short, &r.source_left, &r.placed_source_absent, &r.unplaced_short,
                           &r.unplaced_source_absent, &r.fragments_unlocated, &r.occupied_overlaps, &r.lines_on_ink,
                           &r.lines_without_ink})
    if (names_any(*list, keys)) return false;
  return std::ranges::none_of(r.overlapping_units, [&](const auto& pair) {
    return keys.contains(pair.first) || keys.contains(pair.second);
  });
}

// p is zero-based. The steps build on each other: the untranslated list must be complete before
// the metrics are summed, the metrics before the codes, and the codes before units are split into
// placed and appended.
ExportPage verify_page(const VerificationInputs& in, std::uint64_t p) {
  ExportPage page;
  page.page = p + 1;
  std::vector<const LayoutUnit*> units;
  for (std::size_t i = 0; i < in.units.size(); ++i) {
    const LayoutUnit& u = in.units[i];
    if (u.page_index != p) continue;
    units.push_back(&u);
    // Targets may be fewer than units; a unit beyond their end is treated as having no target and
    // so as untranslated.
    const std::optional<std::string> none;
    if (untranslated_target(i < in.targets.size() ? in.targets[i] : none, u)) page.untranslated.push_back(u.id);
  }
  // This order carries over to the placed and appended lists below. The untranslated list is
  // already filled and keeps the input order.
  sort_reading_order(units);

  std::vector<const UnitOutcome*> outcomes;
  std::unordered_set<std::string> placed_keys;
  if (in.outcomes != nullptr)
    for (const UnitOutcome& o : *in.outcomes)
      if (o.unit.page_index == p) {
        outcomes.push_back(&o);
        if (o.placed()) placed_keys.insert(o.unit.id);
      }

  PageMetrics& m = page.metrics;
  bool untranslated_fragment = false;
  for (const LayoutUnit* u : units) {
    // A skipped unit adds to neither side of any ratio, but it stays in the untranslated list and
    // can still be placed or appended.
    if (!counts_for_checks(page.untranslated, *u)) continue;
    const std::uint64_t w = weight(u->source_text);
    const bool placed = placed_keys.contains(u->id);
    const bool untranslated = holds(page.untranslated, u->id);
    m.counted_chars += w;
    if (u->body_size) m.body_chars += w;
    if (u->short_label) m.label_chars += w;
    if (u->tabular) m.table_chars += w;
    if (untranslated) m.untranslated_chars += w;
    if (placed) m.placed_chars += w;
    if (placed && u->body_size) m.placed_body_chars += w;
    if (u->short_label && !placed) m.unplaced_label_chars += w;
    if (!u->body_size && !u->short_label && untranslated) untranslated_fragment = true;
  }

  const auto fail = [&page](const char* code) { page.codes.emplace_back(code); };
  // Shares are compared by cross-multiplying, which avoids both rounding and division by zero.
  // With 100 counted characters, 20 untranslated still pass and 21 fail; with none counted, 0 > 0
  // is false.
  if (m.untranslated_chars * 100 > m.counted_chars * 20) fail("untranslated-page");
  if (m.placed_chars * 100 < m.counted_chars * 50) fail("page-coverage");
  if (m.body_chars > 0 && m.placed_body_chars * 100 < m.body_chars * 80) fail("coverage");
  if (m.unplaced_label_chars * 100 > m.counted_chars * 50) fail("unplaced-label-majority");
  // Applies when labels are all there is in place of body text. The subtraction cannot wrap, since
  // unplaced label characters are a part of the label characters.
  if (m.body_chars == 0 && m.label_chars > 0 && (m.label_chars - m.unplaced_label_chars) * 100 < m.label_chars * 50)
    fail("labels-only");
  if (untranslated_fragment) fail("untranslated-long-fragment");
  // Without the first test, a page with no counted characters would satisfy 0 >= 0 and be reported
  // as a table.
  if (m.counted_chars > 0 && m.table_chars * 100 >= m.counted_chars * 30) fail("table");
  if (m.table_chars > 0 && p < in.pages.size() && !in.pages[p].blocks.empty() && numeric_table(in.pages[p]))
    fail("numeric-table");
  if (std::ranges::any_of(outcomes, [](const UnitOutcome* o) { return o->fate == inplace::UnitFate::Restored; }))
    fail("plan-mismatch");
  // A page without units has nothing to verify, so a missing report does not turn it bilingual.
  if (!units.empty() && !verification_passes(in.report, p, outcomes)) fail("verification");

  for (const LayoutUnit* u : units) {
    if (in.translations == nullptr || !in.translations->contains(u->id)) continue;
    // Placement is all or nothing: a single code sends every translated unit of the page to
    // appended, even those that were placed. Units without a translation go into neither list.
    if (page.codes.empty() && !outcomes.empty() && placed_keys.contains(u->id))
      page.placed.push_back(u->id);
    else
      page.appended.push_back(u->id);
  }
  // Codes outrank appended units. consolidate may still change the kind of a page that has no
  // codes.
  page.kind = !page.codes.empty() ? PageKind::Bilingual : !page.appended.empty() ? PageKind::Supplement : PageKind::Layout;
  return page;
}

std::string translation_of(const TranslationMap* translations, const std::string& key) {
  if (translations == nullptr) return {};
  const auto it = translations->find(key);
  return it == translations->end() ? std::string() : it->second;
}

// Collects running headings or footers that share both the element and the translation, takes them
// off the appended lists and leaves the translation with the first unit met. A unit handled once
// is in done and is not grouped again.
void consolidate(const VerificationInputs& in, std::vector<ExportPage>& pages) {
  RunningElements running(in.units, in.pages, in.page_count);
  std::unordered_set<std::string> done;
  const auto appended_on_page = [&](const LayoutUnit& u) {
    // The range test guards the indexing, as a unit may name a page beyond page_count.
    return u.page_index < pages.size() && holds(pages[u.page_index].appended, u.id);
  };
  for (std::size_t i = 0; i < in.units.size(); ++i) {
    const LayoutUnit& u = in.units[i];
    // is_running comes last because its first call for an index scans all units; the cheaper tests
    // rule most work out before it.
    if (done.contains(u.id) || !appended_on_page(u) || !running.is_running(i)) continue;
    const std::string translation = translation_of(in.translations, u.id);
    std::vector<std::size_t> group;
    for (std::size_t j = 0; j < in.units.size(); ++j) {
      const LayoutUnit& m = in.units[j];
      if (done.contains(m.id) || !appended_on_page(m) || !running.is_running(j)) continue;
      // A heading whose translation differs between pages stays out of the group, as showing it
      // once would lose the other wording.
      if (!inplace::same_running_element(u, m) || translation_of(in.translations, m.id) != translation) continue;
      group.push_back(j);
    }
    // Nothing is saved for a lone unit, which stays in its page's appended list.
    if (group.size() < 2) continue;
    for (const std::size_t j : group) {
      const LayoutUnit& m = in.units[j];
      done.insert(m.id);
      std::erase(pages[m.page_index].appended, m.id);
      // The record lets a page point to where the translation is shown: its own key, the key of
      // the first unit and that unit's one-based page.
      pages[m.page_index].repeated.push_back({m.id, u.id, u.page_index + 1});
    }
    pages[u.page_index].consolidated.push_back(u.id);
  }
  // Lists have changed, so kinds are worked out again. A page whose one appended unit was a
  // repeated footer becomes Layout, while the page showing the shared translation stays
  // Supplement. Bilingual pages keep their kind, since their codes still stand.
  for (ExportPage& page : pages)
    if (page.kind != PageKind::Bilingual)
      page.kind = page.appended.empty() && page.consolidated.empty() ? PageKind::Layout : PageKind::Supplement;
}

}  // namespace

std::string_view page_kind_name(PageKind kind) {
  switch (kind) {
    case PageKind::Layout: return "Layout";
    case PageKind::Supplement: return "Supplement";
    case PageKind::Bilingual: return "Bilingual";
  }
  return "Layout";
}

namespace {

// A character in its full lower case, on its own, so that no mapping depends
// on its neighbours (a capital sigma is always a small sigma, never the final
// form); an ASCII character as ICU's root locale lowers it, without ICU.
void append_lowered(UChar32 c, std::string& out) {
  if (c >= 0 && c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return;
  }
  // Lowering can yield more than one code point: U+0130 becomes i and a combining dot. Callers
  // must not expect one character out for one in.
  icu::UnicodeString one(c);
  one.toLower(icu::Locale::getRoot());
  one.toUTF8String(out);
}

}  // namespace

std::string normalize_text(std::string_view text) {
  std::string out;
  // ASCII text lowers its capitals, as ICU's root locale does, without ICU.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.reserve(text.size());
    for (const char c : text) {
      if (is_white_space(static_cast<unsigned char>(c))) continue;
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
  }
  out.reserve(text.size());
  for_each_char(text, [&](UChar32 c) {
    if (!is_white_space(c)) append_lowered(c, out);
  });
  return out;
}

namespace {

// The normalized form of a well-formed UTF-8 text, as normalize_text gives
// it, made one character at a time.
class NormalizedChars {
 public:
  // Keeps a view, so the text must outlive this object. It must also be well-formed, because next
  // dereferences what the decoder returns.
  explicit NormalizedChars(std::string_view text) : text_(text) {}

  // Appends the normalized bytes of the next character that is not white
  // space; false at the end of the text.
  bool next(std::string& out) {
    while (at_ < text_.size()) {
      const auto c = static_cast<UChar32>(*appdata::utf8::next_char(text_, at_));
      if (is_white_space(c)) continue;
      append_lowered(c, out);
      return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// Compared as they are normalized, up to the first byte that differs: a
// translation differs from its source within its first characters.
bool same_text(std::string_view a, std::string_view b) {
  // NormalizedChars needs well-formed text; if either side is not, both are normalized in full,
  // with U+FFFD for the bad sequences.
  if (!appdata::utf8::is_valid(a) || !appdata::utf8::is_valid(b)) return normalize_text(a) == normalize_text(b);
  NormalizedChars x(a), y(b);
  std::string pa, pb;
  std::size_t ia = 0, ib = 0;
  for (;;) {
    // Each side is refilled when its own bytes are used up, because lowered characters may differ
    // in length. U+0130 gives three bytes at once, while i and a combining dot on the other side
    // arrive as one byte and then two; the separate indexes still match them.
    if (ia == pa.size()) {
      pa.clear(), ia = 0;
      while (pa.empty() && x.next(pa)) {
      }
    }
    if (ib == pb.size()) {
      pb.clear(), ib = 0;
      while (pb.empty() && y.next(pb)) {
      }
    }
    // A buffer still empty after a refill means its text has ended. Both must end together to be
    // equal, so two blank texts are the same.
    if (pa.empty() || pb.empty()) return pa.empty() && pb.empty();
    // At least one buffer is used up here, so the next round makes progress.
    for (; ia < pa.size() && ib < pb.size(); ++ia, ++ib)
      if (pa[ia] != pb[ib]) return false;
  }
}

void sort_reading_order(std::vector<const LayoutUnit*>& units) {
  // The band split below can pass in an empty run, and units[0] needs at least one element.
  if (units.size() < 2) return;
  double left = units[0]->box.x0, right = units[0]->box.x1;
  for (const LayoutUnit* u : units) {
    if (less(u->box.x0, left)) left = u->box.x0;
    if (less(right, u->box.x1)) right = u->box.x1;
  }
  // Measured against the span the units occupy, not the page width. For units spanning 0 to 100,
  // one from 0 to 80 is wide and one from 0 to 45 is not. Each recursive call measures its own
  // span again.
  const double t = 0.7 * (right - left);
  const auto wide = [t](const LayoutUnit* u) { return !less(u->box.x1 - u->box.x0, t); };
  const auto wide_count = static_cast<std::size_t>(std::ranges::count_if(units, wide));
  // Bands need at least two wide units and at least one narrow one. The narrow one alone would not
  // do, and with all units wide there would be nothing to separate.
  if (wide_count >= 2 && wide_count < units.size()) {
    std::ranges::stable_sort(units, by_top_then_left);
    std::vector<const LayoutUnit*> out, run;
    for (const LayoutUnit* u : units) {
      if (!wide(u)) {
        run.push_back(u);
        continue;
      }
      // The narrow units gathered above this wide one are ordered among themselves first, so
      // columns in one band are not mixed with those of the next. The run lacks the wide units, so
      // the recursion shrinks.
      sort_reading_order(run);
      out.insert(out.end(), run.begin(), run.end());
      run.clear();
      out.push_back(u);
    }
    sort_reading_order(run);
    out.insert(out.end(), run.begin(), run.end());
    units = std::move(out);
    return;
  }
  // Columns are tried before rows, so a left column is read to its end before the right one
  // starts. The units must be sorted by the low edge that widest_cut measures, hence a new sort
  // for each direction.
  std::ranges::stable_sort(units, [](const LayoutUnit* a, const LayoutUnit* b) { return less(a->box.x0, b->box.x0); });
  if (const auto cut = widest_cut(units, &Box::x0, &Box::x1)) return sort_parts(units, *cut);
  std::ranges::stable_sort(units, [](const LayoutUnit* a, const LayoutUnit* b) { return less(a->box.y0, b->box.y0); });
  if (const auto cut = widest_cut(units, &Box::y0, &Box::y1)) return sort_parts(units, *cut);
  std::ranges::stable_sort(units, by_top_then_left);
}

bool untranslated_target(const std::optional<std::string>& target, const LayoutUnit& unit) {
  // The missing target is tested first, as the later tests dereference it.
  return !target || trim(*target).empty() || same_text(*target, unit.source_text);
}

// Applies to untranslated short labels alone; other units count whatever they contain. A label
// "42" drops out, while "Fig. 3" has a letter and a space and counts, so leaving it untranslated
// weighs against the page.
bool counts_for_checks(std::span<const std::string> untranslated, const LayoutUnit& unit) {
  if (!unit.short_label || untranslated.empty() || !holds(untranslated, unit.id)) return true;
  const std::string_view text = trim(unit.source_text);
  if (!has_letter(text)) return false;
  if (has_white_space(text)) return true;
  if (text.find('@') != std::string_view::npos) return false;
  return !(text.starts_with("http://") || text.starts_with("https://"));
}

bool report_names_unit(std::string_view entry, std::string_view key) { return entry.substr(0, entry.find(':')) == key; }

std::vector<ExportPage> verify_pages(const VerificationInputs& in) {
  std::vector<ExportPage> pages;
  pages.reserve(in.page_count);
  for (std::uint64_t p = 0; p < in.page_count; ++p) pages.push_back(verify_page(in, p));
  // Needs the records of all pages, as a group may reach over any of them.
  consolidate(in, pages);
  return pages;
}

}  // namespace files::pdf::export_
