#pragma once

// The alignment of the last request's text and its translation: chunk boundaries reported
// by the engine, refined to paragraphs (or lines) where both sides have as many, and the
// linear mapping of an offset on one side to the other.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/view/translator_view.hpp"

namespace tolvane::align {

using Range = std::pair<std::uint64_t, std::uint64_t>;

// The range without Unicode white space at either end; white space only gives the empty
// range at its end.
Range trim_range(std::string_view text, std::uint64_t start, std::uint64_t end);
// The trimmed paragraphs of the text between the offsets, or its lines when it has fewer
// than two paragraphs.
std::vector<Range> block_ranges(std::string_view text, std::uint64_t start, std::uint64_t end);
// The cached table, built when its key changed; none while the source changed since the
// request or before any chunk.
const std::vector<view::AlignEntry>* alignment_table(view::TranslatorView& view);

enum class Direction : std::uint8_t { SourceToOutput = 0, OutputToSource = 1 };
std::optional<std::uint64_t> map_offset(view::TranslatorView& view, Direction direction,
                                        std::uint64_t offset);

}  // namespace tolvane::align

namespace tolvane::view {

// The scroll and caret handler of both panes (side 0 source, 1 translation).
void sync_scroll_panes(TranslatorView& view, int side);

}  // namespace tolvane::view
