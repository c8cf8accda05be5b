#include "files/pdf/inplace/text_matching.hpp"

#include <algorithm>
#include <cstring>

#include "files/pdf/inplace/check_utf8.hpp"
#include "folivar/text_string.hpp"

namespace files::pdf::inplace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

bool overlaps(const TextRange& a, const TextRange& b) { return a.first < b.second && b.first < a.second; }

// A needle's Knuth-Morris-Pratt failure table, made once for every text it is
// sought in. The search is linear in text and needle; where no partial match
// is under way it skips to the next byte that can start one.
class Needle {
 public:
  explicit Needle(std::string_view needle) : needle_(needle), fail_(needle.size(), 0) {
    for (std::size_t i = 1, k = 0; i < needle_.size(); ++i) {
      while (k > 0 && needle_[i] != needle_[k]) k = fail_[k - 1];
      if (needle_[i] == needle_[k]) ++k;
      fail_[i] = k;
    }
  }

  std::size_t size() const { return needle_.size(); }

  // Calls found(p) for every start p of the needle in the text, ascending:
  // overlapping ones included, or with `disjoint` only those taken from the
  // left, each at or after the end of the one before. None for an empty needle.
  template <class Found>
  void each(std::string_view text, bool disjoint, Found&& found) const {
    const std::size_t m = needle_.size(), n = text.size();
    if (m == 0 || m > n) return;
    for (std::size_t i = 0, k = 0; i < n; ++i) {
      if (k == 0) {
        const void* next = std::memchr(text.data() + i, needle_[0], n - i);
        if (next == nullptr) return;
        i = static_cast<std::size_t>(static_cast<const char*>(next) - text.data());
      }
      while (k > 0 && text[i] != needle_[k]) k = fail_[k - 1];
      if (text[i] == needle_[k]) ++k;
      if (k == m) {
        found(i + 1 - m);
        k = disjoint ? 0 : fail_[k - 1];
      }
    }
  }

  // Non-overlapping occurrences from the left; 0 for an empty needle.
  std::size_t count(std::string_view text) const {
    std::size_t n = 0;
    each(text, true, [&n](std::size_t) { ++n; });
    return n;
  }

  // Occurrences in the source text taken left to right, each at or after the
  // last taken one's end, that overlap no kept range.
  std::size_t outside_kept(const PageTexts& texts) const {
    std::size_t taken = 0, end = 0;
    each(texts.source, false, [&](std::size_t p) {
      if (p < end) return;
      const TextRange r{p, p + needle_.size()};
      if (std::ranges::any_of(texts.kept, [&](const TextRange& k) { return overlaps(r, k); })) return;
      ++taken, end = r.second;
    });
    return taken;
  }

  // (found, expected) of a compact translation as translation_counts gives them.
  std::pair<std::size_t, std::size_t> translation_counts(const PageTexts& texts) const {
    if (needle_.empty()) return {0, 0};
    std::size_t expected = 0;
    for (const std::string& r : texts.translations) expected += count(r);
    expected += outside_kept(texts);
    return {count(texts.output), expected};
  }

 private:
  std::string_view needle_;
  std::vector<std::size_t> fail_;
};

}  // namespace

// Gives each non-empty fragment of the page's units a range of the source
// text of its own: the rarest and then the longest fragments choose first.
// A fragment left without one, because the fragments before it took every
// occurrence it has, is then given one by moving them to other occurrences
// of theirs where they can go: on pages whose lines repeat one another (the
// same line twice, one line the start of another) the first choices alone
// leave fragments without a place that the text has room for.
std::vector<std::vector<std::optional<TextRange>>> locate_fragments(const std::vector<const UnitOutcome*>& units,
                                                                    const std::string& source) {
  struct Record {
    std::size_t unit, fragment, length, bytes;
    std::vector<std::size_t> offsets;
  };
  std::vector<std::vector<std::optional<TextRange>>> slots(units.size());
  std::vector<Record> records;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto& fragments = units[i]->unit.line_texts;
    slots[i].resize(fragments.size());
    for (std::size_t f = 0; f < fragments.size(); ++f)
      if (!fragments[f].empty())
        records.push_back({i, f, char_count(fragments[f]), fragments[f].size(), occurrence_offsets(source, fragments[f])});
  }
  std::ranges::stable_sort(records, [](const Record& a, const Record& b) {
    if (a.offsets.size() != b.offsets.size()) return a.offsets.size() < b.offsets.size();
    return a.length > b.length;
  });
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  std::vector<std::size_t> owner(source.size(), kFree);  // the record holding each byte
  std::vector<std::optional<std::size_t>> at(records.size());
  // Every change of a record's place, so that a failed move is undone exactly.
  std::vector<std::pair<std::size_t, std::optional<std::size_t>>> journal;
  const auto set = [&](std::size_t r, std::optional<std::size_t> p) {
    if (at[r]) std::fill_n(owner.begin() + static_cast<std::ptrdiff_t>(*at[r]), records[r].bytes, kFree);
    if (p) std::fill_n(owner.begin() + static_cast<std::ptrdiff_t>(*p), records[r].bytes, r);
    at[r] = p;
  };
  const auto claim = [&](std::size_t r, std::optional<std::size_t> p) {
    journal.emplace_back(r, at[r]);
    set(r, p);
  };
  const auto undo_to = [&](std::size_t mark) {
    for (; journal.size() > mark; journal.pop_back()) set(journal.back().first, journal.back().second);
  };
  const auto holders = [&](std::size_t r, std::size_t p) {
    std::vector<std::size_t> out;
    for (std::size_t k = p; k < p + records[r].bytes; ++k)
      if (owner[k] != kFree && std::ranges::find(out, owner[k]) == out.end()) out.push_back(owner[k]);
    return out;
  };
  // A fragment takes its first free occurrence; failing that, and `depth` moves deep, the
  // fragments in the way of one of its occurrences move to others of theirs. The tries of
  // moves have a budget that keeps a page of many repeated lines as cheap as its first choices.
  std::size_t budget = 64 * records.size() + 256;
  std::vector<bool> moving(records.size(), false);
  const auto place = [&](const auto& self, std::size_t r, int depth) -> bool {
    for (const std::size_t p : records[r].offsets)
      if (holders(r, p).empty()) {
        claim(r, p);
        return true;
      }
    if (depth == 0) return false;
    moving[r] = true;
    for (const std::size_t p : records[r].offsets) {
      if (budget == 0) break;
      --budget;
      const std::vector<std::size_t> in_the_way = holders(r, p);
      if (std::ranges::any_of(in_the_way, [&](std::size_t h) { return moving[h]; })) continue;
      const std::size_t mark = journal.size();
      for (const std::size_t h : in_the_way) claim(h, std::nullopt);
      claim(r, p);
      bool moved = true;
      for (const std::size_t h : in_the_way) moved = moved && self(self, h, depth - 1);
      if (moved) {
        moving[r] = false;
        return true;
      }
      undo_to(mark);
    }
    moving[r] = false;
    return false;
  };
  // The first choices, in order, then the moves: a move made for one fragment can leave room
  // for one that found none before it, so a few rounds go on while they place any.
  for (std::size_t r = 0; r < records.size(); ++r) place(place, r, 0);
  for (int round = 0, placed = 1; placed != 0 && round < 8 && budget > 0; ++round) {
    placed = 0;
    for (std::size_t r = 0; r < records.size(); ++r)
      if (!at[r] && !records[r].offsets.empty() && place(place, r, 6)) placed = 1;
  }

  for (std::size_t r = 0; r < records.size(); ++r)
    if (at[r]) slots[records[r].unit][records[r].fragment] = TextRange{*at[r], *at[r] + records[r].bytes};
  return slots;
}

void text_checks(const std::vector<const UnitOutcome*>& units, const PageTexts& texts,
                 const std::vector<std::vector<std::optional<TextRange>>>& slots,
                 const std::vector<std::string>& replaced, InplaceCheckReport& report) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const UnitOutcome& u = *units[i];
    const std::string& key = u.unit.id;
    const auto& fragments = u.unit.line_texts;
    // Each non-empty fragment's search and its count in the source text.
    std::vector<Needle> needles;
    std::vector<std::size_t> in_source;
    needles.reserve(fragments.size());
    bool all_present = true, unlocated = false;
    for (std::size_t f = 0; f < fragments.size(); ++f) {
      needles.emplace_back(fragments[f]);
      in_source.push_back(needles.back().count(texts.source));
      if (fragments[f].empty()) continue;
      all_present = all_present && in_source.back() >= 1;
      unlocated = unlocated || !slots[i][f];
    }
    if (all_present && unlocated) report.fragments_unlocated.push_back(key);

    if (u.placed()) {
      const std::string translation = compact_text(u.translation.value_or(""));
      const auto [found, expected] = Needle(translation).translation_counts(texts);
      if (found < expected) report.translation_short.push_back(key);
      if (!all_present) report.placed_source_absent.push_back(key);
      for (std::size_t f = 0; f < fragments.size(); ++f) {
        if (fragments[f].empty() || in_source[f] < 1) continue;
        const Needle& n = needles[f];
        std::size_t in_replaced = 0;
        for (const std::string& s : replaced) in_replaced += n.count(s);
        if (in_replaced + n.count(texts.output) > n.count(texts.joined) + in_source[f]) {
          report.source_left.push_back(key);
          break;
        }
      }
    } else {
      if (!all_present) report.unplaced_source_absent.push_back(key);
      for (std::size_t f = 0; f < fragments.size(); ++f) {
        if (fragments[f].empty()) continue;
        const Needle& n = needles[f];
        if (n.count(texts.output) < n.count(texts.joined) + n.outside_kept(texts)) {
          report.unplaced_short.push_back(key);
          break;
        }
      }
    }
  }
}

std::string compact_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, len] = utf8_at(text, at);
    if (!is_white_space(c)) out.append(text.substr(at, len));
    at += len;
  }
  return out;
}

std::string compact_page_text(const pdfium::Bindings& pdfium, FPDF_PAGE page) {
  const OwnedTextPage text(pdfium.fn.FPDFText_LoadPage(page), TextPageCloser{&pdfium.fn});
  return compact_page_text(pdfium, text.get());
}

std::string compact_page_text(const pdfium::Bindings& pdfium, FPDF_TEXTPAGE text) {
  const pdfium::Functions& fn = pdfium.fn;
  if (text == nullptr) return {};
  std::vector<char32_t> units;
  const int count = fn.FPDFText_CountChars(text);
  for (int i = 0; i < count; ++i) {
    const unsigned v = fn.FPDFText_GetUnicode(text, i);
    if (v > 0x10FFFF) continue;
    units.push_back(v == 2 && fn.FPDFText_IsHyphen(text, i) ? U'-' : static_cast<char32_t>(v));
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (!is_white_space(c)) folivar::text_string::append_utf8(out, c);
  }
  return out;
}

// A needle of whole UTF-8 characters can only match at character boundaries, so every match is one.
std::vector<std::size_t> occurrence_offsets(std::string_view text, std::string_view needle) {
  std::vector<std::size_t> out;
  Needle(needle).each(text, false, [&out](std::size_t p) { out.push_back(p); });
  return out;
}

std::size_t occurrence_count(std::string_view text, std::string_view needle) { return Needle(needle).count(text); }

std::pair<std::size_t, std::size_t> translation_counts(const PageTexts& texts, std::string_view translation) {
  return Needle(translation).translation_counts(texts);
}

}  // namespace files::pdf::inplace
