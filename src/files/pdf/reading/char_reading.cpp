#include "files/pdf/reading/char_reading.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "appdata/utf8.hpp"
#include "files/pdf/layout/font_class.hpp"
#include "files/pdf/layout/text.hpp"

namespace files::pdf::reading {

namespace {

// A page coordinate as a 32-bit float: saturated at the float range, NaN kept
// for the caller's finiteness test.
float to_f32(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(std::clamp(v, -kMax, kMax));
}

char32_t symbol_font_substitute(char32_t u) {
  switch (u) {
    case 0xF06E: return 0x25A0;
    case 0xF071: return 0x2751;
    case 0xF076: return 0x2756;
    case 0xF0A7: return 0x25AA;
    case 0xF0A8: return 0x25FB;
    case 0xF0B7: return 0x2022;
    case 0xF0D8: return 0x27A2;
    case 0xF0FC: return 0x2713;
    default: return u;
  }
}

struct PageBoxF {
  double left = 0, bottom = 0, right = 0, top = 0;
};

// The bold class of a character's font. Weight and name both belong to the
// font of the character's text object, so they are asked once per text
// object met on the page (characters without one are asked each time), and
// each font name is classified once per reading thread (the class depends on
// the name alone).
struct BoldByFont {
  FPDF_PAGEOBJECT last_object = nullptr;
  bool last_bold = false;
  // The names met by this thread and their class; a thread that meets very
  // many names starts the list again.
  static constexpr std::size_t kMostNames = 4096;
  static inline thread_local std::unordered_map<std::string, bool> names;

  bool bold(const pdfium::Functions& fn, FPDF_TEXTPAGE text, int k, FPDF_PAGEOBJECT object) {
    if (object != nullptr && object == last_object) return last_bold;
    const int weight = fn.FPDFText_GetFontWeight(text, k);
    const bool bold = (weight >= 600 && weight <= 900 && weight % 100 == 0) || bold_by_name(fn, text, k);
    if (object != nullptr) {
      last_object = object;
      last_bold = bold;
    }
    return bold;
  }

  bool bold_by_name(const pdfium::Functions& fn, FPDF_TEXTPAGE text, int k) {
    int flags = 0;
    const unsigned long n = fn.FPDFText_GetFontInfo(text, k, nullptr, 0, &flags);
    std::string name;
    if (n > 0 && n < 65536) {
      name.resize(n);
      fn.FPDFText_GetFontInfo(text, k, name.data(), n, &flags);
      while (!name.empty() && name.back() == '\0') name.pop_back();
      if (!appdata::utf8::is_valid(name)) name.clear();
    }
    if (const auto known = names.find(name); known != names.end()) return known->second;
    const bool bold = layout::classify_font(name, {}).bold;
    if (names.size() >= kMostNames) names.clear();
    names.emplace(std::move(name), bold);
    return bold;
  }
};

// The characters PDFium reads from one glyph (a ligature such as "ff" or
// "ffi") come one after another in one text object with the same origin and
// box. Each gets its share of the glyph's width, so that the line building
// sees distinct letters instead of a character printed twice at one place (a
// fake-bold double print repeats a whole run, never within one glyph).
struct GlyphShare {
  int index = -1;
  FPDF_PAGEOBJECT object = nullptr;
  bool inserted = false;  // a space PDFium inserted at a word gap
};

// A space PDFium inserts at a word gap is placed where PDFium reckons the gap
// from the text state, which it gets wrong when the page scales the text
// space (Qt sets every glyph with its own offset in a space scaled by a cm):
// such a space lands far off its gap, and the line, read left to right, then
// breaks a word where it lands. It belongs right after the character drawn
// before it, so it is kept within the gap up to the next character of the
// line, and at the previous character's end when the text moves on elsewhere.
void place_inserted_spaces(std::vector<PageChar>& chars, const std::vector<GlyphShare>& shares) {
  const auto inserted = [&](std::size_t i) { return shares[i].inserted; };
  const auto same_line = [](const PageChar& a, const PageChar& b) {
    return std::fabs(a.y - b.y) <= 0.5f * std::max(a.size, b.size);
  };
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (!inserted(i) || inserted(i - 1)) continue;
    const PageChar& before = chars[i - 1];
    PageChar& space = chars[i];
    if (!same_line(before, space)) continue;
    // PDFium reckons the gap after a vowel sign from the sign's own origin: a space it
    // inserts there before the next letter of the same text object, drawn close after the
    // sign, lies inside a word, and is dropped with the zero-width characters.
    if (i + 1 < chars.size() && !inserted(i + 1) && shares[i - 1].object != nullptr &&
        shares[i - 1].object == shares[i + 1].object && layout::is_combining_mark(static_cast<char32_t>(before.code)) &&
        same_line(before, chars[i + 1]) && chars[i + 1].x - before.right <= 0.15f * before.size) {
      space.code = 0x200B;
      continue;
    }
    float low = before.right, high = low;
    if (i + 1 < chars.size() && !inserted(i + 1) && same_line(before, chars[i + 1])) {
      const PageChar& next = chars[i + 1];
      // A vowel sign's ink may reach past where the next word starts: the space then
      // belongs between the sign and the next word's first letter.
      if (next.x >= low) high = next.x;
      else if (next.x > before.x) low = before.x, high = next.x;
    }
    if (space.x >= low && space.x <= high) continue;
    space.x = space.right = low + (high - low) / 2;
  }
}

// groff sets a kern within a word as a space drawn with its width taken back
// (the "PA" and "TTERN" of a manual page's "PATTERN" that ghostscript writes):
// the letter after the space starts where the letter before it ends, or left
// of that, and the page draws the word as one. A word gap is never so narrow:
// such a space is dropped with the zero-width characters.
void drop_spaces_inside_words(std::vector<PageChar>& chars, const std::vector<GlyphShare>& shares) {
  const auto letter = [](const PageChar& c) { return !layout::is_unicode_space(static_cast<char32_t>(c.code)); };
  for (std::size_t i = 1; i + 1 < chars.size(); ++i) {
    PageChar& space = chars[i];
    if (shares[i].inserted || space.code != ' ') continue;
    const PageChar& before = chars[i - 1];
    const PageChar& after = chars[i + 1];
    if (!letter(before) || !letter(after) || shares[i + 1].inserted) continue;
    const float size = std::max(before.size, after.size);
    if (std::fabs(before.y - after.y) > 0.1f * size || std::fabs(space.y - before.y) > 0.1f * size) continue;
    if (after.x > before.x && after.x - before.right < 0.05f * size) space.code = 0x200B;
  }
}

// Justified text stretches the gaps between the words of a line, in narrow
// columns beyond the gap that parts two blocks of a line (1.3 font sizes):
// the line would come apart into blocks of a word or two. A gap is a word gap
// when a space is drawn or inserted in it and the line, as it is drawn, has
// other word gaps of about its width: a justified line's gaps are alike,
// while the gap between the cells of a table row is far wider than the gaps
// between the words within them. The gap after a sentence's end may be
// stretched more, up to three times (TeX stretches it so). The space then
// spans its gap, as its glyph would at the line's stretched word spacing, so
// that the words stay one block.
void span_stretched_word_gaps(std::vector<PageChar>& chars) {
  const auto same_line = [](const PageChar& a, const PageChar& b) {
    return std::fabs(a.y - b.y) <= 0.5f * std::max(a.size, b.size);
  };
  struct Gap {
    std::size_t last_space;
    std::size_t after;
    float start;
    float width;
    bool after_stop;  // the word before the gap ends a sentence
  };
  const auto is_stop = [](std::uint32_t c) { return c == '.' || c == '!' || c == '?' || c == ':'; };
  std::vector<Gap> gaps;
  std::vector<float> widths;
  for (std::size_t begin = 0; begin < chars.size();) {
    // A run of characters drawn one after another along one line.
    std::size_t end = begin + 1;
    while (end < chars.size() && same_line(chars[end - 1], chars[end]) && chars[end].x >= chars[end - 1].x - 0.5f)
      ++end;
    gaps.clear();
    std::optional<std::size_t> word_end;
    for (std::size_t i = begin; i < end; ++i) {
      if (!layout::is_unicode_space(static_cast<char32_t>(chars[i].code))) {
        if (word_end && i > *word_end + 1)
          gaps.push_back(Gap{i - 1, i, chars[*word_end].right, chars[i].x - chars[*word_end].right,
                             is_stop(chars[*word_end].code)});
        word_end = i;
      }
    }
    if (gaps.size() >= 2) {
      widths.clear();
      for (const Gap& g : gaps) widths.push_back(g.width);
      std::sort(widths.begin(), widths.end());
      const float usual = widths[(widths.size() - 1) / 2];
      for (const Gap& g : gaps) {
        const PageChar& next = chars[g.after];
        if (g.width < std::max(1.3f * next.size, 12.0f) || g.width > (g.after_stop ? 3.0f : 1.3f) * usual ||
            g.width > 5.0f * next.size)
          continue;
        PageChar& space = chars[g.last_space];
        space.x = std::min(space.x, g.start);
        space.right = std::max(space.right, next.x);
      }
    }
    begin = end;
  }
}

void split_ligatures(std::vector<PageChar>& chars, const std::vector<GlyphShare>& shares) {
  const auto same_glyph = [&](std::size_t i) {
    const PageChar& a = chars[i - 1];
    const PageChar& b = chars[i];
    return shares[i].index == shares[i - 1].index + 1 && shares[i].object != nullptr &&
           shares[i].object == shares[i - 1].object && a.x == b.x && a.right == b.right && a.y == b.y &&
           b.right > b.x && !layout::is_combining_mark(static_cast<char32_t>(b.code));
  };
  for (std::size_t i = 1; i < chars.size();) {
    if (!same_glyph(i)) {
      ++i;
      continue;
    }
    const std::size_t first = i - 1;
    std::size_t last = i;
    while (last + 1 < chars.size() && same_glyph(last + 1)) ++last;
    const float x = chars[first].x;
    const float width = (chars[first].right - x) / static_cast<float>(last - first + 1);
    for (std::size_t j = first; j <= last; ++j) {
      chars[j].x = x + width * static_cast<float>(j - first);
      chars[j].right = j == last ? chars[last].right : chars[j].x + width;
    }
    i = last + 1;
  }
}

// Reads one text page's characters in the page's upright frame.
void read_chars(const pdfium::Functions& fn, FPDF_TEXTPAGE text, int count, int rotation, const PageBoxF& p,
                ReadPage& page) {
  BoldByFont fonts;
  page.chars.reserve(static_cast<std::size_t>(std::max(count, 0)));
  // Kept by the reading thread from page to page, so that its memory is reused.
  thread_local std::vector<GlyphShare> shares;
  shares.clear();
  shares.reserve(page.chars.capacity());
  for (int k = 0; k < count; ++k) {
    auto u = static_cast<char32_t>(fn.FPDFText_GetUnicode(text, k));
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
      page.irregular = true;
      continue;
    }
    const bool generated = fn.FPDFText_IsGenerated(text, k) == 1;
    if (u == 2 && !generated) u = '-';
    // PDFium inserts a space where the text leaves a word gap without drawing
    // one (justified lines, TJ offsets, glyphs set apart): that space is the
    // word break, kept as a zero-width character at its place. It is left out
    // between CJK characters, which are written without spaces. Every other
    // inserted character (line ends) is dropped.
    if (generated) {
      if (u != ' ') continue;
      const bool cjk_before = !page.chars.empty() && layout::is_cjk(page.chars.back().code);
      const bool cjk_after =
          k + 1 < count && layout::is_cjk(static_cast<char32_t>(fn.FPDFText_GetUnicode(text, k + 1)));
      if (cjk_before || cjk_after) continue;
    }
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) continue;
    u = symbol_font_substitute(u);
    if (u == 0xFFFD || (u >= 0xE000 && u <= 0xF8FF)) {
      page.irregular = true;
      continue;
    }
    const float angle = fn.FPDFText_GetCharAngle(text, k);
    if (angle == -1.0f) {
      page.irregular = true;
      continue;
    }
    const double degrees = static_cast<double>(angle) * 57.29578;
    FS_MATRIX m{};
    const bool have_matrix = fn.FPDFText_GetMatrix(text, k, &m) != 0;
    bool accepted;
    if (rotation == 0) {
      accepted = std::fabs(degrees) <= 2.0;
      if (!accepted && std::fabs(degrees) < 25.0 && layout::is_cjk(u))
        accepted = have_matrix && m.a > 0 && std::fabs(m.b) < 0.01f * m.a;
    } else {
      double v = std::fmod(degrees + 180.0 + 90.0 * rotation, 360.0);
      if (v < 0) v += 360.0;
      accepted = std::fabs(v - 180.0) <= 2.0;
    }
    if (!accepted) {
      page.irregular = true;
      page.sideways = page.sideways || rotation == 1 || rotation == 3;
      continue;
    }
    double ox = 0, oy = 0;
    FS_RECTF box{0, 0, 0, 0};
    if (!fn.FPDFText_GetCharOrigin(text, k, &ox, &oy) || !fn.FPDFText_GetLooseCharBox(text, k, &box)) {
      page.irregular = true;
      continue;
    }
    const double l_left = std::min(box.left, box.right), l_right = std::max(box.left, box.right);
    const double l_bottom = std::min(box.top, box.bottom), l_top = std::max(box.top, box.bottom);
    const double scale = !have_matrix ? 0.0 : (rotation == 0 || rotation == 2) ? m.d : m.c;
    const double size = std::fabs(fn.FPDFText_GetFontSize(text, k) * scale);
    double x = 0, y = 0, right = 0;
    switch (rotation) {
      case 0: x = ox, y = oy, right = l_right; break;
      case 1: x = oy - p.bottom, y = p.right - ox, right = l_top - p.bottom; break;
      case 2: x = p.right - ox, y = p.top - oy, right = p.right - l_left; break;
      default: x = p.top - oy, y = ox - p.left, right = p.top - l_bottom; break;
    }
    const float fx = to_f32(x), fy = to_f32(y), fr = to_f32(right), fs = to_f32(size);
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fr) || !std::isfinite(fs) || fs == 0.0f)
      continue;
    FPDF_PAGEOBJECT object = fn.FPDFText_GetTextObject(text, k);
    const bool bold = generated ? false : fonts.bold(fn, text, k, object);
    page.chars.push_back(
        PageChar{static_cast<std::uint32_t>(u), fx, generated ? fx : std::max(fr, fx), fy, fs, bold});
    shares.push_back(GlyphShare{k, object, generated});
  }
  drop_spaces_inside_words(page.chars, shares);
  place_inserted_spaces(page.chars, shares);
  span_stretched_word_gaps(page.chars);
  split_ligatures(page.chars, shares);
}

}  // namespace

std::expected<ReadPage, PdfError> read_page(const pdfium::Functions& fn, FPDF_PAGE page, FPDF_TEXTPAGE* kept) {
  ReadPage read;
  read.irregular = fn.FPDFPage_GetAnnotCount(page) != 0;
  const int rotation = fn.FPDFPage_GetRotation(page);
  if (rotation < 0 || rotation > 3) return std::unexpected(PdfError::binding("page rotation outside 0 to 3"));
  read.width = fn.FPDF_GetPageWidthF(page);
  read.height = fn.FPDF_GetPageHeightF(page);
  PageBoxF box;
  if (rotation == 0) {
    box = {std::min(0.0, double{read.width}), std::min(0.0, double{read.height}),
           std::max(0.0, double{read.width}), std::max(0.0, double{read.height})};
  } else {
    FS_RECTF r{};
    if (!fn.FPDF_GetPageBoundingBox(page, &r))
      return std::unexpected(PdfError::binding("the bounding box of a rotated page is unavailable"));
    box = {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
           std::max(r.top, r.bottom)};
  }
  FPDF_TEXTPAGE text = fn.FPDFText_LoadPage(page);
  if (text == nullptr) return std::unexpected(PdfError::binding("the page text could not be read"));
  const int count = fn.FPDFText_CountChars(text);
  if (count > kMaxPageChars) {
    fn.FPDFText_ClosePage(text);
    return std::unexpected(PdfError::Limit);
  }
  read_chars(fn, text, count, rotation, box, read);
  if (kept != nullptr) *kept = text;
  else fn.FPDFText_ClosePage(text);
  read.upright = rotation == 0;
  return read;
}

// Whether the characters alone make the page one to check by eye. Type under
// 6.5 pt is smaller than even footnotes are set (8 to 9 pt): superscripts,
// subscripts, indices and fine print, whose place in the lines the reading can
// easily get wrong. A handful are note marks, as on any page; more than five
// mark the page. So does a character more than 12 pt beyond the page's left
// or right edge, text that is not drawn on the page as shown.
bool has_irregular_chars(const ReadPage& page) {
  const auto small =
      std::count_if(page.chars.begin(), page.chars.end(), [](const PageChar& c) { return c.size < 6.5f; });
  if (small > 5) return true;
  return std::any_of(page.chars.begin(), page.chars.end(),
                     [&](const PageChar& c) { return c.x < -12.0f || c.x > page.width + 12.0f; });
}

}  // namespace files::pdf::reading
