#pragma once

// Replacing the translation shown (the output part keeps it and the output input in step),
// and the copy action. The output part itself is output_state.hpp (the view holds it); both
// are implemented in output.cpp.

#include <chrono>
#include <string>

#include "app/view/translator_view.hpp"

namespace tolvane::view {

inline constexpr std::chrono::milliseconds kCopiedResetDelay{1500};

// Replaces the whole output; forgets chunk ranges, cut passages, the alignment and the retry.
void set_output_text(TranslatorView& view, std::string text);

// Puts the translation on the clipboard and marks it copied until 1.5 s after the last copy;
// an empty translation copies nothing.
void copy_translation(TranslatorView& view);

}  // namespace tolvane::view
