/*
 * Builds the rows of the select lists and decides which rows a typed query keeps. Rows store
 * lower-cased search text made by search_text_of, and row_matches compares without changing case,
 * so a query has to pass through normalized_query first. Rows made by language_row carry a code as
 * well, and for a code query row_matches looks at that alone. The special first rows carry no code
 * and are hidden from such a query.
 */
#include "app/lang/choices.hpp"

#include <algorithm>

#include "app/i18n/i18n.hpp"
#include "appdata/languages_text.hpp"

namespace tolvane::lang {

namespace al = appdata::languages;

std::string search_text_of(std::string_view label, std::span<const std::string_view> search_names) {
  std::string text = al::text::lower(label);
  for (auto name : search_names) {
    // The newline stops a match from running from one name into the next: "Deutsch" with the name
    // "German" gives "deutsch\ngerman", where "hg" is not found.
    text += '\n';
    text += al::text::lower(name);
  }
  return text;
}

CodeChoice language_choice_item(std::optional<std::string_view> value, std::string_view code) {
  return language_row(value, code);
}

CodeChoice source_choice_label(std::optional<std::string_view> value, std::string_view code) {
  return language_row(value, code);
}

Choice<TargetLanguage> target_choice_label(TargetLanguage target, std::string_view code) {
  return language_row(std::move(target), code);
}

Choice<DeviceSetting> device_label(DeviceSetting value, std::string label) {
  return choice_item(std::move(label), std::move(value));
}

std::vector<Choice<std::uint16_t>> ui_scale_choices(std::uint16_t current) {
  std::vector<std::uint16_t> values{100, 125, 150, 175, 200};
  // A current size outside the five is added in its sorted place: 110 gives 100, 110, 125, 150,
  // 175, 200.
  if (std::find(values.begin(), values.end(), current) == values.end()) {
    values.push_back(current);
    std::sort(values.begin(), values.end());
  }
  std::vector<Choice<std::uint16_t>> rows;
  for (auto v : values) {
    std::string label = std::to_string(v) + "%";
    if (v == 100) label = i18n::text("settings.default", {{"value", label}});
    rows.push_back(choice_item(std::move(label), v));
  }
  return rows;
}

std::vector<Choice<UiLanguage>> ui_language_rows() {
  std::vector<Choice<UiLanguage>> rows;
  const std::string_view native = al::ui_locale_native_name(al::system_ui_locale());
  auto system = choice_item(i18n::text("settings.language_system", {{"lang", native}}), UiLanguage::System);
  system.selected_label = i18n::text("settings.pair_system", {{"lang", native}});
  system.special = true;
  rows.push_back(std::move(system));
  for (const auto& row : al::ui_language_table()) {
    // These rows get no codes, so row_matches searches their text even for a code query; the
    // locale as search name gives such a query something to find. The array may end with the
    // iteration because choice_item only reads it while building the text.
    const std::string_view names[] = {row.locale};
    rows.push_back(choice_item(std::string(row.native_name), row.language, names));
  }
  return rows;
}

std::vector<CodeChoice> pair_user_choices() {
  std::vector<CodeChoice> rows;
  const std::string name = language_display_name(al::first_code(al::default_target_language()));
  const std::string_view names[] = {"system"};
  // The value type is spelled out because std::nullopt alone would be deduced as std::nullopt_t.
  // The name "system" lets that word find the row whatever language its label is in.
  auto system = choice_item<std::optional<std::string_view>>(
      i18n::text("settings.language_system", {{"lang", name}}), std::nullopt, names);
  system.selected_label = i18n::text("settings.pair_system", {{"lang", name}});
  system.special = true;
  rows.push_back(std::move(system));
  for (auto code : al::full_language_list()) rows.push_back(language_choice_item(code, code));
  return rows;
}

std::vector<CodeChoice> pair_other_choices(std::string_view user) {
  std::vector<CodeChoice> rows;
  auto none = choice_item<std::optional<std::string_view>>(i18n::text("settings.pair_none"), std::nullopt);
  none.special = true;
  rows.push_back(std::move(none));
  for (auto code : al::full_language_list()) {
    if (al::pair_is_supported(user, code)) rows.push_back(language_choice_item(code, code));
  }
  return rows;
}

bool is_source_language(std::string_view code) {
  if (code == "zh-hans" || code == "zh-hant") return true;
  for (std::string_view c :
       {"en", "ja", "ko", "es", "fr", "de", "pt", "it", "nl", "ru", "id", "ar", "tr", "cs", "uk"}) {
    if (code == c) return true;
  }
  return false;
}

std::vector<CodeChoice> source_choices() {
  std::vector<CodeChoice> rows;
  for (auto code : al::full_language_list()) {
    if (is_source_language(code)) rows.push_back(source_choice_label(code, code));
  }
  return rows;
}

std::vector<Choice<StyleChoice>> style_choices() {
  return {choice_item(i18n::text("style.default"), StyleChoice::Default),
          choice_item(i18n::text("style.polite"), StyleChoice::Polite),
          choice_item(i18n::text("style.plain"), StyleChoice::Plain)};
}

std::vector<Choice<std::uint64_t>> token_choices(std::span<const std::uint64_t> presets,
                                                 std::uint64_t current, std::uint64_t default_value) {
  std::vector<std::uint64_t> values(presets.begin(), presets.end());
  // Presets keep the order they came in when the current value is among them; sorting follows only
  // when it is added. 0, 1000 and 4000 with current 2000 become 0, 1000, 2000, 4000.
  if (std::find(values.begin(), values.end(), current) == values.end()) {
    values.push_back(current);
    std::sort(values.begin(), values.end());
  }
  std::vector<Choice<std::uint64_t>> rows;
  for (auto v : values) {
    std::string label =
        v == 0 ? i18n::text("settings.history_none") : i18n::text("settings.tokens", {{"count", v}});
    // Runs after the text for 0 is chosen, so a default of 0 wraps the "none" text.
    if (v == default_value) label = i18n::text("settings.default", {{"value", label}});
    rows.push_back(choice_item(std::move(label), v));
  }
  return rows;
}

bool is_query_language_code(std::string_view q) {
  return q == "pt" || q == "cs" || q == "tr" || q == "uk" || q == al::kJapaneseEasy || al::is_table_code(q);
}

std::string normalized_query(std::string_view query) { return al::text::lower(al::text::trim(query)); }

// An empty query keeps every row, the special one included. A code query compares codes alone
// where a row has them, so "tr" does not find a row merely because its label contains those
// letters.
bool row_matches(const std::string& search_text, std::span<const std::string_view> codes, bool special,
                 std::string_view q) {
  if (q.empty()) return true;
  const bool code_query = is_query_language_code(q);
  if (special && code_query) return false;
  if (!codes.empty() && code_query) {
    return std::any_of(codes.begin(), codes.end(), [&](std::string_view c) {
      // A code with an addition in parentheses counts as its base code: "pt" matches "pt(" and
      // whatever follows, but not "pt-" and more. The size test comes first because c[q.size()]
      // must lie inside c.
      return c == q || (c.size() > q.size() && c.starts_with(q) && c[q.size()] == '(');
    });
  }
  return search_text.find(q) != std::string::npos;
}

// The returned codes view the same characters as the input's, so those must outlive the result;
// the names are copies.
std::vector<std::pair<std::string, std::string_view>> search_index_entries(
    std::span<const std::string_view> codes, std::span<const std::string_view> excluded, bool extended) {
  std::vector<std::pair<std::string, std::string_view>> out;
  for (auto code : codes) {
    if (std::find(excluded.begin(), excluded.end(), code) != excluded.end()) continue;
    if (!extended && !al::is_table_code(code)) continue;
    out.emplace_back(al::text::lower(language_display_name(code)), code);
  }
  return out;
}

std::vector<std::string> skip_notices(std::uint64_t skipped_translations, std::uint64_t skipped_duplicates,
                                      std::uint64_t skipped_beyond_limit) {
  std::vector<std::string> out;
  const std::pair<std::uint64_t, std::string_view> items[] = {
      {skipped_translations, "files.skip_translated"},
      {skipped_duplicates, "files.skip_duplicates"},
      {skipped_beyond_limit, "files.folder_limit"},
  };
  for (const auto& [count, key] : items) {
    if (count != 0) out.push_back(i18n::text(key, {{"count", count}, {"limit", 200}}));
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> next_unlisted_entry(
    std::span<const std::pair<std::string, std::string>> entries, std::size_t& position,
    const std::set<std::string, std::less<>>& identifiers) {
  while (position < entries.size()) {
    // The position moves on before the test, so skipped entries are not looked at again. With a,
    // b, c and b in the set, calls from 0 return a, then c, then nothing, leaving the position at
    // 1, 3 and 3.
    const auto& entry = entries[position++];
    if (!identifiers.contains(entry.first)) return entry;
  }
  return std::nullopt;
}

}  // namespace tolvane::lang
