#pragma once

// Right-to-left text in a PDF's units, which the page reading reads left to
// right: a document that holds it is refused, a unit that holds any keeps its
// source in the review.

#include <string_view>
#include <vector>

#include "files/pdf/worker/protocol.hpp"

namespace files::pdf {

bool is_right_to_left_document(const std::vector<worker::Unit>& units);

}  // namespace files::pdf

namespace files::pdf::layout {

// Whether the character belongs to a right-to-left script.
bool is_rtl_char(char32_t c);
// Whether the text holds a character of a right-to-left script.
bool has_rtl_char(std::string_view text);

}  // namespace files::pdf::layout
