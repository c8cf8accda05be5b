#pragma once

// The language prompts shown in place of the translation when the typed text cannot be
// translated with the languages and models in force.

#include <string>
#include <vector>

#include "app/common/language_prompt.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::view {

using common::LanguagePrompt;
using common::PromptButton;

LanguagePrompt render_language_prompts(const TranslatorView& view, const TextRequirement& notice);

// A prompt button pressed: the language becomes the source or the target.
void apply_prompted_language(TranslatorView& view, const PromptButton& button);

}  // namespace tolvane::view
