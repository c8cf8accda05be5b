#pragma once

// PowerPoint style inheritance: what a slide's frames and paragraphs take
// from the matching placeholders of the layout and master, the master's text
// styles and the presentation's default text style.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/core/paragraph.hpp"
#include "files/office/layout/slide_frames.hpp"
#include "files/office/package/package.hpp"
#include "files/office_error.hpp"

namespace files::office::inheritance {

using LevelSizes = std::array<std::optional<double>, 9>;

// Completes the frames and paragraphs of a slide ("ppt/slides/..."); other parts are left alone.
std::expected<ThemeFonts, OfficeError> resolve_slide_styles(const package::OpenPackage& package,
                                                            std::string_view part_name,
                                                            std::string_view part_text,
                                                            std::vector<SlideFrame>& frames,
                                                            std::vector<OfficeParagraph>& paragraphs);

// The sizes of the nine levels of the list style inside `container`.
std::expected<LevelSizes, OfficeError> read_list_style_sizes(std::string_view text,
                                                             std::string_view container);

// The level index of a paragraph (the "lvl" of its first "pPr"), 0 for the first level.
std::uint64_t paragraph_level(std::string_view paragraph_xml);

// Every entry of the source into the target, replacing entries of the same key.
void merge_theme_fonts(ThemeFonts& target, const ThemeFonts& source);

// 0 title, 1 body, 2 other.
std::uint8_t text_style_kind(std::string_view type);

}  // namespace files::office::inheritance
