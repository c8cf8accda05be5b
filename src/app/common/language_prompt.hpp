#pragma once

// A language prompt as it is shown in place of a translation that cannot be made with the
// languages and models in force: its message, its buttons and the file tab's hint.

#include <string>
#include <vector>

namespace tolvane::common {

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

}  // namespace tolvane::common
