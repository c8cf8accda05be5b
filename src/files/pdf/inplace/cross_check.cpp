#include "files/pdf/inplace/cross_check.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "files/pdf/inplace/cross_check_parts.hpp"
#include "files/pdf/inplace/probes.hpp"
#include "folivar/text_string.hpp"

namespace files::pdf::inplace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// The code point starting at `at` and its length in bytes; a byte that starts
// no well-formed sequence stands for itself (length 1) and is never space.
std::pair<char32_t, std::size_t> utf8_at(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + len > s.size()) return {0xFFFFFFFF, 1};
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto n = static_cast<unsigned char>(s[at + k]);
    if ((n & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
    c = (c << 6) | (n & 0x3F);
  }
  return {c, len};
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size(); ++n) at += utf8_at(s, at).second;
  return n;
}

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

struct DocumentCloser {
  const pdfium::Functions* fn;
  void operator()(fpdf_document_t__* d) const { fn->FPDF_CloseDocument(d); }
};
using OwnedDocument = std::unique_ptr<fpdf_document_t__, DocumentCloser>;

struct PageCloser {
  const pdfium::Functions* fn;
  void operator()(fpdf_page_t__* p) const { fn->FPDF_ClosePage(p); }
};
using OwnedPage = std::unique_ptr<fpdf_page_t__, PageCloser>;

std::expected<OwnedDocument, PdfError> load(const pdfium::Functions& fn, std::string_view bytes) {
  FPDF_DOCUMENT d = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (d == nullptr) return std::unexpected(inplace_pdfium_failure());
  return OwnedDocument(d, DocumentCloser{&fn});
}

std::expected<OwnedPage, PdfError> load_page(const pdfium::Functions& fn, FPDF_DOCUMENT d, std::uint64_t i) {
  FPDF_PAGE p = fn.FPDF_LoadPage(d, static_cast<int>(i));
  if (p == nullptr) return std::unexpected(inplace_pdfium_failure());
  return OwnedPage(p, PageCloser{&fn});
}

std::uint64_t page_count(const pdfium::Functions& fn, FPDF_DOCUMENT d) {
  const int n = fn.FPDF_GetPageCount(d);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

void count_kind(const UnitOutcome& u, InplaceCheckReport& report) {
  if (u.placed())
    ++report.placed_units;
  else if (u.fate == UnitFate::Planned && u.unit.decision.disposition() == BlockDisposition::Skip)
    ++report.other_kind_units;
  else
    ++report.kind_one_units;
}

void match_keys(const std::vector<UnitOutcome>& outcomes, const std::vector<LayoutPage>& pages,
                InplaceCheckReport& report) {
  std::unordered_set<std::string> layout_keys;
  for (const LayoutPage& p : pages)
    for (const LayoutUnit& u : p.blocks) layout_keys.insert(u.id);
  report.layout_key_count = layout_keys.size();
  std::unordered_set<std::string> matched;
  for (const UnitOutcome& u : outcomes) {
    if (layout_keys.contains(u.unit.id) && matched.insert(u.unit.id).second) {
      count_kind(u, report);
      continue;
    }
    report.unit_keys_unmatched.push_back(u.unit.id);
    count_kind(u, report);
  }
  for (const std::string& k : layout_keys)
    if (!matched.contains(k)) report.layout_keys_unmatched.push_back(k);
  std::ranges::sort(report.layout_keys_unmatched);
}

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

namespace {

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

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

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

std::expected<InplaceCheckReport, PdfError> cross_check_output(std::string_view source, std::string_view output,
                                                               const std::vector<UnitOutcome>& outcomes,
                                                               std::optional<std::uint64_t> page_limit) {
  auto jobs = run_page_jobs(source, page_limit);
  if (!jobs) return std::unexpected(jobs.error());
  return cross_check_output(source, output, outcomes, *jobs, nullptr);
}

namespace {

// The two documents of a cross-check: the output, and a copy of the source
// whose pages are read unedited first and then edited by the drawing checks.
struct CheckDocuments {
  OwnedDocument source, output;
};

std::expected<CheckDocuments, PdfError> load_documents(const pdfium::Functions& fn, std::string_view source,
                                                       std::string_view output) {
  auto s = load(fn, source);
  if (!s) return std::unexpected(s.error());
  auto o = load(fn, output);
  if (!o) return std::unexpected(o.error());
  return CheckDocuments{std::move(*s), std::move(*o)};
}

// The checks of the range's pages, in page order, their findings appended to the report.
std::expected<void, PdfError> check_pages(const pdfium::PdfiumHandle& handle, const CheckDocuments& docs,
                                          const RangeInputs& in, InplaceCheckReport& report,
                                          DrawingBuffers& buffers) {
  const pdfium::Functions& fn = handle.fn();
  // An output of the source's very bytes (a pass that rewrote nothing) has
  // the source's pages: its page texts, images and paths are those read of
  // the unedited source page, and its pages are loaded only for line checks.
  const bool output_is_source = in.source == in.output;
  for (std::uint64_t i = in.first; i < in.last; ++i) {
    auto source = load_page(fn, docs.source.get(), i);
    if (!source) return std::unexpected(source.error());
    std::vector<const UnitOutcome*> units;
    for (const UnitOutcome& u : in.outcomes)
      if (u.unit.page_index == i) units.push_back(&u);
    std::optional<OwnedPage> output;
    if (!output_is_source || has_lines_to_check(units)) {
      auto loaded = load_page(fn, docs.output.get(), i);
      if (!loaded) return std::unexpected(loaded.error());
      output.emplace(std::move(*loaded));
    }

    // One text page of the source page serves its text here and its analysis
    // and glyphs in the drawing checks.
    OwnedTextPage source_text(fn.FPDFText_LoadPage(source->get()), TextPageCloser{&fn});
    PageTexts texts;
    texts.source = compact_page_text(handle.bindings(), source_text.get());
    texts.output = output_is_source ? texts.source : compact_page_text(handle.bindings(), output->get());
    std::vector<std::string> replaced;
    for (const UnitOutcome* u : units) {
      if (!u->placed()) continue;
      texts.translations.push_back(compact_text(u->translation.value_or("")));
      texts.joined += texts.translations.back();
      std::string s;
      for (const std::string& f : u->unit.line_texts) s += f;
      replaced.push_back(std::move(s));
    }
    const auto slots = locate_fragments(units, texts.source);
    for (std::size_t k = 0; k < units.size(); ++k)
      if (units[k]->placed())
        for (const auto& slot : slots[k])
          if (slot) texts.kept.push_back(*slot);
    text_checks(units, texts, slots, replaced, report);

    auto drawn = page_drawing_checks(handle.bindings(), source->get(), std::move(source_text),
                                     output ? output->get() : nullptr, output_is_source, i, units,
                                     in.pages[i - in.first], in.body_size, in.pitch_ratio, buffers);
    if (!drawn) return std::unexpected(drawn.error());
    report.pages.push_back(drawn->check);
    append(report.overlapping_units, std::move(drawn->overlapping_units));
    append(report.occupied_overlaps, std::move(drawn->occupied_overlaps));
    append(report.lines_on_ink, std::move(drawn->lines_on_ink));
    append(report.lines_without_ink, std::move(drawn->lines_without_ink));
  }
  return {};
}

// A helper answers a range's findings after a 0, or a lone 1 when it could
// not check the range (this process then checks it, and meets its error).
constexpr char kChecked = '\0';
constexpr char kNotChecked = '\1';

// The pages [first, last) of one part and the helper checking them, if any.
struct Part {
  std::uint64_t first = 0, last = 0;
  std::optional<std::size_t> helper;
};

// The checked pages in parts of at least kMinCheckPartPages pages: the first
// for this process, one for each idle helper after it, as many pages each;
// with other work for this process meanwhile, costing `meanwhile` of a page's
// check for every page, this process's part is so much shorter that it ends
// its pages and that work when each helper ends its part.
std::vector<Part> plan_check_parts(std::uint64_t pages, page_split::PageHelpers* helpers, double meanwhile) {
  if (helpers == nullptr) return {Part{0, pages, std::nullopt}};
  const auto shares = helpers->share(pages, kMinCheckPartPages);
  std::vector<Part> out;
  for (const auto& share : shares) out.push_back(Part{share.first, share.last, share.helper});
  if (meanwhile <= 0 || out.size() < 2) return out;
  // This process's w pages and the work meanwhile take as long as a helper's h pages:
  // w + m = h with m = meanwhile x pages, and w + (parts - 1) h = pages.
  const double n = static_cast<double>(pages), helper_parts = static_cast<double>(out.size() - 1);
  const double own = std::max(0.0, n * (1 - meanwhile * helper_parts) / (helper_parts + 1));
  const double each = (n - own) / helper_parts;
  for (std::size_t k = 0; k + 1 < out.size(); ++k) {
    const auto cut = static_cast<std::uint64_t>(std::llround(own + each * static_cast<double>(k)));
    out[k].last = cut;
    out[k + 1].first = cut;
  }
  return out;
}

RangeInputs range_of(const RangeInputs& whole, std::uint64_t first, std::uint64_t last) {
  RangeInputs in = whole;
  in.first = first;
  in.last = last;
  in.pages = whole.pages.subspan(first - whole.first, last - first);
  return in;
}

// The pages of a cross-check handed out one at a time. Each process (this
// one first, then each helper taking part) has a stretch of pages of its own,
// which it checks in page order; one whose stretch is done takes the next
// page of the stretch that has most left. PDFium finds a page of a document
// by walking its page tree from the first page on, once, so the pages taken
// are the lowest left. A page that a helper gave no sound answer for comes
// back to this process, which checks it itself.
class PageQueue {
 public:
  explicit PageQueue(const std::vector<Part>& parts) {
    for (const Part& p : parts) stretches_.push_back({p.first, p.last});
    running_ = parts.size() - 1;
  }

  // The next page for process `k`; none when the check is over for it.
  std::optional<std::uint64_t> take(std::size_t k) {
    const std::lock_guard lock(mutex_);
    return take_locked(k);
  }

  // The next page for this process: one handed back, else as take(0); once
  // there is none, it waits for the helpers still checking, which may hand
  // pages back, and gives none only when they have all ended.
  // `idle` is called (without the lock) the first time this process finds no page to take.
  template <class Idle>
  std::optional<std::uint64_t> take_here(const Idle& idle) {
    std::unique_lock lock(mutex_);
    for (bool idled = false;;) {
      if (!handed_back_.empty()) {
        const std::uint64_t page = handed_back_.front();
        handed_back_.pop_front();
        return page;
      }
      if (auto page = take_locked(0)) return page;
      if (!idled) {
        idled = true;
        lock.unlock();
        idle();
        lock.lock();
        continue;
      }
      if (running_ == 0) return std::nullopt;
      changed_.wait(lock);
    }
  }

  // A page that a helper did not check soundly: this process checks it.
  void hand_back(std::uint64_t page) {
    const std::lock_guard lock(mutex_);
    handed_back_.push_back(page);
    changed_.notify_all();
  }

  // Helper process `k` takes no more pages.
  void ended() {
    const std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
  }

  // No page is handed out any more (this process failed).
  void stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  struct Stretch {
    std::uint64_t next = 0, last = 0;
    std::uint64_t left() const { return last - next; }
  };

  std::optional<std::uint64_t> take_locked(std::size_t k) {
    if (stopped_) return std::nullopt;
    Stretch* from = &stretches_[k];
    if (from->left() == 0)
      for (Stretch& s : stretches_)
        if (s.left() > from->left()) from = &s;
    if (from->left() == 0) return std::nullopt;
    return from->next++;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Stretch> stretches_;
  std::deque<std::uint64_t> handed_back_;
  std::size_t running_ = 0;
  bool stopped_ = false;
};

// Each check's helpers take part in a session of its own.
std::atomic<std::uint64_t> next_session{1};

// One helper's part of a check, run on a thread of this process: it opens the
// helper with the whole check's job and the first page it takes, and hands
// it one page after another until none is left, storing each page's findings
// (which nothing else writes). A helper that gives no sound answer hands its
// page back and takes no more. One that is left no page is told at once to
// end its session, so that it lets go of the check's documents and memory
// while the others check their last pages.
// Tells idle helper `helper` to end its check session; false when it cannot take the request.
bool begin_session_end(page_split::PageHelpers& helpers, std::size_t helper, std::uint64_t session) {
  return helpers.begin_job(helper, kCrossCheckJob, encode_check_request(CheckStep::End, session), kMinAnswerLimit);
}

struct HelperPart {
  bool opened = false;  // sent the job
  bool ending = false;  // sent the end of its session
};
void serve_helper(page_split::PageHelpers& helpers, std::size_t helper, std::size_t k, PageQueue& queue,
                  std::uint64_t session, const std::string& job, std::size_t limit,
                  const std::vector<UnitOutcome>& outcomes, std::vector<std::optional<InplaceCheckReport>>& found,
                  HelperPart& part) {
  bool& opened = part.opened;
  std::optional<std::uint64_t> page;
  try {
    while ((page = queue.take(k))) {
      const std::uint64_t p = *page;
      // The Open request is its head and then the job, which every helper is sent from this one copy.
      const CheckStep step = opened ? CheckStep::Range : CheckStep::Open;
      const std::string_view tail = opened ? std::string_view() : std::string_view(job);
      if (!helpers.begin_job(helper, kCrossCheckJob, encode_check_request(step, session, p, p + 1), tail, limit))
        break;
      opened = true;
      const auto answer = helpers.collect_job(helper);
      if (answer && !answer->empty() && answer->front() == kChecked) {
        if (auto findings = decode_range_findings(std::string_view(*answer).substr(1), p, p + 1, outcomes)) {
          found[p] = std::move(*findings);
          page.reset();
          continue;
        }
      }
      if (!answer || *answer != std::string(1, kNotChecked))
        appdata::applog::write_line(
            fmt::format("pdf worker: cross-check of pages {} to {} made by the worker itself", p + 1, p + 1));
      break;
    }
    if (!page && opened)
      part.ending = begin_session_end(helpers, helper, session);
  } catch (...) {
    // Out of memory or threads: the page, if any, is checked here.
  }
  try {
    if (page) queue.hand_back(*page);
  } catch (...) {
    // The check takes the pages left without findings at its end.
  }
  queue.ended();
}

// The helpers' threads of one check. When the check ends, early or not, no
// page is handed out any more, the threads are waited for, and each helper
// that was sent the job and not yet its end is told to end its session; those
// ends are waited for here, or by `ends` when the caller gives one.
struct HelperThreads {
  page_split::PageHelpers& helpers;
  PageQueue& queue;
  std::uint64_t session;
  CheckEnds* ends;
  std::vector<std::thread> threads;
  std::vector<std::size_t> helper_of;
  std::unique_ptr<HelperPart[]> parts;
  ~HelperThreads() {
    queue.stop();
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
    std::vector<std::size_t> ending;
    for (std::size_t i = 0; i < helper_of.size(); ++i) {
      const std::size_t k = helper_of[i];
      try {
        if (parts[i].ending ||
            (parts[i].opened && helpers.idle(k) && begin_session_end(helpers, k, session)))
          ending.push_back(k);
      } catch (...) {
        // A helper left with its session ends it at its next job.
      }
    }
    if (ends != nullptr) {
      ends->add(helpers, std::move(ending));
      return;
    }
    for (const std::size_t k : ending) (void)helpers.collect_job(k);
  }
};

// A helper's open part of a check: the whole check's job and its documents,
// loaded with the helper's own PDFium, kept from one range to the next.
struct HelperSession {
  std::uint64_t session = 0;
  RangeJob job;
  std::optional<pdfium::PdfiumHandle> handle;
  std::optional<CheckDocuments> documents;
  DrawingBuffers buffers;
  bool paged = false;  // answered a page request since its opening
  ~HelperSession() {
    // The documents, which read the job's bytes, go before the library.
    documents.reset();
    handle.reset();
  }
};

std::unique_ptr<HelperSession>& helper_session() {
  static std::unique_ptr<HelperSession> session;
  return session;
}

// A helper's answer to a request.
std::optional<std::string> answer_request(CheckRequest&& request) {
  std::unique_ptr<HelperSession>& open = helper_session();
  if (request.step != CheckStep::Range) open.reset();
  if (request.step == CheckStep::End) return std::string(1, kChecked);
  if (request.step == CheckStep::Open) {
    auto session = std::make_unique<HelperSession>();
    session->session = request.session;
    session->job = std::move(*request.job);
    auto handle = pdfium::load_library();
    if (!handle) return std::string(1, kNotChecked);
    session->handle.emplace(std::move(*handle));
    auto documents = load_documents(session->handle->fn(), session->job.source, session->job.output);
    if (!documents) return std::string(1, kNotChecked);
    session->documents.emplace(std::move(*documents));
    open = std::move(session);
  }
  if (!open || open->session != request.session || request.first < open->job.first ||
      request.last > open->job.last)
    return std::string(1, kNotChecked);
  InplaceCheckReport findings;
  const RangeInputs range = range_of(open->job.inputs(), request.first, request.last);
  if (!check_pages(*open->handle, *open->documents, range, findings, open->buffers)) {
    open.reset();
    return std::string(1, kNotChecked);
  }
  if (request.step == CheckStep::Range) open->paged = true;
  return kChecked + encode_range_findings(findings);
}

}  // namespace

std::expected<InplaceCheckReport, PdfError> cross_check_output(
    std::string_view source, std::string_view output, const std::vector<UnitOutcome>& outcomes, const PageJobs& jobs,
    page_split::PageHelpers* helpers, const std::function<void(const pdfium::PdfiumHandle&)>& meanwhile,
    CheckEnds* ends) {
  InplaceCheckReport report;
  match_keys(outcomes, jobs.pages, report);

  auto handle = pdfium::load_library();
  if (!handle) return std::unexpected(handle.error());
  auto docs = load_documents(handle->fn(), source, output);
  if (!docs) return std::unexpected(docs.error());
  report.source_page_count = page_count(handle->fn(), docs->source.get());
  report.output_page_count = page_count(handle->fn(), docs->output.get());
  const std::uint64_t checked = std::min<std::uint64_t>(report.output_page_count, jobs.pages.size());
  const RangeInputs whole{source,         output,           outcomes, std::span<const PageLayout>(jobs.pages).first(checked),
                          jobs.body_size, jobs.pitch_ratio, 0,        checked};
  DrawingBuffers buffers;

  // The helpers check pages while this process checks pages too: each page's
  // findings are taken in page order, so the report is the one a single
  // process makes. A page whose helper gives no sound answer is checked here.
  const std::vector<Part> parts = plan_check_parts(checked, helpers, meanwhile ? kMeanwhileShare : 0.0);
  if (parts.size() < 2) {
    if (auto ok = check_pages(*handle, *docs, whole, report, buffers); !ok) return std::unexpected(ok.error());
    if (meanwhile) meanwhile(*handle);
    return report;
  }
  std::vector<std::optional<InplaceCheckReport>> found(checked);
  // A page checked here, its documents loaded again if they were closed.
  const auto check_here = [&](std::uint64_t page) -> std::expected<void, PdfError> {
    if (!docs->output) {
      auto again = load_documents(handle->fn(), source, output);
      if (!again) return std::unexpected(again.error());
      *docs = std::move(*again);
    }
    return check_pages(*handle, *docs, range_of(whole, page, page + 1), found[page].emplace(), buffers);
  };
  PageQueue queue(parts);
  {
    const std::uint64_t session = next_session++;
    const std::string job = encode_range_job(whole);
    const std::size_t limit = kMinAnswerLimit + kAnswerLimitPerPayloadByte * job.size();
    HelperThreads threads{
        *helpers, queue, session, ends, {}, {}, std::make_unique<HelperPart[]>(parts.size())};
    for (std::size_t k = 1; k < parts.size(); ++k) {
      try {
        HelperPart* part = &threads.parts[threads.helper_of.size()];
        threads.helper_of.push_back(*parts[k].helper);
        threads.threads.emplace_back([&, k, part, helper = *parts[k].helper] {
          serve_helper(*helpers, helper, k, queue, session, job, limit, outcomes, found, *part);
        });
      } catch (const std::system_error&) {
        queue.ended();  // its pages are taken by the others
      }
    }
    // The other work first, which no one else can take; then the pages. Once
    // none is left to take, this process closes its documents while the
    // helpers end their last pages, and loads them again only for a page
    // that a helper hands back.
    if (meanwhile) meanwhile(*handle);
    const auto close_documents = [&] {
      docs->output.reset();
      docs->source.reset();
    };
    while (const auto page = queue.take_here(close_documents))
      if (auto ok = check_here(*page); !ok) return std::unexpected(ok.error());
  }
  for (std::uint64_t page = 0; page < checked; ++page) {
    // A page that went astray (a helper's thread ran out of memory handing it back) is checked here.
    if (!found[page])
      if (auto ok = check_here(page); !ok) return std::unexpected(ok.error());
    append_findings(report, std::move(*found[page]));
  }
  return report;
}

void CheckEnds::add(page_split::PageHelpers& helpers, std::vector<std::size_t> ending) {
  wait();
  helpers_ = &helpers;
  ending_ = std::move(ending);
}

void CheckEnds::wait() {
  for (const std::size_t k : std::exchange(ending_, {})) (void)helpers_->collect_job(k);
}

void end_check_session() { helper_session().reset(); }

bool check_session_between_pages() { return helper_session() != nullptr && helper_session()->paged; }

page_split::HelperJob cross_check_job() {
  return [](std::string payload) -> std::optional<std::string> {
    auto request = decode_check_request(payload);
    // An Open's job is kept decoded for the whole session: its bytes go now,
    // not after the first range, which they would otherwise hold twice.
    std::string().swap(payload);
    if (!request) {
      end_check_session();
      return std::nullopt;
    }
    return answer_request(std::move(*request));
  };
}

}  // namespace files::pdf::inplace
