/*
 * Takes one document through the file panel: read in the background, translated by the worker or
 * an external engine, and written back to disk. open_file leads to apply_read_result, which
 * replaces the whole view state; translate_file settles the model, and start_run sends the job or
 * hands a PDF to external_pdf. Worker events enter through handle_file_worker_event, are matched
 * by epoch, and end_run turns the gathered output into `result`. on_external_run_finished then
 * frees the panel for a batch's next job or held-back text. `io_busy` and the run state keep
 * reads, runs and saves from overlapping.
 */
#include "app/files/file_view.hpp"


#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "app/files/detect.hpp"
#include "app/files/document_job.hpp"
#include "app/files/external_view.hpp"
#include "app/files/model_check.hpp"
#include "app/files/office_result.hpp"
#include "app/files/progress.hpp"
#include "app/files/texts.hpp"
#include "app/i18n/i18n.hpp"
#include "app/common/background.hpp"
#include "appdata/applog.hpp"
#include "appdata/languages.hpp"
#include "appdata/token_budgets.hpp"
#include "appdata/utf8.hpp"
#include "files/adapters/document_bytes.hpp"
#include "files/adapters/document_results.hpp"
#include "files/adapters/kinds.hpp"
#include "files/adapters/pdf.hpp"
#include "files/markdown/markdown.hpp"
#include "files/office/writeback.hpp"
#include "files/pdf/worker/client.hpp"
#include "files/pdf_languages.hpp"
#include "files/save.hpp"
#include "files/save_name.hpp"
#include "files/text.hpp"

namespace tolvane::files {

namespace ad = ::files::adapters;
namespace ew = engine::worker;
namespace fs = std::filesystem;

// ---- State ---------------------------------------------------------------------------------

PdfOutputChoice effective_pdf_choice(const FilesContext& tab) {
  // BabelDOC counts only while its engine is ready; otherwise the built-in choice holds, even with
  // the setting on. The answer can change with the engine's status, which is why a read records
  // the choice it was made with.
  if (tab.settings.pdf_babeldoc && tab.babeldoc_status.kind == babeldoc::BabeldocStatus::Ready)
    return PdfOutputChoice::Babeldoc;
  return tab.settings.pdf_layout ? PdfOutputChoice::Layout : PdfOutputChoice::Bilingual;
}

void reset_file_view(FilesContext& tab, FileNotice notice, std::optional<fs::path> about) {
  tab.file_view = FileViewState{};
  tab.file_view.notice = std::move(notice);
  if (!is_none(tab.file_view.notice)) tab.file_view.notice_file = std::move(about);
  if (tab.auto_format_mark) tab.host().set_required_entry(nullptr);
  tab.auto_format_mark = false;
}

std::optional<double> measured_seconds_per_unit(const FilesContext& tab) {
  if (!tab.speed_sample || !(tab.host().current_model() == tab.speed_sample->first)) return std::nullopt;
  return tab.speed_sample->second;
}

namespace {

void schedule_tick(FilesContext& tab) {
  // The timer holds a weak reference and checks both the lock and the pointer inside, so a tick
  // that comes after the view is gone does nothing. The chain goes on for as long as tick answers
  // true.
  std::weak_ptr<FilesContext*> weak = tab.weak();
  tab.file_view.ticker = tab.ports.main.after(std::chrono::seconds(1), [weak] {
    const auto self = weak.lock();
    if (!self || !*self) return;
    FilesContext& v = **self;
    v.file_view.ticker.release();
    if (tick(v)) schedule_tick(v);
  });
}

}  // namespace

void start_progress_ticker(FilesContext& tab) { schedule_tick(tab); }

bool tick(FilesContext& tab) { return progress_tick(tab); }

// ---- Reading ----------------------------------------------------------------------------------

FileNotice model_formats_notice(const FilesContext&, FileKind kind) {
  return notice::ModelFormats{family_formats(), kind};
}

// Runs on a background thread, so it works from the request alone and touches no tab. A
// std::exception becomes an I/O error with its text, so the view still gets an answer that clears
// `io_busy`.
DocumentRead read_document(const ReadRequest& request) {
  DocumentRead read{request.path, std::unexpected(::files::FileError::Unsupported)};
  // The PDF worker keeps the layout for the Layout choice; BabelDOC's built-in stand-in is the
  // bilingual form.
  const auto mode = request.pdf_choice == PdfOutputChoice::Layout ? ::files::PdfOutputMode::Layout
                                                                  : ::files::PdfOutputMode::Bilingual;
  std::optional<std::string_view> language;
  if (request.source_language) language = *request.source_language;
  try {
    auto loaded = ::files::load_document(request.path, mode, language);
    if (!loaded) {
      read.outcome = std::unexpected(std::move(loaded.error()));
      return read;
    }
    DocumentLanguage found = detect_document_language(*loaded, request.hints);
    read.outcome = DocumentRead::Loaded{std::move(*loaded), std::move(found)};
  } catch (const std::exception& e) {
    read.outcome = std::unexpected(
        ::files::FileError::io(::files::IoError::custom(::files::IoErrorKind::Other, e.what())));
  }
  return read;
}

void open_file(FilesContext& tab, fs::path path, FileNotice carried) {
  // A running job or an unfinished read or save turns the new file away without a message. A
  // completion that opens a file must clear `io_busy` first, as apply_read_result does.
  if (tab.run.document_busy() || tab.file_view.io_busy) return;
  tab.host().show_file_tab();
  if (tab.auto_format_mark) tab.host().set_required_entry(nullptr);
  const auto kind = kind_from_path(path);
  const auto families = family_formats();
  // Without the automatic mode, a kind the model family can't take is refused by its path alone,
  // before the file is read. A path of unknown kind goes on, and the read decides.
  if (kind && !tab.languages.automatic &&
      std::find(families.begin(), families.end(), *kind) == families.end()) {
    reset_file_view(tab, model_formats_notice(tab, *kind), path);
    tab.notify();
    return;
  }
  tab.file_view.io_busy = true;
  tab.file_view.details_shown = false;
  tab.file_view.io_label = IoLabel::Reading;
  ReadRequest request;
  request.path = std::move(path);
  request.carried_notice = std::move(carried);
  request.pdf_choice = effective_pdf_choice(tab);
  if (tab.languages.source) request.source_language = std::string(*tab.languages.source);
  request.hints = current_hints(tab);
  tab.notify();
  common::in_background(
      tab, [request] { return std::make_pair(read_document(request), request); },
      [](FilesContext& v, std::pair<DocumentRead, ReadRequest> done) {
        apply_read_result(v, std::move(done.first), done.second);
      })
      .release();
}

void apply_read_result(FilesContext& tab, DocumentRead read, const ReadRequest& request) {
  // Cleared first, because open_file and start_waiting_job below both return at once while it is
  // set.
  tab.file_view.io_busy = false;
  tab.file_view.io_label = IoLabel::Working;
  if (!read.outcome) {
    // A PDF that failed under a choice no longer in force is read again under the new one. This
    // ends once the choice stays the same during a read; then the error is shown.
    if (kind_from_path(read.path) == FileKind::Pdf && effective_pdf_choice(tab) != request.pdf_choice) {
      open_file(tab, read.path, request.carried_notice);
      return;
    }
    reset_file_view(tab, error_text(read.outcome.error(), false), read.path);
    tab.notify();
    return;
  }
  auto& loaded = *read.outcome;
  FileNotice shown = error_cause_key(loaded.document);
  if (is_none(shown)) shown = request.carried_notice;
  FileViewState fresh;
  const PdfOutputChoice choice = loaded.document.pdf() ? request.pdf_choice : PdfOutputChoice::Bilingual;
  fresh.loaded = LoadedFile{read.path, std::move(loaded.document), choice};
  fresh.document_language = std::move(loaded.language.language);
  fresh.looks_japanese = loaded.language.looks_japanese;
  fresh.language_inputs = request.hints;
  fresh.notice = std::move(shown);
  // The state is built aside and put in place in one step, so nothing of the previous file, such
  // as its result or saved path, survives beside the new document. start_waiting_job looks at the
  // new file and must follow.
  tab.file_view = std::move(fresh);
  check_model_for_file(tab);
  start_waiting_job(tab);
  tab.notify();
}

// ---- Running ------------------------------------------------------------------------------------

namespace {

void set_weights(FilesContext& tab, const std::vector<std::string>& texts, ports::Instant started) {
  RunProgress p;
  p.started = started;
  for (const auto& t : texts) {
    // An empty unit still weighs 1, so finishing it counts and the total isn't zero while there
    // are units. Texts of 0, 3 and 10 characters give the weights 1, 3 and 10 and a total of 14.
    p.weights.push_back(std::max<std::uint64_t>(1, appdata::utf8::count_chars(t)));
    p.total_weight += p.weights.back();
  }
  p.units = texts.size();
  tab.file_view.progress = std::move(p);
  // One slot per unit. Pending marks a unit without an answer, which is how on_unit tells a first
  // answer from a repeated one.
  tab.file_view.unit_results = std::vector<UnitResult>(texts.size(), unit_result::Pending{});
  tab.file_view.units_done = 0;
}

}  // namespace

// Clears what the last run left, sends the job and returns the epoch its events will carry. The
// caller must record that epoch as the document run, or is_file_job turns the events away. Needs a
// loaded file.
std::uint64_t start_document_run(FilesContext& tab, const typed::TextRequest& request) {
  auto& fv = tab.file_view;
  const std::string notice_text(appdata::languages::repetition_notice(i18n::current_locale()));
  fv.output = {};
  fv.result.reset();
  fv.progress.reset();
  fv.cancel_requested = false;
  fv.details_shown = false;
  fv.notice = notice::None{};
  fv.saved_path.reset();
  fv.target = request.target;
  const ports::Instant started = tab.ports.main.now();
  FileJob built = file_job(fv.loaded->document, request, notice_text);
  if (built.unit_texts) {
    set_weights(tab, *built.unit_texts, started);
  } else {
    RunProgress p;
    p.started = started;
    p.total_weight = appdata::utf8::count_chars(request.text);
    fv.progress = std::move(p);
  }
  return tab.ports.worker.send(std::move(built.job));
}

// Goes through the conditions in order and leaves at the first that isn't met. If the model for
// the file isn't in use yet, the finished request isn't lost: it is parked with that model.
void translate_file(FilesContext& tab) {
  if (file_panel_busy(tab)) return;
  auto& fv = tab.file_view;
  // Rows in the batch list take Translate Now (see batch_panel::translate_rows).
  if (!tab.batch.jobs.empty()) return;
  if (!fv.loaded || !has_translatable_text(fv.loaded->document)) return;
  refresh_document_language(tab);
  const auto requirement = model_requirement(tab, file_model_check(tab), tab.languages.automatic, false);
  if (const auto* n = requirement.notice()) {
    fv.requirement = *n;
    fv.suggested_model = nullptr;
    const bool text_like =
        ::files::adapters::sent_as_text(::files::adapters::document_kind(fv.loaded->document));
    tab.host().set_required_entry(text_like && usable_model_for_pair(tab) ? nullptr : requirement.offered);
    tab.notify();
    return;
  }
  const ModelPass& pass = *requirement.pass();
  fv.requirement = notice::None{};
  fv.suggested_model = pass.suggestion;
  tab.host().set_required_entry(nullptr);
  if (!tab.languages.automatic && !tab.host().model_loaded()) {
    tab.notify();
    return;
  }
  const typed::TextRequest request = file_request_options(tab, pass);
  if (pass.model && !tab.host().select_file_model(*pass.model)) {
    // The model the file needs loads first; the run waits for it.
    park_waiting_run(tab, request, pass.model);
    tab.notify();
    return;
  }
  if (!pass.model && !tab.host().model_loaded()) {
    tab.notify();
    return;
  }
  start_run(tab, request);
}

// The first known source wins: the one fixed by the model pass, then the detected language, then
// Japanese as a guess. A pass with "en" on a document detected as "de" gives "en"; with none of
// the three, the source stays unknown.
std::optional<std::string> run_source(const ModelPass& pass, const std::optional<std::string>& language,
                                      bool looks_japanese) {
  if (pass.source) return pass.source;
  if (language) return language;
  if (looks_japanese) return std::string("ja");
  return std::nullopt;
}

typed::TextRequest file_request_options(const FilesContext& tab, const ModelPass& pass) {
  const auto& fv = tab.file_view;
  const std::optional<std::string> source = run_source(pass, fv.document_language, fv.looks_japanese);
  typed::TranslationOptions options = tab.host().translation_options(pass.source ? std::optional<std::string_view>(*pass.source) : std::nullopt);
  options.automatic_pairs.clear();
  options.pair = pass.target;
  if (pass.model) options.prompt_format = lang::model_family(pass.model->format);
  const auto& doc = fv.loaded->document;
  typed::TextRequest request =
      typed::build_text_request(options, doc.text() != nullptr ? doc.text()->text : std::string(),
                               source ? std::optional<std::string_view>(*source) : std::nullopt);
  request.source = source;
  request.chunk_tokens = tab.settings.document.chunk_tokens;
  request.history_tokens = tab.settings.document.history_tokens;
  return request;
}

// Hands a PDF read for the engine to external_pdf and other files to the worker. A refusal there
// also answers true and has already reported its end, so nothing more may start here.
void start_run(FilesContext& tab, const typed::TextRequest& request) {
  if (tab.file_view.loaded && tab.file_view.loaded->pdf_choice == PdfOutputChoice::Babeldoc) {
    external_pdf::ViewHooks hooks;
    hooks.run_ended = [](FilesContext& v) { on_external_run_finished(v, kExternalRunId); };
    hooks.start_ticker = start_progress_ticker;
    hooks.language_code = external_language_code;
    if (external_pdf::start_external_run(tab, request, std::move(hooks))) return;
    // The target cannot have the engine's output: the built-in bilingual output instead.
    tab.file_view.loaded->pdf_choice = PdfOutputChoice::Bilingual;
  }
  tab.file_view.report_review_counts = true;
  tab.run.start_document_run(start_document_run(tab, request));
  start_progress_ticker(tab);
  tab.notify();
}

void park_waiting_run(FilesContext& tab, const typed::TextRequest& request, const CatalogEntry* model) {
  tab.file_view.waiting_request = request;
  tab.file_view.waiting_model = model;
  tab.run.set_external_run_waiting(true);
}

std::optional<typed::TextRequest> take_waiting_run(FilesContext& tab) {
  tab.file_view.waiting_model = nullptr;
  tab.run.set_external_run_waiting(false);
  // The exchange empties the field as it hands the request over, so a second call gives nothing
  // and the same request can't run twice.
  return std::exchange(tab.file_view.waiting_request, std::nullopt);
}

void drop_waiting_run(FilesContext& tab) { (void)take_waiting_run(tab); }

// Reads a loaded PDF again when the output choice has changed since it was read, because the
// choice decides the mode in which a PDF is opened. Also called after a read, where an unchanged
// choice makes it do nothing, so reads don't follow each other without end.
void start_waiting_job(FilesContext& tab) {
  auto& fv = tab.file_view;
  if (!fv.loaded || !fv.loaded->document.pdf()) return;
  if (tab.run.batch_running() || tab.run.document_run() || fv.external_run_handle || fv.io_busy) return;
  // A translation the view holds stays with the output it was made for.
  if (fv.result) return;
  if (effective_pdf_choice(tab) == fv.loaded->pdf_choice) return;
  open_file(tab, fv.loaded->path);
}

// Stopping only asks; the run stays registered until its last event. For a worker job,
// `cancel_requested` meanwhile makes append_file_text drop text, and end_run shows the run as
// cancelled even if it went to its end.
void stop_file_run(FilesContext& tab) {
  if (external_pdf::active_run(tab) != nullptr) {
    tab.file_view.cancel_requested = true;
    external_pdf::stop_external_run(tab);
    return;
  }
  if (!tab.run.document_run()) return;
  tab.file_view.cancel_requested = true;
  tab.ports.worker.cancel();
  tab.notify();
}

namespace {

bool is_file_job(const FilesContext& tab, std::uint64_t epoch) {
  return tab.run.is_document_run(epoch);
}

UnitResult unit_result_of(const engine::document::UnitOutcome& o) {
  using K = engine::document::UnitOutcome::Kind;
  switch (o.kind) {
    case K::Translation: return unit_result::Text{o.text, 1};
    case K::NotTranslated: return unit_result::NotTranslated{};
    case K::DoesNotFit: return unit_result::DoesNotFit{};
    case K::Rejected: return unit_result::Rejected{};
    case K::InstructionsRepeated: return unit_result::InstructionsRepeated{};
  }
  return unit_result::NotTranslated{};
}

void on_unit(FilesContext& tab, const ew::UnitTranslated& e) {
  auto& fv = tab.file_view;
  // Units out of range and units that already have an answer are passed over, so `units_done`
  // can't exceed the number of units and no progress is counted twice.
  if (!fv.unit_results || e.unit >= fv.unit_results->size()) return;
  auto& slot = (*fv.unit_results)[e.unit];
  if (!std::holds_alternative<unit_result::Pending>(slot)) return;
  slot = unit_result_of(e.outcome);
  ++fv.units_done;
  if (fv.progress) progress_unit_done(*fv.progress, e.unit);
}

// A chunk of a plain text starts: its character weights when its range lies on character
// boundaries of the source.
void on_chunk_started(FilesContext& tab, const ew::ChunkStarted& e) {
  auto& fv = tab.file_view;
  const ::files::TextDocument* source = fv.loaded ? fv.loaded->document.text() : nullptr;
  if (!source || !fv.progress) return;
  const std::string_view text = source->text;
  // The end of the text is a boundary too and is tested first, since there is no byte to read
  // there. In "aé", three bytes of UTF-8, the offsets 0, 1 and 3 are boundaries, while 2 falls
  // inside the second character.
  const auto boundary = [&](std::uint64_t at) {
    return at == text.size() || !appdata::utf8::is_continuation(text[at]);
  };
  std::optional<std::pair<std::uint64_t, std::uint64_t>> weights;
  // The range checks come first, so neither the byte lookup nor the substrings go past the text. A
  // range that fails leaves the weights empty, and the progress gets just the chunk's number and
  // the count.
  if (e.source.start <= e.source.end && e.source.end <= text.size() && boundary(e.source.start) &&
      boundary(e.source.end))
    weights = chunk_char_weights(text.substr(0, e.source.start),
                                 text.substr(e.source.start, e.source.end - e.source.start));
  progress_chunk_started(*fv.progress, e.chunk, e.chunks, weights);
}

void finish_result(FilesContext& tab, TranslationResult result) {
  auto& fv = tab.file_view;
  fv.result = std::move(result);
  if (fv.progress) fv.progress->fraction = 1.0;
}

void fail_run(FilesContext& tab, std::optional<std::string> detail) {
  tab.file_view.unit_results.reset();
  tab.file_view.notice = message("files.translation_failed", std::move(detail));
}

// What the panel says of results that give no translation.
struct ShowUnapplied {
  FilesContext& tab;
  void operator()(const ad::unapplied::Failed& w) const { fail_run(tab, w.detail); }
  void operator()(const ad::unapplied::Notice& w) const { tab.file_view.notice = message(w.key); }
  void operator()(const ad::unapplied::FileProblem& w) const {
    tab.file_view.notice = error_text(w.error, false);
  }
  void operator()(const ad::unapplied::WorkerProblem& w) const {
    const auto kind = w.error.kind();
    if (kind == ::files::FileError::PdfWorkerDetail &&
        w.error.worker_failure() == ::files::PdfWorkerFailure::Io) {
      pdf_worker_error_text(w.error, true);  // its log line
      tab.file_view.notice = message("files.translation_failed");
    } else if (kind == ::files::FileError::PdfWorker || kind == ::files::FileError::PdfWorkerDetail) {
      tab.file_view.notice = pdf_worker_error_text(w.error, true);
    } else {
      tab.file_view.notice = message("files.translation_failed", w.error.message());
    }
  }
  // The run's end names why.
  void operator()(const ad::unapplied::Unexplained&) const {}
};

// The run's results applied: its translation stored, or what the panel says of their failure.
void store_applied(FilesContext& tab, ad::Applied applied) {
  tab.file_view.unit_results.reset();
  if (applied) finish_result(tab, std::move(*applied));
  else std::visit(ShowUnapplied{tab}, applied.error());
}

// Applies the results off the interface thread; the outcome counts for the run `job_id` only,
// and a stop asked for meanwhile cancels it.
void apply_in_background(FilesContext& tab, std::uint64_t job_id, ad::SlowApplication slow) {
  const bool holds_panel = slow.holds_panel;
  if (holds_panel) tab.run.set_assembling(true);
  common::in_background(
      tab, [run = std::move(slow.run)] { return run(); },
      [job_id, holds_panel](FilesContext& v, ad::Applied applied) {
        if (holds_panel) v.run.set_assembling(false);
        // The assembling state above is cleared even when this run is no longer the current one;
        // it is the outcome that is dropped then.
        if (v.run.is_document_run(job_id)) {
          if (v.file_view.cancel_requested) {
            v.file_view.unit_results.reset();
            v.file_view.notice = message("files.cancelled");
          } else {
            store_applied(v, std::move(applied));
          }
          on_external_run_finished(v, job_id);
        }
        v.notify();
      })
      .release();
}

}  // namespace

void review_pdf_translation(FilesContext& tab, std::uint64_t job_id,
                            std::vector<std::optional<std::string>> translations, std::string target,
                            std::shared_ptr<::files::pdf::worker::OpenedPdf> pdf) {
  apply_in_background(tab, job_id,
                      ad::pdf_review(std::move(pdf), std::move(translations), std::move(target),
                                     tab.file_view.report_review_counts));
}

namespace {

// The order of the checks counts: a cancelled run must not show a failure, and without a file
// there is nothing to apply the output to. Each way out reports the run's end, except the slow
// one, whose completion does it later.
void end_run(FilesContext& tab, const ew::Translated& e) {
  auto& fv = tab.file_view;
  if (fv.cancel_requested || e.result.stop.kind == engine::StopReason::Kind::Cancelled) {
    fv.unit_results.reset();
    fv.progress.reset();
    fv.notice = message("files.cancelled");
    on_external_run_finished(tab, e.epoch);
    return;
  }
  if (!fv.loaded) {
    on_external_run_finished(tab, e.epoch);
    return;
  }
  const auto& doc = fv.loaded->document;
  // A run of units that went to its end measures the seconds per unit of the model in use, for
  // the workbook and batch estimates.
  if (const auto units = ad::timed_units(doc); units && fv.progress &&
                                               e.result.stop.kind == engine::StopReason::Kind::Finished &&
                                               e.result.generated_tokens > 0 && tab.host().current_model().has_value()) {
    // Elapsed time divided by units: 40 units in 100 seconds store 2.5. The model is stored beside
    // it so that measured_seconds_per_unit can ignore the sample once another model is in use.
    const double seconds =
        std::chrono::duration<double>(tab.ports.main.now() - fv.progress->started).count();
    tab.speed_sample = std::make_pair(*tab.host().current_model(), seconds / static_cast<double>(*units));
  }
  // A run that stopped before its end (the context filled up, say) gives no translation, even
  // when its output reads as a whole document.
  if (e.result.stop.kind != engine::StopReason::Kind::Finished) {
    fv.unit_results.reset();
    if (!fv.result && is_none(fv.notice))
      fail_run(tab, fmt::format("Translation stopped: {}", stop_reason_text(e.result.stop)));
    on_external_run_finished(tab, e.epoch);
    return;
  }
  ad::RunOutputs outputs;
  outputs.output = fv.output;
  outputs.pieces_given_up = e.result.pieces_given_up;
  outputs.units = std::move(fv.unit_results);
  // A moved-from optional still counts as filled, so without this reset the view would seem to
  // hold unit results still.
  fv.unit_results.reset();
  outputs.units_filled = fv.units_done;
  outputs.target = fv.target;
  outputs.report_counts = fv.report_review_counts;
  outputs.worker_writes_pdf = fv.loaded->pdf_choice != PdfOutputChoice::Babeldoc;
  auto application = ad::document_results(doc, std::move(outputs));
  if (auto* slow = std::get_if<ad::SlowApplication>(&application)) {
    apply_in_background(tab, e.epoch, std::move(*slow));
    return;  // finished when the outcome is applied
  }
  store_applied(tab, std::move(std::get<ad::Applied>(application)));
  // No result and nothing said yet: the detail names why.
  if (!fv.result && is_none(fv.notice))
    fail_run(tab, ::files::FileError(::files::FileError::MismatchedResults).message());
  on_external_run_finished(tab, e.epoch);
}

}  // namespace

// Answers whether the text was taken. The external run is asked first, since its requests use the
// same worker. Text of a cancelled job is taken and dropped, so the output stops growing and no
// other handler gets it.
bool append_file_text(FilesContext& tab, std::uint64_t epoch, std::string_view text) {
  if (auto* run = external_pdf::active_run(tab); run && run->on_job_text(epoch, text)) return true;
  if (!is_file_job(tab, epoch)) return false;
  auto& fv = tab.file_view;
  if (fv.cancel_requested) return true;
  fv.output.text += text;
  if (fv.progress) progress_streamed(*fv.progress, text.size());
  return true;
}

// The external run gets the first look; after it, an event with an epoch is taken only when it
// belongs to the current document run. The lambda is compiled for each event type, so reports
// without an `epoch` member take the lower branches.
bool handle_file_worker_event(FilesContext& tab, const ew::WorkerEvent& event) {
  if (external_pdf::handle_worker_event(tab, event)) return true;
  return std::visit(
      [&](const auto& e) -> bool {
        using E = std::decay_t<decltype(e)>;
        if constexpr (requires { e.epoch; }) {
          if (!is_file_job(tab, e.epoch)) return false;
          if constexpr (std::is_same_v<E, ew::UnitTranslated>) {
            on_unit(tab, e);
            refresh_running_row(tab);
          } else if constexpr (std::is_same_v<E, ew::ChunkStarted>) {
            on_chunk_started(tab, e);
            refresh_running_row(tab);
          } else if constexpr (std::is_same_v<E, ew::TextAppended>) {
            append_file_text(tab, e.epoch, e.text);
          } else if constexpr (std::is_same_v<E, ew::TextTruncated>) {
            ::files::output_text::truncate(tab.file_view.output, e.length);
            if (tab.file_view.progress) progress_rewound(*tab.file_view.progress, e.length);
            refresh_running_row(tab);
          } else if constexpr (std::is_same_v<E, ew::ChunkOutcome>) {
            tab.file_view.output.ranges.push_back(
                {e.source.start, e.source.end, e.output.start, e.output.end});
            refresh_running_row(tab);
          } else if constexpr (std::is_same_v<E, ew::Translated>) {
            end_run(tab, e);
          } else if constexpr (std::is_same_v<E, ew::JobFailed>) {
            // The job failed; the model stays loaded and a held-back text runs afterwards.
            appdata::applog::write_line(fmt::format("file translation failed: {}", e.message));
            fail_run(tab, e.message);
            on_external_run_finished(tab, e.epoch, false);
          }
          return true;
        } else if constexpr (std::is_same_v<E, ew::BackendFailed>) {
          // The inference worker is gone: the running document job gets no answer any more, so
          // it ends here as failed; the engine's own handling follows.
          if (tab.run.document_run()) {
            appdata::applog::write_line(fmt::format("file translation runtime failed: {}", e.message));
            tab.file_view.cancel_requested = false;
            fail_run(tab, e.message);
            tab.host().unload_model();
            // Held-back text isn't started here, as the worker it would need is gone.
            on_external_run_finished(tab, *tab.run.document_run(), true);
          }
          return false;
        } else {
          return false;
        }
      },
      event);
}

// Closes off a run of either kind: kExternalRunId stands for the external engine, other ids are
// epochs. An id that is no longer current ends nothing and starts no held-back text, but the stop
// mark is cleared and the view refreshed all the same.
void on_external_run_finished(FilesContext& tab, std::uint64_t run_id, bool hold_back) {
  bool start_text = false;
  const bool external = run_id == kExternalRunId;
  if (external || tab.run.is_document_run(run_id)) {
    if (!external) tab.run.end_document_run();
    // The pending text is taken before `hold_back` is looked at, so the call is made even when the
    // text then isn't started. While a batch runs it isn't asked for, so typed text doesn't cut in
    // between two files.
    if (!tab.run.batch_running()) start_text = tab.host().take_typed_text_pending() && !hold_back;
  }
  tab.file_view.cancel_requested = false;
  // In a batch the end goes to the row that was running, and the ticker is left alone here.
  // Otherwise it is cancelled once no document run is left.
  if (tab.batch.running_job) {
    tab.run.job_run_ended(*tab.batch.running_job);
  } else if (!tab.run.document_run()) {
    tab.file_view.ticker.cancel();
  }
  if (start_text) tab.host().translate_typed_text();
  // What waited for the external run's end: a model chosen or updated meanwhile.
  if (external) tab.host().apply_pending_model_updates();
  tab.notify();
}

// Accepts a first part of 2 or 3 letters, then parts of 2 to 8 letters or digits, joined by
// hyphens. "pt-BR(easy)" becomes "pt-BR"; "en_US" gives none, as its first part is 5 characters
// long.
std::optional<std::string> external_language_code(std::string_view code) {
  if (code.ends_with("(easy)")) code.remove_suffix(6);
  if (code.empty()) return std::nullopt;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t start = 0;
  bool first = true;
  while (true) {
    // Without a further hyphen, find gives npos, which min turns into the end of the text.
    // "zh-Hans" is cut into "zh" and "Hans". A hyphen at the end, as in "en-", leaves an empty
    // last part, which is refused.
    const std::size_t end = std::min(code.find('-', start), code.size());
    const std::string_view part = code.substr(start, end - start);
    const bool ok =
        first ? (part.size() == 2 || part.size() == 3) && std::all_of(part.begin(), part.end(), alpha)
              : part.size() >= 2 && part.size() <= 8 &&
                    std::all_of(part.begin(), part.end(), [&](char c) { return alpha(c) || digit(c); });
    if (!ok) return std::nullopt;
    if (end == code.size()) break;
    start = end + 1;
    first = false;
  }
  return std::string(code);
}

// ---- Writing back and saving -------------------------------------------------------------------

std::expected<fs::path, ::files::FileError> output_name(const fs::path& source,
                                                        const TranslatedContent& content,
                                                        const std::string& target, bool layout,
                                                        std::uint64_t counter) {
  // The text of a PDF's translations is a text file, whatever the target language.
  return ::files::save_name::output_file_name(source, target, layout, counter, ::files::written_as_text(content));
}

// Layout and BabelDOC output both count as layout in the file name. A document that isn't a PDF
// doesn't, whatever choice is stored with it.
bool layout_output_name(const LoadedFile& file) {
  return file.document.pdf() && file.pdf_choice != PdfOutputChoice::Bilingual;
}

namespace {

// The number at the start of the text and the text after it; none without one.
std::optional<std::pair<std::uint64_t, std::string_view>> leading_number(std::string_view text) {
  std::uint64_t n = 0;
  // from_chars accepts no leading space or sign and fails on a number beyond 64 bits, so these
  // give none as well. "12 paragraphs" gives 12 and " paragraphs", with the space left for the
  // caller to match.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc()) return std::nullopt;
  return std::pair(n, text.substr(static_cast<std::size_t>(end - text.data())));
}

// A note of the PDF worker about one page ("page 3: unsupported font F1") as a kind with its
// detail and count; none for a note about no one page and for one that reports no problem.
// The texts are those the eraser, the page pass and the page checks write.
struct ReadNote {
  std::uint64_t page = 0;
  PdfPageNote::Kind kind = PdfPageNote::Kind::Other;
  // A view into the note's own text, so a ReadNote must not outlive the string it was read from.
  std::string_view detail;
  std::uint64_t count = 0;
};
std::optional<ReadNote> read_page_note(std::string_view note) {
  using K = PdfPageNote::Kind;
  if (!note.starts_with("page ")) return std::nullopt;
  // In "page 3: unsupported font F1" the number is 3 and the rest is ": unsupported font F1",
  // whose first two characters are cut off to give the body. Page 0 is turned away like a missing
  // number.
  const auto page = leading_number(note.substr(5));
  if (!page || page->first == 0 || !page->second.starts_with(": ")) return std::nullopt;
  // A body that matches no case below stays Other with its whole text as the detail, so an unknown
  // note still reaches the summary.
  ReadNote r{page->first, K::Other, page->second.substr(2), 0};
  const std::string_view body = r.detail;
  if (body == "replanned isolated erasure") return std::nullopt;  // erased after all
  if (body == "post-erasure validation failed; page restored") {
    r.kind = K::PageRestored;
    r.detail = {};
  } else if (body.starts_with("unsupported font ")) {
    r.kind = K::UnsupportedFont;
    r.detail = body.substr(17);
  } else if (body.starts_with("shown as the original page (") && body.ends_with(")")) {
    r.kind = K::OriginalPage;
    // Cuts off the 28 characters up to the opening bracket and the closing one, 29 together. The
    // two can't overlap, so the body has at least 29 characters and the subtraction can't wrap;
    // empty brackets give an empty detail.
    r.detail = body.substr(28, body.size() - 29);
  } else if (const auto count = leading_number(body)) {
    // Singular and plural are both tried, and at most one fits. "2 paragraphs kept as printed:
    // table" gives the count 2 and the detail "table".
    for (const std::string_view kept : {" paragraph kept as printed: ", " paragraphs kept as printed: "})
      if (count->second.starts_with(kept)) {
        r.kind = K::KeptAsPrinted;
        r.count = count->first;
        r.detail = count->second.substr(kept.size());
      }
  }
  return r;
}

// The worker's page notes, one entry per kind and detail with all the pages it was noted on.
std::vector<PdfPageNote> page_notes(const std::vector<std::string>& notes) {
  std::vector<PdfPageNote> out;
  for (const std::string& note : notes) {
    const auto read = read_page_note(note);
    if (!read) continue;
    // Comparing the first detail is enough, because entries hold just one until fonts are merged
    // below.
    auto it = std::find_if(out.begin(), out.end(), [&](const PdfPageNote& n) {
      return n.kind == read->kind && n.details.front() == read->detail;
    });
    if (it == out.end())
      it = out.insert(out.end(), PdfPageNote{read->kind, {std::string(read->detail)}, 0, {}});
    it->count += read->count;
    // A page goes in once and in order, while the count above adds up for each note. A font noted
    // on pages 5, 2 and 5 gives the pages 2 and 5.
    const auto at = std::lower_bound(it->pages.begin(), it->pages.end(), read->page);
    if (at == it->pages.end() || *at != read->page) it->pages.insert(at, read->page);
  }
  // Fonts noted on the same pages make one entry.
  for (auto it = out.begin(); it != out.end();) {
    // Page lists can be compared only now that they are complete. The search covers the entries
    // before this one and gives `it` itself when none fits. F1 and F2, both noted on pages 1 and
    // 4, become one entry with two details.
    const auto same = std::find_if(out.begin(), it, [&](const PdfPageNote& n) {
      return n.kind == PdfPageNote::Kind::UnsupportedFont && it->kind == n.kind && n.pages == it->pages;
    });
    if (same == it) {
      ++it;
      continue;
    }
    same->details.push_back(std::move(it->details.front()));
    // erase gives the entry after the removed one, so the loop takes no step of its own here.
    it = out.erase(it);
  }
  std::stable_sort(out.begin(), out.end(), [](const PdfPageNote& a, const PdfPageNote& b) {
    // front() is valid because an entry gets its first page in the same pass that makes it.
    return a.kind != b.kind ? a.kind < b.kind : a.pages.front() < b.pages.front();
  });
  return out;
}

}  // namespace

// Turns the worker's figures for each page into totals and logs its fallback and raw notes. This
// happens before the file is written, so the log has them even if the write then fails.
PdfResultSummary pdf_result_summary(const ::files::pdf::worker::LayoutSummary& layout) {
  using Kind = ::files::pdf::worker::PageKind;
  if (layout.fallback) appdata::applog::write_line("layout PDF fallback: pdf_layout_fallback");
  for (const auto& note : layout.notes) appdata::applog::write_line(fmt::format("layout PDF: {}", note));
  PdfResultSummary s;
  s.page_notes = page_notes(layout.notes);
  s.source_pages = layout.pages.size();
  for (const auto& page : layout.pages) {
    if (page.kind == Kind::Bilingual) ++s.bilingual_pages;
    else if (page.placed == 0) ++s.no_placement_pages;
    // The totals overlap: pages added by a supplement count in both sums, and repeated paragraphs
    // count as saved and as consolidated. A page with 4 placed, 1 appended and 2 repeated adds 7
    // saved and 2 consolidated.
    s.added_pages += page.added;
    if (page.kind == Kind::Supplement) s.supplement_pages += page.added;
    s.paragraphs_saved += page.placed + page.appended + page.repeated;
    s.untranslated_paragraphs += page.untranslated;
    s.consolidated_running += page.repeated;
    s.square_markers = s.square_markers || page.markers;
  }
  s.layout_fallback = layout.fallback;
  return s;
}

// Builds the whole output in memory first, so a failed conversion returns before the writing
// starts. The bytes go to the chosen path or, without one, to a free name made from the source,
// the target and the two flags. Gives the path written and the notice to show.
std::expected<std::pair<fs::path, FileNotice>, ::files::FileError> write_translated_document(
    const fs::path& source, const ::files::SourceDocument& document, const TranslatedContent& content,
    const std::string& target, const std::optional<fs::path>& chosen, bool layout) {
  auto translated = ::files::adapters::document_bytes(document, content, target);
  if (!translated) return std::unexpected(std::move(translated.error()));
  std::optional<PdfResultSummary> summary;
  if (translated->layout) summary = pdf_result_summary(*translated->layout);
  FileNotice note = notice::Saved{summary, translated->retained, std::move(translated->past_read_limit)};
  const std::string& bytes = translated->bytes;
  const bool as_text = translated->as_text;
  auto written = chosen ? ::files::save::write_to_chosen_path(source, *chosen, as_text, bytes)
                        : ::files::save::write_to_free_name(source, {target, layout, as_text}, bytes);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::make_pair(std::move(*written), std::move(note));
}

namespace {

// Carries its own copy of what a save needs, so the background thread doesn't read the view, which
// may change or go meanwhile.
struct SaveRequest {
  fs::path source;
  ::files::SourceDocument document;
  TranslatedContent content;
  std::string target;
  bool layout = false;
};

void finish_save(FilesContext& tab, SaveOutcome outcome, const AfterSave& then) {
  // Applied first, so `io_busy` is cleared and the notice set by the time the follow-up runs,
  // which can then start a read or save of its own.
  const bool saved = apply_save_outcome(tab, std::move(outcome));
  if (then) then(tab, saved);
}

void run_save(FilesContext& tab, SaveRequest request, std::optional<fs::path> chosen, AfterSave then) {
  common::in_background(
      tab,
      [request = std::move(request), chosen = std::move(chosen)]() -> SaveOutcome {
        // An exception must become a failed outcome, or finish_save wouldn't run and the panel
        // would stay busy.
        try {
          auto written = write_translated_document(request.source, request.document, request.content,
                                                   request.target, chosen, request.layout);
          if (!written) return save_outcome::Failed{std::move(written.error())};
          return save_outcome::Saved{std::move(written->first), std::move(written->second)};
        } catch (const std::exception& e) {
          return save_outcome::Failed{
              ::files::FileError::io(::files::IoError::custom(::files::IoErrorKind::Other, e.what()))};
        }
      },
      [then = std::move(then)](FilesContext& v, SaveOutcome outcome) { finish_save(v, std::move(outcome), then); })
      .release();
}

}  // namespace

// Leaves without calling `then` when the panel is busy or there is nothing to save. Once `io_busy`
// is set, the ways on lead to finish_save, unless the view goes first.
void save_result(FilesContext& tab, bool save_as, AfterSave then) {
  auto& fv = tab.file_view;
  if (file_panel_busy(tab) || !fv.loaded) return;
  if (!fv.result || !fv.result->has_changes) return;
  SaveRequest request{fv.loaded->path, fv.loaded->document, fv.result->content, fv.target,
                      layout_output_name(*fv.loaded)};
  // Set before the save panel opens and kept while it is open, so open_file turns another file
  // away until the user has answered.
  fv.io_busy = true;
  fv.io_label = IoLabel::Saving;
  fv.details_shown = false;
  tab.notify();
  if (!save_as) {
    run_save(tab, std::move(request), std::nullopt, std::move(then));
    return;
  }
  if (!tab.ports.file_panels) {
    finish_save(tab, save_outcome::Cancelled{}, then);
    return;
  }
  std::optional<std::string> suggested;
  if (auto name = output_name(request.source, request.content, request.target, request.layout, 1))
    suggested = name->filename().string();
  fs::path folder = request.source.parent_path();
  // A source given as a bare name such as "a.pdf" has an empty parent path; the current folder
  // takes its place.
  if (folder.empty()) folder = ".";
  std::weak_ptr<FilesContext*> weak = tab.weak();
  tab.ports.file_panels->choose_save_path(
      folder, suggested,
      [weak, request = std::move(request), then = std::move(then)](ports::SavePanelAnswer answer) mutable {
        // The panel may answer after the view is gone; then nothing is saved and `then` isn't
        // called.
        const auto self = weak.lock();
        if (!self || !*self) return;
        FilesContext& v = **self;
        if (const auto* path = std::get_if<ports::panel::Path>(&answer)) {
          run_save(v, std::move(request), path->path, std::move(then));
        } else if (const auto* failed = std::get_if<ports::panel::Failed>(&answer)) {
          finish_save(v,
                      save_outcome::Failed{::files::FileError::io(
                          ::files::IoError::custom(::files::IoErrorKind::Other, failed->message))},
                      then);
        } else {
          finish_save(v, save_outcome::Cancelled{}, then);
        }
      });
}

// A cancelled save matches neither branch: it frees the panel, leaves the notice as it was and
// answers false.
bool apply_save_outcome(FilesContext& tab, SaveOutcome outcome) {
  auto& fv = tab.file_view;
  fv.io_busy = false;
  fv.io_label = IoLabel::Working;
  bool saved = false;
  if (auto* failed = std::get_if<save_outcome::Failed>(&outcome)) {
    fv.notice = error_text(failed->error, true);
  } else if (auto* s = std::get_if<save_outcome::Saved>(&outcome)) {
    fv.saved_path = s->path;
    fv.notice = std::move(s->note);
    saved = true;
  }
  tab.notify();
  return saved;
}

// ---- Close rules ------------------------------------------------------------------------------------

bool has_unsaved_result(const FilesContext& tab) {
  const auto& fv = tab.file_view;
  return fv.loaded && fv.result && fv.result->has_changes && !fv.saved_path;
}

// The first state that matches decides, so the order is the priority: a read or save is waited for
// before a question about a run or unsaved work comes up. An unsaved result is asked about only
// once no run is active.
CloseAnswer close_answer(const FilesContext& tab) {
  if (tab.file_view.io_busy || tab.batch.listing || tab.batch.save_as_job) return CloseAnswer::WaitForIo;
  if (tab.batch.held_translation) return CloseAnswer::AskRecovery;
  if (tab.run.document_busy() || tab.file_view.external_run_handle) return CloseAnswer::AskStopRun;
  if (has_unsaved_result(tab)) return CloseAnswer::AskUnsaved;
  return CloseAnswer::Close;
}

bool confirm_close(FilesContext& tab, bool quit) {
  // A close already waits for the external run: only a window close can become a quit.
  if (auto& engine = tab.external_engine; engine.close_mode != external_pdf::CloseMode::None) {
    if (quit) engine.close_mode = external_pdf::CloseMode::Quit;
    // False keeps the window open for now. The pending close is carried out when the external run
    // ends, with the mode that stands then; a quit isn't turned back into a window close.
    return false;
  }
  return close_answer(tab) == CloseAnswer::Close;
}

}  // namespace tolvane::files
