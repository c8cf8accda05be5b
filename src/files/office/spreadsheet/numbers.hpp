#pragma once

// Decimal numbers as the workbook parts write them in attributes and values.

#include <cstdint>
#include <optional>
#include <string_view>

namespace files::office::spreadsheet {

// An unsigned decimal number with an optional leading "+" within `limit`.
inline std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t limit) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return std::nullopt;
  }
  return value;
}

}  // namespace files::office::spreadsheet
