#include "files/pdf/layout/across_pages.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/layout/paragraphs.hpp"
#include "files/pdf/layout/text.hpp"

namespace files::pdf::layout {

namespace {

// Whether a text has at least `n` characters, without counting a text whose
// length in bytes decides it (a character takes one to four bytes).
bool has_chars(std::string_view text, std::size_t n) {
  if (text.size() < n) return false;
  if (text.size() / 4 >= n) return true;
  return layout::count_chars(text) >= n;
}

bool qualifies_as_body(const BlockRow& row, float height) {
  return std::any_of(row.begin(), row.end(), [height](const TextBlock& b) {
    const bool outside = b.box[1] <= 0.92f * height && b.box[3] >= 0.08f * height;
    return outside || has_chars(b.text, 60);
  });
}

enum class Band : std::uint8_t { None, Top, Bottom };

// A short block (under 60 characters) in the top or bottom 12 % of the page
// is where running heads, feet and page numbers stand: on A4 and Letter that
// band is some 95 to 100 pt, the page's margin, above or below the body text.
Band band_of(const TextBlock& b, float height) {
  if (has_chars(b.text, 60)) return Band::None;
  if (b.box[1] > 0.88f * height) return Band::Top;
  if (b.box[3] < 0.12f * height) return Band::Bottom;
  return Band::None;
}

// The band and the text with every run of digits as one '#'.
std::string running_key(const TextBlock& b, Band band) {
  std::string key(1, band == Band::Top ? 'T' : 'B');
  for (std::size_t i = 0; i < b.text.size(); ++i) {
    const char c = b.text[i];
    if (c >= '0' && c <= '9') {
      if (key.back() != '#') key += '#';
    } else {
      key += c;
    }
  }
  return key;
}

// The runs of digits of a text, in order.
std::vector<std::string_view> digit_runs(std::string_view text) {
  std::vector<std::string_view> runs;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    runs.push_back(text.substr(start, i - start));
  }
  return runs;
}

// The size that carries the most characters of the document's blocks, in
// tenths of a point (0 without text).
int body_size_tenths(const std::vector<AnalysedPage>& pages) {
  std::map<int, std::size_t> chars;
  for (const AnalysedPage& page : pages)
    for (const BlockRow& row : page.rows)
      for (const TextBlock& b : row)
        if (std::isfinite(b.size) && b.size > 0 && b.size < 10000)
          chars[static_cast<int>(std::lround(b.size * 10))] += layout::count_chars(b.text);
  int body = 0;
  std::size_t most = 0;
  for (const auto& [size, n] : chars)
    if (n > most) body = size, most = n;
  return body;
}

// Whether a text ends a sentence: with a full stop, a question or an
// exclamation mark, a colon or a semicolon of any script, or a danda.
bool ends_a_sentence(std::string_view text) {
  if (!layout::lacks_sentence_end(text)) return true;
  const char32_t last = layout::last_char(layout::trim_unicode_space(text));
  return last == U'\u0964' || last == U'\u0965';
}

// Whether a text begins with a note's mark: a number, a superscript digit or
// one of the signs that mark notes.
bool starts_with_note_mark(std::string_view text) {
  std::size_t pos = 0;
  const char32_t c = layout::next_char(text, pos);
  if (c >= U'0' && c <= U'9') return true;
  if (c == U'\u00B9' || c == U'\u00B2' || c == U'\u00B3' || (c >= U'\u2070' && c <= U'\u2079')) return true;
  return std::u32string_view(U"*\u2020\u2021\u00A7\u00B6").find(c) != std::u32string_view::npos;
}

// Page furniture is set no larger than the body text and reads as no
// note: a heading or a title above the body's size, or a note (its mark, then
// a sentence of four words or more, or of six characters or more of a script
// written without spaces) is text of its page even where it comes back on
// every page. A sentence without a mark that comes back (a copyright line) is
// furniture.
bool may_be_furniture(const TextBlock& b, int body_tenths) {
  if (body_tenths > 0 && b.size * 10 > 1.15f * static_cast<float>(body_tenths)) return false;
  if (!ends_a_sentence(b.text) || !starts_with_note_mark(b.text)) return true;
  std::size_t words = 0, unspaced = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < b.text.size();) {
    const char32_t c = layout::next_char(b.text, pos);
    const bool space = is_layout_space(c);
    words += !space && !in_word;
    unspaced += layout::is_cjk(c);
    in_word = !space;
  }
  // The mark is a word of its own.
  return words < 5 && unspaced < 6;
}

// One page's block under a running key: the page and the block's digit runs.
struct KeyedBlock {
  std::size_t page = 0;
  std::vector<std::string_view> digits;
};

// Whether the blocks of one key differ only in page numbers: at each place
// of a digit run, every page has the same digits, or every page the number
// that stands the same distance from its page number.
bool differ_in_page_numbers(const std::vector<KeyedBlock>& blocks) {
  const std::size_t runs = blocks.front().digits.size();
  for (std::size_t j = 0; j < runs; ++j) {
    bool same = true, paged = true;
    std::optional<long long> offset;
    for (const KeyedBlock& k : blocks) {
      const std::string_view d = k.digits[j];
      same = same && d == blocks.front().digits[j];
      long long n = 0;
      if (d.size() > 15 || std::from_chars(d.data(), d.data() + d.size(), n).ec != std::errc()) {
        paged = false;
        continue;
      }
      const long long at = n - static_cast<long long>(k.page);
      paged = paged && (!offset || *offset == at);
      offset = at;
    }
    if (!same && !paged) return false;
  }
  return true;
}

}  // namespace

void drop_running_lines(std::vector<AnalysedPage>& pages) {
  constexpr std::size_t kMinPages = 2;
  if (pages.size() < kMinPages) return;
  const int body = body_size_tenths(pages);
  std::map<std::string, std::vector<KeyedBlock>> keyed;
  std::size_t text_pages = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const AnalysedPage& page = pages[i];
    std::map<std::string, const TextBlock*> keys;
    for (const BlockRow& row : page.rows)
      for (const TextBlock& b : row)
        if (const Band band = band_of(b, page.height); band != Band::None && may_be_furniture(b, body))
          keys.emplace(running_key(b, band), &b);
    text_pages += !page.rows.empty();
    for (const auto& [k, b] : keys) keyed[k].push_back(KeyedBlock{i, digit_runs(b->text)});
  }
  // Both pages of a two-page document; else half the pages with text, and three at least.
  const std::size_t need = pages.size() == 2 ? 2 : std::max<std::size_t>(3, (text_pages + 1) / 2);
  std::set<std::string> running_keys;
  for (const auto& [k, blocks] : keyed)
    if (blocks.size() >= need && differ_in_page_numbers(blocks)) running_keys.insert(k);
  // On each page the outermost blocks of a running key go, and those in line
  // with them ("BASH(1)" at both ends of the head); one further in stays: a
  // title below the running head that says the same, a note above the foot.
  for (AnalysedPage& page : pages) {
    std::map<std::string, const TextBlock*> outermost;
    const auto keyed_running = [&](const TextBlock& b) -> std::optional<std::pair<std::string, Band>> {
      const Band band = band_of(b, page.height);
      if (band == Band::None || !may_be_furniture(b, body)) return std::nullopt;
      std::string key = running_key(b, band);
      if (!running_keys.contains(key)) return std::nullopt;
      return std::pair(std::move(key), band);
    };
    for (const BlockRow& row : page.rows)
      for (const TextBlock& b : row)
        if (auto k = keyed_running(b)) {
          const auto [it, added] = outermost.try_emplace(k->first, &b);
          if (!added && (k->second == Band::Top ? b.box[3] > it->second->box[3] : b.box[1] < it->second->box[1]))
            it->second = &b;
        }
    std::vector<std::vector<bool>> going(page.rows.size());
    for (std::size_t r = 0; r < page.rows.size(); ++r)
      for (const TextBlock& b : page.rows[r]) {
        const auto k = keyed_running(b);
        const TextBlock* o = k ? outermost.at(k->first) : nullptr;
        going[r].push_back(o != nullptr && (k->second == Band::Top ? b.box[3] >= o->box[1] : b.box[1] <= o->box[3]));
      }
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
      BlockRow kept;
      for (std::size_t j = 0; j < page.rows[r].size(); ++j)
        if (!going[r][j]) kept.push_back(std::move(page.rows[r][j]));
      page.rows[r] = std::move(kept);
    }
    std::erase_if(page.rows, [](const BlockRow& row) { return row.empty(); });
  }
}

}  // namespace files::pdf::layout

namespace files::pdf {

void join_across_pages(std::vector<layout::AnalysedPage>& pages) {
  for (std::size_t i = 1; i < pages.size(); ++i) {
    layout::AnalysedPage& p = pages[i - 1];
    layout::AnalysedPage& q = pages[i];
    // The running lines are gone by now: a paragraph that runs on may end
    // the page in its bottom band, in line with the body above it, and carry
    // on in the top band of the next.
    auto first = !q.rows.empty() && q.rows.front().size() == 1 &&
                         layout::starts_as_continuation(q.rows.front().front().text)
                     ? q.rows.begin()
                     : std::find_if(q.rows.begin(), q.rows.end(),
                                    [&](const BlockRow& r) { return layout::qualifies_as_body(r, q.height); });
    auto last = std::find_if(p.rows.rbegin(), p.rows.rend(),
                             [&](const BlockRow& r) { return layout::qualifies_as_body(r, p.height); });
    if (last != p.rows.rend() && last != p.rows.rbegin() && last->size() == 1 && first != q.rows.end()) {
      const BlockRow& end = p.rows.back();
      if (end.size() == 1 && first->size() == 1 && layout::fills_its_line(end.front(), first->front()) &&
          layout::lacks_sentence_end(end.front().text) &&
          std::fabs(end.front().x0 - last->front().x0) < 2.0f * end.front().size)
        last = p.rows.rbegin();
    }
    if (last == p.rows.rend() || first == q.rows.end()) continue;
    if (last->size() != 1 || first->size() != 1) continue;
    TextBlock& a = last->front();
    const TextBlock& b = first->front();
    const float s = 2.0f * a.size;
    // A paragraph that runs on from a column right of a gutter (its block
    // placed within its column) goes on at the left edge of the next page's text.
    const bool in_a_later_column = a.box[0] - a.x0 > s;
    const auto at_left_edge = [&] {
      for (const BlockRow& r : q.rows)
        if (layout::qualifies_as_body(r, q.height))
          for (const TextBlock& c : r)
            if (c.box[0] < b.box[0] - s) return false;
      return true;
    };
    const bool aligned = std::fabs(b.x0 - a.continuation_x) < s || std::fabs(b.x0 - a.x0) < s ||
                         std::fabs(b.box[0] - a.box[0]) < s || (in_a_later_column && at_left_edge());
    if (!aligned || !layout::runs_on_into(a, b)) continue;
    append_line_text(a.text, b.text);
    a.source_page = i;
    q.rows.erase(first);
  }
}

}  // namespace files::pdf
