#pragma once

// The Models window opened from the translator window: one download bridge per translator
// window that outlives the dialog, so downloads go on while it is closed.

namespace tolvane::models {
class PanelDownloads;
}

namespace tolvane::ui {

class TranslatorWindow;

// Opens the Models window over the translator window (modal) and returns when it closes.
void open_models_window(TranslatorWindow& window);
// The window's download bridge (made on first use); its events redraw the window.
models::PanelDownloads& model_downloads(TranslatorWindow& window);

}  // namespace tolvane::ui
