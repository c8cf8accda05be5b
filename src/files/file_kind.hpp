#pragma once

// A document's kind by its file name, and the parts of a name it is read from.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>


namespace files {

// A document's kind by its extension; the numbers are the format codes.
enum class FileKind : std::uint8_t { Txt = 0, Markdown = 1, Docx = 2, Pptx = 3, Xlsx = 4, Pdf = 5 };

// The extension of the path's last component: the bytes after its last ".",
// absent when the component has no ".", when its only "." is its first
// character, or when the component is empty, "." or "..".
std::optional<std::string> path_extension(const std::filesystem::path& path);
// The last component without ".extension" (the whole name when there is no extension).
std::string path_stem(const std::filesystem::path& path);

// The kind named by the extension (ASCII letters compared without case); none
// for any other extension, an empty one, or a path without one.
std::optional<FileKind> kind_from_path(const std::filesystem::path& path);

}  // namespace files
