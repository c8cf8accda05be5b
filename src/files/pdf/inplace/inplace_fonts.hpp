#pragma once

// The font translated text is written in place with, and the variant
// (regular, bold, italic, bold italic) each block's translation takes from
// the weight and slant of its source runs.
//
// The font is IPA's proportional Gothic, "ipagp.ttf", the companion of the
// CJK font "ipafont/ipag.ttf". TOLVANE_PDF_INPLACE_FONT names it outright;
// otherwise it is looked for beside the configured CJK font, in the resource
// folders, where Debian's fonts-ipafont-gothic puts it, and in the user's font
// folder, and without any of these the CJK font itself serves.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/inplace/rewrite_records.hpp"

namespace files::pdf::inplace {

inline constexpr std::string_view kInplaceFontName = "ipagp.ttf";

// The candidates in search order from the given settings: beside
// TOLVANE_PDF_FONT's file; in each resource folder of the executable
// "ipafont/ipagp.ttf", then "ipagp.ttf"; Debian's place; HOME's
// ".local/share/fonts/ipagp.ttf". Nothing is looked up on disk.
std::vector<std::filesystem::path> inplace_font_candidates(const std::optional<std::string>& cjk_font_setting,
                                                           const std::filesystem::path& executable,
                                                           const std::optional<std::string>& home);
// The same from the environment and the running executable.
std::vector<std::filesystem::path> find_inplace_font();

// The in-place font's bytes: the file TOLVANE_PDF_INPLACE_FONT names (the
// Font error when it cannot be read or is no font), else the first candidate
// that is a font mapping U+65E5 and U+0041, else the CJK font.
std::expected<fonts::FontBytes, PdfError> load_inplace_font();

// For blocks a to b - 1 of the page, the index of the variant their
// translation is written in: bold or italic when more than half the weight of
// their runs is; the closest variant the list has, 0 without one.
std::vector<std::size_t> choose_font_variants(const PageAnalysis& analysis, const std::vector<FontVariant>& variants,
                                              std::size_t a, std::size_t b);

}  // namespace files::pdf::inplace
