/*
 * Works out which language a text goes into. A pair of the user's that starts with the source wins
 * over the pair in force, and otherwise the pair's own rule decides; the source and target shown
 * for the text tab come from the same steps. Nothing here changes the language state or the
 * settings.
 */
#include "app/lang/target_language.hpp"

#include "app/lang/targets.hpp"
#include "appdata/languages.hpp"

namespace tolvane::lang {

namespace al = appdata::languages;
using appdata::settings::FixedTarget;
using appdata::settings::Settings;
using appdata::settings::TargetLanguage;
using appdata::settings::TargetPair;

std::string_view plain_code(std::string_view code) { return code == al::kJapaneseEasy ? "ja" : code; }

TargetLanguage find_target_language(const LanguageState& languages, const Settings& settings,
                                    std::optional<std::string_view> code) {
  // An explicit source switches the user's pairs off, so the pair in force decides alone.
  if (code && !languages.source) {
    const std::string_view c = plain_code(*code);
    for (const auto& [s, t] : user_pairs(languages.pair_changed, languages.automatic, settings))
      if (s == c) return FixedTarget{std::string(t)};
  }
  return effective_pair(languages, settings);
}

std::string target_of(const TargetLanguage& pair, std::span<const CodePair> user_pairs,
                      std::optional<std::string_view> code) {
  if (code) {
    const std::string_view c = plain_code(*code);
    // The first pair that starts with the source wins. The state is not consulted here, so the
    // caller passes an empty list when a source is chosen.
    for (const auto& [s, t] : user_pairs)
      if (s == c) return std::string(t);
  }
  return target_for_source(pair, code);
}

std::string target_for_source(const TargetLanguage& entry, std::optional<std::string_view> source) {
  if (const auto* f = std::get_if<FixedTarget>(&entry)) return f->code;
  const auto& p = std::get<TargetPair>(entry);
  // For the pair ja/en, "ja" and "ja(easy)" give "en", while "en", "fr" or no source give "ja".
  if (source && plain_code(*source) == p.first) return p.second;
  return p.first;
}

std::pair<std::optional<std::string>, std::string> current_target_language(const LanguageState& languages,
                                                                           const Settings& settings) {
  if (languages.source) {
    const std::string s(*languages.source);
    return {s, target_for_source(find_target_language(languages, settings, s), s)};
  }
  const TargetLanguage pair = effective_pair(languages, settings);
  // Without an explicit source a pair is shown as second to first, in line with target_for_source,
  // which gives the first code when the source is unknown.
  if (const auto* p = std::get_if<TargetPair>(&pair)) return {p->second, p->first};
  return {std::nullopt, std::get<FixedTarget>(pair).code};
}

}  // namespace tolvane::lang
