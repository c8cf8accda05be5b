#pragma once

// The one way a profile file is replaced: the new bytes go to a fresh temporary file
// beside it, which then takes the file's name in one step.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace appdata {

struct WriteError {
  std::string text;  // the system's error text
};

// Replaces the file at path with bytes: a temporary named temporary_prefix (default: the
// path followed by ".tmp.") plus six random letters or digits is created exclusively with
// mode 0600, written, flushed to the disk and renamed over the path; the folder is then
// flushed. On failure the temporary is removed and the old file stays as it was.
std::expected<void, WriteError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                             const std::filesystem::path& temporary_prefix = {});

}  // namespace appdata
