#pragma once

// Pieces of the settings module shared between its source files.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "appdata/json_tree.hpp"
#include "appdata/settings.hpp"

namespace appdata::settings {

// Reads a parsed settings document by the per-key rules of the settings file.
std::expected<Settings, std::string> read_settings_value(const json_tree::Value& document);

// Removes the entry "check_updates" from a JSON object by moving the object's last entry into
// its place, and returns its value.
std::optional<json_tree::Value> remove_check_updates(json_tree::Value& object);

// The decoder's description of the first invalid UTF-8 sequence, or none when valid.
std::optional<std::string> utf8_problem(std::string_view bytes);

inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

}  // namespace appdata::settings
