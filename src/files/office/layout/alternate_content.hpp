#pragma once

// Paragraphs that Office writes twice, in the first Choice and in the
// Fallback of one AlternateContent: the fallback twin leaves the units and
// receives the translation of its choice twin.

#include <expected>
#include <string_view>
#include <vector>

#include "files/office/core/paragraph.hpp"
#include "files/office_error.hpp"

namespace files::office::layout {

// The mirrors found; `paragraphs` becomes the paragraphs that stay units. Errors: `Xml`.
std::expected<std::vector<MirrorParagraph>, OfficeError> resolve_alternate_content(
    std::string_view part, std::vector<OfficeParagraph>& paragraphs);

}  // namespace files::office::layout
