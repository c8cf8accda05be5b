/*
 * Turns button presses in the Models window and events from running downloads into changes of the
 * shared ModelsPanel. Events arrive through sink_ and wait in a locked queue until the owner,
 * woken by its notify function, calls pump(), which applies them to the panel and reports whether
 * to redraw. Presses enter through act(), which starts, cancels or deletes through the engine's
 * download functions and tells the main view through on_model_action. Deleting or repairing a
 * model whose download is running takes two stages: the download is cancelled first, and a later
 * pump() removes the files once it has left the table active_.
 */
#include "app/models/panel_downloads.hpp"

#include <fmt/format.h>

#include "appdata/applog.hpp"

namespace tolvane::models {

namespace dl = engine::download;
namespace em = engine::models;

PanelDownloads::PanelDownloads(ModelsPanel& panel, std::function<void()> notify)
    : panel_(panel),
      queue_(std::make_shared<Queue>()),
      // File-state readings reach the interface thread as the download events do: through
      // the owner's notify, then pump().
      states_([weak = std::weak_ptr<Queue>(queue_)] {
        const auto queue = weak.lock();
        if (!queue) return;
        std::function<void()> notify;
        {
          // The function is copied under the lock and called after it is released, because the
          // owner's code may call pump(), which takes the same lock.
          std::lock_guard guard(queue->lock);
          notify = queue->notify;
        }
        if (notify) notify();
      }) {
  queue_->notify = std::move(notify);
  panel_.install_replacement = [this](const CatalogEntry& entry, bool announce) {
    return install_replacement(entry, announce);
  };
  std::weak_ptr<Queue> weak = queue_;
  // Holds the queue weakly and never touches the object itself, so a download thread that outlives
  // the panel finds no queue and drops its event.
  sink_ = std::make_shared<const std::function<void(dl::DownloadEvent)>>([weak](dl::DownloadEvent event) {
    const auto queue = weak.lock();
    if (!queue) return;
    std::function<void()> notify;
    {
      std::lock_guard guard(queue->lock);
      queue->events.push_back(std::move(event));
      notify = queue->notify;
    }
    if (notify) notify();
  });
}

PanelDownloads::~PanelDownloads() {
  // The function stored in the panel captures this object, so it must go before the object does.
  panel_.install_replacement = nullptr;
  {
    std::lock_guard guard(queue_->lock);
    queue_->notify = nullptr;
  }
  // Running downloads stop; their last events find no queue.
  for (const auto& [id, record] : panel_.downloads) active_->cancel(id);
}

bool PanelDownloads::pump() {
  std::deque<dl::DownloadEvent> events;
  {
    std::lock_guard guard(queue_->lock);
    // Swapping empties the queue in one short step; the events are then applied without the lock,
    // and new ones can be queued meanwhile for the next pump.
    events.swap(queue_->events);
  }
  for (const auto& event : events) {
    // The events of a download that is being deleted show nothing more.
    if (event.entry && !pending_removals_.contains(em::model_id(*event.entry))) apply(event);
  }
  finish_removals();
  // Called on its own line so that the short-circuit below cannot skip it when changed_ is already
  // true.
  const bool states_changed = states_.apply();
  const bool changed = changed_ || states_changed || !events.empty();
  changed_ = false;
  return changed;
}

void PanelDownloads::apply(const dl::DownloadEvent& event) {
  if (event.entry == nullptr) return;
  const CatalogEntry& entry = *event.entry;
  const std::string id(em::model_id(entry));
  if (const auto* p = std::get_if<dl::DownloadEvent::Progress>(&event.value)) {
    // Without this check a late event would create the progress record again after the ending
    // event had erased it, and the row would show a download that no longer runs.
    if (!active_->contains(id) && !p->complete) return;  // a late progress after the end
    set_progress(id, *p);
    return;
  }
  // Whatever is not Progress ends the download, so the progress record and the file readings taken
  // before it go first.
  panel_.downloads.erase(id);
  states_.clear();
  if (const auto* finished = std::get_if<dl::DownloadEvent::Finished>(&event.value)) {
    appdata::applog::write_line(fmt::format("download finished: {}", finished->path.string()));
    // The old failures are cleared before the announcement, so the main view does not meet them
    // when it reacts to the new file.
    remove_failure(id);
    drop_file_records(id);
    announce_downloaded(entry);
  } else if (std::holds_alternative<dl::DownloadEvent::Cancelled>(event.value)) {
    appdata::applog::write_line(fmt::format("download cancelled: {}", id));
    // Only a cancel gives up the wish to use this model; a failed download leaves it, so a later
    // successful attempt is still announced as UseDownloaded.
    if (panel_.use_when_downloaded == id) panel_.use_when_downloaded.reset();
  } else if (std::holds_alternative<dl::DownloadEvent::FinishedBeside>(event.value)) {
    appdata::applog::write_line(fmt::format("downloaded beside an older revision: {}", id));
    // The file in use waits for the model's release; any other is replaced at once.
    if (panel_.active == nullptr || em::model_id(*panel_.active) != id) install_replacement(entry, true);
    else if (on_model_action) on_model_action(ModelNotice::Newer, entry);
  } else if (const auto* f = std::get_if<dl::DownloadEvent::Failed>(&event.value)) {
    const std::string text = f->error.message();
    appdata::applog::write_line(fmt::format("download failed: {}: {}", id, text));
    // The defaults hold for errors matched by no branch below: status 503 stays Network with the
    // error's own text, while 404 stays Network too but is worded as NotOnServer.
    dl::FailureClass kind = dl::FailureClass::Network;
    FailureWording wording = FailureWording::ErrorText;
    if (f->error.is<dl::DownloadError::File>()) {
      kind = dl::FailureClass::Storage;
    } else if (f->error.is<dl::DownloadError::ChecksumMismatch>() ||
               f->error.is<dl::DownloadError::SizeMismatch>()) {
      kind = dl::FailureClass::Verification;
      wording = FailureWording::Damaged;
    } else if (const auto* status = std::get_if<dl::DownloadError::HttpStatus>(&f->error.value);
               status != nullptr && (status->status == 404 || status->status == 410)) {
      wording = FailureWording::NotOnServer;
    }
    panel_.failures[id] = DownloadFailure{text, kind, wording};
  }
  changed_ = true;
}

void PanelDownloads::announce_downloaded(const CatalogEntry& entry) {
  if (panel_.use_when_downloaded == em::model_id(entry)) {
    // Reset before the callback, so a wish that the callback sets is kept.
    panel_.use_when_downloaded.reset();
    if (on_model_action) on_model_action(ModelNotice::UseDownloaded, entry);
  } else if (on_model_action) {
    on_model_action(ModelNotice::Available, entry);
  }
}

bool PanelDownloads::install_replacement(const CatalogEntry& entry, bool announce) {
  states_.clear();
  // Set before the attempt, so the window is redrawn even when nothing was installed.
  changed_ = true;
  if (!dl::install_replacement(*this, entry)) return false;
  if (announce) announce_downloaded(entry);
  return true;
}

void PanelDownloads::act(RowAction action, const CatalogEntry& entry) {
  states_.clear();
  switch (action) {
    // If a running download had to be cancelled, finish_removals() does both the deletion and the
    // new start; otherwise both happen here.
    case RowAction::Repair:
      // A repair deletes the damaged files before it downloads again.
      if (!remove_once_stopped(entry, AfterRemoval::DownloadAgain)) {
        remove(entry);
        start_download(entry);
      }
      break;
    case RowAction::Download:
    case RowAction::Resume:
    case RowAction::Update: start_download(entry); break;
    case RowAction::Use:
      // A file already in the folder: "Agree and use" gives the agreement before the model is used.
      record_agreement(entry);
      if (on_model_action) on_model_action(ModelNotice::Use, entry);
      break;
    case RowAction::Cancel: dl::cancel(*this, entry); break;
    case RowAction::Delete: {
      // Read before the removal and stored with it, so a delayed deletion is reported by whether
      // the model was in use when the button was pressed.
      const bool active = panel_.active != nullptr && em::model_id(*panel_.active) == em::model_id(entry);
      if (!remove_once_stopped(entry, active ? AfterRemoval::ReportDeleted : AfterRemoval::Nothing) &&
          remove(entry) && active && on_model_action)
        on_model_action(ModelNotice::Deleted, entry);
      break;
    }
    case RowAction::Unload:
      if (on_model_action) on_model_action(ModelNotice::Unload, entry);
      break;
  }
  changed_ = true;
}

void PanelDownloads::start_download(const CatalogEntry& entry) {
  record_agreement(entry);
  dl::start(*this, entry);
}

void PanelDownloads::record_agreement(const CatalogEntry& entry) {
  // The view records the agreement; the panel asks it from then on.
  if (!needs_agreement(panel_, entry)) return;
  if (on_model_action) on_model_action(ModelNotice::License, entry);
}

bool PanelDownloads::remove(const CatalogEntry& entry) {
  // A model still in the table may have its partial file open, so nothing is deleted until its
  // thread has left.
  if (active_->contains(em::model_id(entry))) return false;
  states_.clear();
  return dl::delete_model(*this, entry, "deleted in the Models window");
}

// Returns true when a running download was told to stop and the removal is now pending; on false
// the caller must remove the files itself.
bool PanelDownloads::remove_once_stopped(const CatalogEntry& entry, AfterRemoval after) {
  const std::string id(em::model_id(entry));
  if (!active_->cancel(id)) return false;
  // The thread leaves the table after it has closed the partial file, then sends its last
  // event; the pump that takes that event finishes the deletion.
  panel_.downloads.erase(id);
  // The entry is kept by address and must stay alive until finish_removals() has used it. A
  // repeated request for the same id replaces the earlier one, along with what follows the
  // removal.
  pending_removals_[id] = PendingRemoval{&entry, after};
  return true;
}

void PanelDownloads::finish_removals() {
  for (auto it = pending_removals_.begin(); it != pending_removals_.end();) {
    if (active_->contains(it->first)) {
      ++it;
      continue;
    }
    // Copied because the erase below destroys the element it refers to.
    const PendingRemoval removal = it->second;
    panel_.downloads.erase(it->first);
    // Erased before a repair starts its new download, since pump() discards the events of ids that
    // are still pending.
    it = pending_removals_.erase(it);
    const bool deleted = remove(*removal.entry);
    changed_ = true;
    if (removal.after == AfterRemoval::DownloadAgain) start_download(*removal.entry);
    else if (removal.after == AfterRemoval::ReportDeleted && deleted && on_model_action)
      on_model_action(ModelNotice::Deleted, *removal.entry);
  }
}

void PanelDownloads::remove_stale_partial_downloads(std::span<const CatalogEntry* const> catalog) {
  // Another revision of a file sees a running download's partial file as stale; the table
  // of running downloads keeps it.
  for (const CatalogEntry* e : catalog) {
    if (active_->contains(em::model_id(*e))) continue;
    for (const auto& path : dl::stale_partials(panel_.folder, *e))
      if (const auto removed = active_->remove_unless_written(path, dl::stamp_path(path)); removed && *removed > 0)
        appdata::applog::write_line(fmt::format("removed a partial download of an older revision of {} ({} bytes)",
                                                em::model_id(*e), *removed));
  }
  states_.clear();
}

// True only when something other than a folder stands at the path: an empty or nonexistent path
// gives false. The error_code overloads report a failed query without throwing.
bool PanelDownloads::models_folder_unusable() const {
  std::error_code ec;
  return !panel_.folder.empty() && std::filesystem::exists(panel_.folder, ec) &&
         !std::filesystem::is_directory(panel_.folder, ec);
}

void PanelDownloads::set_progress(std::string_view id, const dl::DownloadEvent::Progress& p) {
  DownloadRecord& record = panel_.downloads[std::string(id)];
  record.done = p.downloaded;
  record.total = p.total;
  record.rate = p.speed;
  record.estimate_rate = p.average;
  // Once the transfer is complete the record stays, marked as verifying, until the ending event
  // erases it.
  record.verifying = p.complete;
  changed_ = true;
}

void PanelDownloads::set_failure(std::string_view id, std::string text, dl::FailureClass failure_class) {
  // The wording is left at ErrorText here; only apply() picks another, from the type of the error.
  panel_.failures[std::string(id)] =
      DownloadFailure{std::move(text), failure_class};
  changed_ = true;
}

void PanelDownloads::remove_failure(std::string_view id) {
  // Found first and erased by iterator, because the map's transparent comparison lets find() take
  // the string_view without building a string.
  if (auto it = panel_.failures.find(id); it != panel_.failures.end()) panel_.failures.erase(it);
  changed_ = true;
}

void PanelDownloads::drop_file_records(std::string_view id) {
  // A load failure describes the file by its size and time, so it no longer applies once that file
  // is replaced or gone.
  if (auto it = panel_.load_failures.find(id); it != panel_.load_failures.end())
    panel_.load_failures.erase(it);
  states_.clear();
  changed_ = true;
}

std::optional<std::string> PanelDownloads::model_in_use() const {
  if (panel_.active == nullptr) return std::nullopt;
  return std::string(em::model_id(*panel_.active));
}

// One id is held at a time: a new wish replaces the previous one, and announce_downloaded() or a
// cancel of that model clears it.
void PanelDownloads::set_pending_model(std::string id) { panel_.use_when_downloaded = std::move(id); }

// Wakes nobody; the next pump() returns the flag to the owner.
void PanelDownloads::request_redraw() { changed_ = true; }

}  // namespace tolvane::models
