// Text segmentation: blocks, paragraphs, sentence cuts and budget splitting.

#include <algorithm>

#include "engine/document.hpp"
#include "engine/utf8.hpp"

namespace engine::document {

namespace {

bool is_ascii_blank(char32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_narrow_blank(char32_t c) { return c == '\t' || c == '\r' || c == ' '; }

bool is_closing_mark(char32_t c) {
  return c == U'"' || c == U'\'' || c == U')' || c == U'’' || c == U'”' || c == U'」' || c == U'』' ||
         c == U'）';
}
bool is_ascii_sentence_end(char32_t c) { return c == '.' || c == '!' || c == '?'; }
bool is_full_sentence_end(char32_t c) { return c == U'！' || c == U'．' || c == U'？' || c == U'。'; }

// End of s[from, to) with trailing white space removed.
std::size_t trim_end_pos(std::string_view s, std::size_t from, std::size_t to) {
  // Needs from <= to <= s.size(). The result equals from when the range holds nothing but white
  // space, which callers use to detect an empty piece.
  return from + utf8::trim_end(s.substr(from, to - from)).size();
}

// utf8::next moves p past the character it reads, so pos is only updated once that character has
// passed pred. The result is the first character that fails, or s.size() if none does.
std::size_t skip_while(std::string_view s, std::size_t pos, bool (*pred)(char32_t)) {
  while (pos < s.size()) {
    std::size_t p = pos;
    if (!pred(utf8::next(s, p))) break;
    pos = p;
  }
  return pos;
}

bool ws(char32_t c) { return utf8::is_white_space(c); }
// Leaves out the line feed so that a skip started after one line feed stops at the next; that is
// how a blank line holding wide spaces is recognised.
bool wide_blank(char32_t c) { return c != '\n' && utf8::is_white_space(c); }

// Blocks of s, optionally also ending at the given hard line breaks.
std::vector<TextPiece> blocks_impl(std::string_view s, bool wide, const std::vector<std::size_t>* hard) {
  std::vector<TextPiece> out;
  std::size_t start = skip_while(s, 0, ws);
  auto blank = wide ? wide_blank : is_narrow_blank;
  auto after = wide ? ws : is_ascii_blank;
  while (start < s.size()) {
    std::size_t i = start;
    std::size_t block_end = s.size(), next = s.size();
    while (i < s.size()) {
      if (s[i] == '\n') {
        // The search needs hard in ascending order. A listed position ends the block even when no
        // blank line follows it.
        const bool hard_break = hard && std::binary_search(hard->begin(), hard->end(), i);
        std::size_t j = skip_while(s, i + 1, blank);
        if (hard_break || (j < s.size() && s[j] == '\n')) {
          block_end = i;
          next = skip_while(s, i + 1, after);
          break;
        }
      }
      ++i;
    }
    const std::size_t end = trim_end_pos(s, start, block_end);
    if (end > start) out.push_back({start, end, next});
    else if (!out.empty()) out.back().next = next;
    if (next <= start) break;
    start = next;
  }
  return out;
}

}  // namespace

std::vector<TextPiece> split_blocks(std::string_view text, bool wide) {
  return blocks_impl(text, wide, nullptr);
}

// The last join at or before pos supplies the shift, so joins must be sorted by position. With a
// single join {10, 2}, position 9 stays 9 and position 10 becomes 12.
std::size_t NormalizedText::to_source(std::size_t pos) const {
  auto it = std::upper_bound(
      joins.begin(), joins.end(), pos,
      [](std::size_t p, const std::pair<std::size_t, std::ptrdiff_t>& j) { return p < j.first; });
  if (it == joins.begin()) return pos;
  --it;
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pos) + it->second);
}

// Joined text may lack blank lines where a break was meant, so there the recorded hard breaks end
// a paragraph too and wide white space counts as blank.
std::vector<TextPiece> split_paragraphs(const NormalizedText& t) {
  if (t.joins.empty()) return blocks_impl(t.text, false, nullptr);
  return blocks_impl(t.text, true, &t.hard_breaks);
}

std::vector<TextPiece> split_paragraphs_of(const NormalizedText& t, std::string_view slice) {
  if (t.joins.empty()) return blocks_impl(slice, false, nullptr);
  std::vector<std::size_t> hard;
  const std::string_view base = t.text;
  // Hard breaks are offsets into t.text, so they apply only if slice is a view into that same
  // buffer. They are shifted to the slice: with a slice starting at 100, a break at 130 becomes
  // 30. A copy of the text would be split at blank lines only.
  if (slice.data() >= base.data() && slice.data() + slice.size() <= base.data() + base.size()) {
    const auto off = static_cast<std::size_t>(slice.data() - base.data());
    for (std::size_t h : t.hard_breaks)
      if (h >= off && h < off + slice.size()) hard.push_back(h - off);
  }
  return blocks_impl(slice, true, &hard);
}

// Peels closing marks off the end before looking at the punctuation, so `left.")` counts as a
// sentence end. A closing corner bracket among the peeled marks is enough by itself, since quoted
// speech often has no stop inside it.
bool ends_sentence(std::string_view text) {
  std::string_view t = utf8::trim_end(text);
  bool corner = false;
  while (!t.empty()) {
    const char32_t c = utf8::last(t);
    if (!is_closing_mark(c)) break;
    if (c == U'」' || c == U'』') corner = true;
    t = t.substr(0, utf8::prev_start(t, t.size()));
  }
  if (corner) return true;
  if (t.empty()) return false;
  const char32_t c = utf8::last(t);
  return is_ascii_sentence_end(c) || is_full_sentence_end(c);
}

// Accepts a clock time at the start of the word, with one or two hour digits and after any number
// of opening brackets, such as "9:05" or "[12:30:01", or a bare level name.
bool is_log_token(std::string_view word) {
  std::string_view w = word;
  while (!w.empty() && w.front() == '[') w.remove_prefix(1);
  auto d = [&](std::size_t i) { return i < w.size() && w[i] >= '0' && w[i] <= '9'; };
  if (w.size() > 3 && d(0) && w[1] == ':' && d(2) && d(3)) return true;
  if (w.size() > 4 && d(0) && d(1) && w[2] == ':' && d(3) && d(4)) return true;
  return word == "INFO" || word == "WARN" || word == "TRACE" || word == "DEBUG" || word == "ERROR";
}

bool has_blank_line(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    std::size_t j = skip_while(text, i + 1, wide_blank);
    if (j < text.size() && text[j] == '\n') return true;
  }
  return false;
}

// Cuts at a line feed only if the text since the last cut ends a sentence, so wrapped lines stay
// together: "Wrapped\nline.\nNext." gives "Wrapped\nline." and "Next.". The last part inherits
// piece.next, so the separator after the whole piece is kept.
std::vector<TextPiece> split_at_sentence_lines(std::string_view s, TextPiece piece) {
  std::vector<TextPiece> out;
  std::size_t cur = piece.start;
  for (std::size_t i = piece.start; i < piece.end; ++i) {
    if (s[i] != '\n') continue;
    const std::size_t line_end = trim_end_pos(s, cur, i);
    const std::size_t next = skip_while(s, i + 1, ws);
    if (line_end > cur && ends_sentence(s.substr(cur, line_end - cur)) && next < piece.end) {
      out.push_back({cur, line_end, next});
      cur = next;
      // The loop increment then lands exactly on next.
      i = next - 1;
    }
  }
  out.push_back({cur, piece.end, piece.next});
  return out;
}

std::vector<TextPiece> split_sentences(std::string_view s, TextPiece piece, bool line_breaks) {
  std::vector<TextPiece> out;
  std::size_t cur = piece.start;
  std::size_t i = piece.start;
  while (i < piece.end) {
    std::size_t p = i;
    const char32_t c = utf8::next(s, p);
    std::size_t boundary = std::string_view::npos;
    if (is_ascii_sentence_end(c)) {
      // An ASCII stop needs white space or the end of the piece after it, so "3.14" is not cut at
      // its point.
      if (p >= piece.end || utf8::is_white_space(utf8::at(s, p))) boundary = p;
    } else if (is_full_sentence_end(c)) {
      // Full-width stops need no space after them, so the cut is immediate, but closing marks that
      // follow are pulled in first and stay with their sentence.
      std::size_t q = p;
      while (q < piece.end) {
        std::size_t r = q;
        if (!is_closing_mark(utf8::next(s, r))) break;
        q = r;
      }
      boundary = q;
    } else if (line_breaks && c == '\n') {
      // The boundary lies before the line feed, which puts the line feed in the separator and not
      // in the sentence.
      boundary = i;
    }
    if (boundary == std::string_view::npos) {
      i = p;
      continue;
    }
    const std::size_t end = trim_end_pos(s, cur, boundary);
    std::size_t next = skip_while(s, boundary, ws);
    if (next > piece.end) next = piece.end;
    if (next >= piece.end) {
      // The text ends at this boundary: the last sentence takes the piece's separator.
      if (end > cur) out.push_back({cur, std::max(end, cur), piece.next});
      return out.empty() ? std::vector<TextPiece>{piece} : out;
    }
    if (end > cur) {
      out.push_back({cur, end, next});
      cur = next;
    }
    i = std::max(next, p);
  }
  if (cur < piece.end) out.push_back({cur, piece.end, piece.next});
  if (out.empty()) out.push_back(piece);
  return out;
}

namespace {

bool is_clause_punct(char32_t c) {
  return c == ',' || c == ':' || c == ';' || c == U'，' || c == U'：' || c == U'；' || c == U'、';
}

// Finest cut that still respects the text: at each run of white space and after clause
// punctuation, even with no space behind it. "a,b c" becomes "a,", "b" and "c". Punctuation stays
// with the left part, and nothing is cut where only white space would remain.
std::vector<TextPiece> split_clauses(std::string_view s, TextPiece piece) {
  std::vector<TextPiece> out;
  std::size_t cur = piece.start;
  std::size_t i = piece.start;
  while (i < piece.end) {
    std::size_t p = i;
    const char32_t c = utf8::next(s, p);
    if (utf8::is_white_space(c)) {
      const std::size_t next = skip_while(s, i, ws);
      if (next < piece.end && i > cur) {
        out.push_back({cur, i, next});
        cur = next;
      }
      i = std::max(next, p);
      continue;
    }
    if (is_clause_punct(c)) {
      const std::size_t next = skip_while(s, p, ws);
      if (next < piece.end) {
        out.push_back({cur, p, next});
        cur = next;
        i = next;
        continue;
      }
    }
    i = p;
  }
  if (cur < piece.end) out.push_back({cur, piece.end, piece.next});
  else if (!out.empty()) out.back().next = piece.next;
  return out;
}

}  // namespace

// Tries ever finer cuts and stops at the first level where a part fits, so text is broken no more
// than the budget demands. The level rises on each recursion, even when a cut gives one part,
// which bounds the depth. Parts are appended to out in text order.
void split_to_budget(std::string_view s, TextPiece piece, int level, std::uint64_t budget,
                     const TokenCounter& count, std::vector<TextPiece>& out) {
  const std::string_view body = s.substr(piece.start, piece.end - piece.start);
  const std::uint64_t tokens = count(body);
  if (tokens <= budget) {
    out.push_back(piece);
    return;
  }
  if (level >= 4) {
    const std::uint64_t chars = utf8::count_chars(body);
    // Width in characters, from the average tokens per character with an eighth held back. Budget
    // 100, 1000 characters and 400 tokens give 87500 / 400 = 218. The floor of 1 keeps the loop
    // below moving.
    const std::uint64_t w =
        std::max<std::uint64_t>(1, (7 * budget * chars / 8) / std::max<std::uint64_t>(tokens, 1));
    std::size_t pos = piece.start;
    while (pos < piece.end) {
      std::size_t q = pos;
      for (std::uint64_t k = 0; k < w && q < piece.end; ++k)
        q += utf8::char_len(static_cast<unsigned char>(s[q]));
      // Cuts inside running text have an empty separator, so next equals the end; only the last
      // part carries the piece's own separator.
      if (q >= piece.end) out.push_back({pos, piece.end, piece.next});
      else out.push_back({pos, q, q});
      pos = q;
    }
    return;
  }
  std::vector<TextPiece> parts;
  switch (level) {
    case 0: parts = split_at_sentence_lines(s, piece); break;
    case 1: parts = split_sentences(s, piece, false); break;
    case 2: parts = split_sentences(s, piece, true); break;
    default: parts = split_clauses(s, piece); break;
  }
  if (parts.size() <= 1) {
    split_to_budget(s, piece, level + 1, budget, count, out);
    return;
  }
  for (const auto& p : parts) split_to_budget(s, p, level + 1, budget, count, out);
}

// Greedily joins neighbouring pieces into chunks within the budget. A chunk takes at least one
// piece, so the outer loop always advances.
PackedChunks pack_chunks(std::string_view text, std::uint64_t budget, const TokenCounter& count,
                         const std::vector<TextPiece>& paragraphs) {
  PackedChunks result;
  std::vector<TextPiece> pieces;
  for (const auto& p : paragraphs) split_to_budget(text, p, 0, budget, count, pieces);
  if (!paragraphs.empty()) result.leading = text.substr(0, paragraphs.front().start);
  std::vector<std::uint64_t> counts;
  for (const auto& p : pieces) counts.push_back(count(text.substr(p.start, p.end - p.start)));
  // Sums of separate counts only approximate the count of the joined text. Up to this mark the sum
  // is accepted; above it the whole chunk is counted exactly. With budget 256 the mark is 240, so
  // a sum of 231 passes and 252 triggers a recount.
  const std::uint64_t soft = budget - budget / 16;
  std::size_t i = 0;
  while (i < pieces.size()) {
    Chunk c{pieces[i].start, pieces[i].end, pieces[i].next};
    std::uint64_t estimate = counts[i];
    std::size_t j = i + 1;
    while (j < pieces.size()) {
      const std::uint64_t sep = count(text.substr(c.end, pieces[j].start - c.end));
      const std::uint64_t candidate = estimate + sep + counts[j];
      if (candidate <= soft) {
        estimate = candidate;
      } else {
        const std::uint64_t exact = count(text.substr(c.start, pieces[j].end - c.start));
        if (exact > budget) break;
        // The exact count replaces the sum, so the approximation does not drift further.
        estimate = exact;
      }
      c.end = pieces[j].end;
      c.next = pieces[j].next;
      ++j;
    }
    result.chunks.push_back(c);
    i = j;
  }
  return result;
}

}  // namespace engine::document
