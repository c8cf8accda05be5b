#pragma once

// The quick panel of the translator window while the first model is prepared: the download's
// progress, pause and resume, the system engine's state and the first-run recommendation's
// lighter model.

#include "app/view/translator_view.hpp"
#include "app/view/window_elements.hpp"

namespace tolvane::view::quick {

// The quick progress panel is drawn above the content.
bool quick_progress_due(const TranslatorView& view);
// The panel's elements: "quick-panel", "quick-progress", "quick-state", "quick-pause",
// "quick-resume", "quick-engine" and "quick-lighter".
void render_quick_progress(TranslatorView& view, WindowModel& model);

}  // namespace tolvane::view::quick
