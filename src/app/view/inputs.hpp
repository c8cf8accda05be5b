#pragma once

// The source, context and glossary inputs and the delayed automatic translation.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/view/translator_view.hpp"

namespace tolvane::view {

inline constexpr std::chrono::milliseconds kAutoTranslateDelay{500};
inline constexpr std::chrono::milliseconds kScrollSettleDelay{100};

// Change handlers the window calls when the user edits an input.
void on_source_changed(TranslatorView& view);
void on_context_changed(TranslatorView& view);
void on_glossary_changed(TranslatorView& view);
// Starts (or restarts) the 500 ms wait before the automatic translation.
void schedule_auto_translate(TranslatorView& view);
// Replaces the source text (a double copy) and translates at once.
void set_source_text(TranslatorView& view, std::string_view text);
// The next change of the source text translates at once.
void request_immediate_translation(TranslatorView& view);
// Programmatic scroll of a pane (0 source, 1 output) for synchronised scrolling.
void scroll_pane_to(TranslatorView& view, int side, std::uint64_t byte_offset, float height);
void record_pane_scroll(TranslatorView& view, int side);

}  // namespace tolvane::view
