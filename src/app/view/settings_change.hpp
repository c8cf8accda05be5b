#pragma once

// What a change made in the settings window asks of the translator view
// (`settings_changed` in listeners.hpp applies it).

namespace tolvane::view {

enum class SettingsChange {
  Language,    // the interface language: the view's texts are written again
  SyncScroll,  // the scroll coupling (read at every scroll event)
  Rerun,       // a setting that changes how text is translated: the current work runs again
  Reset,       // every setting back to its default
};

}  // namespace tolvane::view
