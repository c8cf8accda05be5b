#pragma once

// A translated text cut into atoms, the pieces a line is never broken inside:
// Latin words stay whole, every CJK character stands alone, closing marks and
// small kana keep to the atom before them and opening brackets to the atom
// after them, and words of scripts written without spaces (Thai, Lao, Khmer,
// Myanmar) are cut where ICU's dictionary puts word boundaries.

#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/inplace/block_text.hpp"
#include "files/pdf/layout/text.hpp"

namespace files::pdf::inplace {

struct TextAtom {
  std::string text;           // never empty; valid UTF-8
  bool space_before = false;  // white space stood directly before it
  friend bool operator==(const TextAtom&, const TextAtom&) = default;
};

// The characters a line may not begin with, and those it may not end with.
inline constexpr std::string_view kNoLineStart =
    ">＞、。，．,.)）]］｝〕〉》」』】〙〗〟’”｠»ゝゞーァィゥェォッャュョヮヵヶぁぃぅぇぉっゃゅょゎゕゖ々〻‐゠–〜～？！?!‼⁇⁈⁉・：；:;％%";
inline constexpr std::string_view kNoLineEnd = "<＜(（[［｛〔〈《「『【〘〖〝‘“｟«";

inline bool is_cjk_char(char32_t c) { return layout::is_cjk(c); }

// The atoms in text order; white space runs become the next atom's mark, and
// white space at either end is dropped. Bytes that are not UTF-8 read as U+FFFD.
std::vector<TextAtom> break_lines(std::string_view text);

// After leading white space (the no-break space included), one of ten bullets.
bool starts_with_bullet(std::string_view text);

}  // namespace files::pdf::inplace
