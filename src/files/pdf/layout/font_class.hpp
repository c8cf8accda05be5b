#pragma once

// The style class of a PDF font from its name (subset tags such as
// "ABCDEF+Times-Bold" included), helped by optional descriptor hints.

#include <memory>
#include <optional>
#include <string_view>

#include "files/regex.hpp"

namespace files::pdf::layout {

struct FontStyleFlags {
  bool monospace = false;
  bool serif = false;
  bool bold = false;
  bool italic = false;
  bool operator==(const FontStyleFlags&) const = default;
};

struct FontHints {
  std::optional<bool> fixed_pitch;
  std::optional<bool> serif;
  std::optional<bool> bold;
  std::optional<bool> italic;
};

// The pattern text in ASCII lower case, compiled.
std::unique_ptr<regex::Pattern> compile_font_pattern(std::string_view pattern);
// Whether the pattern matches anywhere in the name taken to ASCII lower case.
bool font_name_matches(const regex::Pattern& pattern, std::string_view name);
// "W[6-9]$", a heavy weight at the end of a name, matched as the name stands.
const regex::Pattern& weight_suffix_pattern();
// The TeX mathematics font pattern.
const regex::Pattern& tex_math_font_pattern();

FontStyleFlags classify_font(std::string_view name, const FontHints& hints);

}  // namespace files::pdf::layout
