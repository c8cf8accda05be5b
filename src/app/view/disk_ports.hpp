#pragma once

// The application's settings store and model-file probes behind the views' ports. Probes
// are answered from a cache filled on first use and emptied by `refresh`, so a render never
// waits on the same path twice.

#include <functional>
#include <map>
#include <mutex>

#include "app/ports/services.hpp"

namespace tolvane::view {

// Writes the settings with `write` when set (the save of the owner of the running record, the
// shell), else with appdata::settings::save; then tells `saved`, when set. A save after a pause
// goes to `write_after_pause` when set (the owner's write once the typing pauses), else it is
// a save.
class SettingsFileStore : public ports::SettingsStore {
 public:
  using Call = std::function<void(const appdata::settings::Settings&)>;
  explicit SettingsFileStore(Call saved = {}, Call write = {}, Call write_after_pause = {})
      : saved_(std::move(saved)), write_(std::move(write)), write_after_pause_(std::move(write_after_pause)) {}
  void save(const appdata::settings::Settings& settings) override;
  void save_after_pause(const appdata::settings::Settings& settings) override;

 private:
  Call saved_;
  Call write_;
  Call write_after_pause_;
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
