/*
 * Works out which language a text is in: a source already chosen wins, and otherwise detection
 * runs, given the two languages of the pair in force when there is one. A successful detection is
 * stored in the view's source state, so a later call whose text gives no result can fall back on
 * it.
 */
#include "app/view/target_language.hpp"

#include "app/lang/detect.hpp"
#include "app/lang/targets.hpp"
#include "app/view/source_text.hpp"

namespace tolvane::view {

using appdata::settings::TargetPair;

namespace {

std::optional<lang::LanguagePairCodes> pair_codes(const TargetLanguage& pair) {
  if (const auto* p = std::get_if<TargetPair>(&pair)) return lang::LanguagePairCodes{p->first, p->second};
  return std::nullopt;
}

// The source of a text while none is chosen, detected between the languages of the pair in
// force when that is a pair.
std::optional<std::string> detected_source(TranslatorView& view, std::string_view text,
                                           const TargetLanguage& pair) {
  if (auto detected = lang::detect_language(text, pair_codes(pair))) {
    view.source.remember_detection({std::string(text), std::string(*detected), false});
    return std::string(*detected);
  }
  // Nothing was detected: the last result stands for the very same text, while a different text
  // must first pass `recheck_detection`.
  const DetectionCache* last = view.source.detection();
  if (!last) return std::nullopt;
  if (last->text == text) return last->code;
  if (!view.source.recheck_detection(text, false)) return std::nullopt;
  // Read anew after the recheck, which works on the same source state, instead of through `last`.
  return view.source.detection()->code;
}

}  // namespace

std::optional<std::string> source_language_for_text(TranslatorView& view, std::string_view text) {
  if (view.languages.source) return std::string(*view.languages.source);
  return detected_source(view, text, lang::effective_pair(view.languages, view.settings));
}

TextLanguages text_languages(TranslatorView& view, std::string_view text) {
  TextLanguages languages{lang::pair_in_force(view.languages, view.settings), std::nullopt, std::nullopt,
                          std::nullopt};
  if (view.languages.source) {
    languages.chosen = std::string(*view.languages.source);
    languages.detected = languages.chosen;
  } else {
    languages.detected = detected_source(view, text, languages.in_force.pair);
  }
  // Taken from the view's source statistics, not from `text`, and set whether the source was
  // chosen or detected.
  if (source_text_stats(view).second) languages.hint = "ja";
  return languages;
}

}  // namespace tolvane::view
