#pragma once

// The typed source as the window reads it: its length and script, worked out once per text,
// the language it is in (chosen, or detected and remembered in the source part) and the
// languages it goes between, with the view's language state and settings handed to the
// language rules (lang/target_language).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/lang/state.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::view {

// ---- The typed source ----

// (character count, looks Japanese) of the source text, cached until it changes.
std::pair<std::uint64_t, bool> source_text_stats(TranslatorView& view);
// The loaded file's detected language ("ja" when it only looked Japanese), while the batch
// list is empty; none without a loaded file.
std::optional<std::string> loaded_file_language(const TranslatorView& view);
// "source.detected" with the detected language, when there is one to show.
std::optional<std::string> detected_source_label(const TranslatorView& view);

// ---- The languages of the typed text ----

using lang::plain_code;
using lang::target_for_source;

// The chosen source, else the language detected in the text (remembered in the source part),
// else the last detection while the text still reads as that language.
std::optional<std::string> source_language_for_text(TranslatorView& view, std::string_view text);

// The languages of one typed text, worked out once for its request.
struct TextLanguages {
  lang::PairInForce in_force;
  std::optional<std::string> chosen;    // the chosen source
  std::optional<std::string> detected;  // `source_language_for_text`
  std::optional<std::string> hint;      // "ja" while the text looks Japanese, else none
  // The target for a source code: the user's pair that starts with it, else the pair's.
  std::string target_for(std::optional<std::string_view> code) const {
    return lang::target_of(in_force.pair, in_force.user_pairs, code);
  }
};
TextLanguages text_languages(TranslatorView& view, std::string_view text);
// The target for a source: the user's pair that starts with it, else the pair in force.
inline TargetLanguage find_target_language(const TranslatorView& view, std::optional<std::string_view> code) {
  return lang::find_target_language(view.languages, view.settings, code);
}
// The (optional source, target) pair shown for the text tab.
inline std::pair<std::optional<std::string>, std::string> current_target_language(
    const TranslatorView& view) {
  return lang::current_target_language(view.languages, view.settings);
}

}  // namespace tolvane::view
