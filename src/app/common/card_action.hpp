#pragma once

// What the window does after a click on a model card (the recovery card, the card that names
// the model a translation needs).

#include <cstdint>

#include "engine/models.hpp"

namespace tolvane::common {

struct CardAction {
  enum class Kind : std::uint8_t { None, OpenModels, ChooseFolder, Download, CancelDownload };
  Kind kind = Kind::None;
  const engine::models::CatalogEntry* entry = nullptr;
  bool use_when_downloaded = false;  // Download: switch to the model once it is on disk
};

}  // namespace tolvane::common
