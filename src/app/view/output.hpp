#pragma once

// Replacing the translation shown (the output part keeps it and the output input in step),
// and running the current work again after a setting that changes how text is translated.

#include <string>

#include "app/view/translator_view.hpp"

namespace tolvane::view {

// Replaces the whole output; forgets chunk ranges, cut passages, the alignment and the retry.
void set_output_text(TranslatorView& view, std::string text);
// Runs the current work again after a setting that changes how text is translated.
void rerun_after_setting_change(TranslatorView& view);

}  // namespace tolvane::view
