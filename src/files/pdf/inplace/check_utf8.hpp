#pragma once

// The UTF-8 reading of the output cross-check's texts: the compact texts and
// the fragments it matches are UTF-8 that PDFium's text or a translation gave,
// not always well formed, and a byte that starts no character is still text.

#include <cstddef>
#include <string_view>
#include <utility>

namespace files::pdf::inplace {

// The code point starting at `at` and its length in bytes; a byte that starts
// no well-formed sequence stands for itself (length 1) and is never space.
std::pair<char32_t, std::size_t> utf8_at(std::string_view s, std::size_t at);

// The number of characters utf8_at reads in the text.
std::size_t char_count(std::string_view s);

}  // namespace files::pdf::inplace
