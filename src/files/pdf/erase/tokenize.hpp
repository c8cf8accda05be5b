#pragma once

// The eraser's reading of one page's content. It cuts the joined content into
// operations, replays the part of the graphics and text state that decides
// where text lands, decodes every code that Tj, TJ, ' and " show, computes
// each glyph's origin and decides whether the glyph draws a character to
// erase. Every decision errs on the side of leaving text in place: a glyph
// matches only when position, decoded text, unit and visibility all agree.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/erase/content_error.hpp"
#include "files/pdf/erase/font_decoding.hpp"
#include "files/pdf/erase/page_chars.hpp"
#include "folivar/object.hpp"
#include "folivar/parser.hpp"

namespace files::pdf::erase {

// One code shown, or one TJ number, of a text-showing operation.
struct TextPiece {
  std::optional<std::size_t> matched;  // index into the erase characters
  // What stands for the piece when the operation is written back: a
  // hexadecimal string of the code's bytes, or the TJ number as it was.
  folivar::Object element;
  // The TJ number that moves the pen as far as the glyph did; 0 for a number.
  double adjustment = 0;
};

// A text-showing operation that draws at least one character to erase.
struct TextEdit {
  std::vector<TextPiece> pieces;
  // Operators that keep the operation's side effects: "T* " for ', the
  // spacings and "T* " for ", empty for Tj and TJ.
  std::string prefix;
  std::size_t start = 0;  // the operation's byte range in the joined content
  std::size_t end = 0;
};

struct TokenizedContent {
  std::vector<TextEdit> edits;
  std::vector<std::size_t> match_counts;  // glyphs matched per erase character
  std::set<std::string> boundary_units;   // units met under a string across a seam
};

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// What q saves and Q restores.
struct GraphicsTextState {
  std::string font;
  Matrix ctm;
  double font_size = 0;
  double char_spacing = 0;
  double word_spacing = 0;
  double horizontal_scale = 1.0;
  double leading = 0;
  double rise = 0;
  std::int64_t render_mode = 0;
};

// (font resource name, code bytes) → true when that code draws no ink.
using BlankGlyphTest = std::function<bool(std::string_view, std::string_view)>;

struct TokenizeInput {
  std::string_view content;  // the page's streams joined, one LF after each
  const std::map<std::string, FontDecoding>& fonts;
  std::span<const EraseChar> erase_chars;
  const std::set<std::string>& safe_ext_gstates;
  std::span<const PageChar> page_chars;
  std::span<const std::size_t> boundaries;
  BlankGlyphTest blank_glyph;
};

// The edits, or the error that refuses the page: the splitter's, or one of the
// interpreter's kinds of ContentError (Operands to MissingWidth).
std::expected<TokenizedContent, ContentError> tokenize_content(const TokenizeInput& input);

// Operand i as a number (through 32-bit floating point), or Operands naming the operator.
std::expected<double, ContentError> operand_number(const folivar::parser::Operation& operation, std::size_t i);

// The shortest decimal form that reads back as the same value, never in
// exponent form: 1, 0.5, -2, 0.10000000149011612.
std::string decimal(double value);

}  // namespace files::pdf::erase
