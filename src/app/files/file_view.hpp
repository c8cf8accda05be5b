#pragma once

// The file view's operations: choosing and reading a file, starting its document run,
// applying the worker's results, writing the translation back and saving it, and the close
// rules. Everything here runs on the main thread inside view updates; reading, writing back
// and saving run on background threads and come back in one update that does nothing when
// the view is gone.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/files/state.hpp"
#include "app/ports/file_panels.hpp"
#include "app/files/context.hpp"
#include "engine/worker.hpp"
#include "files/pdf/worker/protocol.hpp"

namespace tolvane::files {


// ---- State ---------------------------------------------------------------------------------

// The PDF output the settings ask for now.
PdfOutputChoice effective_pdf_choice(const FilesContext& tab);
// Empties the file view and shows the notice; `about` is the file it concerns when that file
// could not be opened (the notice then names it).
void reset_file_view(FilesContext& tab, FileNotice notice,
                     std::optional<std::filesystem::path> about = std::nullopt);
// Wakes once a second while a document run or a batch is active; the tick refreshes the
// estimates and redraws.
void start_progress_ticker(FilesContext& tab);
// Refreshes the estimates; true while a batch or a document run is still active.
bool tick(FilesContext& tab);
// The seconds per translation unit measured by the last Office run of the model in use.
std::optional<double> measured_seconds_per_unit(const FilesContext& tab);

// ---- Reading ----------------------------------------------------------------------------------

struct ReadRequest {
  std::filesystem::path path;
  FileNotice carried_notice = notice::None{};
  PdfOutputChoice pdf_choice = PdfOutputChoice::Bilingual;
  std::optional<std::string> source_language;
  DetectionHints hints;
};

struct DocumentRead {
  std::filesystem::path path;
  struct Loaded {
    ::files::SourceDocument document;
    DocumentLanguage language;
  };
  std::expected<Loaded, ::files::FileError> outcome;
};

// Reads the file in the background and shows it.
void open_file(FilesContext& tab, std::filesystem::path path, FileNotice carried = notice::None{});
// The background step of a read.
DocumentRead read_document(const ReadRequest& request);
// The read's completion on the main thread.
void apply_read_result(FilesContext& tab, DocumentRead read, const ReadRequest& request);
// The format notice of a kind the chosen model's family does not list.
FileNotice model_formats_notice(const FilesContext& tab, FileKind kind);

// ---- Running ------------------------------------------------------------------------------------

// Translate Now on the file tab for the loaded file; nothing while the batch list has rows.
void translate_file(FilesContext& tab);
// Sends the loaded document's job with the request; returns its epoch.
std::uint64_t start_document_run(FilesContext& tab, const typed::TextRequest& request);
// The source a run translates from: the pass's, else the document's language, else "ja" for a
// document that looks Japanese.
std::optional<std::string> run_source(const ModelPass& pass, const std::optional<std::string>& language,
                                      bool looks_japanese);
// The run request of the loaded file for a passing model check.
typed::TextRequest file_request_options(const FilesContext& tab, const ModelPass& pass);
// Starts the loaded document's run with the request.
void start_run(FilesContext& tab, const typed::TextRequest& request);
// The loaded file's run that waits for the model it needs: parked until the model is loaded,
// taken when a load answers, dropped when another model is chosen or the window closes.
void park_waiting_run(FilesContext& tab, const typed::TextRequest& request, const CatalogEntry* model);
std::optional<typed::TextRequest> take_waiting_run(FilesContext& tab);
void drop_waiting_run(FilesContext& tab);
// Stops the run of the loaded file, on the inference worker or the external engine: Stop on
// the file tab, and the one stop of a batch job's run too. Its end comes as the run's end.
void stop_file_run(FilesContext& tab);
// The worker's events of the document run; false for events that are not the file's.
bool handle_file_worker_event(FilesContext& tab, const engine::worker::WorkerEvent& event);
// Streamed text of the document run.
bool append_file_text(FilesContext& tab, std::uint64_t epoch, std::string_view text);
// A finished PDF run whose target can be written as PDF: the worker reviews the translations in
// the background, and the review is applied for the same run only.
// Only tests call this: they start the review of a finished run directly.
void review_pdf_translation(FilesContext& tab, std::uint64_t job_id,
                            std::vector<std::optional<std::string>> translations, std::string target,
                            std::shared_ptr<::files::pdf::worker::OpenedPdf> pdf);
// Every end of a document run of the inference worker comes here, with the run's id (the run
// of the external PDF engine with kExternalRunId, which no worker epoch is); a hold-back keeps a
// waiting typed-text translation from starting.
inline constexpr std::uint64_t kExternalRunId = 0;
void on_external_run_finished(FilesContext& tab, std::uint64_t run_id, bool hold_back = false);
// When the loaded PDF was read for another output than the one now in force (the
// external engine's status changed) and the view is idle, the file is read again for it.
void start_waiting_job(FilesContext& tab);
// A language code as the external PDF engine takes it: "(easy)" dropped, a 2-3 letter
// language and 2-8 character subtags; none for anything else.
std::optional<std::string> external_language_code(std::string_view code);

// ---- Writing back and saving -------------------------------------------------------------------

// The bytes of the translated document, saved beside the source under the first free output
// name or at the chosen path; the written path and the saved file's note.
std::expected<std::pair<std::filesystem::path, FileNotice>, ::files::FileError> write_translated_document(
    const std::filesystem::path& source, const ::files::SourceDocument& document,
    const TranslatedContent& content, const std::string& target,
    const std::optional<std::filesystem::path>& chosen, bool layout = false);
// The default output name of a translation beside its source (counter 1 and up); the text of
// a PDF's translations is named as a text file.
std::expected<std::filesystem::path, ::files::FileError> output_name(const std::filesystem::path& source,
                                                                     const TranslatedContent& content,
                                                                     const std::string& target, bool layout,
                                                                     std::uint64_t counter);
// Whether the output name of the file carries the layout mark: a PDF read for the layout or
// the external engine's output.
bool layout_output_name(const LoadedFile& file);
// How a translated PDF was produced, from the worker's page summaries, with the reasons its
// page notes give why text was left as printed.
PdfResultSummary pdf_result_summary(const ::files::pdf::worker::LayoutSummary& layout);
// What follows a save once its outcome is applied (true: the result was saved).
using AfterSave = std::function<void(FilesContext& tab, bool saved)>;
// Save ("save-file") or Save as… ("save-file-as"); `then` follows the outcome, also a
// cancelled or failed one, unless the save cannot start.
void save_result(FilesContext& tab, bool save_as, AfterSave then = {});
// Shows the outcome; true when the result was saved.
bool apply_save_outcome(FilesContext& tab, SaveOutcome outcome);

// ---- Close rules ------------------------------------------------------------------------------------

// A translated result with changes that has not been saved.
bool has_unsaved_result(const FilesContext& tab);
// What a close or quit must do first.
// AskRecovery: the held batch translation would be lost; the batch panel's recovery dialog
// asks about the close first.
enum class CloseAnswer : std::uint8_t { Close, AskUnsaved, AskStopRun, WaitForIo, AskRecovery };
CloseAnswer close_answer(const FilesContext& tab);
// True when the window may close (or the application quit, `quit`) now; otherwise the caller
// shows the dialog of close_answer, unless a close already waits for the external run.
bool confirm_close(FilesContext& tab, bool quit = false);

}  // namespace tolvane::files
