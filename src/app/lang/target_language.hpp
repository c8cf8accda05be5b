#pragma once

// The languages a typed text goes between, as the language state and the settings give them:
// the target for a source and the pair the text tab shows.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/lang/state.hpp"
#include "appdata/settings.hpp"

namespace tolvane::lang {

// A language code with "ja(easy)" read as "ja".
std::string_view plain_code(std::string_view code);
// The target for a source: the user's pair that starts with it, else the pair in force.
appdata::settings::TargetLanguage find_target_language(const LanguageState& languages,
                                                       const appdata::settings::Settings& settings,
                                                       std::optional<std::string_view> code);
// The target code for a source: the target of the user's pair that starts with it, else the
// pair's own target for it (`target_for_source`).
std::string target_of(const appdata::settings::TargetLanguage& pair, std::span<const CodePair> user_pairs,
                      std::optional<std::string_view> code);
// The target code of an entry for a source ("ja(easy)" counts as "ja").
std::string target_for_source(const appdata::settings::TargetLanguage& entry,
                              std::optional<std::string_view> source);
// The (optional source, target) pair shown for the text tab.
std::pair<std::optional<std::string>, std::string> current_target_language(
    const LanguageState& languages, const appdata::settings::Settings& settings);

}  // namespace tolvane::lang
