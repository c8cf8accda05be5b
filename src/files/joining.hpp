#pragma once

// Whether two pieces of text are joined with or without a space.

#include <optional>


namespace files {

// Whether two neighbouring characters can be joined without a space: false
// when either is absent; true when either is Unicode white space, kana
// (U+3041-U+30FF) or a CJK ideograph (U+3400-U+4DBF, U+4E00-U+9FFF).
bool chars_join_without_space(std::optional<char32_t> left, std::optional<char32_t> right);

// Unicode White_Space, written out.
bool is_white_space(char32_t c);

}  // namespace files
