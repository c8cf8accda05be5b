#pragma once

// The device panel's events to the view that owns the panel.

#include "app/backend/backend_panel.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::view {

// A device chosen is stored and reloads the model on it; a measurement asked for runs before
// the next load (at once when the worker is idle).
void handle_backend_event(TranslatorView& view, const backend::BackendPanelEvent& event);

}  // namespace tolvane::view
