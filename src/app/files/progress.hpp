#pragma once

// The progress of a document run and of a batch: the fraction done as the worker's events
// move it, and the once-a-second tick that turns the fractions into smoothed remaining-time
// estimates. Main thread only; the clock is the view's.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "app/files/state.hpp"
#include "app/files/context.hpp"

namespace tolvane::files {

// The characters of the source before a chunk and in it (bytes that are not UTF-8
// continuation bytes).
std::pair<std::uint64_t, std::uint64_t> chunk_char_weights(std::string_view before, std::string_view chunk);
// A chunk of a plain-text run starts; with its character weights the streamed output moves
// the fraction inside it, else the fraction is the chunk's place among the chunks.
void progress_chunk_started(RunProgress& progress, std::size_t chunk, std::size_t chunks,
                            std::optional<std::pair<std::uint64_t, std::uint64_t>> weights);
// A unit's result arrived.
void progress_unit_done(RunProgress& progress, std::size_t unit);
// Streamed output arrived: within a chunk with weights, the fraction grows with the output
// at the bytes-per-character rate so far, up to 95% of the chunk's share.
void progress_streamed(RunProgress& progress, std::size_t bytes);
// Output was cut back to `length` bytes.
void progress_rewound(RunProgress& progress, std::uint64_t length);
// The batch's running row shows the run's percentage (a reading or percentage row only).
void refresh_running_row(FilesContext& tab);
// Empties what the tick weighs a batch with, for a new list or a new start.
void reset_batch_progress(BatchState& batch);

// One tick: the document's and the batch's estimates, the running row's percentage, a
// redraw. False once nothing runs (nothing is redrawn then).
bool progress_tick(FilesContext& tab);

}  // namespace tolvane::files
