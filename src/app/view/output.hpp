#pragma once

// Replacing the translation shown (the output part keeps it and the output input in step).

#include <string>

#include "app/view/translator_view.hpp"

namespace tolvane::view {

// Replaces the whole output; forgets chunk ranges, cut passages, the alignment and the retry.
void set_output_text(TranslatorView& view, std::string text);

}  // namespace tolvane::view
