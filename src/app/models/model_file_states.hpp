#pragma once

// The file state of each catalogue model in the Models window, read in the background.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/models/panel.hpp"
#include "engine/models.hpp"

namespace tolvane::models {

// The list shows each entry's last known file state. Readings run on a thread of their own
// and are cached against the size and modification time of the model file and its partial
// file, so an unchanged file is not read again; the interface thread takes the readings
// with apply() and redraws when a shown state changed.
class FileStates {
 public:
  // Reads one entry's state from the disk; called on the reading thread only.
  using Reader =
      std::function<engine::models::ModelFileState(const std::filesystem::path&, const CatalogEntry&)>;
  // `ready` is called on the reading thread whenever readings wait for apply() (may be empty);
  // an empty `reader` reads with engine::models::file_state.
  explicit FileStates(std::function<void()> ready = {}, Reader reader = {});
  ~FileStates();
  FileStates(const FileStates&) = delete;
  FileStates& operator=(const FileStates&) = delete;

  // The last state read for the entry in this folder (Missing before its first reading), and
  // a request for a fresh reading. Never touches the disk.
  engine::models::ModelFileState get(const std::filesystem::path& folder, const CatalogEntry& entry) const;
  // Takes the readings that arrived (interface thread); true when a shown state changed.
  bool apply();
  // The files changed in a way the cache may not see (a download ended, files were deleted):
  // the next reading of each entry reads the disk whatever its size and time.
  void clear() const;
  // Waits until every reading asked for has been made and handed over.
  // Only tests call this: they wait for the background readings before they look.
  void wait_idle() const;

 private:
  struct Shown {
    std::filesystem::path folder;
    engine::models::ModelFileState state;
  };
  struct Reading;
  void run();

  std::shared_ptr<Reading> reading_;
  mutable std::map<std::string, Shown, std::less<>> shown_;  // interface thread only
  std::thread thread_;
};

}  // namespace tolvane::models
