#pragma once

// What the write-time fitting reads of a translated part: the translation of
// each paragraph as the writer would put it in, and the paragraph fields the
// measurements use.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/core/paragraph.hpp"
#include "files/office_error.hpp"

namespace files::office {

// One slot per paragraph: absent when the paragraph is not translated; else
// the marked text the writer would put in, or the error that kept it from
// being prepared (the paragraph is then measured as its source text).
using PreparedText = std::optional<std::expected<std::string, OfficeError>>;
using PreparedTexts = std::vector<PreparedText>;

// The byte offset where the paragraph begins in the part XML.
inline std::uint64_t paragraph_position(const OfficeParagraph& p) { return p.range.first; }

// The size the paragraph's text is shown in, points.
inline std::optional<double> paragraph_font_size(const OfficeParagraph& p) {
  return p.has_max_size != 0 ? std::optional<double>(p.max_size) : std::nullopt;
}

// The key Word paragraphs in a table or text box carry.
inline std::optional<std::uint64_t> paragraph_layout_key(const OfficeParagraph& p) { return p.layout_key; }

// The translated text without its run anchors; the error of preparing or stripping.
std::expected<std::string, OfficeError> plain_text_of_segment(
    const OfficeParagraph& paragraph, const std::expected<std::string, OfficeError>& prepared);

// The text without leading and trailing ASCII white space.
std::string_view trim_ascii_space(std::string_view s);

// The index range [first, end) of the sorted paragraphs that begin inside [start, end).
std::pair<std::size_t, std::size_t> paragraphs_in_range(const std::vector<OfficeParagraph>& paragraphs,
                                                        std::uint64_t start, std::uint64_t end);

}  // namespace files::office
