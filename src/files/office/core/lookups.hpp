#pragma once

// Small lookups the Office readers share: letter text outside mirrored
// paragraphs, single attributes of a start tag, and whether a Word
// structured tag is a plain one.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/core/paragraph.hpp"
#include "files/office/core/xml.hpp"
#include "files/office_error.hpp"

namespace files::office {

// Whether the part holds letter text ("t" text, or "v" text that is not a
// number) outside the ranges of the mirrors' paragraphs; `Xml` for a
// malformed part.
std::expected<bool, OfficeError> has_letter_text_outside(std::string_view part_text,
                                                         const std::vector<MirrorParagraph>& mirrors);

// The same outside byte ranges sorted by start (paragraph ranges, say).
std::expected<bool, OfficeError> has_letter_text_outside_ranges(std::string_view part_text,
                                                                const std::vector<ByteRange>& ranges);

// The raw value of the first attribute named exactly `name`; a malformed
// attribute met before it is an error.
std::expected<std::optional<std::string_view>, OfficeError> find_attribute_value(const xml::Event& tag,
                                                                                 std::string_view name);

// The "relId" attribute, decoded.
std::expected<std::optional<std::string>, OfficeError> read_rel_id(const xml::Event& tag);

// The raw value of the first attribute whose local name is "fldCharType".
std::optional<std::string_view> find_fld_char_type(const xml::Event* tag);

// Whether the "sdt" element (its text from the "<" of its start tag on) is a
// plain content control: properties only of the allowed kinds, and content.
bool is_plain_content_control(std::string_view sdt);

// An ASCII letter, or from U+00AA up a character that Unicode calls alphabetic.
bool is_letter(char32_t c);
// Whether the text holds such a letter.
bool has_letter(std::string_view text);

}  // namespace files::office
