#pragma once

// The structures between a paragraph and its runs (fields, hyperlinks,
// bookmark and comment ranges, structured tags) opened up into fixed markup
// and anchored runs, or turned into single items kept whole.

#include <optional>
#include <string_view>
#include <vector>

#include "files/office/core/paragraph.hpp"

namespace files::office {

// Rewrites the paragraph's direct children; false, with the children left as
// they were, when a structure cannot be represented (the paragraph then stays
// untranslated). Children that hold no such structure are not touched.
bool resolve_inline_structures(std::string_view part, std::vector<ElementNode>& children);

// The qualified name of the element whose tag starts at `offset`.
std::string_view element_name_at(std::string_view part, std::uint64_t offset);

// The first word of an instruction (separated by tab, line feed, form feed,
// carriage return or space), ASCII letters lower-cased.
std::string first_word_lower(std::string_view text);

}  // namespace files::office
