#pragma once

// The Models window's list as plain state: the catalogue models with their rows, their
// labels, the rows' actions and the models folder they are listed for. The file states it
// shows are read by FileStates (model_file_states.hpp); the downloads the rows start are
// PanelDownloads' (panel_downloads.hpp); the saved catalogue is written by catalog_cache.hpp.
// The Qt dialog only draws what this builds.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/model_file_states.hpp"
#include "app/models/panel.hpp"

namespace tolvane::models {

// ---- Labels

// "%{size} MB" below 10^9 bytes (no decimals), else "%{size} GB" with two decimals.
std::string format_size(std::uint64_t bytes);
// "25% · 500 MB / 2.00 GB · 10 MB/s · <time left>".
std::string format_size_and_time(const DownloadRecord& progress);
// "Paused at %{percent}%".
// A failed download as the windows show it; `prefixed` puts "Failed: " before the error's own text.
std::string failure_wording(const DownloadFailure& failure, bool prefixed);

std::string paused_label(std::uint64_t catalogue_bytes, std::uint64_t partial_bytes);
// The language pairs a model's family confirms in both directions, each unordered pair once,
// grouped under the source of the direction met first.
struct PairGroup {
  std::string source;
  std::vector<std::string> targets;
};
std::vector<PairGroup> verified_pair_groups(const CatalogEntry& entry);
// The family name and size label joined by "-" (plamo-3-translate-2b, hy-mt2-7b).
std::string group_label(const CatalogEntry& entry);

// The licence of an entry as a button: "license-<model id>", the licence's name, and the
// address its click opens (the model card at the pinned revision for an open licence, the
// PLaMo licence page otherwise).
struct LicenceButton {
  std::string element_id;
  std::string label;
  std::string url;
};
LicenceButton license_button(const CatalogEntry& entry);
// The PLaMo licence page in the interface language.
std::string license_url();

// ---- List composition

// What a row's button does.
enum class RowAction : std::uint8_t { Download, Resume, Repair, Update, Use, Unload, Delete, Cancel };
// "download", "resume", "repair", "update", "use", "unload", "delete", "cancel": the start of
// the button's element id.
std::string_view row_action_name(RowAction action);
std::optional<RowAction> row_action_from_name(std::string_view name);

// What the Models window tells the main view of a model: to use the model picked with its
// row's button (the pair follows it), to use the model it was asked for now that its file is
// there, to unload it, that it was deleted, that its download finished while another model is
// in use, that a newer revision was downloaded beside the one in use, that its licence was
// agreed to.
enum class ModelNotice : std::uint8_t { Use, UseDownloaded, Unload, Deleted, Available, Newer, License };

struct RowButton {
  std::string element_id;  // "<action>-<model id>"
  RowAction action = RowAction::Download;
  std::string label;
  std::string tooltip;
};

struct RowStatus {
  enum class Kind : std::uint8_t { Empty, Progress, Failure, Installed, Paused };
  Kind kind = Kind::Empty;
  std::string text;     // label of the bar, the failure, the paused or newer-version note
  bool in_use = false;  // Installed: the badge reads "In use"
  float percent = 0;    // Progress
  std::string element_id;
};

struct ModelRow {
  const CatalogEntry* entry = nullptr;
  std::string model_id;
  std::string element_id;  // "row-<model id>"
  std::string title;
  std::vector<std::string> badges;
  std::string quant_note;
  std::string size;
  std::vector<std::string> notes;
  // The licence link that follows the last note (PLaMo rows outside the details).
  std::optional<LicenceButton> licence;
  std::optional<std::string> warning;
  RowStatus status;
  std::vector<RowButton> buttons;
  bool in_use = false;
};

struct GroupHeader {
  std::string group;
  std::string title;
  std::string line;
  std::string licence;
  std::string licence_id;   // "license-<model id>" of the group's first entry
  std::string licence_url;  // what its click opens
};

struct ListItem {
  std::optional<GroupHeader> header;  // a header, else a row
  ModelRow row;
};

struct PanelButton {
  std::string element_id;
  std::string label;
  bool enabled = true;
  std::string tooltip;
};

struct PanelView {
  bool folder_missing = false;
  std::vector<ListItem> list;  // "model-list"
  std::vector<PanelButton> buttons;
  std::vector<std::string> details;  // folder line and catalogue status
  std::optional<std::string> folder_error;
};

// Whether the entry's licence terms ask for an agreement that the user has not given.
bool needs_agreement(const ModelsPanel& panel, const CatalogEntry& entry);

// The sort order of the list (stable; the catalogue position breaks ties).
std::vector<const CatalogEntry*> order_entries(const ModelsPanel& panel,
                                               std::span<const CatalogEntry* const> catalog,
                                               const FileStates& states);
ModelRow build_row(const ModelsPanel& panel, const CatalogEntry& entry, const FileStates& states);
PanelView build_panel(const ModelsPanel& panel, std::span<const CatalogEntry* const> catalog,
                      const FileStates& states, const std::filesystem::path& default_folder);

// True when the path differs from the default folder and is not an existing folder.
bool configured_folder_missing(const std::filesystem::path& folder,
                               const std::filesystem::path& default_folder);

// Whether a download of a catalogue model is running (a file of the user's own has no
// catalogue entry).
bool catalogue_download_running(const ModelsPanel& panel);

// ---- Models folder

// The panel takes a new models folder: the download failures, load failures and file
// stamps of the old folder go, so does the model to use once downloaded and the last picker
// failure; the progress of running downloads stays.
void reset_for_folder(ModelsPanel& panel, const std::filesystem::path& folder);

// What the folder picker answered: nothing (dismissed or closed), a failure text, or the
// chosen paths.
using FolderPickerAnswer = std::optional<std::expected<std::vector<std::filesystem::path>, std::string>>;
// Applies the picker's answer. A failure is logged and kept in `folder_error`; of the chosen
// paths the first is returned, as the folder the caller hands on as the chosen folder.
std::optional<std::filesystem::path> apply_folder_picker_result(ModelsPanel& panel,
                                                                const FolderPickerAnswer& answer);

}  // namespace tolvane::models
