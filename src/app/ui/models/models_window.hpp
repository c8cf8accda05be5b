#pragma once

// The Models window opened from the translator window: one download bridge per translator
// window that outlives the dialog, so downloads go on while it is closed.

#include "engine/models.hpp"

namespace tolvane::models {
class PanelDownloads;
}

namespace tolvane::ui {

class TranslatorWindow;

// Opens the Models window over the translator window (modal) and returns when it closes.
void open_models_window(TranslatorWindow& window);
// The window's download bridge (made on first use); its events redraw the window.
models::PanelDownloads& model_downloads(TranslatorWindow& window);

// Starts the entry's download; with `use` the window switches to it once it is on disk.
void start_model_download(TranslatorWindow& window, const engine::models::CatalogEntry& entry, bool use);

// The folder picker for the models folder; a chosen folder becomes the models folder.
void choose_models_folder(TranslatorWindow& window);

}  // namespace tolvane::ui
