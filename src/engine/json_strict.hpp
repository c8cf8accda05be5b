#pragma once

// JSON reading that refuses repeated keys and any text after the value.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine::json_strict {

// The document, or the reader's error text.
std::expected<nlohmann::json, std::string> parse(std::string_view text);

}  // namespace engine::json_strict
