/*
 * Decides which way a document is translated by matching its detected language against the two
 * sides of the automatic pair, unless a direction is already set.
 */
#include "app/lang/document_language.hpp"

#include "appdata/languages.hpp"

namespace tolvane::lang {

std::optional<std::pair<std::string, std::string>> direction_from_pair(
    const DocumentLanguage& language, const appdata::settings::Settings& settings) {
  if (language.direction) return language.direction;
  if (!settings.auto_pair || !settings.auto_pair->other) return std::nullopt;
  // Settings that yield no target language fall back on the default one, which must also be a pair
  // to get past the next check.
  const appdata::settings::TargetLanguage pair = appdata::languages::pair_from_auto_pair(*settings.auto_pair)
                                                     .value_or(appdata::languages::default_target_language());
  const auto* p = std::get_if<appdata::settings::TargetPair>(&pair);
  if (!p) return std::nullopt;
  // Codes must match exactly. With the pair (en, de), a detected "de" gives (de, en), and "fr"
  // gives none.
  if (language.detected == p->first) return std::pair{p->first, p->second};
  if (language.detected == p->second) return std::pair{p->second, p->first};
  return std::nullopt;
}

}  // namespace tolvane::lang
