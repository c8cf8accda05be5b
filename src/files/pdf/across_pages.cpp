// What runs across a document's pages: the running heads and feet that come
// back on many pages, and paragraphs that run on from one page to the next.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "files/pdf/layout/text.hpp"
#include "files/pdf/paragraphs.hpp"
#include "files/pdf/text_document.hpp"

namespace files::pdf {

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

}  // namespace

void drop_running_lines(std::vector<AnalysedPage>& pages) {
  constexpr std::size_t kMinPages = 2;
  if (pages.size() < kMinPages) return;
  std::map<std::string, std::size_t> page_counts;
  std::size_t text_pages = 0;
  for (const AnalysedPage& page : pages) {
    std::vector<std::string> keys;
    for (const BlockRow& row : page.rows)
      for (const TextBlock& b : row)
        if (const Band band = band_of(b, page.height); band != Band::None)
          keys.push_back(running_key(b, band));
    text_pages += !page.rows.empty();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (std::string& k : keys) ++page_counts[std::move(k)];
  }
  // Both pages of a two-page document; else half the pages with text, and three at least.
  const std::size_t need = pages.size() == 2 ? 2 : std::max<std::size_t>(3, (text_pages + 1) / 2);
  const auto running = [&](const TextBlock& b, float height) {
    const Band band = band_of(b, height);
    if (band == Band::None) return false;
    const auto it = page_counts.find(running_key(b, band));
    return it != page_counts.end() && it->second >= need;
  };
  for (AnalysedPage& page : pages) {
    for (BlockRow& row : page.rows)
      std::erase_if(row, [&](const TextBlock& b) { return running(b, page.height); });
    std::erase_if(page.rows, [](const BlockRow& row) { return row.empty(); });
  }
}

void join_across_pages(std::vector<AnalysedPage>& pages) {
  for (std::size_t i = 1; i < pages.size(); ++i) {
    AnalysedPage& p = pages[i - 1];
    AnalysedPage& q = pages[i];
    // The running lines are gone by now: a paragraph that runs on may end
    // the page in its bottom band, in line with the body above it, and carry
    // on in the top band of the next.
    auto first = !q.rows.empty() && q.rows.front().size() == 1 &&
                         layout::starts_as_continuation(q.rows.front().front().text)
                     ? q.rows.begin()
                     : std::find_if(q.rows.begin(), q.rows.end(),
                                    [&](const BlockRow& r) { return qualifies_as_body(r, q.height); });
    auto last = std::find_if(p.rows.rbegin(), p.rows.rend(),
                             [&](const BlockRow& r) { return qualifies_as_body(r, p.height); });
    if (last != p.rows.rend() && last != p.rows.rbegin() && last->size() == 1 && first != q.rows.end()) {
      const BlockRow& end = p.rows.back();
      if (end.size() == 1 && first->size() == 1 && fills_its_line(end.front(), first->front()) &&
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
        if (qualifies_as_body(r, q.height))
          for (const TextBlock& c : r)
            if (c.box[0] < b.box[0] - s) return false;
      return true;
    };
    const bool aligned = std::fabs(b.x0 - a.continuation_x) < s || std::fabs(b.x0 - a.x0) < s ||
                         std::fabs(b.box[0] - a.box[0]) < s || (in_a_later_column && at_left_edge());
    if (!aligned || !runs_on_into(a, b)) continue;
    append_line_text(a.text, b.text);
    a.source_page = i;
    q.rows.erase(first);
  }
}

}  // namespace files::pdf
