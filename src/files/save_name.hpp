#pragma once

// The default name of a translated file: the source's stem, "." and the
// target code, ".layout" for PDF layout output, " (N)" from the second
// attempt on, and the extension.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include "files/file_error.hpp"

namespace files::save_name {

// The longest file name most file systems accept, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The output path beside `source`. `layout` asks for a PDF with the source
// layout; it applies to PDF sources whose target can be written as PDF. A
// PDF whose target cannot be written as PDF is named ".txt". Counter 1 gives
// the plain name. A name too long for the file system has its stem cut after
// whole grapheme clusters. Fails with PathTooLong when the part after the stem
// alone exceeds 255 bytes or no part of the stem fits, and with Folder when the
// path names no file. `as_text` names text output of any source (the text of a
// PDF's translations): ".txt" in place of the extension, and no layout mark.
std::expected<std::filesystem::path, FileError> output_file_name(const std::filesystem::path& source,
                                                                 std::string_view language, bool layout,
                                                                 unsigned counter, bool as_text = false);

// Whether the file name ends with ".txt", in any case.
bool has_text_extension(const std::filesystem::path& path);

}  // namespace files::save_name
