#pragma once

// The glossary text: one term pair per line, "source = target".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appdata::glossary {

// One fixed term pair; both terms trimmed and never empty.
struct GlossaryEntry {
  std::string source;
  std::string target;
  bool operator==(const GlossaryEntry&) const = default;
};

// Every pair of the glossary text, in line order; lines that do not parse are skipped.
std::vector<GlossaryEntry> entries_from_settings(std::string_view text);

// Consumes lines from the front of `remaining` until one yields a pair, and returns it;
// nothing when the text is used up.
std::optional<GlossaryEntry> parse(std::string_view& remaining);

// `text` without Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace appdata::glossary
