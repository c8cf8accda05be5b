#pragma once

// The Models window as plain state: the list of catalogue models with their rows, the
// download bridge that the download threads report through, the actions of the rows and
// the saved catalogue writer. The Qt dialog only draws what this builds.

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/models/panel.hpp"
#include "engine/discovery.hpp"
#include "engine/download.hpp"

namespace tolvane::models {

// ---- Labels

// "%{size} MB" below 10^9 bytes (no decimals), else "%{size} GB" with two decimals.
std::string format_size(std::uint64_t bytes);
// "25% · 500 MB / 2.00 GB · 10 MB/s · <time left>".
std::string format_size_and_time(const DownloadRecord& progress);
// "Paused at %{percent}%".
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

// ---- Per-entry file states, read in the background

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

// ---- List composition

// What a row's button does.
enum class RowAction : std::uint8_t { Download, Resume, Repair, Update, Use, Unload, Delete, Cancel };
// "download", "resume", "repair", "update", "use", "unload", "delete", "cancel": the start of
// the button's element id.
std::string_view row_action_name(RowAction action);
std::optional<RowAction> row_action_from_name(std::string_view name);

// What the Models window tells the main view of a model: to use it, to unload it, that it was
// deleted, that its download finished while another model is in use, that a newer revision
// was downloaded beside the one in use, that its licence was agreed to.
enum class ModelNotice : std::uint8_t { Use, Unload, Deleted, Available, Newer, License };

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

// ---- Saved catalogue

using CatalogResult =
    std::expected<std::vector<engine::discovery::DiscoveredEntry>, engine::discovery::DiscoveryError>;
// Runs the hub discovery (blocking) and, when it succeeds, replaces the saved catalogue
// with its result; a failure to save is logged and never fails the check.
CatalogResult write_catalog_cache(const std::filesystem::path& catalog_path,
                                  const std::function<CatalogResult()>& discover = {});
// Merges a check's result into the catalogue and sets the panel's check status; the number of
// entries the check added or updated (0 for a failed check). Above 0 the catalogue changed.
std::size_t apply_catalog_check(ModelsPanel& panel, engine::models::Catalogue& catalogue,
                         const CatalogResult& result);

// ---- Downloads

// The bridge between the panel and the download threads: the threads report into a queue,
// the interface thread applies the queue with pump().
class PanelDownloads : public engine::download::ModelsWindowState {
 public:
  // `notify` is called from any thread when an event waits (may be empty).
  PanelDownloads(ModelsPanel& panel, std::function<void()> notify = {});
  ~PanelDownloads() override;

  // Applies the waiting events; true when anything changed.
  bool pump();

  // Runs the row action on the entry. A deletion or a repair of a model whose download runs
  // cancels the download and waits, without blocking, until its thread has let go of the
  // partial file: the files go (and a repair downloads again) when its last event comes.
  void act(RowAction action, const CatalogEntry& entry);
  // Deletes the entry's files now; false, with nothing deleted, while its download runs.
  bool remove(const CatalogEntry& entry);
  // A deletion waits for a cancelled download to stop.
  bool removal_waiting(std::string_view model_id) const { return pending_removals_.contains(model_id); }
  // Removes older revisions' partial files of every entry not being downloaded.
  void remove_stale_partial_downloads(std::span<const CatalogEntry* const> catalog);

  const FileStates& file_states() const { return states_; }
  bool changed() const { return changed_; }

  std::function<void(ModelNotice notice, const CatalogEntry& entry)> on_model_action;

  // ModelsWindowState
  std::filesystem::path models_folder() const override { return panel_.folder; }
  bool models_folder_unusable() const override;
  engine::download::EventSink event_sink() const override { return sink_; }
  std::shared_ptr<engine::download::ActiveDownloads> active_downloads() const override { return active_; }
  bool agreed() const override { return panel_.agreed(); }
  void set_progress(std::string_view model_id,
                    const engine::download::DownloadEvent::Progress& progress) override;
  void set_failure(std::string_view model_id, std::string text,
                   engine::download::FailureClass failure_class) override;
  void remove_failure(std::string_view model_id) override;
  void drop_file_records(std::string_view model_id) override;
  std::optional<std::string> model_in_use() const override;
  void set_pending_model(std::string model_id) override;
  void request_redraw() override;

 private:
  struct Queue {
    std::mutex lock;
    std::deque<engine::download::DownloadEvent> events;
    std::function<void()> notify;
  };
  void apply(const engine::download::DownloadEvent& event);
  // What follows a deletion that waits for a download to stop.
  enum class AfterRemoval : std::uint8_t { Nothing, ReportDeleted, DownloadAgain };
  // Cancels the entry's running download and keeps the deletion for when it has stopped;
  // false when no download of it runs.
  bool remove_once_stopped(const CatalogEntry& entry, AfterRemoval after);
  // The deletions whose download has stopped.
  void finish_removals();
  void start_download(const CatalogEntry& entry);
  // Records the licence agreement when the entry's terms need one and it is not yet given
  // ("Agree and download", "Agree and use"); the event goes out once.
  void record_agreement(const CatalogEntry& entry);

  ModelsPanel& panel_;
  std::shared_ptr<Queue> queue_;
  engine::download::EventSink sink_;
  std::shared_ptr<engine::download::ActiveDownloads> active_ =
      std::make_shared<engine::download::ActiveDownloads>();
  FileStates states_;
  bool changed_ = false;
  struct PendingRemoval {
    const CatalogEntry* entry = nullptr;
    AfterRemoval after = AfterRemoval::Nothing;
  };
  std::map<std::string, PendingRemoval, std::less<>> pending_removals_;
};

}  // namespace tolvane::models
