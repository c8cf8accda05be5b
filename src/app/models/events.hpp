#pragma once

// The Models window's events to the main window: a model to use, a download or check that
// finished, an unload, a deletion, a newer revision, a new models folder, the licence agreed,
// and a refresh.

#include <filesystem>
#include <optional>
#include <variant>

#include "engine/models.hpp"

namespace tolvane::models {

using engine::models::CatalogEntry;

// The Models window's events to the view.
namespace models_event {
struct UseAndAdjust {  // 0: chosen with its button in the Models window
  const CatalogEntry* entry;
};
struct Use {  // 1: a ready model was picked, or the pending selection finished downloading
  const CatalogEntry* entry;
};
struct Available {  // 2: a download or check finished for another model
  const CatalogEntry* entry;
};
struct Unload {};  // 3
struct Deleted {   // 4: the active model was deleted
  const CatalogEntry* entry;
};
struct NewerRevision {  // 5
  const CatalogEntry* entry;
};
struct FolderChosen {  // 6: none = the default folder
  std::optional<std::filesystem::path> path;
};
struct LicenseAccepted {};  // 7
struct Refresh {};          // 8
}  // namespace models_event
using ModelsEvent =
    std::variant<models_event::UseAndAdjust, models_event::Use, models_event::Available, models_event::Unload,
                 models_event::Deleted, models_event::NewerRevision, models_event::FolderChosen,
                 models_event::LicenseAccepted, models_event::Refresh>;

}  // namespace tolvane::models
