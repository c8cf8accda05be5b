#pragma once

// A CommonMark parser that reports every construct as an event with the byte range of the source
// it was read from. Extensions: tables, footnotes, strikethrough, task lists, heading attributes,
// "---" and "+++" metadata blocks, and math ($inline$ and $$display$$).

#include <string>
#include <string_view>

#include "files/markdown/syntax_events.hpp"

namespace files::markdown::syntax {

// Parses the whole text. The text must stay alive while the result is used (texts that are
// slices of the source point into it).
Parse parse(std::string_view source);

// The form in which link labels are compared: case-folded, inner white space collapsed.
std::string normalize_label(std::string_view label);

}  // namespace files::markdown::syntax
