#pragma once

// Traditional Chinese output: per-character conversion of Simplified forms and
// Taiwan wording, applied to a stream of generated pieces.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::hant {

struct TaiwanEntry {
  std::string_view key;
  std::optional<std::string_view> value;
};

struct TaiwanTable {
  std::vector<TaiwanEntry> entries;  // sorted by key, bytewise
  std::size_t max_key_len = 0;
  // Index of the entry with exactly this key.
  std::optional<std::size_t> find(std::string_view key) const;
  // True when some key is longer than s and begins with it.
  bool has_proper_prefix(std::string_view s) const;
};

const TaiwanTable& taiwan_table();
// Parses a table text (used for the built-in text; exposed for tests).
TaiwanTable parse_table(std::string_view text);

struct HantConverter {
  std::vector<std::string> protected_terms;
  std::vector<std::size_t> source_used;  // indices into the table, in table order
  std::string pending;
  bool character_conversion = true;
  bool taiwan_wording = true;
};

// Builds the converter of one run: glossary target terms, the family's switches
// and the table keys the source text uses.
HantConverter make_converter(const std::vector<std::string>& glossary_targets, std::string_view source_text,
                             bool character_conversion, bool taiwan_wording);

std::string push_piece(HantConverter& c, std::string_view piece);
std::string drain(HantConverter& c, bool final);

bool is_simplified_candidate(char32_t c);
// The converted text, or nothing when the text holds no Simplified candidate.
std::optional<std::string> hans_to_hant(std::string_view text);

}  // namespace engine::hant
