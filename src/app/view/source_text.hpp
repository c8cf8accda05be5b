#pragma once

// What the window reads of the typed source: its length and script, worked out once per
// text, and the detected language it shows for it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/view/translator_view.hpp"

namespace tolvane::view {

// (character count, looks Japanese) of the source text, cached until it changes.
std::pair<std::uint64_t, bool> source_text_stats(TranslatorView& view);
// "source.detected" with the detected language, when there is one to show.
std::optional<std::string> detected_source_label(const TranslatorView& view);

}  // namespace tolvane::view
