#pragma once

// The controls of the status bar that act on the model's state, as plain state the window
// draws: which of them are offered and whether the status line takes clicks.

#include "app/view/translator_view.hpp"

namespace tolvane::view {

struct StatusBarControls {
  bool status_clickable = false;  // "status": a click shows the next cut passage
  bool license = false;           // "review-model-license"
  bool reload = false;            // "reload-model-after-runtime-error"
  bool manage = false;            // "manage-failed-models"
  bool model_menu = false;        // "models"
  bool busy = false;              // the model menu and settings buttons are disabled
};

StatusBarControls status_bar_controls(const TranslatorView& view);

// Another installed catalogue model than the one in force can be loaded and takes the pair
// the text needs: the error state then offers the Models window.
bool other_installed_model_for_pair(const TranslatorView& view);

}  // namespace tolvane::view
