#pragma once

// What a download reports and what the downloads, removals and replacements read and
// write of the Models window.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/active_downloads.hpp"
#include "engine/download_error.hpp"
#include "engine/models.hpp"

namespace engine::download {

using models::CatalogEntry;

// The class of a failure the Models window shows, by its record code.
enum class FailureClass : std::uint8_t { Storage = 1, Network = 2, Verification = 3 };

struct DownloadEvent {
  struct Progress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    double speed = 0;
    double average = 0;
    bool complete = false;
  };
  struct Finished {
    std::filesystem::path path;
  };
  struct FinishedBeside {};
  struct Cancelled {};
  struct Failed {
    DownloadError error;
  };
  const CatalogEntry* entry = nullptr;
  std::variant<Progress, Finished, FinishedBeside, Cancelled, Failed> value;
};

// Safe to call from any thread.
using EventSink = std::shared_ptr<const std::function<void(DownloadEvent)>>;

// What the download, removal and replacement read and write of the Models window. The
// window implements it; every call but event_sink()'s callable happens on its thread.
class ModelsWindowState {
 public:
  virtual ~ModelsWindowState() = default;
  virtual std::filesystem::path models_folder() const = 0;
  // True when a chosen (non-default) models folder is missing or not a folder.
  virtual bool models_folder_unusable() const = 0;
  virtual EventSink event_sink() const = 0;
  virtual std::shared_ptr<ActiveDownloads> active_downloads() const = 0;
  // The user agreed to the PLaMo terms of use.
  virtual bool agreed() const = 0;
  virtual void set_progress(std::string_view model_id, const DownloadEvent::Progress& progress) = 0;
  // Failure record: display text and class.
  virtual void set_failure(std::string_view model_id, std::string text, FailureClass failure_class) = 0;
  virtual void remove_failure(std::string_view model_id) = 0;
  // Drops the two further per-model records that a finished download also drops.
  virtual void drop_file_records(std::string_view model_id) = 0;
  virtual std::optional<std::string> model_in_use() const = 0;
  virtual void set_pending_model(std::string model_id) = 0;
  virtual void request_redraw() = 0;
};

}  // namespace engine::download
