#pragma once

// The state of the Models window and of the device panel that the translator view reads and
// updates. Only the members the view uses are here; the windows themselves are drawn by the
// interface layer.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "appdata/settings.hpp"
#include "engine/llama.hpp"
#include "engine/models.hpp"

namespace tolvane::models {

using engine::models::CatalogEntry;

// A model that failed to load, with the file's size and modification time at that moment.
struct LoadFailureRecord {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool download_again = false;
  std::string message;
};

struct DownloadRecord {
  std::uint64_t done = 0, total = 0;
  double rate = 0, estimate_rate = 0;
  bool verifying = false;
};

struct ModelsPanel {
  std::filesystem::path folder;
  const CatalogEntry* active = nullptr;  // the entry in use
  bool license_accepted = false;
  // By model id.
  std::map<std::string, DownloadRecord, std::less<>> downloads;
  std::map<std::string, LoadFailureRecord, std::less<>> load_failures;
  const CatalogEntry* recommended = nullptr;
  std::uint64_t memory = 0;
  bool pending_selection = false;
  // Caps the inference threads of a load (0: no cap); shared machines and tests set it.
  unsigned thread_cap = 0;
};

}  // namespace tolvane::models
