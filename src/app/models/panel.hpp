#pragma once

// The state of the Models window and of the device panel that the translator view reads and
// updates. Only the members the view uses are here; the windows themselves are drawn by the
// interface layer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "appdata/settings.hpp"
#include "engine/llama.hpp"
#include "engine/models.hpp"
#include "engine/models_window_state.hpp"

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

// How the windows tell a failed download: by the error's own text (the log's), or, where that
// text would be the server's status or two digests, in words of their own.
enum class FailureWording : std::uint8_t {
  ErrorText,
  NotOnServer,  // the hub answered that it has no such file
  Damaged,      // the file arrived, but not as the catalogue pins it
};

// The last failed download of a model: its text (as logged), failure class and wording.
struct DownloadFailure {
  std::string text;
  engine::download::FailureClass kind = engine::download::FailureClass::Network;
  FailureWording wording = FailureWording::ErrorText;
};

// The state of the model-hub check shown in the Models window's details.
struct CatalogCheckStatus {
  enum class Kind : std::uint8_t { NotChecked, Checking, UpToDate, Updated, Failed };
  Kind kind = Kind::NotChecked;
  std::size_t count = 0;  // Updated
  std::string message;    // Failed
};

struct ModelsPanel {
  std::filesystem::path folder;
  const CatalogEntry* active = nullptr;  // the entry in use
  // Whether the user agreed to the licence terms that some models ask for. The panel keeps
  // no copy: it asks the owner of the agreement (the view's settings); empty: not agreed.
  std::function<bool()> licence_agreed;
  bool agreed() const { return licence_agreed && licence_agreed(); }
  // By model id.
  std::map<std::string, DownloadRecord, std::less<>> downloads;
  std::map<std::string, LoadFailureRecord, std::less<>> load_failures;
  const CatalogEntry* recommended = nullptr;
  std::uint64_t memory = 0;
  bool pending_selection = false;
  // The Models window's own state.
  std::map<std::string, DownloadFailure, std::less<>> failures;
  std::optional<std::string> folder_error;
  CatalogCheckStatus catalog_status;
  std::optional<std::string> use_when_downloaded;
  bool details = false;
  // Caps the inference threads of a load (0: no cap); shared machines and tests set it.
  unsigned thread_cap = 0;
  // Puts the verified newer revision downloaded beside the entry's file in its place; false
  // when nothing was installed. With `announce` the installed model is reported as a
  // finished download (to be used when it was asked for). The Models window's download
  // bridge provides it; empty while there is none, and so no download either.
  std::function<bool(const CatalogEntry& entry, bool announce)> install_replacement;
};

}  // namespace tolvane::models
