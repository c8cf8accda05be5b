#pragma once

// The Models window's saved catalogue: the hub discovery that replaces it, and a check's
// result merged into the catalogue in use.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/models/panel.hpp"
#include "engine/discovery.hpp"

namespace tolvane::models {

using CatalogResult =
    std::expected<std::vector<engine::discovery::DiscoveredEntry>, engine::discovery::DiscoveryError>;
// Runs the hub discovery (blocking) and, when it succeeds, replaces the saved catalogue
// with its result; a failure to save is logged and never fails the check.
CatalogResult write_catalog_cache(const std::filesystem::path& catalog_path,
                                  const std::function<CatalogResult()>& discover = {});
// Merges a check's result into the catalogue and sets the panel's check status; the number of
// entries the check added or updated (0 for a failed check). Above 0 the catalogue changed.
std::size_t apply_catalog_check(ModelsPanel& panel, engine::models::Catalogue& catalogue,
                         const CatalogResult& result);

}  // namespace tolvane::models
