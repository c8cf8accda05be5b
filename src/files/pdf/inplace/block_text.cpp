/*
 * Turns a paragraph's lines into text and formula pieces, derives the plain and source texts from
 * them, and decides what happens to the block. build_block_text comes first: is_translatable reads
 * its plain text, and decide_block takes that verdict together with the formula boxes and the
 * page's text objects. The counting helpers decode UTF-8 and work on characters, not bytes.
 */
#include "files/pdf/inplace/block_text.hpp"

#include <unicode/uchar.h>

#include "files/pdf/inplace/spaces.hpp"
#include "files/pdf/layout/line_analysis.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/regex.hpp"

namespace files::pdf::inplace {

namespace {

using layout::next_char;

bool is_letter_category(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';  // the ASCII letters are Lu and Ll
  // Outside ASCII the Unicode general category decides, so combining marks and letter-like numbers
  // are not letters.
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

bool ends_with_space(std::string_view s) { return !s.empty() && is_layout_space(layout::last_char(s)); }
bool starts_with_space(std::string_view s) { return !s.empty() && is_layout_space(layout::first_char(s)); }

// Each run of white space becomes one space.
std::string collapse_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = next_char(text, pos);
    if (is_layout_space(c)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.append(text.substr(at, pos - at));
      in_space = false;
    }
  }
  return out;
}

const regex::Pattern& time_of_day_pattern() {
  // Matches hours 0 to 23 and minutes 00 to 59 in ASCII or fullwidth digits, also inside longer
  // numbers: "112:30" yields "12:30". The caller therefore has to look at the characters around a
  // match.
  static const regex::Pattern p("(?:[01０１]?[0-9０-９]|[2２][0-3０-３])[:：][0-5０-５][0-9０-９]");
  return p;
}

bool digit_or_numeric(char32_t c) { return (c >= '0' && c <= '9') || layout::is_numeric(c); }

// Keeps adjoining text in one piece. last_text gives null when the list is empty or ends in a
// formula, and its pointer holds only until the next piece is pushed.
struct Pieces {
  std::vector<BlockPiece> list;
  BlockPiece* last_text() { return !list.empty() && !list.back().formula ? &list.back() : nullptr; }
  void push_text(std::string text) {
    BlockPiece piece;
    piece.text = std::move(text);
    list.push_back(std::move(piece));
  }
  void append_text(std::string_view text) {
    if (BlockPiece* last = last_text()) last->text.append(text);
    else push_text(std::string(text));
  }
};

}  // namespace

bool contains_cjk(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (layout::is_cjk(next_char(text, pos))) return true;
  return false;
}

std::size_t count_letters(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size();)
    if (is_letter_category(next_char(text, pos))) ++n;
  return n;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0, run = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_letter_category(next_char(text, pos))) {
      // Counting at the second letter takes each run once and passes over single letters: "a big
      // dog" has two words.
      if (++run == 2) ++words;
    } else {
      run = 0;
    }
  }
  return words;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  // Characters above 0xFFFF take a surrogate pair.
  for (std::size_t pos = 0; pos < text.size();) n += next_char(text, pos) > 0xFFFF ? 2 : 1;
  return n;
}

// Works in two passes: the first joins lines and chunks into pieces, the second normalises the
// spaces and builds the texts from the finished pieces.
BlockText build_block_text(const Paragraph& paragraph) {
  Pieces pieces;
  for (std::size_t i = 0; i < paragraph.lines.size(); ++i) {
    const LayoutLine& line = paragraph.lines[i];
    if (i > 0) {
      std::string_view prev;
      // Stays empty when the text so far ends in a formula.
      if (BlockPiece* last = pieces.last_text()) prev = trim_end_ws(last->text);
      // The line's text from its first chunk on, when that is no formula: the join looks at
      // the whole line (whether it is CJK text), not only at the run it starts with.
      std::string next;
      for (std::size_t k = 0; k < line.chunks.size(); ++k) {
        if (trim_ws(line.chunks[k].text).empty()) continue;
        if (!line.chunks[k].formula) {
          next = trim_start_ws(line.chunks[k].text);
          for (std::size_t j = k + 1; j < line.chunks.size(); ++j)
            if (!line.chunks[j].formula) next += line.chunks[j].text;
        }
        // The first chunk that is not blank decides alone; if it is a formula, next stays empty.
        break;
      }
      switch (layout::line_join_kind(prev, next)) {
        case layout::JoinKind::Space:
          pieces.append_text(" ");
          break;
        case layout::JoinKind::NoSpace:
          break;
        case layout::JoinKind::DropHyphen:
          // prev looks into the very string being replaced, so the shortened text is copied out
          // first. White space after the hyphen goes with it.
          if (BlockPiece* last = pieces.last_text()) last->text = std::string(prev.substr(0, prev.size() - 1));
          break;
      }
    }
    for (std::size_t k = 0; k < line.chunks.size(); ++k) {
      const TextChunk& c = line.chunks[k];
      // At line size 10, a chunk starting more than 1.5 after the end of the one before it is set
      // apart by a gap. The first chunk of a line has none.
      const bool gap = k > 0 && c.x > line.chunks[k - 1].x + line.chunks[k - 1].width + 0.15 * line.size;
      if (!c.formula) {
        BlockPiece* last = pieces.last_text();
        // A gap between two text chunks adds no space when gap_parts_words denies that it
        // separates the characters on either side.
        const bool spread = gap && !line.chunks[k - 1].formula && last && !last->text.empty() && !c.text.empty() &&
                            !layout::gap_parts_words(layout::last_char(last->text), layout::first_char(c.text));
        if (!gap || spread || (last && ends_with_space(last->text)) || starts_with_space(c.text)) {
          pieces.append_text(c.text);
        } else if (last) {
          last->text.push_back(' ');
          last->text.append(c.text);
        } else {
          pieces.push_text(" " + c.text);
        }
        continue;
      }
      // Neighbouring formula chunks of one line grow a single box and so give one placeholder. A
      // formula that opens a line always starts its own piece, which keeps the baseline and line
      // index true for its box.
      if (k > 0 && line.chunks[k - 1].formula && !pieces.list.empty() && pieces.list.back().formula) {
        Box& b = pieces.list.back().box;
        b.x0 = std::min(b.x0, c.x);
        b.x1 = std::max(b.x1, c.x + c.width);
        b.y0 = std::min(b.y0, c.top);
        b.y1 = std::max(b.y1, c.bottom);
        continue;
      }
      // The gap before a formula is kept as a space in the text, or the placeholder would stick to
      // the word before it.
      if (gap) {
        if (BlockPiece* last = pieces.last_text()) {
          if (!ends_with_space(last->text)) last->text.push_back(' ');
        } else {
          pieces.push_text(" ");
        }
      }
      BlockPiece formula;
      formula.formula = true;
      formula.baseline = line.y;
      formula.size = line.size;
      formula.line = i;
      formula.box = Box{c.x, c.x + c.width, c.top, c.bottom};
      pieces.list.push_back(std::move(formula));
    }
  }
  BlockText out;
  std::string joined;
  for (BlockPiece& p : pieces.list) {
    if (p.formula) {
      out.formula_boxes.push_back(p.box);
      joined.append("\u25A1");
      continue;
    }
    // Spaces collapse within each piece, not across a formula: "Let ", a formula and " hold" give
    // a plain text with two spaces in the middle, while the source has the placeholder between
    // them.
    p.text = collapse_spaces(p.text);
    out.plain.append(p.text);
    joined.append(p.text);
  }
  out.source = layout::replace_soft_hyphenated_codes(trim_white_space(joined));
  out.pieces = std::move(pieces.list);
  return out;
}

bool is_translatable(const BlockText& text, double paragraph_size, double body_size) {
  const std::string_view plain = text.plain;
  const std::size_t letters = count_letters(plain);
  // White space is left out of the length, so that wide spacing does not lower the share of
  // letters.
  std::size_t len = utf16_length(layout::strip_whitespace(plain));
  std::size_t cjk = 0, cjk_letters = 0;
  for (std::size_t pos = 0; pos < plain.size();) {
    const char32_t c = next_char(plain, pos);
    if (!layout::is_cjk(c)) continue;
    ++cjk;
    if (layout::is_alphabetic(c)) ++cjk_letters;
  }
  const bool has_colon = plain.find(':') != std::string_view::npos || plain.find("\uFF1A") != std::string_view::npos;
  // A timetable: each time of day counts as one unit, so that "12:30" weighs
  // like a word and not like five characters.
  if (letters >= 4 && 2 * letters < len && has_colon && cjk_letters >= 4) {
    // With four CJK letters and the times 12:30 and 13:45 the length is 14, and 2 * 4 letters fall
    // short of it. Each time then takes off 4, which leaves 6, and the text passes.
    for (const regex::Match& m : time_of_day_pattern().find_all(plain)) {
      const bool digit_before = m.start() > 0 && digit_or_numeric(layout::last_char(plain.substr(0, m.start())));
      const bool digit_after = m.end() < plain.size() && digit_or_numeric(layout::first_char(plain.substr(m.end())));
      // A digit next to the match makes it part of a longer number, as in "12:305", which keeps
      // its full length.
      if (digit_before || digit_after) continue;
      const std::size_t units = utf16_length(m.str(plain));
      len -= std::min(len, units - 1);
    }
  }
  if (letters < 2 || 2 * letters < len) return false;
  // Short text must be set near body size: with a body size of 10, a two-word Latin label at 8 is
  // left out and one at 9.5 is accepted.
  return count_words(plain) >= 3 || cjk >= 4 || paragraph_size >= 0.9 * body_size;
}

BlockDecision decide_block(const Paragraph& paragraph, const BlockText& text, bool translatable,
                           const PageScan& scan) {
  // The order of the tests sets which reason is reported: hidden text is settled before formulas,
  // and formulas before the question of whether objects can be erased.
  if (!translatable) return BlockDecision::skip(SkipReason::NotText);
  auto object_of = [&](const TextChunk& c) -> const PageTextObject* {
    // A chunk whose index lies past the page's text objects has no object and takes no part in the
    // tests below.
    return c.index < scan.text_objects.size() ? &scan.text_objects[c.index] : nullptr;
  };
  bool hidden = false, visible_keyed = false;
  for (const LayoutLine& l : paragraph.lines)
    for (const TextChunk& c : l.chunks)
      if (const PageTextObject* o = object_of(c)) {
        if (o->hidden) hidden = true;
        else if (o->key != 0) visible_keyed = true;
      }
  if (hidden) {
    if (visible_keyed) return BlockDecision::keep(KeepReason::MixedHidden);
    // The overlap must have some area; an image that merely touches the paragraph's edge does not
    // count.
    for (const Box& im : scan.drawings.image_boxes)
      if (im.x0 < paragraph.x1 && im.x1 > paragraph.x0 && im.y0 < paragraph.y1 && im.y1 > paragraph.y0)
        return BlockDecision::skip(SkipReason::HiddenOverImage);
    return BlockDecision::skip(SkipReason::HiddenText);
  }
  if (text.has_formula()) return BlockDecision::keep(KeepReason::Formula);
  std::unordered_map<ObjectKey, std::uint64_t> sums;
  for (const LayoutLine& l : paragraph.lines)
    for (const TextChunk& c : l.chunks)
      if (const PageTextObject* o = object_of(c); o && o->key != 0) {
        // One object that cannot be erased keeps the whole paragraph as it is.
        if (!scan.erasable_keys.contains(o->key)) return BlockDecision::keep(KeepReason::NotErasable);
        sums[o->key] += o->count;
      }
  // If the page counts 40 for a key and this paragraph accounts for 25, the object also holds text
  // from elsewhere, which would vanish with it, so the block is kept.
  for (const auto& [key, sum] : sums)
    if (auto it = scan.key_counts.find(key); it != scan.key_counts.end() && sum < it->second)
      return BlockDecision::keep(KeepReason::SharedObject);
  return {};
}

}  // namespace files::pdf::inplace
