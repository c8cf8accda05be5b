#pragma once

// A paragraph's text as the layout mode translates it: its pieces (text and
// formula runs), the source text sent to translation with "□" for each
// formula, whether the text is worth translating, and whether its text
// objects can be taken off the page for the translation to take their place.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/pdf/inplace/records.hpp"

namespace files::pdf::inplace {

struct BlockPiece {
  bool formula = false;
  std::string text;  // a text piece
  // A formula piece: its line's baseline and size, the line's index in the
  // paragraph, and the union of its chunks' boxes.
  double baseline = 0, size = 0;
  std::size_t line = 0;
  Box box;
};

struct BlockText {
  std::vector<BlockPiece> pieces;
  std::string plain;   // the text pieces alone
  std::string source;  // what goes to translation
  std::vector<Box> formula_boxes;
  bool has_formula() const { return !formula_boxes.empty(); }
};

// Some character in the CJK ranges.
bool contains_cjk(std::string_view text);

BlockText build_block_text(const Paragraph& paragraph);
bool is_translatable(const BlockText& text, double paragraph_size, double body_size);
// What the plan does with a paragraph's block, and why.
BlockDecision decide_block(const Paragraph& paragraph, const BlockText& text, bool translatable, const PageScan& scan);

// Matches of "\p{L}" and runs of at least two of them ("\p{L}{2,}").
std::size_t count_letters(std::string_view text);
std::size_t count_words(std::string_view text);
// UTF-16 code units.
std::size_t utf16_length(std::string_view text);

}  // namespace files::pdf::inplace
