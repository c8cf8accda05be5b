/*
 * Links places in the source text with places in its translation and keeps the two panes together.
 * Each chunk of the last request is cut into blocks on both sides, and the paired ranges form a
 * table kept in the output until the output length, chunk count or running state changes. An
 * offset is mapped by finding its entry and scaling linearly inside it. The pane code turns a
 * caret move or a scroll into such an offset, then scrolls the other pane. Table offsets are UTF-8
 * bytes, while selections count UTF-16 units.
 */
#include "app/align/align.hpp"

#include <algorithm>
#include <cmath>

#include "app/view/inputs.hpp"
#include "app/view/text_utf.hpp"

namespace tolvane::align {

using view::AlignEntry;
using view::TranslatorView;

// Clamps the range to the text first, so out-of-range or reversed bounds do no harm. The trimmed
// view still points into the text, which gives the new start: "  ab " from 0 to 5 becomes {2, 4}.
// A blank range becomes the empty {end, end}.
Range trim_range(std::string_view text, std::uint64_t start, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, text.size());
  start = std::min(start, end);
  const std::string_view part = text.substr(start, end - start);
  const std::string_view trimmed = view::trim_unicode(part);
  if (trimmed.empty()) return {end, end};
  const std::uint64_t s = start + static_cast<std::uint64_t>(trimmed.data() - part.data());
  return {s, s + trimmed.size()};
}

namespace {

bool is_blank(std::string_view text, Range line) {
  const Range t = trim_range(text, line.first, line.second);
  return t.first == t.second;
}

// The ranges leave out the line feeds. There is at least one range, and a trailing line feed adds
// an empty last one.
std::vector<Range> lines_of(std::string_view text, std::uint64_t start, std::uint64_t end) {
  std::vector<Range> lines;
  std::uint64_t at = start;
  for (std::uint64_t i = start; i < end; ++i)
    if (text[i] == '\n') {
      lines.push_back({at, i});
      at = i + 1;
    }
  lines.push_back({at, end});
  return lines;
}

}  // namespace

// Blank lines part the blocks: "a\nb\n\nc" gives {0, 3} and {5, 6}. With fewer than two such
// blocks, each line that is not blank becomes a block, so "a\nb" gives {0, 1} and {2, 3}.
std::vector<Range> block_ranges(std::string_view text, std::uint64_t start, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, text.size());
  start = std::min(start, end);
  const std::vector<Range> lines = lines_of(text, start, end);
  std::vector<Range> blocks;
  bool open = false;
  Range block{0, 0};
  auto close = [&] {
    if (!open) return;
    const Range t = trim_range(text, block.first, block.second);
    if (t.first < t.second) blocks.push_back(t);
    open = false;
  };
  for (const Range& line : lines) {
    if (is_blank(text, line)) {
      close();
      continue;
    }
    if (open) {
      block.second = line.second;
    } else {
      block = line;
      open = true;
    }
  }
  close();
  if (blocks.size() >= 2) return blocks;
  std::vector<Range> out;
  for (const Range& line : lines) {
    const Range t = trim_range(text, line.first, line.second);
    if (t.first < t.second) out.push_back(t);
  }
  return out;
}

// Null when the source was edited after sending, when there are no chunks or when no request is
// known. Otherwise the pointer leads into the table kept by v.output, not to a copy.
const std::vector<AlignEntry>* alignment_table(TranslatorView& v) {
  const std::vector<view::ChunkRange>& chunks = v.output.chunk_ranges();
  if (v.source.revision() != v.typed_job.sent_revision() || chunks.empty()) return nullptr;
  const bool running = v.typed_job.running();
  const std::uint64_t out_len = v.output.text().size();
  const view::AlignmentCache* kept = v.output.alignment();
  if (kept && kept->output_len == out_len && kept->chunks == chunks.size() && kept->running == running)
    return &kept->table;
  if (!v.typed_job.last_request()) return nullptr;
  const std::string_view source = v.typed_job.last_request()->text;
  const std::string_view output = v.output.text();
  std::vector<AlignEntry> table;
  const std::size_t n = chunks.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = chunks[i];
    // A chunk's output runs to the start of the next one, the last one's to the end of the output;
    // the clamps keep start <= end <= out_len.
    const std::uint64_t o_end = i + 1 < n ? std::min(chunks[i + 1].output_start, out_len) : out_len;
    const std::uint64_t o_start = std::min(c.output_start, o_end);
    const std::uint64_t s_start = std::min<std::uint64_t>(c.source_start, source.size());
    const std::uint64_t s_end = std::min<std::uint64_t>(c.source_end, source.size());
    const auto src_blocks = block_ranges(source, s_start, s_end);
    const auto out_blocks = block_ranges(output, o_start, o_end);
    const bool last_running = running && i + 1 == n;
    // Blocks pair up by position only if both sides have the same number, at least two. The last
    // chunk of a running job is still growing, so its leading blocks pair early: 4 source blocks
    // and 2 output blocks give 2 entries.
    if (last_running || (src_blocks.size() == out_blocks.size() && src_blocks.size() >= 2)) {
      const std::size_t m = std::min(src_blocks.size(), out_blocks.size());
      for (std::size_t k = 0; k < m; ++k)
        table.push_back(
            {src_blocks[k].first, src_blocks[k].second, out_blocks[k].first, out_blocks[k].second});
    } else if (o_start < o_end) {
      // With unequal counts the whole chunk becomes one entry, its output side trimmed. A chunk
      // without output gets none.
      const Range t = trim_range(output, o_start, o_end);
      table.push_back({s_start, s_end, t.first, t.second});
    }
  }
  return &v.output.keep_alignment(view::AlignmentCache{out_len, n, running, std::move(table)}).table;
}

std::optional<std::uint64_t> map_offset(TranslatorView& v, Direction direction, std::uint64_t offset) {
  const auto* table = alignment_table(v);
  // Falls back on the table kept earlier when chunks or request are lacking, but not once the
  // source was edited, as its offsets would no longer fit.
  if (!table && v.output.alignment() && v.source.revision() == v.typed_job.sent_revision())
    table = &v.output.alignment()->table;
  if (!table || table->empty()) return std::nullopt;
  const bool forward = direction == Direction::SourceToOutput;
  if (!forward && !v.typed_job.last_request()) return std::nullopt;
  auto from_start = [&](const AlignEntry& e) { return forward ? e.source_start : e.output_start; };
  // Finds the last entry starting at or before the offset; this needs starts in ascending order.
  // An offset before the first entry uses the first.
  auto it = std::upper_bound(table->begin(), table->end(), offset,
                             [&](std::uint64_t o, const AlignEntry& e) { return o < from_start(e); });
  const AlignEntry& e = it == table->begin() ? table->front() : *std::prev(it);
  const std::uint64_t f0 = forward ? e.source_start : e.output_start;
  const std::uint64_t f1 = forward ? e.source_end : e.output_end;
  const std::uint64_t t0 = forward ? e.output_start : e.source_start;
  const std::uint64_t t1 = forward ? e.output_end : e.source_end;
  // For an entry from 10 to 20 mapped to 100 to 140, offset 15 gives ratio 0.5 and 120. Offsets
  // before the entry map to its start, those in the gap behind it to its end.
  double ratio = 0;
  if (f1 > f0 && offset > f0)
    ratio = std::min(static_cast<double>(offset - f0) / static_cast<double>(f1 - f0), 1.0);
  const std::uint64_t add =
      t1 > t0 ? static_cast<std::uint64_t>(std::trunc(ratio * static_cast<double>(t1 - t0))) : 0;
  const std::string_view to_text =
      forward ? std::string_view(v.output.text()) : std::string_view(v.typed_job.last_request()->text);
  // The scaled offset can land inside a multi-byte character.
  return view::floor_boundary(to_text, t0 + add);
}

}  // namespace tolvane::align

namespace tolvane::view {

namespace {

// The byte offset of a UTF-16 position in the text.
std::uint64_t byte_offset_of_utf16(std::string_view text, std::uint64_t units) {
  // Counts 2 units for a four-byte character and 1 for others. A position between the two halves
  // of a pair gives the offset after that character.
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (is_continuation(b)) continue;
    if (n >= units) return i;
    n += b >= 0xF0 ? 2 : 1;
  }
  return text.size();
}

}  // namespace

void sync_scroll_panes(TranslatorView& view, int side) {
  side = side == 0 ? 0 : 1;
  ports::TextInput& here = side == 0 ? view.ports.source_input : view.ports.output_input;
  ports::TextInput& there = side == 0 ? view.ports.output_input : view.ports.source_input;
  PaneScroll& s = view.scroll_state[side];
  const float offset = here.scroll_offset();
  const ports::TextSelection selection = here.selection();
  const bool caret_move = here.focused() && s.selection != selection;
  const std::optional<float> old_offset = s.offset;
  // Stored before the early returns, so a change that is not followed now is not taken for a new
  // one at the next call.
  s.offset = offset;
  s.selection = selection;
  // Shortly after a scroll made by the program the pane does not pass its movement on; otherwise
  // the two panes could keep answering each other.
  if (s.program_scrolled_at &&
      view.ports.main.now() - *s.program_scrolled_at < std::chrono::milliseconds(150))
    return;
  if (!view.settings.sync_scroll) return;
  const auto direction = side == 0 ? align::Direction::SourceToOutput : align::Direction::OutputToSource;
  const std::string here_text = here.text();
  if (caret_move) {
    const auto* table = align::alignment_table(view);
    if (!table || table->empty()) return;
    const std::uint64_t caret = byte_offset_of_utf16(here_text, selection.end);
    auto start_of = [&](const AlignEntry& e) { return side == 0 ? e.source_start : e.output_start; };
    auto end_of = [&](const AlignEntry& e) { return side == 0 ? e.source_end : e.output_end; };
    if (caret < start_of(table->front()) || caret > end_of(table->back())) return;
    const AlignEntry* entry = &table->front();
    for (const auto& e : *table)
      if (start_of(e) <= caret) entry = &e;
    // entry points into the kept table and is still read after this call. The cache test in
    // alignment_table holds here, so the table is not rebuilt in between.
    const auto mapped = align::map_offset(view, direction, caret);
    if (!mapped) return;
    const std::string there_text = there.text();
    const std::uint64_t a = side == 0 ? entry->output_start : entry->source_start;
    const std::uint64_t b = side == 0 ? entry->output_end : entry->source_end;
    there.set_selection({utf16_length(std::string_view(there_text).substr(0, a)),
                         utf16_length(std::string_view(there_text).substr(0, b))});
    const float line = here.line_height();
    float height = 0;
    if (line > 0) {
      std::uint64_t row = 0;
      for (std::size_t i = 0; i < caret && i < here_text.size(); ++i) row += here_text[i] == '\n' ? 1 : 0;
      // The caret row's distance from the top of the view: offset -40, row 5 and line height 20
      // give 60.
      height = offset + static_cast<float>(row) * line;
    }
    scroll_pane_to(view, 1 - side, *mapped, height);
    return;
  }
  if (old_offset && *old_offset == offset) return;
  const float line = here.line_height();
  if (line <= 0) return;
  // The offset is negative when scrolled down: -50 with a line height of 20 gives 2.5, so row 2 is
  // mapped.
  const float rows = std::max(-offset / line, 0.0f);
  const std::uint64_t first_row = static_cast<std::uint64_t>(rows);
  const auto mapped = align::map_offset(view, direction, here.row_offset(first_row));
  if (mapped) scroll_pane_to(view, 1 - side, *mapped, 0);
}

}  // namespace tolvane::view
