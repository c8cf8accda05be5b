#pragma once

// A stand-in for the translation engine: it changes every ASCII letter of a unit text to the next
// one (z to a) and leaves run anchors, digits and punctuation as they are.

#include <string>
#include <string_view>

namespace markdown_test {

std::string shift_letters(std::string_view unit_text);

}  // namespace markdown_test
