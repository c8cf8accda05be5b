#pragma once

// Repair of the markup faults models make in translated unit texts: a lost
// closing quote of an opening tag, and in single-run paragraphs a formatted
// span written as Markdown bold, as the protected-span brackets of a retry,
// or as superscript or subscript tags. A repair stands only when a dry-run
// render (or, for digits, a comparison of the digits) confirms it.
//
// "inline" is a keyword, so the namespace carries a trailing underscore.

#include <optional>
#include <string>
#include <string_view>

#include "files/office/core/paragraph.hpp"
#include "files/regex.hpp"

namespace files::office::inline_ {

// The repaired unit text, or nothing when no step gives a text that renders.
std::optional<std::string> repair_anchors(const OfficeParagraph& paragraph, std::string_view text,
                                          bool protected_spans);

// The digit groups of both texts agree one by one, full-width digits read as ASCII.
bool same_digit_groups(std::string_view a, std::string_view b);

// Angle-bracket debris of anchors or sup/sub tags (ASCII or full-width), case-insensitive.
const regex::Pattern& tag_debris_pattern();

}  // namespace files::office::inline_
