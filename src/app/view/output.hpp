#pragma once

// The output buffer: the translation as text in the view and as the content of the output
// input, kept in step, with its running UTF-16 length.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/view/translator_view.hpp"

namespace tolvane::view {

// Replaces the whole output; forgets chunk ranges, cut passages, the alignment and the retry.
void set_output_text(TranslatorView& view, std::string text);
// Appends streamed bytes (whole UTF-8 characters) at the end.
void append_streamed_text(TranslatorView& view, std::string_view bytes);
// Cuts the output back to `length` bytes; ignored beyond the end or inside a character.
void rewind_output(TranslatorView& view, std::uint64_t length);
// Runs the current work again after a setting that changes how text is translated.
void rerun_after_setting_change(TranslatorView& view);

}  // namespace tolvane::view
