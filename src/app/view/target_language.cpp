#include "app/view/target_language.hpp"

#include "app/lang/detect.hpp"
#include "app/lang/targets.hpp"

namespace tolvane::view {

using appdata::settings::TargetPair;

namespace {

std::optional<lang::LanguagePairCodes> pair_codes(const TargetLanguage& pair) {
  if (const auto* p = std::get_if<TargetPair>(&pair)) return lang::LanguagePairCodes{p->first, p->second};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> source_language_for_text(TranslatorView& view, std::string_view text) {
  if (view.languages.source) return std::string(*view.languages.source);
  const TargetLanguage pair = lang::effective_pair(view.languages, view.settings);
  if (auto detected = lang::detect_language(text, pair_codes(pair))) {
    view.source.remember_detection({std::string(text), std::string(*detected), false});
    return std::string(*detected);
  }
  const DetectionCache* last = view.source.detection();
  if (!last) return std::nullopt;
  if (last->text == text) return last->code;
  if (!view.source.recheck_detection(text, false)) return std::nullopt;
  return view.source.detection()->code;
}

}  // namespace tolvane::view
