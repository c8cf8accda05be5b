/*
 * Turns the reason a text cannot be translated into a message with buttons, and carries out the
 * language buttons and the return to the automatic model. Rendering only reads the view; the
 * button carries an id, a language code and a source flag, and these alone decide what a press
 * does. Suggested languages come from the settings and the system's languages.
 */
#include "app/view/prompts.hpp"

#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/lang/targets.hpp"
#include "app/view/request.hpp"
#include "app/view/selects.hpp"
#include "appdata/languages.hpp"

namespace tolvane::view {

namespace al = appdata::languages;
using appdata::settings::FixedTarget;
using appdata::settings::TargetPair;
using i18n::text;

namespace {

// The id is built from the code, "prompted-de" for "de", while the press itself goes by `code` and
// `as_source`.
PromptButton language_button(std::string_view code, bool as_source) {
  return {"prompted-" + std::string(code), lang::language_display_name(code), std::string(code), as_source};
}

std::vector<std::string_view> second_languages(const TranslatorView& view, std::string_view code,
                                               std::size_t limit) {
  const auto system = al::system_language_codes();
  // Easy Japanese is looked up as plain "ja", so the suggestions are those for Japanese.
  return lang::suggested_targets(code == al::kJapaneseEasy ? "ja" : code, view.settings, system, limit);
}

}  // namespace

LanguagePrompt render_language_prompts(const TranslatorView& view, const TextRequirement& notice) {
  LanguagePrompt p;
  std::visit(
      [&](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, requirement::AskTarget>) {
          p.message = text(view.file_tab() ? "target.file_prompt" : "target.prompt",
                           {{"lang", lang::language_display_name(n.language)}});
          for (std::string_view c : second_languages(view, n.language, 5))
            p.buttons.push_back(language_button(c, false));
          if (view.file_tab()) p.hint = text("target.file_prompt_hint");
        } else if constexpr (std::is_same_v<N, requirement::AskSource>) {
          p.message = text("source.prompt");
          // With a language pair in force the source can be offered as one of its two languages.
          // With a fixed target, up to four suggestions for that target are offered as sources
          // instead.
          if (const auto* pair = std::get_if<TargetPair>(&n.pair)) {
            p.buttons.push_back(language_button(pair->first, true));
            p.buttons.push_back(language_button(pair->second, true));
          } else {
            for (std::string_view c : second_languages(view, std::get<FixedTarget>(n.pair).code, 4))
              p.buttons.push_back(language_button(c, true));
          }
        } else if constexpr (std::is_same_v<N, requirement::PlamoUnsupported>) {
          p.message = text("source.plamo_unsupported", {{"lang", lang::language_display_name(n.language)}});
          p.buttons.push_back({"choose-model-automatically", text("models.choose_automatically"), "", false});
        } else if constexpr (std::is_same_v<N, requirement::PairUnsupported>) {
          // No button goes with this message; it only names the two languages.
          p.message =
              text("source.pair_unsupported", {{"source", lang::language_display_name(n.source.value_or(""))},
                                               {"target", lang::language_display_name(n.target)}});
        } else {
          // This last branch takes every remaining alternative, so a new requirement with `source`
          // and `target` would compile and show the memory message unless it gets a branch of its
          // own.
          p.message = text("source.pair_memory", {{"source", lang::language_display_name(n.source)},
                                                  {"target", lang::language_display_name(n.target)}});
          p.buttons.push_back({"prompted-models", text("setup.other_model"), "", false});
        }
      },
      notice);
  return p;
}

void apply_prompted_language(TranslatorView& view, const PromptButton& button) {
  // This button carries no language, so it is told by its id before the code is looked at. The
  // languages go back to the settings before the rerun, which comes last.
  if (button.id == "choose-model-automatically") {
    lang::reset_to_settings(view.languages, view.settings);
    clear_pair_adjusted_notice(view);
    rerun_after_setting_change(view);
    return;
  }
  const auto code = al::known_code(button.code);
  // A code that is not a known language changes nothing.
  if (!code) return;
  if (button.as_source) on_source_confirmed(view, lang::SourceChoice{*code});
  else on_target_confirmed(view, FixedTarget{std::string(*code)});
}

}  // namespace tolvane::view
