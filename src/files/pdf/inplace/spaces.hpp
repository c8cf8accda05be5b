#pragma once

// White space as the Unicode White_Space property has it (U+0085 included,
// U+FEFF not): the trims of the page planner that name that set.

#include <string_view>

namespace files::pdf::inplace {

std::string_view trim_white_space(std::string_view text);
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace files::pdf::inplace
