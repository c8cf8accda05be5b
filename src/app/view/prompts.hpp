#pragma once

// The language prompts shown in place of the translation when the typed text cannot be
// translated with the languages and models in force.

#include <string>
#include <vector>

#include "app/view/translator_view.hpp"

namespace tolvane::view {

struct PromptButton {
  std::string id;     // "prompted-" and the code, "prompted-models" or "choose-model-automatically"
  std::string label;  // the language's name or the button's text
  std::string code;   // the language offered (empty for the other buttons)
  bool as_source = false;
};

struct LanguagePrompt {
  std::string message;
  std::vector<PromptButton> buttons;
  std::string hint;  // the file tab's hint below a target prompt
};

LanguagePrompt render_language_prompts(const TranslatorView& view, const TextRequirement& notice);

// A prompt button pressed: the language becomes the source or the target.
void apply_prompted_language(TranslatorView& view, const PromptButton& button);

}  // namespace tolvane::view
