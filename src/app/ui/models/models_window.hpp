#pragma once

// The Models window opened from the translator window: one download bridge per translator
// window that outlives the dialog, so downloads go on while it is closed.

namespace tolvane::ui {

class TranslatorWindow;

// Opens the Models window over the translator window (modal) and returns when it closes.
void open_models_window(TranslatorWindow& window);

}  // namespace tolvane::ui
