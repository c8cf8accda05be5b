#include "app/view/target_language.hpp"

#include "app/lang/detect.hpp"
#include "app/lang/targets.hpp"
#include "appdata/languages.hpp"

namespace tolvane::view {

namespace al = appdata::languages;
using appdata::settings::FixedTarget;
using appdata::settings::TargetPair;

std::string_view plain_code(std::string_view code) { return code == al::kJapaneseEasy ? "ja" : code; }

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

TargetLanguage find_target_language(const TranslatorView& view, std::optional<std::string_view> code) {
  if (code && !view.languages.source) {
    const std::string_view c = plain_code(*code);
    for (const auto& [s, t] :
         lang::user_pairs(view.languages.pair_changed, view.languages.automatic, view.settings))
      if (s == c) return FixedTarget{std::string(t)};
  }
  return lang::effective_pair(view.languages, view.settings);
}

std::string target_for_source(const TargetLanguage& entry, std::optional<std::string_view> source) {
  if (const auto* f = std::get_if<FixedTarget>(&entry)) return f->code;
  const auto& p = std::get<TargetPair>(entry);
  if (source && plain_code(*source) == p.first) return p.second;
  return p.first;
}

std::pair<std::optional<std::string>, std::string> current_target_language(const TranslatorView& view) {
  if (view.languages.source) {
    const std::string s(*view.languages.source);
    return {s, target_for_source(find_target_language(view, s), s)};
  }
  const TargetLanguage pair = lang::effective_pair(view.languages, view.settings);
  if (const auto* p = std::get_if<TargetPair>(&pair)) return {p->second, p->first};
  return {std::nullopt, std::get<FixedTarget>(pair).code};
}

}  // namespace tolvane::view
