#pragma once

// The Models window opened from the translator window: one download bridge per translator
// window that outlives the dialog, so downloads go on while it is closed.

#include <functional>

#include "engine/models.hpp"

class QWidget;

namespace tolvane::models {
class PanelDownloads;
}
namespace tolvane::view {
class TranslatorView;
}

namespace tolvane::ui {

// The translator window as the Models window sees it: the widget that owns the download
// bridge and parents the dialog, the view whose models panel it changes, and the redraw to
// run after every change. The first host given for a window is the one kept.
struct ModelsWindowHost {
  QWidget& window;
  view::TranslatorView& view;
  std::function<void()> redraw;
};

// Opens the Models window over the translator window (modal) and returns when it closes.
void open_models_window(const ModelsWindowHost& window);
// The window's download bridge (made on first use); its events redraw the window.
models::PanelDownloads& model_downloads(const ModelsWindowHost& window);

// Starts the entry's download; with `use` the window switches to it once it is on disk.
void start_model_download(const ModelsWindowHost& window, const engine::models::CatalogEntry& entry, bool use);

// The folder picker for the models folder; a chosen folder becomes the models folder.
void choose_models_folder(const ModelsWindowHost& window);

// Ends the window's download bridge, if it has one: running downloads stop. The window calls
// it before its view goes, since the bridge reads the view's models panel as it ends.
void end_model_downloads(QWidget& window);

}  // namespace tolvane::ui
