// Line-break normalisation: lines wrapped only for layout are joined back into
// paragraphs, while lists, code, tables, log lines and headings keep their breaks.

#include <algorithm>

#include "engine/document.hpp"
#include "engine/utf8.hpp"

namespace engine::document {

namespace {

// Joins lines that were wrapped for layout, working block by block on pairs of neighbouring lines.
// Each line is first classed as fixed or as a list item, then the block's line lengths and the way
// sentences run on are used to estimate a wrap width. From these every pair is joined, kept, or
// marked as a paragraph break. The joined text is built by copying the source up to each join, and
// the joins, hard breaks and joined ranges are recorded as positions in that new text, so they
// depend on the copying order. If nothing is joined, the source comes back unchanged.
struct Line {
  std::size_t text_start = 0, text_end = 0;  // trimmed text in the source
  std::string_view indent;
  std::string_view text;
  std::size_t chars = 0;
  bool fixed = false, list = false;
};

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Below U+00B2 the ASCII digits alone count, so the Unicode lookup is spared for plain text.
bool is_digit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 0xB2 && utf8::is_numeric(c)); }
bool is_letter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xAA && utf8::is_alphabetic(c));
}
bool is_lower(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 0xAA && utf8::is_lowercase_prop(c)); }
bool is_upper(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && utf8::is_uppercase_prop(c)); }
bool begins(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool has(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::vector<std::string_view> split_words(std::string_view s) { return utf8::split_white_space(s); }

// Looks at the start of the word only, so "9:30", "12:05" and "9:30pm" all match.
bool clock_at(std::string_view w) {
  if (w.size() >= 4 && ascii_digit(w[0]) && w[1] == ':' && ascii_digit(w[2]) && ascii_digit(w[3]))
    return true;
  return w.size() > 4 && ascii_digit(w[0]) && ascii_digit(w[1]) && w[2] == ':' && ascii_digit(w[3]) &&
         ascii_digit(w[4]);
}

std::string_view strip_brackets(std::string_view w) {
  while (!w.empty() && w.front() == '[') w.remove_prefix(1);
  return w;
}

// A fixed line is not joined to a neighbour. The tests look for signs of layout or code, such as
// tabs, a double space inside the trimmed text, or a closing semicolon together with brackets.
bool line_is_fixed(std::string_view indent, std::string_view t) {
  if (has(indent, "\t") || has(t, "\t")) return true;
  for (std::string_view p : {"†", "‡", ">", "※", "＞"})
    if (begins(t, p)) return true;
  for (std::string_view p : {"\\", "`", "{", "|", "}", "=", "│", "  ", "-->"})
    if (has(t, p)) return true;
  if (!t.empty() && t.back() == ';' && (has(t, "(") || has(t, ")") || has(t, "[") || has(t, "]")))
    return true;
  const auto words = split_words(t);
  if (!words.empty()) {
    std::string_view w = words[0];
    if (w.size() >= 3 && w.front() == '[' && w.back() == ']' &&
        std::all_of(w.begin() + 1, w.end() - 1, ascii_digit))
      return true;
    // Opening brackets are removed so that "[12:05]" is recognised as a time as well.
    std::string_view b = strip_brackets(w);
    if (clock_at(b)) return true;
    if (b.size() >= 10 && ascii_digit(b[0]) && ascii_digit(b[1]) && ascii_digit(b[2]) && ascii_digit(b[3]) &&
        b[4] == '-' && ascii_digit(b[5]) && ascii_digit(b[6]) && b[7] == '-' && ascii_digit(b[8]) &&
        ascii_digit(b[9])) {
      if (b.size() > 10 && b[10] == 'T') return true;
      // A bare date can open an ordinary sentence, so it fixes the line only when a log token
      // follows.
      if (words.size() > 1 && is_log_token(words[1])) return true;
    }
  }
  {
    bool all_digits = !t.empty();
    for (std::size_t p = 0; p < t.size();)
      if (!is_digit(utf8::next(t, p))) all_digits = false;
    if (all_digits) return true;
  }
  // A short label of letters before a colon.
  std::size_t chars = 0, p = 0;
  // "Name: value" is fixed, while "Part 2: value" is not, because the space and the digit are not
  // letters. The first colon decides, and one at the very start or end of the line does not count.
  bool letters = true;
  while (p < t.size()) {
    const std::size_t at = p;
    const char32_t c = utf8::next(t, p);
    if (c == ':' || c == U'：') {
      if (at > 0 && p < t.size() && chars <= 16 && letters) return true;
      break;
    }
    ++chars;
    if (!is_letter(c)) letters = false;
  }
  return false;
}

bool line_starts_item(std::string_view t) {
  for (std::string_view p : {"▪", "○", "●", "◦", "•", "‣", "・"})
    if (begins(t, p)) return true;
  // The space is required, so "-5" does not start an item.
  if (t.size() > 1 && (begins(t, "- ") || begins(t, "+ ") || begins(t, "* "))) return true;
  if (t.size() >= 4 && (begins(t, "\u2014 ") || begins(t, "\uFF0D "))) return true;
  const auto words = split_words(t);
  if (words.empty()) return false;
  std::string_view w = words[0];
  while (begins(w, "(")) w.remove_prefix(1);
  while (begins(w, "（")) w.remove_prefix(3);
  // Opening brackets are already gone, so "(a)" is tested as "a)". Numbers, single letters and
  // Roman digits count before the closing mark; the Roman test checks the letters, not whether
  // they form a proper number.
  for (std::string_view end : {")", ".", "、", "．", "）"}) {
    if (w.size() > end.size() && w.substr(w.size() - end.size()) == end) {
      std::string_view mid = w.substr(0, w.size() - end.size());
      bool digits = !mid.empty(), roman = !mid.empty();
      for (std::size_t p = 0; p < mid.size();) {
        const char32_t c = utf8::next(mid, p);
        if (!is_digit(c)) digits = false;
        if (std::u32string_view(U"IVXLCDMivxlcdm").find(c) == std::u32string_view::npos) roman = false;
      }
      const bool letter =
          mid.size() == 1 && ((mid[0] >= 'a' && mid[0] <= 'z') || (mid[0] >= 'A' && mid[0] <= 'Z'));
      if (digits || roman || letter) return true;
    }
  }
  std::string_view f = words[0];
  std::size_t p = 0;
  std::size_t ndig = 0;
  while (p < f.size()) {
    std::size_t q = p;
    if (!is_digit(utf8::next(f, q))) break;
    p = q;
    ++ndig;
  }
  // Catches a number whose mark is followed by text without a space, as in "3、text". The ASCII
  // full stop is not among these marks, so "3.5" does not start an item.
  if (ndig > 0 && p < f.size()) {
    std::string_view rest = f.substr(p);
    for (std::string_view m : {"）", ":", "．", "、"})
      if (begins(rest, m)) return true;
  }
  return false;
}

// Returns 0 for an empty line, which callers test before they use the character.
char32_t first_char(std::string_view s) { return s.empty() ? 0 : utf8::at(s, 0); }

bool is_opening_bracket(char32_t c) {
  return c == U'「' || c == U'『' || c == U'〈' || c == U'《' || c == U'（' || c == U'【';
}

}  // namespace

NormalizedText normalize_line_breaks(std::string_view text) {
  NormalizedText out;
  std::string result;
  std::size_t copied = 0;  // source position copied up to
  // Gives the output position a source position will have once copied, and holds only for
  // positions not before copied. With 100 bytes written and the source copied up to 103, source
  // 150 becomes 147.
  auto out_pos = [&](std::size_t src) { return result.size() + (src - copied); };
  auto copy_to = [&](std::size_t src) {
    if (src > copied) result.append(text.data() + copied, src - copied);
    copied = std::max(copied, src);
  };

  for (const TextPiece& block : split_blocks(text, true)) {
    // Lines of the block.
    std::vector<Line> lines;
    std::size_t line_start = block.start;
    while (true) {
      std::size_t nl = text.find('\n', line_start);
      if (nl == std::string_view::npos || nl >= block.end) nl = block.end;
      std::size_t raw_end = nl;
      // The carriage return is cut only when a line feed follows it inside the block.
      if (raw_end > line_start && nl < block.end && text[raw_end - 1] == '\r') --raw_end;
      std::string_view raw = text.substr(line_start, raw_end - line_start);
      Line l;
      std::string_view body = utf8::trim_start(raw);
      // The first line's indent can lie before the block's start, so it is found by walking back
      // to the preceding line feed. Later lines carry theirs in the raw text.
      if (lines.empty()) {
        std::size_t before = block.start;
        while (before > 0 && text[before - 1] != '\n') --before;
        l.indent = text.substr(before, block.start - before);
      } else {
        l.indent = raw.substr(0, raw.size() - body.size());
      }
      l.text = utf8::trim_end(body);
      l.text_start = static_cast<std::size_t>(l.text.data() - text.data());
      l.text_end = l.text_start + l.text.size();
      l.chars = utf8::count_chars(l.text);
      lines.push_back(l);
      if (nl >= block.end) break;
      line_start = nl + 1;
    }
    if (lines.size() < 2) continue;

    std::size_t cjk = 0, total = 0;
    for (auto& l : lines) {
      total += l.chars;
      for (std::size_t p = 0; p < l.text.size();)
        if (utf8::is_cjk(utf8::next(l.text, p))) ++cjk;
      l.fixed = line_is_fixed(l.indent, l.text);
      l.list = line_starts_item(l.text);
    }
    // More than half of the characters must be CJK: 10 of 19 qualify, 10 of 20 do not. The choice
    // sets the length limits below and the rules for continued sentences.
    const bool is_cjk_block = 2 * cjk > total;
    const std::size_t min_len = is_cjk_block ? 22 : 44;
    const std::size_t ratio = is_cjk_block ? 90 : 84;
    const std::size_t n = lines.size();

    // cont[i] tells that line i + 1 reads on from line i. It stays false when line i ends a
    // sentence.
    std::vector<bool> ends(n), cont(n - 1);
    for (std::size_t i = 0; i < n; ++i) ends[i] = ends_sentence(lines[i].text);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (ends[i]) continue;
      const std::string_view a = lines[i].text, b = lines[i + 1].text;
      const char32_t last = a.empty() ? 0 : utf8::last(a);
      const char32_t first = first_char(b);
      if (!is_cjk_block) {
        // A lower-case start is evidence enough. After a hyphen or soft hyphen, other letters
        // count too, since a word may have been divided there.
        if (first && is_lower(first)) cont[i] = true;
        else if ((last == '-' || last == 0xAD) && first &&
                 ((first >= 'A' && first <= 'Z') || (first >= 0xAA && utf8::is_alphabetic(first))))
          cont[i] = true;
      } else {
        static constexpr std::u32string_view particles = U"がをにへとでのはもや、，";
        // Without letter case to go by, the evidence is a hiragana start on the next line, or a
        // particle or comma at the end of this one. Numbers and opening brackets on the next line
        // rule it out.
        const bool lead = (first >= 0x3041 && first <= 0x3096) ||
                          (last && particles.find(last) != std::u32string_view::npos);
        cont[i] = lead && first && utf8::is_cjk(first) &&
                  !ascii_digit(static_cast<char>(first < 128 ? first : 0)) && !utf8::is_numeric(first) &&
                  !is_opening_bracket(first);
      }
    }

    // Wrapped block and its width.
    std::vector<std::size_t> cands;
    // The last line of a block is not a candidate, nor is a line before a list item, since either
    // may be short for reasons other than wrapping.
    for (std::size_t i = 0; i + 1 < n; ++i)
      if (!lines[i].fixed && !lines[i + 1].fixed && !lines[i + 1].list && lines[i].chars >= min_len)
        cands.push_back(i);
    bool wrapped = false;
    std::size_t width = 0;
    if (cands.size() >= 3) {
      std::stable_sort(cands.begin(), cands.end(),
                       [&](std::size_t x, std::size_t y) { return lines[x].chars > lines[y].chars; });
      // Takes three lines of similar length, from the longest down, so a single overlong line does
      // not set the width. At ratio 84, lengths 100, 70, 68, 66 fail first (8400 against 6800),
      // then pass with 70, 68, 66 (5880 against 6600), giving a width of 70. At least one of the
      // three must also read on.
      for (std::size_t k = 0; k + 2 < cands.size(); ++k) {
        const std::size_t a = cands[k], b = cands[k + 1], c = cands[k + 2];
        if (lines[a].chars * ratio <= lines[c].chars * 100 && (cont[a] || cont[b] || cont[c])) {
          wrapped = true;
          width = lines[a].chars;
          break;
        }
      }
    }
    // With width 70 and ratio 84, lengths from 59 to 83 are in the band. Without a detected width
    // no line is.
    auto in_band = [&](std::size_t i) {
      const std::size_t L = lines[i].chars;
      return wrapped && L * 100 >= ratio * width && L * ratio <= width * 100;
    };
    // Recognises the first line of a paragraph that is indented deeper than the line after it.
    // Outside CJK blocks its first letter must also be upper case.
    auto opens_indented = [&](std::size_t i) {
      if (i + 1 >= n) return false;
      const Line &a = lines[i], &b = lines[i + 1];
      if (a.fixed || b.fixed || a.list || b.list) return false;
      if (!(b.indent.size() < a.indent.size() && begins(a.indent, b.indent))) return false;
      for (std::size_t p = 0; p < a.indent.size();) {
        const char32_t c = utf8::next(a.indent, p);
        if (c != ' ' && c != 0x3000) return false;
      }
      if (!(in_band(i) || (a.chars >= min_len && cont[i]))) return false;
      if (is_cjk_block) return true;
      for (std::size_t p = 0; p < a.text.size();) {
        const char32_t c = utf8::next(a.text, p);
        if (is_letter(c)) return is_upper(c);
      }
      return false;
    };

    enum Kind { Keep, Paragraph, Join };
    // Holds the indent of the list item being continued, and is cleared at the first pair that
    // does not continue it.
    std::optional<std::string_view> item;
    bool in_run = false;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const Line &a = lines[i], &b = lines[i + 1];
      if (a.list && !a.fixed) item = a.indent;
      bool item_cont = false, joins = false;
      if (item) {
        // After the item's first line, further lines must share one indent. A deeper hanging
        // indent after the marker line is accepted as evidence by itself if no sentence has ended.
        if (!b.list && !b.fixed && begins(b.indent, *item) && (a.list || a.indent == b.indent) &&
            (in_band(i) || cont[i] || (a.list && !cont[i] && b.indent.size() > item->size() && !ends[i]))) {
          item_cont = joins = true;
        } else {
          item.reset();
        }
      } else if (a.indent == b.indent || opens_indented(i)) {
        // Two lines of a wrapped block stay apart when the first ends a sentence and the second is
        // outside the band without ending one, unless the indent rule joins them.
        if (!wrapped || !in_band(i)) joins = opens_indented(i) && cont[i];
        else joins = in_band(i + 1) || !ends[i] || ends[i + 1] || (opens_indented(i) && cont[i]);
      }
      // A first line under half the width, before a full line that does not continue it, is set
      // off as a heading: 30 against a width of 70 qualifies, 35 does not.
      const bool heading = i == 0 && wrapped && 2 * a.chars < width && in_band(1) && !cont[0];
      Kind kind;
      // The order matters: a new indented paragraph or list item is a paragraph break even if the
      // pair would otherwise join. Keep leaves the line break in the text but records no hard
      // break.
      if ((!item_cont && ends[i] && opens_indented(i + 1)) || b.list) kind = Paragraph;
      else if (a.fixed || b.fixed) kind = (ends[i] || (a.fixed && b.fixed)) ? Paragraph : Keep;
      else if (!joins) kind = (heading || (wrapped && !in_band(i) && ends[i])) ? Paragraph : Keep;
      else kind = Join;

      if (kind == Join) {
        std::size_t from = a.text_end;
        std::string_view joiner;
        const char32_t last = utf8::last(a.text), first = first_char(b.text);
        // An ordinary hyphen stays and no space is added, so "well-" and "known" give
        // "well-known". A soft hyphen before a letter is dropped, and two CJK characters meet
        // directly.
        if (last == '-' && (is_digit(first) || is_letter(first))) {
        } else if (last == 0xAD && ((first < 128 && is_letter(first)) || utf8::is_alphabetic(first))) {
          from -= 2;  // U+00AD is two bytes
        } else if (!(utf8::is_cjk(last) && utf8::is_cjk(first))) {
          joiner = " ";
        }
        // The range's start must be computed before copy_to moves the copied position past the
        // start of this line.
        if (!in_run) {
          in_run = true;
          out.joined_ranges.emplace_back(out_pos(a.text_start), 0);
        }
        copy_to(from);
        result += joiner;
        // Skips the line break and the next line's indent, which therefore do not reach the
        // output.
        copied = b.text_start;
        // Stores where the next line starts in the output and how far the source is ahead. If line
        // one ends at 40, line two starts at 42 and a space is inserted, the entry is (41, 1), so
        // output 50 on that line is source 51.
        out.joins.emplace_back(result.size(), static_cast<std::ptrdiff_t>(b.text_start) -
                                                  static_cast<std::ptrdiff_t>(result.size()));
      } else {
        if (in_run) {
          out.joined_ranges.back().second = out_pos(a.text_end);
          in_run = false;
        }
        if (kind == Paragraph) {
          // Line i is not the block's last, so a line feed follows it, and the hard break is
          // stored as that line feed's output position.
          const std::size_t nl = text.find('\n', a.text_end);
          out.hard_breaks.push_back(out_pos(nl));
        }
      }
    }
    // A run that reaches the block's last line is not closed inside the loop.
    if (in_run) out.joined_ranges.back().second = out_pos(lines[n - 1].text_end);
  }
  // Nothing was copied in this case, so out_pos returned source positions unchanged and the
  // recorded hard breaks fit the untouched text.
  if (out.joins.empty()) {
    out.text = std::string(text);
    out.joined_ranges.clear();
    return out;
  }
  copy_to(text.size());
  out.text = std::move(result);
  return out;
}

}  // namespace engine::document
