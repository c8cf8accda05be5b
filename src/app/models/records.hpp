#pragma once

// What the model operations record for the window besides the model's life and choice: a
// models folder that is gone, the notices about the model in use, the device the model runs
// on and this computer's memory.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::models {

struct ModelRecords {
  // The configured models folder is not a folder (any more).
  bool folder_missing = false;
  // The notice about the model in use (a switch that could not happen, a model given up).
  std::optional<std::string> notice;
  // The label of a model that failed to load, for the notice once the model before it is back.
  std::optional<std::string> restore_notice;
  // The display name of the device of the load on its way or done.
  std::optional<std::string> device_name;
  // This computer's memory as the system reports it (0: unknown).
  std::uint64_t total_memory = 0;
};

}  // namespace tolvane::models
