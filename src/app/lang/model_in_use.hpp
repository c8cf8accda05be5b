#pragma once

// Which catalogue entry the translator window loads, and the queue of entries waiting for
// an update to be installed.

#include <filesystem>
#include <vector>

#include "appdata/settings.hpp"
#include "engine/models.hpp"

namespace tolvane::lang {

using engine::models::CatalogEntry;

// The entry has a family descriptor whose licence mark agrees with its family's, and the
// PLaMo terms are accepted where the mark needs them.
bool is_usable_entry(const CatalogEntry& entry, const appdata::settings::Settings& settings);

// The chosen model when usable and present, else the default model when the terms are accepted.
// `state_of` reads a file state in place of the disk (the views read through their port).
const CatalogEntry* usable_chosen_model(const appdata::settings::Settings& settings,
                                        const std::filesystem::path& models_folder,
                                        const engine::models::FileStateOf& state_of = {});
// The entry to load when the window starts or switches models.
const CatalogEntry* model_in_use(const appdata::settings::Settings& settings,
                                 const std::filesystem::path& models_folder,
                                 const engine::models::FileStateOf& state_of = {});

// Removes every entry with the same file name, then appends the entry.
// Only tests call this: they check the reordering on its own.
void move_entry_last(std::vector<const CatalogEntry*>& entries, const CatalogEntry* entry);

}  // namespace tolvane::lang
