#pragma once

// Rows of the searchable select lists: how a row is built, the fixed lists of the settings
// window, the source-language list and the rule that matches a typed query.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lang/display_name.hpp"
#include "appdata/languages.hpp"
#include "appdata/settings.hpp"

namespace tolvane::lang {

using appdata::settings::DeviceSetting;
using appdata::settings::StyleChoice;
using appdata::settings::TargetLanguage;
using appdata::settings::UiLanguage;

// One row of a select list.
template <typename V>
struct Choice {
  // The lower-cased label, then "\n" and each lower-cased search name.
  std::string search_text;
  std::shared_ptr<const std::string> label;
  // Shown in the closed select when this row is chosen; absent unless stated.
  std::optional<std::string> selected_label;
  // The language codes the row stands for (canonical codes).
  std::vector<std::string_view> codes;
  V value;
  // The leading "system" or "none" row; hidden while the query is a language code.
  bool special = false;

  const std::string& label_text() const { return *label; }
};

// Builds a row: label, value and search names (lower-cased into the search text).
std::string search_text_of(std::string_view label, std::span<const std::string_view> search_names);

template <typename V>
Choice<V> choice_item(std::string label, V value, std::span<const std::string_view> search_names = {}) {
  Choice<V> row{search_text_of(label, search_names),
                std::make_shared<const std::string>(std::move(label)),
                std::nullopt,
                {},
                std::move(value),
                false};
  return row;
}

// A language row: the display name as label, the code's search names, the code.
template <typename V>
Choice<V> language_row(V value, std::string_view code) {
  const auto names = appdata::languages::search_names(code);
  Choice<V> row = choice_item(language_display_name(code), std::move(value), names);
  row.codes = {appdata::languages::known_code(code).value_or(code)};
  return row;
}

using CodeChoice = Choice<std::optional<std::string_view>>;

CodeChoice language_choice_item(std::optional<std::string_view> value, std::string_view code);
CodeChoice source_choice_label(std::optional<std::string_view> value, std::string_view code);
Choice<TargetLanguage> target_choice_label(TargetLanguage target, std::string_view code);
Choice<DeviceSetting> device_label(DeviceSetting value, std::string label);

// Interface sizes 100 to 200 % (and the current one), the default marked.
std::vector<Choice<std::uint16_t>> ui_scale_choices(std::uint16_t current);
// The system row, then the ten interface languages by native name.
std::vector<Choice<UiLanguage>> ui_language_rows();
// The user language of the automatic pair: the system row, then the full language list.
std::vector<CodeChoice> pair_user_choices();
// The other language of the automatic pair for a user language: "None", then the codes
// that form a pair with it.
std::vector<CodeChoice> pair_other_choices(std::string_view user);
// The 17 source languages.
// Only tests call this: they check the source list on its own.
std::vector<CodeChoice> source_choices();
bool is_source_language(std::string_view code);

// The three translation styles.
std::vector<Choice<StyleChoice>> style_choices();
// Token-size rows of five presets and the current value, the default marked.
std::vector<Choice<std::uint64_t>> token_choices(std::span<const std::uint64_t> presets,
                                                 std::uint64_t current, std::uint64_t default_value);

// Query matching: a query that is a language code finds rows by code; others by search text.
bool is_query_language_code(std::string_view lowered_query);
std::string normalized_query(std::string_view query);
bool row_matches(const std::string& search_text, std::span<const std::string_view> codes, bool special,
                 std::string_view normalized);

template <typename V>
bool row_matches(const Choice<V>& row, std::string_view normalized) {
  return row_matches(row.search_text, row.codes, row.special, normalized);
}

// The first row at or after `position` that matches the query.
template <typename V>
std::optional<std::size_t> find_matching_row(std::span<const Choice<V>> rows, std::string_view query,
                                             std::size_t position) {
  const std::string q = normalized_query(query);
  for (std::size_t i = position; i < rows.size(); ++i) {
    if (row_matches(rows[i], q)) return i;
  }
  return std::nullopt;
}
template <typename V>
std::optional<std::size_t> find_matching_row(const std::vector<Choice<V>>& rows, std::string_view query,
                                             std::size_t position) {
  return find_matching_row(std::span<const Choice<V>>(rows), query, position);
}

// (lower-cased display name, code) for each code not excluded; without `extended` only
// codes of the language table.
std::vector<std::pair<std::string, std::string_view>> search_index_entries(
    std::span<const std::string_view> codes, std::span<const std::string_view> excluded, bool extended);

// Notices about files left out when adding to the file panel.
// Only tests call this: they check the notices' texts on their own.
std::vector<std::string> skip_notices(std::uint64_t skipped_translations, std::uint64_t skipped_duplicates,
                                      std::uint64_t skipped_beyond_limit);

// The next entry from `position` whose identifier is not in the set; the position moves past it.
// Only tests call this: they check the walk over unlisted entries.
std::optional<std::pair<std::string, std::string>> next_unlisted_entry(
    std::span<const std::pair<std::string, std::string>> entries, std::size_t& position,
    const std::set<std::string, std::less<>>& identifiers);

}  // namespace tolvane::lang
