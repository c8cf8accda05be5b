#pragma once

// The file panel's vocabulary and the records the translator view keeps for it: the loaded
// file and its run (the file view), the notices the panel shows, and the batch rows. Plain
// values only: the operations live in the other modules of this folder, and everything here
// is touched on the main thread alone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/ports/main_thread.hpp"
#include "app/typed/request.hpp"
#include "engine/models.hpp"
#include "files/adapters/content.hpp"
#include "files/adapters/result.hpp"
#include "files/file_error.hpp"
#include "files/file_kind.hpp"
#include "files/office/render/render.hpp"
#include "files/output_text.hpp"
#include "files/retained_parts.hpp"
#include "files/source/document.hpp"

namespace tolvane::files {

// The document core's kinds, which the notices and the model check name formats by.
using FileKind = ::files::FileKind;

// How a PDF is to be produced; derived from the settings, never stored in them.
enum class PdfOutputChoice : std::uint8_t { Bilingual = 0, Layout = 1, Babeldoc = 2 };

// Which line the file tab shows while file I/O runs.
enum class IoLabel : std::uint8_t { Reading = 0, Saving = 1, Working = 2 };

// ---- Notices ------------------------------------------------------------------------------

// One kind of reason why pages of a layout PDF kept text as printed, read from the PDF
// worker's page notes ("page 3: unsupported font F1"), with every page it was noted on.
struct PdfPageNote {
  enum class Kind : std::uint8_t {
    UnsupportedFont = 0,  // details: the fonts' resource names (all noted on the same pages)
    PageRestored = 1,     // the page failed its check after erasure and was put back
    Other = 2,            // details: the note's text after "page N: "
    KeptAsPrinted = 3,    // details: the reason; count: paragraphs on all its pages
    OriginalPage = 4,     // details: the checks the page failed
  };
  Kind kind = Kind::Other;
  std::vector<std::string> details;  // one, or one per font
  std::uint64_t count = 0;
  std::vector<std::uint64_t> pages;  // one-based, ascending, each once
  bool operator==(const PdfPageNote&) const = default;
};

// How a translated PDF was produced.
struct PdfResultSummary {
  std::uint64_t source_pages = 0;
  std::uint64_t bilingual_pages = 0;
  std::uint64_t added_pages = 0;
  std::uint64_t supplement_pages = 0;
  std::uint64_t no_placement_pages = 0;
  std::uint64_t paragraphs_saved = 0;
  std::uint64_t untranslated_paragraphs = 0;
  std::uint64_t consolidated_running = 0;
  bool square_markers = false;
  bool layout_fallback = false;
  // The page notes of a layout Save, causes first (kind order), then by first page.
  std::vector<PdfPageNote> page_notes = {};
  bool operator==(const PdfResultSummary&) const = default;
};

// The inputs of the workbook estimate line.
struct WorkbookEstimate {
  bool measured = false;
  double seconds_per_string = 0;
  std::uint64_t distinct_strings = 0;
  bool operator==(const WorkbookEstimate&) const = default;
};

namespace notice {
struct None {
  bool operator==(const None&) const = default;
};
// A fixed interface-text key; the detail is shown apart, as the notice's details.
struct Message {
  std::optional<std::string> detail;
  std::string key;
  bool operator==(const Message&) const = default;
};
struct PdfSummary {
  PdfResultSummary summary;
  bool operator==(const PdfSummary&) const = default;
};
struct WorkbookKept {
  std::string cause_key;
  bool operator==(const WorkbookKept&) const = default;
};
struct WorkbookLongForBatch {
  WorkbookEstimate estimate;
  bool operator==(const WorkbookLongForBatch&) const = default;
};
struct Saved {
  std::optional<PdfResultSummary> pdf;
  ::files::RetainedParts retained;
  // Translated parts of an Office package past the loader's read limit for a part: the
  // saved copy could not be opened here again.
  std::vector<std::string> past_read_limit = {};
  bool operator==(const Saved&) const = default;
};
struct PairUnsupported {
  std::optional<std::string> source;
  std::string second;
  bool operator==(const PairUnsupported&) const = default;
};
struct ModelDirection {
  std::string model;  // "Hy-MT2" or "Index-Translate"
  std::string source, target;
  bool operator==(const ModelDirection&) const = default;
};
struct ModelFormats {
  std::vector<FileKind> formats;
  FileKind format = FileKind::Txt;
  bool operator==(const ModelFormats&) const = default;
};
}  // namespace notice

// Everything the panel tells the user about a file, apart from progress.
using FileNotice = std::variant<notice::None, notice::Message, notice::PdfSummary, notice::WorkbookKept,
                                notice::WorkbookLongForBatch, notice::Saved, notice::PairUnsupported,
                                notice::ModelDirection, notice::ModelFormats>;

inline bool is_none(const FileNotice& n) { return std::holds_alternative<notice::None>(n); }
inline FileNotice message(std::string key, std::optional<std::string> detail = std::nullopt) {
  return notice::Message{std::move(detail), std::move(key)};
}

// ---- Detection ------------------------------------------------------------------------------

using CodePair = std::pair<std::string, std::string>;

// The hints handed to the language detector: the target setting when it is a pair, and the
// automatic pair that holds a one-language target.
struct DetectionHints {
  std::optional<CodePair> primary;
  std::optional<CodePair> secondary;
  bool operator==(const DetectionHints&) const = default;
};

struct DocumentLanguage {
  std::optional<std::string> language;
  bool looks_japanese = false;
};

// ---- Runs and results -------------------------------------------------------------------------

// One unit's result slot (files/adapters/result.hpp).
namespace unit_result = ::files::unit_result;
using UnitResult = ::files::UnitResult;

// The remaining-time estimate, coarse.
namespace eta {
struct Calculating {
  bool operator==(const Calculating&) const = default;
};
struct Soon {
  bool operator==(const Soon&) const = default;
};
struct UnderMinute {
  bool operator==(const UnderMinute&) const = default;
};
struct Minutes {
  std::uint64_t minutes = 0;
  bool operator==(const Minutes&) const = default;
};
struct Hours {
  std::uint64_t hours = 0, minutes = 0;
  bool operator==(const Hours&) const = default;
};
}  // namespace eta
using EtaEstimate = std::variant<eta::Calculating, eta::Soon, eta::UnderMinute, eta::Minutes, eta::Hours>;

// A remaining-time estimate in seconds and when it was made; shown counted down from then.
struct TimedEstimate {
  double seconds = 0;
  ports::Instant made_at{};
};

// The progress record of a document run.
struct RunProgress {
  std::optional<EtaEstimate> estimate;
  std::optional<ports::Instant> estimated_at;
  std::optional<TimedEstimate> remaining;
  // The running chunk of a plain text: the characters done before it and in it, and the
  // output bytes streamed before it; the streamed output moves the fraction within it.
  bool chunk_estimate = false;
  std::uint64_t done_at_chunk_start = 0;
  std::uint64_t chunk_weight = 0;
  std::uint64_t output_at_chunk_start = 0;
  std::vector<std::uint64_t> weights;  // per unit; empty for plain text
  std::uint64_t units = 0;
  ports::Instant started{};
  std::uint64_t total_weight = 0;
  std::uint64_t done_weight = 0;
  double fraction = 0;
  std::uint64_t streamed_bytes = 0;
};

// What a finished translation holds and what its review notes are made of
// (files/adapters/result.hpp).
using KeptElement = ::files::KeptElement;
using ReviewSummary = ::files::ReviewSummary;
using SlideReviewItem = ::files::SlideReviewItem;
using TranslationResult = ::files::TranslationResult;

// What a finished translation holds, in the form its format writes (files/adapters).
namespace content = ::files::content;
using TranslatedContent = ::files::TranslatedContent;
// What becomes of one paragraph of an Office document (see content::Office).
using PartOutcome = ::files::office::ResolveOutcome;

// ---- The file view ------------------------------------------------------------------------------

struct LoadedFile {
  std::filesystem::path path;
  ::files::SourceDocument document;
  // The PDF output the file was read for (Bilingual for every other kind).
  PdfOutputChoice pdf_choice = PdfOutputChoice::Bilingual;
};

// The file tab's record. `reset_file_view` gives every field the value written here.
struct FileViewState {
  std::optional<TranslationResult> result;
  std::optional<RunProgress> progress;
  // The external engine's run that holds this document (its stop flag and shared state).
  std::shared_ptr<void> external_run_handle;
  ::files::OutputText output;
  std::string target;
  std::optional<LoadedFile> loaded;
  std::optional<std::vector<UnitResult>> unit_results;
  std::uint64_t units_done = 0;
  std::optional<std::filesystem::path> saved_path;
  std::optional<std::string> document_language;
  bool looks_japanese = false;
  DetectionHints language_inputs;
  ports::Task ticker;
  FileNotice requirement = notice::None{};
  FileNotice notice = notice::None{};
  // The file the notice is about when no card names it: one that could not be opened.
  std::optional<std::filesystem::path> notice_file;
  const engine::models::CatalogEntry* suggested_model = nullptr;
  bool report_review_counts = false;
  bool io_busy = false;
  bool cancel_requested = false;
  bool details_shown = false;
  IoLabel io_label = IoLabel::Working;
  // The run request that waits for the model the file needs to load, and that model.
  std::optional<typed::TextRequest> waiting_request;
  const engine::models::CatalogEntry* waiting_model = nullptr;
};

// What a save of the file view came to.
namespace save_outcome {
struct Cancelled {};
struct Failed {
  ::files::FileError error;
};
struct Saved {
  std::filesystem::path path;
  FileNotice note;
};
}  // namespace save_outcome
using SaveOutcome = std::variant<save_outcome::Cancelled, save_outcome::Failed, save_outcome::Saved>;

// ---- Model check ------------------------------------------------------------------------------

// The request of the model check, from the file view or a batch job.
struct FileModelCheck {
  std::optional<std::string> document_language;
  bool looks_japanese = false;
  std::optional<PdfOutputChoice> pdf_output;  // none: not a PDF
  FileKind format = FileKind::Txt;
  bool operator==(const FileModelCheck&) const = default;
};

// A passing check: the pair to translate with and the model to use (none: the current one).
struct ModelPass {
  appdata::settings::TargetLanguage target;
  std::optional<std::string> source;
  const engine::models::CatalogEntry* model = nullptr;
  const engine::models::CatalogEntry* suggestion = nullptr;
};

// What the check reads of the window's language state.
struct ModelCheckOptions {
  std::vector<std::pair<std::string, std::string>> automatic_targets;  // (source, target)
  std::optional<std::string> chosen_source;
  bool chosen_source_flag = false;
  appdata::settings::TargetLanguage target;
  engine::Family family = engine::Family::Plamo;
};

// ---- Batches --------------------------------------------------------------------------------

struct BatchInput {
  std::filesystem::path path;
  std::optional<FileNotice> problem;
};

struct BatchSkipSummary {
  std::uint64_t likely_translations = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t over_limit = 0;
  bool operator==(const BatchSkipSummary&) const = default;
};

struct BatchListing {
  std::vector<BatchInput> inputs;
  BatchSkipSummary skip_summary;
  bool keep_as_list = false;
};

// A saved row's payload.
struct SavedJob {
  std::filesystem::path path;
  std::optional<FileNotice> notice;
  ReviewSummary summary;
  std::vector<SlideReviewItem> review_items;
};

namespace job_state {
struct Waiting {};
struct Reading {};
struct Running {
  std::optional<std::uint64_t> percent;
};
struct Stopping {};
struct Saving {};
struct Saved {
  SavedJob job;
};
struct Failed {
  FileNotice notice;
};
struct Stopped {};
}  // namespace job_state
using BatchJobState =
    std::variant<job_state::Waiting, job_state::Reading, job_state::Running, job_state::Stopping,
                 job_state::Saving, job_state::Saved, job_state::Failed, job_state::Stopped>;

namespace job_outcome {
struct Saved {
  SavedJob job;
};
struct Failed {
  FileNotice notice;
};
}  // namespace job_outcome
using BatchJobOutcome = std::variant<job_outcome::Saved, job_outcome::Failed>;

struct BatchJob {
  std::uint64_t id = 0;
  std::filesystem::path path;
  BatchJobState state = job_state::Waiting{};
};

// The settings a batch freezes at its start.
struct BatchSettings {
  // The request every job is translated with (its text is the job's own).
  typed::TextRequest request;
  std::string target;
  std::optional<std::string> chosen_source;  // the toolbar's source, when it goes into the requests
  std::vector<FileKind> formats;
  std::optional<std::string> source;  // the toolbar's source, the read hint of every file
  bool auto_model = false;
  PdfOutputChoice pdf_output = PdfOutputChoice::Bilingual;
  DetectionHints hints;
  // The options every job's model check starts from.
  ModelCheckOptions options;
  // The source of the batch's PDFs for the external engine.
  std::optional<std::string> babeldoc_source;
};

// What the prepare pass of an automatic batch found for one waiting file.
struct PreparedJob {
  FileModelCheck check;
  ModelPass pass;
};

// A finished batch translation, taken out of the file view to be saved.
struct FinishedJob {
  std::uint64_t id = 0;
  LoadedFile file;
  TranslationResult result;
  std::string target;
};

// What the user asked the batch panel to do; an action that would lose the held translation
// is put to the user first.
namespace panel_action {
struct ClearList {
  bool operator==(const ClearList&) const = default;
};
struct RemoveJob {
  std::uint64_t job_id = 0;
  bool operator==(const RemoveJob&) const = default;
};
// Start a new list from the files of a listing.
struct AddFiles {
  BatchListing listing;
};
// Close the window (or quit, `quit`) once the running work has stopped.
struct CloseAfterExternalRun {
  bool quit = false;
  bool operator==(const CloseAfterExternalRun&) const = default;
};
// Install the prepared update.
struct InstallUpdate {
  bool operator==(const InstallUpdate&) const = default;
};
}  // namespace panel_action
using PanelAction = std::variant<panel_action::ClearList, panel_action::RemoveJob, panel_action::AddFiles,
                                 panel_action::CloseAfterExternalRun, panel_action::InstallUpdate>;

// The action the unsaved-result dialog holds until the result is saved or discarded: a new
// selection (the listing of the chosen files and folders), the loaded file's removal, or the
// window's close (an application quit with `quit`).
namespace pending_action {
struct Open {
  BatchListing listing;
};
struct Remove {};
struct Close {
  bool quit = false;
};
}  // namespace pending_action
using PendingFileAction = std::variant<pending_action::Open, pending_action::Remove, pending_action::Close>;

// The batch panel's state inside the view.
struct BatchState {
  std::optional<std::uint64_t> running_job;
  std::vector<BatchJob> jobs;
  std::optional<BatchSettings> settings;
  std::uint64_t next_job_id = 1;
  std::set<std::uint64_t> suggestion_set;
  BatchSkipSummary skip_summary;
  std::optional<FileNotice> batch_notice;
  std::map<std::uint64_t, PreparedJob> prepared_jobs;
  // The run request of the job that waits for its model (the job is the run state's
  // `waiting_batch_job`), and that model.
  std::optional<typed::TextRequest> model_wait_request;
  const engine::models::CatalogEntry* model_wait_model = nullptr;
  bool preparing = false;
  bool listing = false;
  bool engine_stopped = false;
  // A finished translation whose save beside the source failed, kept for "Save as…".
  std::optional<FinishedJob> held_translation;
  std::optional<std::uint64_t> save_as_job;
  // The action the recovery dialog asks about (taken once by its buttons).
  std::optional<PanelAction> recovery_action;
  // What the window does for the actions that reach past the panel: the close once the work
  // has stopped (CloseAfterExternalRun) and the install of the prepared update (InstallUpdate).
  std::function<void(bool quit)> close_after_run;
  std::function<void()> install_update;
  // When the running job's translation started, for the batch's remaining time.
  std::optional<ports::Instant> job_started;
  // The progress record: the overall fraction done and the remaining time.
  double fraction = 0;
  std::optional<double> remaining;
  std::optional<ports::Instant> started;
  // What the progress tick weighs the rows with: each started row's weight in characters,
  // each row's kind and size on disk, the rows it weighed last with their weights, the
  // fraction it showed last, the point the speed is measured from once rows were added, and
  // its smoothed estimate.
  std::map<std::uint64_t, std::uint64_t> row_weights;
  std::map<std::uint64_t, std::pair<std::optional<FileKind>, std::uint64_t>> row_sizes;
  std::vector<std::pair<std::uint64_t, double>> last_weights;
  double overall_fraction = 0;
  std::optional<std::pair<ports::Instant, double>> progress_baseline;
  std::optional<TimedEstimate> batch_estimate;
  // The row whose Details were last toggled, and whether they are open.
  std::optional<std::uint64_t> details_job;
  bool details_open = false;
};

}  // namespace tolvane::files
