#pragma once

// The batch panel: picked or dropped paths listed into rows, and the rows translated one
// after another with the settings frozen when the batch started. Each job reuses the file
// view: its file is read into it, translated by the same document run and taken out again
// to be saved beside its source. Listing, reading with the write probe and saving run in the
// background; their results come back to the main thread and are dropped when the view is
// gone.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/files/state.hpp"
#include "app/files/context.hpp"
#include "engine/worker.hpp"

namespace tolvane::files {

// Whether the system translator has an installed pair (status 3) of two of the languages.
// Only tests call this: they check the pair lookup on its own.
bool pairs_within_languages(const std::map<std::pair<std::string, std::string>, std::uint8_t>& availability,
                            const std::vector<std::string>& languages);

// The open panel for files and folders; its answer goes to `apply_picker_result`, whose paths
// are added as `add_paths` adds them.
void choose_file(FilesContext& tab);
void apply_picker_result(FilesContext& tab, ports::OpenPanelAnswer answer);

// The listing of the paths starts in the background; its arrival adds rows or opens a
// single file.
void add_paths(FilesContext& tab, std::vector<std::filesystem::path> paths);
void apply_listing(FilesContext& tab, BatchListing listing);

// The model-check options of one batch job: the frozen options, with the batch's own source
// for a PDF of the external engine.
ModelCheckOptions job_request_for_kind(const BatchSettings& settings, FileKind format);

// What the prepare pass of an automatic batch found for one file: its check, or why it fails.
struct PreparedFile {
  std::uint64_t job_id = 0;
  std::variant<FileModelCheck, FileNotice> outcome;
};
// Reads every file once (in the background) and finds its check.
std::vector<PreparedFile> prepare_files(
    const std::vector<std::pair<std::uint64_t, std::filesystem::path>>& files,
    const std::optional<std::string>& source, PdfOutputChoice pdf_output, const DetectionHints& hints);

namespace batch_panel {

// The review-note lines of a batch row (a line may be absent) and the line the row already
// shows as its note, which the lines leave out.
struct NoteLines {
  std::span<const std::optional<std::string>> lines;
  std::optional<std::string_view> excluded;
  std::size_t next = 0;
};
// The next line to show, as a small text element, or none when the lines run out. Absent lines
// and lines equal (byte for byte) to the excluded text are skipped.
std::optional<common::Element> next_label_element(NoteLines& notes);

// Translate Now on the file tab while the list has rows: starts the batch once a model is
// loaded or the model follows the languages.
void translate_rows(FilesContext& tab);
// Freezes the settings and starts the first job.
void start_batch(FilesContext& tab);
// The prepare pass of an automatic batch, and its result: each file checked against the
// model it needs, and the rows put in the order of those models.
void prepare_batch(FilesContext& tab);
void apply_prepared_batch(FilesContext& tab, std::vector<PreparedFile> results);
// The job that waited for its model: the model is ready, so its run starts (or it fails).
void start_external_job(FilesContext& tab, std::uint64_t job_id);
// After the worker reported a model loaded, a failed load or a failed engine: starts or fails
// the file run and the batch job that waited for a model.
void after_engine_event(FilesContext& tab, const engine::worker::WorkerEvent& event);
// Takes the next waiting job or ends the batch.
void start_next_job(FilesContext& tab);
// Records the running job's outcome on its row (a Stopping row becomes Stopped).
void end_job(FilesContext& tab, std::uint64_t job_id, BatchJobOutcome outcome);
// The running job's document run ended: save its result or record why there is none.
void finish_job(FilesContext& tab, std::uint64_t job_id);
// "Stop this file" (`one`) or "Stop remaining files".
void stop_jobs(FilesContext& tab, bool one, std::uint64_t job_id);
// The running job cannot be translated with its model.
void fail_current_job(FilesContext& tab, std::uint64_t job_id, std::string detail);
// Empties the list.
void clear_batch(FilesContext& tab);
// "Save as…" of the held translation of a row whose save beside its source failed.
// "Save as…" for the held translation of the row; `pending` is performed once it is saved.
void save_held_translation_as(FilesContext& tab, std::uint64_t job_id,
                              std::optional<PanelAction> pending = std::nullopt);
// A panel action asked for by "clear-list", a row's "remove", a new list of files, the close of
// the window or the update install: dropped while a dialog is open, a listing runs or a
// "Save as…" runs; kept in `recovery_action` when it would lose the held translation (true:
// the recovery dialog asks first); otherwise performed at once.
bool request_panel_action(FilesContext& tab, PanelAction action);
// Whether the recovery dialog also asks to stop the running work: it holds the close of the
// window while files are being translated.
bool recovery_asks_to_stop(const FilesContext& tab);
// Carries the action out; `after_save_as` lets a row saved by "Save as…" be removed. Clearing
// the list and the install are ignored while work runs; the close and the install are the
// window's (`close_after_run`, `install_update`).
void perform_panel_action(FilesContext& tab, const PanelAction& action, bool after_save_as);
// Removes a row that is waiting, failed or stopped (also a saved one when `after_save_as`); a
// list left with one waiting row before any start turns back into a single loaded file.
void remove_job(FilesContext& tab, std::uint64_t job_id, bool after_save_as = false);

}  // namespace batch_panel

// Makes sure a file can be created in the folder: creates and removes a hidden probe file
// named ".tolvane-batch-write-check-" and six random letters or digits. None on success.
std::optional<FileNotice> probe_output_folder(const std::filesystem::path& source);

// 0 saved, 1 saved and needs review, 2 failed, 3 stopped, 4 skipped, 255 not finished.
std::uint8_t result_category(const BatchJobState& state);
// The batch's one line: where it stands while a job runs, else the summary.
std::string progress_text(const FilesContext& tab);

}  // namespace tolvane::files
