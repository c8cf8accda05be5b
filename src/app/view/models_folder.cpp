/*
 * Flags a chosen models folder that is no directory; a flag already set or no chosen folder skips
 * the check.
 */
#include "app/view/models_folder.hpp"

namespace tolvane::view {

void note_models_folder(TranslatorView& view) {
  if (!view.model_records.folder_missing && view.settings.models_dir)
    view.model_records.folder_missing = !view.ports.files.is_directory(*view.settings.models_dir);
}

void reread_disk(TranslatorView& view) {
  view.ports.files.refresh();
  note_models_folder(view);
}

}  // namespace tolvane::view
