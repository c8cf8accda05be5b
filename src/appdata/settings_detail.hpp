#pragma once

// Pieces of the settings module shared between its source files.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "appdata/json_tree.hpp"
#include "appdata/settings_record.hpp"

namespace appdata::settings {

// Reads a parsed settings document by the per-key rules of the settings file.
std::expected<Settings, std::string> read_settings_value(const json_tree::Value& document);

// Removes the entry "check_updates" from a JSON object by moving the object's last entry into
// its place, and returns its value.
std::optional<json_tree::Value> remove_check_updates(json_tree::Value& object);

// The decoder's description of the first invalid UTF-8 sequence, or none when valid.
std::optional<std::string> utf8_problem(std::string_view bytes);

// The text of an errno value.
std::string error_text(int err);

// The whole content of a file, or the errno value of the failure: EFBIG when the file holds
// more than `limit` bytes (nothing beyond the limit is read).
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::size_t limit);

// Writes every byte to the descriptor; the error text on failure.
std::optional<std::string> write_all(int fd, std::string_view bytes);

inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";
inline constexpr std::string_view kNulInPath = "invalid value: path contains a NUL byte";

}  // namespace appdata::settings
