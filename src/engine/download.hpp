#pragma once

// Model files in the models folder: resumable, verified downloads from the model hub,
// removal and replacement. The pieces they are made of have headers of their own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/active_downloads.hpp"
#include "engine/download_error.hpp"
#include "engine/hub_client.hpp"
#include "engine/models.hpp"
#include "engine/models_window_state.hpp"
#include "engine/progress_meter.hpp"
#include "engine/verification.hpp"

namespace engine::download {

using models::CatalogEntry;

struct DownloadLimits {
  std::chrono::milliseconds connect{20'000};
  std::chrono::milliseconds headers{60'000};
  std::chrono::milliseconds read{30'000};
  // A trickle of data keeps every read within its limit: this ends a transfer that slow.
  ClientSettings::LowSpeed stalled_below = kStalledBelow;
};

struct DownloadJob {
  std::filesystem::path models_folder;
  const CatalogEntry* entry = nullptr;
  EventSink sink;
  ActiveDownloads::Flag cancel;
  std::shared_ptr<ActiveDownloads> active;
  DownloadLimits limits{};
};

// Creates the folder and its missing parents with mode 0700 (the profile's folders are
// private to the user).
std::error_code create_private_folders(const std::filesystem::path& folder);

std::filesystem::path part_path(const std::filesystem::path& models_folder, const CatalogEntry& entry);
std::vector<std::filesystem::path> stale_partials(const std::filesystem::path& models_folder,
                                                  const CatalogEntry& entry);
std::uint64_t remove_stale_partials(const std::filesystem::path& models_folder, const CatalogEntry& entry);

// The body of a download thread: all it has to say goes through the job's sink.
void run_download(DownloadJob job);

void start(ModelsWindowState& state, const CatalogEntry& entry);
void cancel(ModelsWindowState& state, const CatalogEntry& entry);
bool is_downloading(const ModelsWindowState& state, const CatalogEntry& entry);

bool delete_model(ModelsWindowState& state, const CatalogEntry& entry, std::string_view reason);
bool install_replacement(ModelsWindowState& state, const CatalogEntry& entry);

}  // namespace engine::download
