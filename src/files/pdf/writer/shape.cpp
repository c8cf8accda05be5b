/*
 * Turns a line of text into positioned glyph runs and wraps text to a width measured with those
 * same runs. shape_line picks the base direction, replaces characters that no face maps, splits
 * ICU's visual runs into segments of one face and hands these to shape_segment, which calls
 * HarfBuzz. shaped_width sums the advances of that result and wrap_shaped_to_width builds on it,
 * so measuring goes through the same fallback and shaping. A LineShaper carries the HarfBuzz fonts
 * between calls and borrows the chain and its font bytes, which must outlive it.
 */
#include "files/pdf/writer/shape.hpp"

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <optional>
#include <set>

#include "appdata/utf8.hpp"
#include "files/direction/direction.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/pdf/writer/compose.hpp"

namespace files::pdf::shape {

namespace {

using fonts::FontScript;

constexpr char32_t kRightToLeftMark = 0x200F;
constexpr char32_t kLeftToRightIsolate = 0x2066;
constexpr char32_t kPopIsolate = 0x2069;
constexpr char32_t kWhiteSquare = 0x25A1;

// Characters passed to the shaper whether or not a face maps them.
bool passes_through(char32_t c) {
  // Spaces, the soft hyphen, zero-width characters and bidirectional controls draw nothing or
  // steer the shaping, so a missing glyph must not turn them into a visible square.
  return layout::is_unicode_space(c) || c == 0x00AD || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

bool any_face_maps(const fonts::FontFallbackChain& chain, char32_t c) {
  return std::any_of(chain.faces.begin(), chain.faces.end(), [c](const fonts::FontFace& f) { return f.has_glyph(c); });
}

// The script forced on a segment of face 0 for a chain of these scripts.
std::optional<hb_script_t> forced_script(FontScript primary, const std::u32string& chars) {
  char32_t low = 0, high = 0;
  hb_script_t script = HB_SCRIPT_INVALID;
  switch (primary) {
    case FontScript::Bengali: low = 0x0980, high = 0x09FF, script = HB_SCRIPT_BENGALI; break;
    case FontScript::Thai: low = 0x0E00, high = 0x0E7F, script = HB_SCRIPT_THAI; break;
    case FontScript::Devanagari: low = 0x0900, high = 0x097F, script = HB_SCRIPT_DEVANAGARI; break;
    default: return std::nullopt;
  }
  // One character of the primary block is enough. A segment of Latin letters or digits alone gets
  // no forced script and is left to HarfBuzz's guess.
  if (std::any_of(chars.begin(), chars.end(), [&](char32_t c) { return c >= low && c <= high; })) return script;
  return std::nullopt;
}

struct Segment {
  std::size_t face = 0;
  std::u32string chars;
};

// Appends one run per HarfBuzz cluster. Cluster values are byte offsets into the UTF-8 text built
// here, which is how a run finds the characters it stands for.
void shape_segment(const LineShaper& shaper, const Segment& segment, bool rtl, std::vector<ShapedRun>& out) {
  std::string text;
  for (char32_t c : segment.chars) layout::append_char(text, c);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  if (segment.face == 0)
    if (const auto script = forced_script(shaper.chain().first_script, segment.chars))
      hb_buffer_set_script(buffer, *script);
  // Fills in just the properties still unset, so the direction and a forced script must be set
  // before this call.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(static_cast<hb_font_t*>(shaper.font(segment.face)), buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  // Positions come back in font units because of the scale set in the constructor; this turns them
  // into thousandths of an em. With 2048 units per em, an advance of 1024 becomes 500.
  const float s = 1000.0f / static_cast<float>(shaper.units_per_em(segment.face));
  std::set<std::uint32_t> clusters;
  // Right-to-left glyphs come with falling cluster values, so a cluster's end cannot be read from
  // the next glyph; the sorted set gives it for both directions. For clusters 4, 2, 0 over 6
  // bytes, cluster 2 takes bytes 2 to 4 and cluster 4 takes bytes 4 to 6.
  for (unsigned i = 0; i < count; ++i) clusters.insert(info[i].cluster);
  for (unsigned i = 0; i < count;) {
    const std::uint32_t cluster = info[i].cluster;
    ShapedRun run;
    run.face = segment.face;
    for (; i < count && info[i].cluster == cluster; ++i)
      run.glyphs.push_back({static_cast<float>(pos[i].x_advance) * s, static_cast<float>(pos[i].x_offset) * s,
                            static_cast<float>(pos[i].y_offset) * s, static_cast<std::uint16_t>(info[i].codepoint)});
    const auto next = clusters.upper_bound(cluster);
    const std::size_t end = next == clusters.end() ? text.size() : *next;
    run.text = text.substr(std::min<std::size_t>(cluster, text.size()), end - std::min<std::size_t>(cluster, end));
    out.push_back(std::move(run));
  }
  hb_buffer_destroy(buffer);
}

}  // namespace

LineShaper::LineShaper(const fonts::FontFallbackChain& chain) : chain_(&chain) {
  for (const fonts::FontFace& face : chain.faces) {
    // HarfBuzz reads these bytes in place without a copy, so they must stay valid while the fonts
    // live.
    const std::string_view bytes = face.bytes();
    hb_blob_t* blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t* hb_face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    // At least 1, since shape_segment divides by it.
    const unsigned upem = std::max(1u, hb_face_get_upem(hb_face));
    hb_font_t* font = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    hb_font_set_scale(font, static_cast<int>(upem), static_cast<int>(upem));
    fonts_.push_back(font);
    upem_.push_back(upem);
  }
}

LineShaper::LineShaper(LineShaper&& other) noexcept
    : chain_(other.chain_), fonts_(std::move(other.fonts_)), upem_(std::move(other.upem_)) {
  // The destructor releases what fonts_ lists; an emptied list keeps the moved-from shaper from
  // destroying fonts that now belong here.
  other.fonts_.clear();
}

LineShaper::~LineShaper() {
  for (void* f : fonts_) hb_font_destroy(static_cast<hb_font_t*>(f));
}

LineShaper line_shaper(const fonts::FontFallbackChain& chain) { return LineShaper(chain); }

std::vector<ShapedRun> shape_line(const LineShaper& shaper, std::string_view line) {
  const fonts::FontFallbackChain& chain = shaper.chain();
  bool rtl = false;
  if (layout::first_char(line) == kRightToLeftMark) {
    // The mark is three bytes in UTF-8. It is taken off before shaping, so it leaves no glyph and
    // no text in the runs.
    line.remove_prefix(3);
    rtl = true;
  } else if (chain.first_script == FontScript::Arabic) {
    rtl = direction::has_rtl_char(line);
  }
  std::string prepared;
  for (std::size_t pos = 0; pos < line.size();) {
    const char32_t c = layout::next_char(line, pos);
    layout::append_char(prepared, passes_through(c) || any_face_maps(chain, c) ? c : kWhiteSquare);
  }
  // Links isolated left to right; the UTF-16 form for the bidirectional pass,
  // with the character index of every code unit.
  std::u32string chars;
  const auto links = direction::find_link_spans(prepared);
  std::size_t link = 0;
  for (std::size_t pos = 0; pos < prepared.size();) {
    if (link < links.size() && links[link].start == pos) chars.push_back(kLeftToRightIsolate);
    const char32_t c = layout::next_char(prepared, pos);
    chars.push_back(c);
    if (link < links.size() && links[link].end == pos) {
      chars.push_back(kPopIsolate);
      ++link;
    }
  }
  std::vector<ShapedRun> out;
  if (chars.empty()) return out;
  std::u16string units;
  std::vector<std::size_t> char_of_unit;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c > 0xFFFF) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      char_of_unit.insert(char_of_unit.end(), {i, i});
    } else {
      units.push_back(static_cast<char16_t>(c));
      char_of_unit.push_back(i);
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(static_cast<int32_t>(units.size()), 0, &status);
  ubidi_setPara(bidi, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()),
                rtl ? 1 : 0, nullptr, &status);
  // When ICU reports an error the run count is 0 and the caller gets an empty result, not an
  // error.
  const int32_t run_count = U_SUCCESS(status) ? ubidi_countRuns(bidi, &status) : 0;
  for (int32_t r = 0; U_SUCCESS(status) && r < run_count; ++r) {
    int32_t start = 0, length = 0;
    const bool odd = ubidi_getVisualRun(bidi, r, &start, &length) == UBIDI_RTL;
    if (length <= 0) continue;
    const std::size_t first = char_of_unit[static_cast<std::size_t>(start)];
    const std::size_t last = char_of_unit[static_cast<std::size_t>(start + length - 1)];
    std::vector<Segment> segments;
    std::size_t face = 0;
    bool fresh = true;
    for (std::size_t i = first; i <= last; ++i) {
      const char32_t c = chars[i];
      // The isolates have done their work in the bidirectional pass and are dropped before
      // shaping. They also end the segment, so a link cannot share a ligature with the text beside
      // it.
      if (c == kLeftToRightIsolate || c == kPopIsolate) {
        fresh = true;
        continue;
      }
      // Stays with the face in use as long as it maps the character, so a space after fallback
      // text need not split the segment. Otherwise the first face in chain order that maps it
      // takes over; if none does, the face stays as it is.
      if (!chain.faces[face].has_glyph(c)) {
        for (std::size_t k = 0; k < chain.faces.size(); ++k)
          if (chain.faces[k].has_glyph(c)) {
            face = k;
            break;
          }
      }
      if (fresh || segments.back().face != face) segments.push_back({face, {}});
      fresh = false;
      segments.back().chars.push_back(c);
    }
    // Segments were gathered in logical order, while HarfBuzz already gives the glyphs inside a
    // right-to-left segment from left to right. Turning the segments round puts the whole run in
    // visual order.
    if (odd) std::reverse(segments.begin(), segments.end());
    for (const Segment& s : segments) shape_segment(shaper, s, odd, out);
  }
  ubidi_close(bidi);
  return out;
}

double shaped_width(const LineShaper& shaper, double size, std::string_view text) {
  double sum = 0;
  for (const ShapedRun& run : shape_line(shaper, text))
    for (const ShapedGlyph& g : run.glyphs) sum += g.x_advance;
  return size * sum / 1000.0;
}

namespace {

// The grapheme cluster boundaries of the text after 0, as byte offsets, leaving
// out those directly after a Thai preposed vowel.
std::vector<std::size_t> usable_boundaries(std::string_view text) {
  std::vector<std::size_t> out;
  UErrorCode status = U_ZERO_ERROR;
  // Over a UTF-8 UText the break iterator reports byte offsets, so the boundaries can cut the
  // string without conversion.
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  if (U_SUCCESS(status)) {
    ubrk_setUText(it, ut, &status);
    for (int32_t b = ubrk_next(it); U_SUCCESS(status) && b != UBRK_DONE; b = ubrk_next(it)) {
      const auto at = static_cast<std::size_t>(b);
      std::size_t before = at - 1;
      while (before > 0 && appdata::utf8::is_continuation(text[before])) --before;
      std::size_t p = before;
      const char32_t c = layout::next_char(text, p);
      // These Thai vowels are written before their consonant, so a cut here would leave the vowel
      // alone at a line end. At the end of the text the boundary stays.
      if (c >= 0x0E40 && c <= 0x0E44 && at < text.size()) continue;
      out.push_back(at);
    }
  }
  if (it != nullptr) ubrk_close(it);
  utext_close(ut);
  // The last entry is the text's end even when ICU fails, so the wrapping loop has a place to cut
  // and comes to an end.
  if (out.empty() || out.back() != text.size()) out.push_back(text.size());
  return out;
}

}  // namespace

// Widths of words and spaces are measured separately and added up, so a line is not shaped again
// as it grows.
std::vector<std::string> wrap_shaped_to_width(std::string_view text, const LineShaper& shaper, float width) {
  std::vector<std::string> lines;
  const double space = shaped_width(shaper, kBodySize, " ");
  double current = 0;
  bool has_line = false;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(pos, end - pos);
    pos = end + 1;
    if (word.empty()) continue;
    const double w = shaped_width(shaper, kBodySize, word);
    if (has_line && current + space + w <= width) {
      lines.back().append(" ").append(word);
      current += space + w;
      continue;
    }
    if (w <= width) {
      lines.emplace_back(word);
      current = w;
      has_line = true;
      continue;
    }
    // The word's boundaries are found once (a boundary of the whole word is
    // one of every rest of it that starts at a boundary), and each piece ends
    // at the last boundary whose prefix still fits, found by doubling steps
    // and then halving them: a piece costs a few shapings of about its own
    // length, however long the word and however many of its graphemes fit on
    // one line. The first grapheme of a piece is taken even when it does not
    // fit.
    const auto bounds = usable_boundaries(word);
    std::size_t start = 0;  // where the piece begins, in the word
    std::size_t first = 0;  // the first boundary after `start`
    while (start < word.size()) {
      const auto fits = [&](std::size_t k) {
        return shaped_width(shaper, kBodySize, word.substr(start, bounds[k] - start)) <= width;
      };
      std::size_t last = first;           // the boundary taken so far
      std::size_t over = bounds.size();   // a boundary known not to fit, or the end
      // With ten boundaries of which 0 to 5 fit, the steps try 1, 3 and 7, leaving last at 3 and
      // over at 7. The halving then tries 5, which fits, and 6, which does not, so the cut falls
      // at boundary 5.
      for (std::size_t step = 1; last + step < bounds.size(); step *= 2) {
        if (!fits(last + step)) {
          over = last + step;
          break;
        }
        last += step;
      }
      while (over - last > 1) {
        const std::size_t mid = last + (over - last) / 2;
        (fits(mid) ? last : over) = mid;
      }
      const std::size_t cut = bounds[last];
      lines.emplace_back(word.substr(start, cut - start));
      has_line = true;
      // The piece that ends the word keeps its measured width, so the next word can still join its
      // line; an earlier piece counts as a full line.
      current = cut == word.size() ? shaped_width(shaper, kBodySize, lines.back()) : width;
      start = cut;
      first = last + 1;
    }
  }
  // shape_line judges direction line by line, so a wrapped line of digits or Latin words alone
  // would come out left to right inside right-to-left text. The mark keeps the direction of the
  // whole.
  if (shaper.chain().first_script == FontScript::Arabic && direction::has_rtl_char(text)) {
    for (std::string& line : lines)
      if (!direction::has_rtl_char(line)) line.insert(0, "\u200F");
  }
  return lines;
}

}  // namespace files::pdf::shape
