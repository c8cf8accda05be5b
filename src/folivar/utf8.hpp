// The library's own UTF-8 decoder. The library depends on nothing of the program, so it
// keeps this one apart from the application's.
#pragma once

#include <cstddef>
#include <string_view>

namespace folivar::utf8 {

// The sequence at a position: how many bytes its lead byte announces (1 below 80, 2 from
// C0 to DF, 3 from E0 to EF, 4 from F0 to F7, else 0) and whether they are there and form
// a character in its shortest form, no surrogate and nothing above U+10FFFF.
struct Sequence {
  std::size_t announced = 0;
  bool valid = false;
  char32_t value = 0;  // when valid
};
Sequence sequence_at(std::string_view s, std::size_t pos);

}  // namespace folivar::utf8
