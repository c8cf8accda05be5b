#pragma once

// The Models window's downloads: the bridge that the download threads report through to the
// interface thread, and the rows' actions on the models' files.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/models/model_file_states.hpp"
#include "app/models/models_list.hpp"
#include "app/models/panel.hpp"
#include "engine/download.hpp"

namespace tolvane::models {

// The bridge between the panel and the download threads: the threads report into a queue,
// the interface thread applies the queue with pump().
class PanelDownloads : public engine::download::ModelsWindowState {
 public:
  // `notify` is called from any thread when an event waits (may be empty).
  PanelDownloads(ModelsPanel& panel, std::function<void()> notify = {});
  ~PanelDownloads() override;
  PanelDownloads(const PanelDownloads&) = delete;
  PanelDownloads& operator=(const PanelDownloads&) = delete;

  // Applies the waiting events; true when anything changed.
  bool pump();

  // Runs the row action on the entry. A deletion or a repair of a model whose download runs
  // cancels the download and waits, without blocking, until its thread has let go of the
  // partial file: the files go (and a repair downloads again) when its last event comes.
  void act(RowAction action, const CatalogEntry& entry);
  // Deletes the entry's files now; false, with nothing deleted, while its download runs.
  bool remove(const CatalogEntry& entry);
  // Installs the verified newer revision downloaded beside the entry's file; with `announce`
  // the model is then reported as downloaded (to be used when it was asked for).
  bool install_replacement(const CatalogEntry& entry, bool announce);
  // A deletion waits for a cancelled download to stop.
  // Only tests call this: they read whether a deletion waits.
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
  // A model's file is in place: the model that was asked for is used, any other offered.
  void announce_downloaded(const CatalogEntry& entry);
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
