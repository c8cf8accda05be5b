#pragma once

// What the view knows of the chosen models folder's presence on disk. The render only reads
// it; these are called after the events that can change what the disk says of the folder.

#include "app/view/translator_view.hpp"

namespace tolvane::view {

// Records a chosen models folder that is not there (the flag is sticky: only the recovery
// card's actions and a model switch clear it). Called after the events that can change what
// the disk says of the folder: the view's start, a new reading of the disk, the window's
// activation and a change of tab.
void note_models_folder(TranslatorView& view);
// Asks the disk for a new reading of the model files and notes a models folder that is gone.
void reread_disk(TranslatorView& view);

}  // namespace tolvane::view
