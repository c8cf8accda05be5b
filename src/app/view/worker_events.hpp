#pragma once

// Applying the inference worker's events to the view, in the order the worker sent them.

#include <vector>

#include "app/view/event_pump.hpp"
#include "app/view/translator_view.hpp"
#include "engine/worker.hpp"

namespace tolvane::view {

// A batch of events in arrival order; streamed pieces that arrive together reach the
// output as one insertion.
void apply_worker_events(TranslatorView& view, std::vector<engine::worker::WorkerEvent> events);
// One event that is not a streamed piece.
void handle_worker_event(TranslatorView& view, engine::worker::WorkerEvent event);
// Sends the pump's batches to the view while it exists; later batches are dropped.
void connect_pump(WorkerEventPump& pump, TranslatorView& view);

}  // namespace tolvane::view
