#pragma once

// The application's settings store and model-file probes behind the views' ports. Probes
// are answered from a cache filled on first use and emptied by `refresh`, so a render never
// waits on the same path twice.

#include <functional>
#include <map>
#include <mutex>

#include "app/ports/services.hpp"

namespace tolvane::view {

// Saves through appdata::settings::save, then tells the owner (the shell keeps a copy).
class SettingsFileStore : public ports::SettingsStore {
 public:
  explicit SettingsFileStore(std::function<void(const appdata::settings::Settings&)> saved = {})
      : saved_(std::move(saved)) {}
  void save(const appdata::settings::Settings& settings) override;

 private:
  std::function<void(const appdata::settings::Settings&)> saved_;
};

class DiskModelFiles : public ports::ModelFiles {
 public:
  engine::models::ModelFileState file_state(const std::filesystem::path& folder,
                                            const engine::models::CatalogEntry& entry) const override;
  std::optional<Stamp> stamp(const std::filesystem::path& path) const override;
  bool is_directory(const std::filesystem::path& path) const override;
  void refresh() override;

 private:
  mutable std::mutex lock_;
  mutable std::map<std::filesystem::path, bool> directories_;
};

}  // namespace tolvane::view
