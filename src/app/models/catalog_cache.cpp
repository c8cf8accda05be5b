/*
 * Brings the model catalogue up to date in two steps: one fetches and saves the discovered
 * entries, the other merges such a result into the catalogue in use and reports it in the log and
 * the panel. The result value links them, carrying either the entries or the error.
 */
#include "app/models/catalog_cache.hpp"

#include <fmt/format.h>

#include "appdata/applog.hpp"

namespace tolvane::models {

namespace em = engine::models;

CatalogResult write_catalog_cache(const std::filesystem::path& catalog_path,
                                  const std::function<CatalogResult()>& discover) {
  CatalogResult result = discover ? discover() : engine::discovery::run();
  // A failed discovery returns before the save, so the saved catalogue stays as it was.
  if (!result) return result;
  // save_catalog creates the folder, replaces the file atomically and logs a failure.
  (void)engine::discovery::save_catalog(catalog_path, *result);
  return result;
}

// On failure the catalogue is left untouched and the panel gets the error text.
std::size_t apply_catalog_check(ModelsPanel& panel, em::Catalogue& catalogue, const CatalogResult& result) {
  if (!result) {
    appdata::applog::write_line(fmt::format("catalog check failed: {}", result.error().message()));
    panel.catalog_status = {CatalogCheckStatus::Kind::Failed, 0, result.error().message()};
    return 0;
  }
  const std::size_t taken = catalogue.merge(*result);
  appdata::applog::write_line(
      fmt::format("catalog: {} files on Hugging Face, {} new or updated", result->size(), taken));
  panel.catalog_status = taken == 0 ? CatalogCheckStatus{CatalogCheckStatus::Kind::UpToDate, 0, {}}
                                    : CatalogCheckStatus{CatalogCheckStatus::Kind::Updated, taken, {}};
  return taken;
}

}  // namespace tolvane::models
