#pragma once

// The identifier's languages: each with its English name and, for 48 of
// them, the code the rules answer.

#include <span>
#include <string_view>

#include "app/lang/detected_language.hpp"

namespace tolvane::lang::detection {

struct IdentifierRow {
  DetectedLanguage language;
  std::string_view name;
  std::string_view code;
};

// The rows in the identifier's order (the order of DetectedLanguage).
std::span<const IdentifierRow> identifier_rows();

}  // namespace tolvane::lang::detection
