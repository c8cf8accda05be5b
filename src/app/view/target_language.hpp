#pragma once

// The languages a typed text goes between: the source language worked out for a text, the
// target the language state gives a source, and the pair the text tab shows.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/view/translator_view.hpp"

namespace tolvane::view {

// A language code with "ja(easy)" read as "ja".
std::string_view plain_code(std::string_view code);
// The chosen source, else the language detected in the text (remembered in the source part),
// else the last detection while the text still reads as that language.
std::optional<std::string> source_language_for_text(TranslatorView& view, std::string_view text);
// The target for a source: the user's pair that starts with it, else the pair in force.
TargetLanguage find_target_language(const TranslatorView& view, std::optional<std::string_view> code);
// The target code of an entry for a source ("ja(easy)" counts as "ja").
std::string target_for_source(const TargetLanguage& entry, std::optional<std::string_view> source);
// The (optional source, target) pair shown for the text tab.
std::pair<std::optional<std::string>, std::string> current_target_language(const TranslatorView& view);

}  // namespace tolvane::view
