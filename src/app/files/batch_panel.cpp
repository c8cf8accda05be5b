/*
 * Lists paths in the background, turns them into rows, and translates and saves the rows one at a
 * time. start_batch freezes the settings; with the automatic model choice a first pass reads the
 * waiting files and sorts the rows by model. Each row then goes through start_next_job,
 * apply_batch_read, a run, finish_job and end_job, and the step that ends a row starts the next.
 * FilesContext holds the shared state, and the rest hangs on batch.running_job, batch.settings and
 * the listing flag. A translation that could not be written is held until it is saved elsewhere or
 * given up.
 */
#include "app/files/batch_panel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <set>

#include "app/files/batch_listing.hpp"
#include "app/files/detect.hpp"
#include "app/files/file_view.hpp"
#include "app/files/model_check.hpp"
#include "app/files/progress.hpp"
#include "app/files/texts.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/state.hpp"
#include "app/models/model_control.hpp"
#include "app/common/background.hpp"
#include "appdata/applog.hpp"
#include "files/adapters/kinds.hpp"
#include "files/file_kind.hpp"
#include "files/pdf/worker/client.hpp"
#include "files/save_name.hpp"
#include "files/text.hpp"

namespace tolvane::files {

namespace fs = std::filesystem;

// True as soon as one entry has exactly the value 3 and both codes of its pair are in the list.
// With the list {ja, en}, an entry (en, ja) of 3 is enough, while (en, de) of 3 or (en, ja) of 2
// is not. An empty map or an empty list gives false.
bool pairs_within_languages(const std::map<std::pair<std::string, std::string>, std::uint8_t>& availability,
                            const std::vector<std::string>& languages) {
  const auto listed = [&](const std::string& code) {
    return std::find(languages.begin(), languages.end(), code) != languages.end();
  };
  return std::any_of(availability.begin(), availability.end(), [&](const auto& entry) {
    return entry.second == 3 && listed(entry.first.first) && listed(entry.first.second);
  });
}

// ---- Listing into rows ----------------------------------------------------------------------------

namespace {

// A saved row keeps the PDF summary of its output, when the save produced one.
std::optional<FileNotice> saved_job_note(const FileNotice& saved) {
  if (const auto* s = std::get_if<notice::Saved>(&saved); s && s->pdf) return notice::PdfSummary{*s->pdf};
  return std::nullopt;
}

bool any_waiting(const FilesContext& tab) {
  return std::any_of(tab.batch.jobs.begin(), tab.batch.jobs.end(),
                     [](const BatchJob& j) { return std::holds_alternative<job_state::Waiting>(j.state); });
}

// A batch that runs to its end keeps its settings, so settings that are still present while
// nothing runs, waits or is held mark a finished list. A list that was never started has no
// settings and is not over, so new files join it instead of replacing it.
bool batch_over(const FilesContext& tab) {
  return !tab.run.document_busy() && !tab.batch.held_translation && !tab.batch.running_job &&
         !any_waiting(tab) && tab.batch.settings.has_value();
}

BatchJob* find_job(FilesContext& tab, std::uint64_t id) {
  for (auto& j : tab.batch.jobs)
    if (j.id == id) return &j;
  return nullptr;
}

// Wakes a batch that ran out of rows while a listing was still open: start_next_job then returns
// without ending the batch. Once the listing is done, this call lets it take the newly added rows
// or, if there are none, end the batch.
void continue_if_idle(FilesContext& tab) {
  if (!tab.batch.listing && !tab.batch.preparing && tab.run.document_busy() && !tab.batch.jobs.empty() &&
      !tab.batch.running_job)
    batch_panel::start_next_job(tab);
}

// With append the files join the present rows; without it the old list is cleared first, and a
// single file opens in the file view instead of becoming a one-row list, unless the listing asks
// to stay a list.
void add_listed_files(FilesContext& tab, BatchListing listing, bool append) {
  auto& b = tab.batch;
  // A held translation keeps batch_over false, so new files are appended to a batch that has in
  // fact ended. Its old settings must go here, because start_batch returns at once while settings
  // exist and the new rows could not be started.
  if (b.held_translation && !tab.run.document_busy() && !b.running_job && !any_waiting(tab)) b.settings.reset();
  if (!append) {
    batch_panel::clear_batch(tab);
    b.skip_summary = listing.skip_summary;
    if (listing.inputs.size() == 1 && !listing.keep_as_list) {
      auto& input = listing.inputs.front();
      if (input.problem) reset_file_view(tab, std::move(*input.problem), input.path);
      else open_file(tab, input.path);
      tab.notify();
      return;
    }
    reset_file_view(tab, notice::None{});
  } else {
    b.skip_summary = listing.skip_summary;
  }
  b.batch_notice.reset();
  for (auto& input : listing.inputs) {
    // Ids come from a counter that clear_batch does not reset. A background result that still
    // carries the id of a cleared row therefore finds no row in the new list.
    BatchJob job{b.next_job_id++, std::move(input.path), job_state::Waiting{}};
    // A file that the listing already rejected still gets a row, which starts as Failed. The batch
    // takes Waiting rows, so this one is passed over but stays visible with its reason.
    if (input.problem) job.state = job_state::Failed{std::move(*input.problem)};
    b.jobs.push_back(std::move(job));
  }
  continue_if_idle(tab);
  tab.notify();
}

// A ".gguf" file (any letter case) is a model, not a document.
bool is_model_file(const fs::path& path) {
  // The extension is compared without its dot, so "gguf" has four characters and any other length
  // is ruled out before the copy is made. Only ASCII letters are lowered, which does not depend on
  // the locale.
  const auto extension = ::files::path_extension(path);
  if (!extension || extension->size() != 4) return false;
  std::string lower = *extension;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "gguf";
}

}  // namespace

void add_paths(FilesContext& tab, std::vector<fs::path> paths) {
  auto& b = tab.batch;
  // A model file among the paths is used as the model (the first one), as it is at start.
  if (const auto model = std::find_if(paths.begin(), paths.end(), is_model_file); model != paths.end()) {
    fs::path chosen = *model;
    // All model files leave the list, also those after the first, so none is listed as a document.
    // The chosen path was copied before this, because erase_if moves the elements the iterator
    // points at.
    std::erase_if(paths, is_model_file);
    tab.host().use_model_file(std::move(chosen));
  }
  // One listing at a time: the flag set below stays on until the result is back. An open save
  // panel blocks new files too, since its answer still has to find its row and the held
  // translation.
  if (paths.empty() || b.listing || b.save_as_job) return;
  // With no rows yet, the files may end up in the file view, so a run, a file operation or pending
  // typed text there blocks them. With rows present they can join a list that is being translated.
  if (b.jobs.empty() && (tab.run.document_busy() || tab.file_view.io_busy || tab.host().typed_text_pending()))
    return;
  if (tab.ports.dialogs && tab.ports.dialogs->dialog_open()) return;
  b.listing = true;
  tab.host().show_file_tab();
  std::vector<fs::path> known;
  // Rows of a list still in use are handed to the lister as already known. A finished list is
  // replaced by the new files, so its paths do not count and the same file can be chosen again.
  if (!b.jobs.empty() && !batch_over(tab))
    for (const auto& j : b.jobs) known.push_back(j.path);
  // The work gets its own path lists and does not touch the tab; the second function receives the
  // tab and applies the result. Any change to the panel's state belongs in the second one.
  common::in_background(
      tab, [paths = std::move(paths), known = std::move(known)] { return list_folder(paths, known); },
      [](FilesContext& v, BatchListing listing) {
        v.batch.listing = false;
        apply_listing(v, std::move(listing));
      })
      .release();
  tab.notify();
}

// Decides where a finished listing goes: to the unsaved question, to a new list, or to the end of
// the present one. The caller has cleared the listing flag before this, which request_panel_action
// needs, as it refuses actions while a listing is open.
void apply_listing(FilesContext& tab, BatchListing listing) {
  auto& b = tab.batch;
  if (!listing.inputs.empty()) {
    // A selection in place of a loaded file's unsaved translation waits for the user's answer.
    if (b.jobs.empty() && has_unsaved_result(tab) && tab.ask_unsaved) {
      if (tab.ports.dialogs && tab.ports.dialogs->dialog_open()) return;
      // The listing is parked in the pending action and nothing is opened yet, so the loaded file
      // and its result stay as they are until the question is answered.
      tab.pending_file_action = pending_action::Open{std::move(listing)};
      tab.ask_unsaved();
      tab.notify();
      return;
    }
    // A new list is a panel action (the held translation is asked about first); files added
    // to a list in use join it.
    if (b.jobs.empty() || batch_over(tab))
      batch_panel::request_panel_action(tab, panel_action::AddFiles{std::move(listing)});
    else add_listed_files(tab, std::move(listing), true);
    return;
  }
  // No usable file was found, so the rows stay and just the skip summary changes. The batch may
  // have been waiting for this listing with no rows left, and without the next call it would stay
  // marked as running.
  b.skip_summary = listing.skip_summary;
  continue_if_idle(tab);
  tab.notify();
}

// ---- Jobs -------------------------------------------------------------------------------------------

void choose_file(FilesContext& tab) {
  if (tab.batch.listing || tab.batch.save_as_job) return;
  if (tab.batch.jobs.empty() &&
      (tab.run.document_busy() || tab.file_view.io_busy || tab.host().typed_text_pending()))
    return;
  if (!tab.ports.file_panels) return;
  // Set before the panel opens, so no second panel or listing can start while this one is open.
  // apply_picker_result takes it back for every answer, also when the user cancels.
  tab.batch.listing = true;
  tab.host().show_file_tab();
  tab.file_view.details_shown = false;
  // The panel can answer after the tab is gone. The weak pointer keeps the callback from using a
  // dead context, and the answer is then dropped.
  std::weak_ptr<FilesContext*> weak = tab.weak();
  tab.ports.file_panels->choose_paths({true, true, true, i18n::text("files.choose")},
                                       [weak](ports::OpenPanelAnswer answer) {
                                         const auto self = weak.lock();
                                         if (self && *self) apply_picker_result(**self, std::move(answer));
                                       });
  tab.notify();
}

void apply_picker_result(FilesContext& tab, ports::OpenPanelAnswer answer) {
  // Must come before add_paths, which returns at once while the flag is set; the chosen files
  // would be lost otherwise. An answer that is neither a failure nor a list of paths just leaves
  // the flag cleared.
  tab.batch.listing = false;
  if (const auto* failed = std::get_if<ports::panel::Failed>(&answer)) {
    if (tab.batch.jobs.empty()) reset_file_view(tab, message("files.picker_failed", failed->message));
    else tab.batch.batch_notice = message("files.picker_failed", failed->message);
  } else if (const auto* paths = std::get_if<ports::panel::Paths>(&answer)) {
    add_paths(tab, paths->paths);
    return;
  }
  tab.notify();
}

namespace batch_panel {

// Hands out one label per call and moves the cursor in notes past each line it looks at. Absent
// lines and lines equal to the excluded text are skipped within the same call, so an empty result
// means that the end is reached.
std::optional<common::Element> next_label_element(NoteLines& notes) {
  while (notes.next < notes.lines.size()) {
    const std::optional<std::string>& line = notes.lines[notes.next++];
    if (!line || (notes.excluded && *line == *notes.excluded)) continue;
    return common::labelled("note-line", *line, "0.875rem");
  }
  return std::nullopt;
}

// Drops the rows together with everything that refers to them by id, including a held translation,
// which is lost here. Callers that must not lose it go through request_panel_action first.
void clear_batch(FilesContext& tab) {
  auto& b = tab.batch;
  b.jobs.clear();
  b.settings.reset();
  b.held_translation.reset();
  b.suggestion_set.clear();
  b.batch_notice.reset();
  b.skip_summary = {};
  b.engine_stopped = false;
  reset_batch_progress(b);
}

void translate_rows(FilesContext& tab) {
  if (file_panel_busy(tab) || tab.batch.jobs.empty()) return;
  if (tab.host().model_loaded() || tab.languages.automatic) start_batch(tab);
  tab.notify();
}

void start_batch(FilesContext& tab) {
  auto& b = tab.batch;
  // Settings also outlive a finished batch, so this stops both a second start during a run and a
  // restart of a finished list. The paths that stop a batch early reset them, which makes the
  // remaining rows startable again.
  if (b.save_as_job || b.settings) return;
  if (!b.running_job && !any_waiting(tab)) return;
  BatchSettings s;
  s.pdf_output = effective_pdf_choice(tab);
  s.formats = family_formats();
  if (tab.languages.source) s.source = std::string(*tab.languages.source);
  s.auto_model = tab.languages.automatic;
  s.hints = current_hints(tab);
  s.options = model_check_options(tab);
  // The toolbar's source goes into the checks only for families with their own pair lists, or
  // with the automatic choice.
  const bool pass_source = s.auto_model || s.options.family != engine::Family::Plamo;
  if (!pass_source) s.options.chosen_source.reset();
  s.chosen_source = s.options.chosen_source;
  // Keeps the toolbar's source even when it was just removed from the checks. job_request_for_kind
  // puts it back for PDFs whose output choice and target call for it.
  s.babeldoc_source = s.source;
  const typed::TranslationOptions options = tab.host().translation_options(std::nullopt);
  // The request is built with empty text and serves as a template for the whole batch.
  // job_run_request copies it for each row and fills in that row's source, target and text, so
  // later changes to the toolbar do not reach a running batch.
  s.request = typed::build_text_request(options, {}, s.source);
  s.request.chunk_tokens = tab.settings.document.chunk_tokens;
  s.request.history_tokens = tab.settings.document.history_tokens;
  s.target = s.request.target;
  b.prepared_jobs.clear();
  tab.host().set_required_entry(nullptr);
  b.engine_stopped = false;
  b.fraction = 0;
  b.remaining.reset();
  b.started = tab.ports.main.now();
  // The settings, the running flag and the run-end callback must be in place before the first job
  // starts: start_next_job returns early without settings, and a finished run reaches finish_job
  // through that callback.
  b.settings = std::move(s);
  tab.run.set_batch_running(true);
  tab.run.on_job_run_end([&tab](std::uint64_t job_id) { finish_job(tab, job_id); });
  if (b.settings->auto_model) prepare_batch(tab);
  else start_next_job(tab);
}

}  // namespace batch_panel

// Adapts the frozen check options to one file kind. Everything except a PDF with the Babeldoc
// output gets them unchanged. For that case the source is put back when at least one possible
// target, the main one or one of the automatic ones, is supported in place; a target pair counts
// with its first code.
ModelCheckOptions job_request_for_kind(const BatchSettings& settings, FileKind format) {
  ModelCheckOptions options = settings.options;
  if (format == FileKind::Pdf && settings.pdf_output == PdfOutputChoice::Babeldoc) {
    const auto* pair = std::get_if<appdata::settings::TargetPair>(&options.target);
    const std::string first =
        pair ? pair->first : std::get<appdata::settings::FixedTarget>(options.target).code;
    bool in_place = inplace_supports_language(first);
    for (const auto& [source, target] : options.automatic_targets)
      in_place = in_place || inplace_supports_language(target);
    if (in_place) options.chosen_source = settings.babeldoc_source;
  }
  return options;
}

// Returns one result per file in the given order: a notice that fails the row, or the facts the
// model check needs. The documents themselves are dropped again, so memory does not grow with the
// whole batch, and read_batch_job reads each file a second time when its turn comes.
std::vector<PreparedFile> prepare_files(const std::vector<std::pair<std::uint64_t, fs::path>>& files,
                                        const std::optional<std::string>& source, PdfOutputChoice pdf_output,
                                        const DetectionHints& hints) {
  std::vector<PreparedFile> out;
  for (const auto& [id, path] : files) {
    ReadRequest request{path, notice::None{}, pdf_output, source, hints};
    DocumentRead read = read_document(request);
    if (!read.outcome) {
      out.push_back({id, error_text(read.outcome.error(), false)});
      continue;
    }
    const auto& document = read.outcome->document;
    if (FileNotice cause = error_cause_key(document); !is_none(cause)) {
      out.push_back({id, std::move(cause)});
      continue;
    }
    // No measured speed is passed, because the model for the file has not been chosen at this
    // point.
    if (auto long_workbook = workbook_too_long(document, std::nullopt)) {
      out.push_back({id, std::move(*long_workbook)});
      continue;
    }
    FileModelCheck check;
    check.document_language = read.outcome->language.language;
    check.looks_japanese = read.outcome->language.looks_japanese;
    check.format = ::files::adapters::document_kind(document);
    if (check.format == FileKind::Pdf) check.pdf_output = pdf_output;
    out.push_back({id, std::move(check)});
  }
  return out;
}

namespace {

// The model a prepared row needs, for the order in which the rows are translated: the chosen
// model's rows first, then the others by model name, then the rows without one.
std::pair<int, std::string> model_order(const FilesContext& tab, const BatchJob& job) {
  // The pairs compare by rank first and by name second. If A is the chosen model, its rows give
  // (0, ""), rows for "b.gguf" give (1, "b"), and rows without a prepared check give (2, ""). Rows
  // that share a model end up next to each other, so the model is not switched back and forth.
  const auto it = tab.batch.prepared_jobs.find(job.id);
  if (it == tab.batch.prepared_jobs.end() || !it->second.pass.model) return {2, {}};
  const auto* model = it->second.pass.model;
  const auto* chosen = tab.host().current_entry();
  if (chosen && engine::models::model_id(*chosen) == engine::models::model_id(*model)) return {0, {}};
  std::string name(model->file_name);
  // The ending would disturb the order, since "-" sorts before ".": with it "a-x.gguf" comes
  // before "a.gguf", without it "a" comes before "a-x".
  if (name.ends_with(".gguf")) name.resize(name.size() - 5);
  return {1, name};
}

// Offers the model of a failed check in the required-model card, when none is offered yet.
void offer_model(FilesContext& tab, const engine::models::CatalogEntry* offered, FileKind format) {
  // The first offer wins, so later failed rows do not replace the model already shown; start_batch
  // clears the offer for a new batch. For kinds that are sent as text nothing is offered when a
  // usable model for the pair exists.
  if (!offered || tab.host().required_entry()) return;
  if (::files::adapters::sent_as_text(format) && usable_model_for_pair(tab)) return;
  tab.host().set_required_entry(offered);
}

}  // namespace

namespace batch_panel {

void prepare_batch(FilesContext& tab) {
  auto& b = tab.batch;
  std::vector<std::pair<std::uint64_t, fs::path>> files;
  for (const auto& j : b.jobs)
    if (std::holds_alternative<job_state::Waiting>(j.state)) files.emplace_back(j.id, j.path);
  // Holds back start_next_job and continue_if_idle until the checks are back. Files added
  // meanwhile join as Waiting rows without a prepared check and are checked when they are read.
  b.preparing = true;
  const BatchSettings& s = *b.settings;
  common::in_background(
      tab,
      [files = std::move(files), source = s.source, pdf = s.pdf_output, hints = s.hints] {
        return prepare_files(files, source, pdf, hints);
      },
      [](FilesContext& v, std::vector<PreparedFile> results) {
        apply_prepared_batch(v, std::move(results));
      })
      .release();
  tab.notify();
}

// Turns the results of the first pass into either a prepared pass or a Failed row, sorts the rows
// and starts the first job. The preparing flag is cleared first, because start_next_job does
// nothing while it is set.
void apply_prepared_batch(FilesContext& tab, std::vector<PreparedFile> results) {
  auto& b = tab.batch;
  b.preparing = false;
  if (!b.settings) {
    tab.notify();
    return;
  }
  for (auto& result : results) {
    BatchJob* job = find_job(tab, result.job_id);
    // The row may have been removed or stopped while its file was being read. Its result is then
    // ignored, so a Stopped row does not turn into a Failed one.
    if (!job || !std::holds_alternative<job_state::Waiting>(job->state)) continue;
    if (auto* notice = std::get_if<FileNotice>(&result.outcome)) {
      job->state = job_state::Failed{std::move(*notice)};
      continue;
    }
    const auto& check = std::get<FileModelCheck>(result.outcome);
    const auto req =
        model_requirement(tab, check, job_request_for_kind(*b.settings, check.format), true, true);
    if (const auto* pass = req.pass()) {
      b.prepared_jobs[result.job_id] = PreparedJob{check, *pass};
    } else {
      job->state = job_state::Failed{*req.notice()};
      offer_model(tab, req.offered, check.format);
    }
  }
  // Sorting comes after the loop because the order is taken from prepared_jobs, which the loop
  // fills. The stable sort keeps the user's order among rows with the same model.
  std::stable_sort(b.jobs.begin(), b.jobs.end(), [&](const BatchJob& x, const BatchJob& y) {
    return model_order(tab, x) < model_order(tab, y);
  });
  start_next_job(tab);
  tab.notify();
}

namespace {

// Ends the batch but leaves its settings, by which batch_over recognises a finished list. The
// running flag goes first, then typed text that waited for the batch is translated; taking the
// pending mark also clears it, so the text is started once.
void end_batch(FilesContext& tab) {
  tab.run.set_batch_running(false);
  const bool waiting = tab.host().take_typed_text_pending();
  if (waiting) tab.host().translate_typed_text();
  tab.notify();
}

struct BatchRead {
  std::optional<FileNotice> problem;
  std::optional<DocumentRead::Loaded> loaded;
};

// The measured seconds per unit of the model in use; none with the automatic choice.
std::optional<double> measured_seconds(const FilesContext& tab) {
  if (!tab.batch.settings || tab.batch.settings->auto_model) return std::nullopt;
  return measured_seconds_per_unit(tab);
}

// The output folder is tested before the file is read, so a folder that cannot be written fails
// the row at once and not after a long translation. The other checks match those of prepare_files,
// but the workbook length is now judged with the measured speed, if there is one.
BatchRead read_batch_job(const fs::path& path, const BatchSettings& s, std::optional<double> measured) {
  BatchRead out;
  if (auto problem = probe_output_folder(path)) {
    out.problem = std::move(problem);
    return out;
  }
  ReadRequest request{path, notice::None{}, s.pdf_output, s.source, s.hints};
  DocumentRead read = read_document(request);
  if (!read.outcome) {
    out.problem = error_text(read.outcome.error(), false);
    return out;
  }
  if (FileNotice cause = error_cause_key(read.outcome->document); !is_none(cause)) {
    out.problem = std::move(cause);
    return out;
  }
  if (auto long_workbook = workbook_too_long(read.outcome->document, measured)) {
    out.problem = std::move(long_workbook);
    return out;
  }
  out.loaded = std::move(*read.outcome);
  return out;
}

// The run request of a batch job: the frozen request with the pair of the job's check.
typed::TextRequest job_run_request(const BatchSettings& settings, const ModelPass& pass,
                                  const FileViewState& fv) {
  typed::TextRequest request = settings.request;
  // The order matters: the target is derived from the source that was settled for this file, so
  // the source has to be set first. The text stays empty for documents that are not plain text.
  request.source = run_source(pass, fv.document_language, fv.looks_japanese);
  request.target = lang::target_for_source(pass.target, request.source);
  request.text.clear();
  if (const auto* t = fv.loaded->document.text()) request.text = t->text;
  return request;
}

void start_job_run(FilesContext& tab, const typed::TextRequest& request);

// Takes a read document into the file view, settles its model and either starts the run or waits
// for the model to load. Each way out that does not lead to a run ends the row, and all but the
// missing-model case then start the next one themselves.
void apply_batch_read(FilesContext& tab, std::uint64_t job_id, fs::path path, BatchRead read) {
  auto& b = tab.batch;
  tab.file_view.io_busy = false;
  tab.file_view.io_label = IoLabel::Working;
  if (read.problem) {
    end_job(tab, job_id, job_outcome::Failed{std::move(*read.problem)});
    start_next_job(tab);
    return;
  }
  BatchJob* job = find_job(tab, job_id);
  const bool current = job && b.running_job == job_id &&
                       (std::holds_alternative<job_state::Reading>(job->state) ||
                        std::holds_alternative<job_state::Running>(job->state));
  // Reached, for example, when the user stopped the row during the read. The Failed outcome does
  // no harm to that case, because end_job turns a Stopping row into Stopped whatever outcome it is
  // given.
  if (!current || !b.settings) {
    end_job(tab, job_id, job_outcome::Failed{message("files.translation_failed")});
    start_next_job(tab);
    return;
  }
  job->state = job_state::Running{};
  auto& fv = tab.file_view;
  const PdfOutputChoice choice =
      read.loaded->document.pdf() ? b.settings->pdf_output : PdfOutputChoice::Bilingual;
  fv.loaded = LoadedFile{std::move(path), std::move(read.loaded->document), choice};
  fv.document_language = read.loaded->language.language;
  fv.looks_japanese = read.loaded->language.looks_japanese;
  fv.language_inputs = b.settings->hints;
  const FileModelCheck check = file_model_check(tab);
  FileModelRequirement requirement;
  // The file was read twice, once for the preparation and once now. If both checks agree, the
  // earlier pass is used; if they differ, the file changed in between and the row fails, since its
  // model was picked for other content. The pass is copied out before the entry is erased.
  if (const auto prepared = b.prepared_jobs.find(job_id); prepared != b.prepared_jobs.end()) {
    if (prepared->second.check == check) requirement.outcome = prepared->second.pass;
    else requirement.outcome = message("files.batch_source_changed");
    b.prepared_jobs.erase(prepared);
  } else {
    requirement = model_requirement(tab, check, job_request_for_kind(*b.settings, check.format),
                                    b.settings->auto_model, true);
  }
  if (const auto* n = requirement.notice()) {
    offer_model(tab, requirement.offered, check.format);
    end_job(tab, job_id, job_outcome::Failed{*n});
    // The row goes to the end of the list and keeps its state.
    const auto it =
        std::find_if(b.jobs.begin(), b.jobs.end(), [&](const BatchJob& j) { return j.id == job_id; });
    // With rows 1, 2, 3, 4 and job 2 failing, the list becomes 1, 3, 4, 2. The rotation shifts the
    // rows, so the job pointer from above no longer points at this one and must not be used after
    // it.
    if (it != b.jobs.end()) std::rotate(it, it + 1, b.jobs.end());
    start_next_job(tab);
    return;
  }
  const ModelPass& pass = *requirement.pass();
  if (pass.suggestion) b.suggestion_set.insert(job_id);
  const typed::TextRequest request = job_run_request(*b.settings, pass, fv);
  const auto* chosen = tab.host().current_entry();
  if (!pass.model || (tab.host().model_loaded() && chosen &&
                      engine::models::model_id(*chosen) == engine::models::model_id(*pass.model))) {
    // Reached when the pass names no model of its own, so there is none to load. Without a loaded
    // model the later rows cannot run either, and fail_current_job stops the batch.
    if (!tab.host().model_loaded()) {
      fail_current_job(tab, job_id, {});
      return;
    }
    start_job_run(tab, request);
    return;
  }
  // The job waits for the model it needs; the model's load starts it or fails it.
  const auto wanted = models::ModelChoice::catalog(*pass.model);
  tab.host().remember_model_choice(wanted);
  // The request, the wanted model and the waiting job are stored before the model is selected,
  // because after_engine_event needs all three when the load reports back. It compares the loaded
  // model with model_wait_model and hands the job on with the stored request.
  b.model_wait_request = request;
  b.model_wait_model = pass.model;
  tab.run.wait_for_model(job_id);
  tab.host().select_model(wanted);
  tab.notify();
}

void start_job_run(FilesContext& tab, const typed::TextRequest& request) {
  tab.batch.job_started = tab.ports.main.now();
  start_run(tab, request);
}

}  // namespace

// The hub of the batch: takes the first Waiting row, marks it as running and reads it in the
// background, or ends the batch when no row is left. It does nothing while a job runs or the
// preparation is open, so callers may call it after any step that could have freed the batch.
void start_next_job(FilesContext& tab) {
  auto& b = tab.batch;
  if (b.preparing || b.running_job) return;
  reset_file_view(tab, notice::None{});
  b.model_wait_request.reset();
  b.model_wait_model = nullptr;
  if (!b.settings) return;
  // The batch cannot go on without an engine. Rows not yet done stay Waiting, and with the
  // settings gone start_batch accepts them again later. Typed text that waited for the batch is
  // dropped here, not translated as in end_batch.
  if (tab.host().engine_failed() || (!tab.host().model_loaded() && !b.settings->auto_model)) {
    b.engine_stopped = true;
    b.settings.reset();
    tab.run.set_batch_running(false);
    tab.host().set_typed_text_pending(false);
    tab.notify();
    return;
  }
  BatchJob* job = nullptr;
  while (true) {
    job = nullptr;
    for (auto& j : b.jobs)
      if (std::holds_alternative<job_state::Waiting>(j.state)) {
        job = &j;
        break;
      }
    if (!job) break;
    b.running_job = job->id;
    job->state = job_state::Reading{};
    // The format filter below fits one model for all rows. With the automatic choice each file's
    // own model check decides instead.
    if (b.settings->auto_model) break;
    const auto kind = kind_from_path(job->path);
    const auto& formats = b.settings->formats;
    // Rejected by file name alone, without reading the file. end_job clears running_job and the
    // loop goes on to the next Waiting row. A path whose kind is not recognised passes and is
    // judged when it is read.
    if (kind && std::find(formats.begin(), formats.end(), *kind) == formats.end()) {
      appdata::applog::write_line("batch: skipped a file in a format the model cannot translate");
      end_job(tab, job->id, job_outcome::Failed{notice::ModelFormats{formats, *kind}});
      continue;
    }
    break;
  }
  if (!job) {
    // A listing is still open and may bring more rows, so the batch stays marked as running.
    // continue_if_idle comes back here when the listing is done.
    if (b.listing) return;
    end_batch(tab);
    return;
  }
  const std::uint64_t id = job->id;
  tab.file_view.io_busy = true;
  tab.file_view.io_label = IoLabel::Reading;
  start_progress_ticker(tab);
  common::in_background(
      tab,
      [path = job->path, settings = *b.settings, measured = measured_seconds(tab)] {
        return std::make_pair(path, read_batch_job(path, settings, measured));
      },
      [id](FilesContext& v, std::pair<fs::path, BatchRead> done) {
        apply_batch_read(v, id, std::move(done.first), std::move(done.second));
      })
      .release();
  tab.notify();
}

// Settles the running row and frees the slot; an outcome for any other job is ignored, so a late
// result cannot change a row twice. It does not start the next job, which is left to the caller.
void end_job(FilesContext& tab, std::uint64_t job_id, BatchJobOutcome outcome) {
  auto& b = tab.batch;
  if (b.running_job != job_id) return;
  BatchJob* job = find_job(tab, job_id);
  if (!job) return;
  b.running_job.reset();
  // A stop by the user wins over the outcome that arrives: the row becomes Stopped, and the error
  // caused by breaking off the run is not shown.
  if (std::holds_alternative<job_state::Stopping>(job->state)) {
    job->state = job_state::Stopped{};
    return;
  }
  if (auto* saved = std::get_if<job_outcome::Saved>(&outcome))
    job->state = job_state::Saved{std::move(saved->job)};
  else job->state = job_state::Failed{std::move(std::get<job_outcome::Failed>(outcome).notice)};
}

// Called when a job's run ends. A result with changes is written in the background; without one,
// or when the row is being stopped, the row ends with the notice left in the file view, or with
// "no changes" if there is none.
void finish_job(FilesContext& tab, std::uint64_t job_id) {
  auto& b = tab.batch;
  auto& fv = tab.file_view;
  std::optional<TranslationResult> result = std::exchange(fv.result, std::nullopt);
  BatchJob* job = find_job(tab, job_id);
  const bool save = result && result->has_changes && b.running_job == job_id && job &&
                    std::holds_alternative<job_state::Running>(job->state) && fv.loaded;
  if (!save) {
    FileNotice n = std::exchange(fv.notice, notice::None{});
    if (is_none(n)) n = message("files.no_changes");
    end_job(tab, job_id, job_outcome::Failed{std::move(n)});
    start_next_job(tab);
    tab.notify();
    return;
  }
  // From here on the row can no longer be stopped, since stop_jobs acts on Reading and Running
  // rows. A write that has begun is carried through.
  job->state = job_state::Saving{};
  FinishedJob finished{job_id, std::move(*fv.loaded), std::move(*result), std::exchange(fv.target, {})};
  // Moving out of an optional leaves it engaged with an emptied document, so it must be reset for
  // the view to count as having no file.
  fv.loaded.reset();
  fv.io_busy = true;
  fv.io_label = IoLabel::Saving;
  common::in_background(
      tab,
      [finished = std::move(finished)]() mutable {
        auto written =
            write_translated_document(finished.file.path, finished.file.document, finished.result.content,
                                      finished.target, std::nullopt, layout_output_name(finished.file));
        std::optional<FinishedJob> keep;
        BatchJobOutcome outcome = job_outcome::Failed{notice::None{}};
        if (!written) {
          outcome = job_outcome::Failed{error_text(written.error(), true)};
          keep = std::move(finished);
        } else {
          outcome = job_outcome::Saved{SavedJob{written->first, saved_job_note(written->second),
                                                finished.result.summary, finished.result.review_items}};
        }
        return std::make_pair(std::move(outcome), std::move(keep));
      },
      [job_id](FilesContext& v, std::pair<BatchJobOutcome, std::optional<FinishedJob>> done) {
        v.file_view.io_busy = false;
        v.file_view.io_label = IoLabel::Working;
        if (done.second) {
          // There is room for one held translation. If job 4 cannot be written it is kept; if job
          // 7 then fails as well, its translation is dropped and its notice says so, with the
          // original error as detail.
          if (!v.batch.held_translation) {
            v.batch.held_translation = std::move(done.second);
          } else {
            auto& failed = std::get<job_outcome::Failed>(done.first);
            failed.notice = message("files.recovery_limit", notice_details(failed.notice));
          }
        }
        end_job(v, job_id, std::move(done.first));
        start_next_job(v);
        v.notify();
      })
      .release();
  tab.notify();
}

// With one set, just the running row is stopped and the batch moves on to the next. Otherwise
// Waiting rows are Stopped at once as well, so nothing is left to take up afterwards. A row in
// progress becomes Stopping and turns into Stopped in end_job, once its read or run has come back.
void stop_jobs(FilesContext& tab, bool one, std::uint64_t job_id) {
  auto& b = tab.batch;
  if (one) {
    BatchJob* job = b.running_job == job_id ? find_job(tab, job_id) : nullptr;
    if (!job || !(std::holds_alternative<job_state::Reading>(job->state) ||
                  std::holds_alternative<job_state::Running>(job->state)))
      return;
    job->state = job_state::Stopping{};
  } else {
    for (auto& j : b.jobs) {
      if (std::holds_alternative<job_state::Waiting>(j.state)) j.state = job_state::Stopped{};
      else if (std::holds_alternative<job_state::Reading>(j.state) ||
               std::holds_alternative<job_state::Running>(j.state))
        j.state = job_state::Stopping{};
    }
  }
  // The running job's run, also one of the external engine, stops as a file's run stops.
  stop_file_run(tab);
  tab.notify();
}

void fail_current_job(FilesContext& tab, std::uint64_t job_id, std::string detail) {
  BatchJob* job = find_job(tab, job_id);
  // Must be read before end_job, which replaces Stopping with Stopped. If the user stopped the row
  // and a model is loaded, the batch goes on; in all other cases the engine is taken as lost, the
  // batch ends and the remaining rows stay Waiting.
  const bool stopping = job && std::holds_alternative<job_state::Stopping>(job->state);
  end_job(tab, job_id,
          job_outcome::Failed{message("files.translation_failed",
                                      detail.empty() ? std::nullopt : std::optional<std::string>(detail))});
  if (stopping && tab.host().model_loaded()) {
    start_next_job(tab);
    return;
  }
  tab.batch.engine_stopped = true;
  tab.batch.settings.reset();
  end_batch(tab);
}

// Starts the job that waited for its model, using the request stored by apply_batch_read. The
// request is taken out so it cannot be used twice. If the row was stopped or its document is gone,
// the row ends and the batch goes on.
void start_external_job(FilesContext& tab, std::uint64_t job_id) {
  auto& b = tab.batch;
  std::optional<typed::TextRequest> request = std::exchange(b.model_wait_request, std::nullopt);
  b.model_wait_model = nullptr;
  BatchJob* job = b.running_job == job_id ? find_job(tab, job_id) : nullptr;
  if (request && job && tab.file_view.loaded &&
      (std::holds_alternative<job_state::Reading>(job->state) ||
       std::holds_alternative<job_state::Running>(job->state))) {
    job->state = job_state::Running{};
    start_job_run(tab, *request);
    return;
  }
  end_job(tab, job_id, job_outcome::Failed{message("files.translation_failed")});
  start_next_job(tab);
}

void after_engine_event(FilesContext& tab, const engine::worker::WorkerEvent& event) {
  namespace ew = engine::worker;
  const bool loaded = std::holds_alternative<ew::Loaded>(event) && tab.host().model_loaded();
  bool failed = false;
  std::string reason;
  if (const auto* e = std::get_if<ew::LoadFailed>(&event)) {
    // A failed load counts if it is the one the host has on record; a failure with a different
    // message is ignored. A failed backend counts in every case.
    failed = tab.host().load_failure() && tab.host().load_failure()->message == e->message;
    reason = e->message;
  } else if (const auto* e = std::get_if<ew::BackendFailed>(&event)) {
    failed = true;
    reason = e->message;
  }
  if (!loaded && !failed) return;
  const auto* current = tab.host().current_entry();
  // A finished load is not enough: the loaded model must have the same id as the one waited for,
  // as a different one may have been loaded in the meantime. After a failure this gives false for
  // every model.
  const auto serves = [&](const engine::models::CatalogEntry* wanted) {
    return loaded && current && wanted &&
           engine::models::model_id(*current) == engine::models::model_id(*wanted);
  };
  auto& fv = tab.file_view;
  if (fv.waiting_request) {
    const bool ready = serves(fv.waiting_model);
    // Taken out even when the wrong model was loaded or the load failed, so the wait of a single
    // file ends with this event and is not started by a later one.
    std::optional<typed::TextRequest> request = take_waiting_run(tab);
    if (ready && fv.loaded) start_run(tab, *request);
  }
  if (!tab.run.waiting_batch_job()) return;
  const std::uint64_t job = *tab.run.take_waiting_batch_job();
  if (serves(tab.batch.model_wait_model)) {
    start_external_job(tab, job);
  } else {
    if (loaded)
      reason = fmt::format("{} was loaded in place of the model this file needs",
                           models::model_display_name(*tab.host().current_model()));
    tab.batch.model_wait_request.reset();
    tab.batch.model_wait_model = nullptr;
    fail_current_job(tab, job, reason);
  }
  tab.notify();
}

// Lets the user save the held translation of a Failed row to another place. The row becomes Saved
// and the pending action goes on if the write succeeds. On a failed write the row shows the new
// error and the translation stays held, so it can be tried again.
void save_held_translation_as(FilesContext& tab, std::uint64_t job_id, std::optional<PanelAction> pending) {
  auto& b = tab.batch;
  if (b.listing || b.save_as_job || !tab.ports.file_panels) return;
  BatchJob* job = find_job(tab, job_id);
  if (!job || !std::holds_alternative<job_state::Failed>(job->state) || !b.held_translation ||
      b.held_translation->id != job_id)
    return;
  const auto& held = *b.held_translation;
  const bool layout = layout_output_name(held.file);
  std::optional<std::string> suggested;
  if (auto name = output_name(held.file.path, held.result.content, held.target, layout, 1)) {
    const std::string n = name->filename().string();
    // A file name on disk can hold any bytes. One that is not valid UTF-8 is not suggested, and
    // the panel opens without a name.
    if (::files::text::is_valid_utf8(n)) suggested = n;
  }
  fs::path folder = held.file.path.parent_path();
  if (folder.empty()) folder = ".";
  // Blocks new files, a batch start and other panel actions while the panel is open or the file is
  // being written. Each answer must pass through apply below, which clears it, or the panel would
  // stay blocked.
  b.save_as_job = job_id;
  std::weak_ptr<FilesContext*> weak = tab.weak();
  tab.ports.file_panels->choose_save_path(folder, suggested, [weak, job_id, pending](ports::SavePanelAnswer answer) {
    const auto self = weak.lock();
    if (!self || !*self) return;
    FilesContext& v = **self;
    const auto apply = [job_id, pending](FilesContext& w, std::optional<BatchJobOutcome> outcome) {
      w.batch.save_as_job.reset();
      BatchJob* row = find_job(w, job_id);
      if (!outcome || !row || !std::holds_alternative<job_state::Failed>(row->state)) {
        w.notify();
        return;
      }
      if (auto* saved = std::get_if<job_outcome::Saved>(&*outcome)) {
        row->state = job_state::Saved{std::move(saved->job)};
        w.batch.held_translation.reset();
        // The action that waited for the save goes on now.
        if (pending) perform_panel_action(w, *pending, true);
      } else {
        row->state = job_state::Failed{std::move(std::get<job_outcome::Failed>(*outcome).notice)};
      }
      w.notify();
    };
    if (const auto* failed = std::get_if<ports::panel::Failed>(&answer)) {
      apply(v, BatchJobOutcome{job_outcome::Failed{message("files.picker_failed", failed->message)}});
      return;
    }
    const auto* path = std::get_if<ports::panel::Path>(&answer);
    if (!path || !v.batch.held_translation) {
      apply(v, std::nullopt);
      return;
    }
    common::in_background(
        v,
        [held = *v.batch.held_translation, destination = path->path]() -> std::optional<BatchJobOutcome> {
          auto written = write_translated_document(held.file.path, held.file.document, held.result.content,
                                                   held.target, destination, layout_output_name(held.file));
          if (!written) return BatchJobOutcome{job_outcome::Failed{error_text(written.error(), true)}};
          return BatchJobOutcome{job_outcome::Saved{SavedJob{written->first, saved_job_note(written->second),
                                                             held.result.summary, held.result.review_items}}};
        },
        apply)
        .release();
  });
  tab.notify();
}

// Returns true when the action was parked and the user has to be asked about the held translation.
// False means it was carried out at once or refused because a dialog, a listing or a save is open.
// With a translation held for row 5, removing row 3 goes ahead, while removing row 5 or replacing
// the list is parked.
bool request_panel_action(FilesContext& tab, PanelAction action) {
  auto& b = tab.batch;
  if (tab.ports.dialogs && tab.ports.dialogs->dialog_open()) return false;
  if (b.listing || b.save_as_job) return false;
  const auto* remove = std::get_if<panel_action::RemoveJob>(&action);
  if (!b.held_translation || (remove && remove->job_id != b.held_translation->id) ||
      !find_job(tab, b.held_translation->id)) {
    perform_panel_action(tab, action, false);
    return false;
  }
  b.recovery_action = std::move(action);
  return true;
}

// Tells whether the question for a parked close also has to mention running work: true just for
// the close action, and while a batch, a single run or an external run is active.
bool recovery_asks_to_stop(const FilesContext& tab) {
  return tab.batch.recovery_action &&
         std::holds_alternative<panel_action::CloseAfterExternalRun>(*tab.batch.recovery_action) &&
         (tab.run.batch_running() || tab.run.document_run() || tab.file_view.external_run_handle);
}

void perform_panel_action(FilesContext& tab, const PanelAction& action, bool after_save_as) {
  auto& b = tab.batch;
  if (const auto* remove = std::get_if<panel_action::RemoveJob>(&action)) {
    remove_job(tab, remove->job_id, after_save_as);
    return;
  }
  if (const auto* add = std::get_if<panel_action::AddFiles>(&action)) {
    add_listed_files(tab, add->listing, false);
    return;
  }
  if (const auto* close = std::get_if<panel_action::CloseAfterExternalRun>(&action)) {
    // The close goes ahead without the held translation: it was saved, or the user let it go.
    b.held_translation.reset();
    if (b.close_after_run) b.close_after_run(close->quit);
    return;
  }
  const bool busy = tab.run.batch_running() || tab.run.document_run() || tab.file_view.external_run_handle;
  if (std::holds_alternative<panel_action::InstallUpdate>(action)) {
    if (busy || tab.file_view.io_busy || b.listing || tab.host().typed_text_pending()) return;
    if (b.install_update) b.install_update();
    return;
  }
  // The actions left at this point empty the list and the view, which is refused while a run could
  // still write into them.
  if (busy) return;
  clear_batch(tab);
  reset_file_view(tab, notice::None{});
  tab.notify();
}

// Removes a row that is not in progress. Saved rows stay, except right after a save that was part
// of this removal. When no such row is found, nothing changes.
void remove_job(FilesContext& tab, std::uint64_t job_id, bool after_save_as) {
  auto& b = tab.batch;
  if (b.listing || b.save_as_job == job_id) return;
  const auto removable = [&](const BatchJob& j) {
    return j.id == job_id && (std::holds_alternative<job_state::Waiting>(j.state) ||
                              std::holds_alternative<job_state::Failed>(j.state) ||
                              std::holds_alternative<job_state::Stopped>(j.state) ||
                              (after_save_as && std::holds_alternative<job_state::Saved>(j.state)));
  };
  const auto before = b.jobs.size();
  std::erase_if(b.jobs, removable);
  if (b.jobs.size() == before) return;
  b.suggestion_set.erase(job_id);
  if (b.held_translation && b.held_translation->id == job_id) b.held_translation.reset();
  // A single waiting row of a list that is not in a batch goes back to the file view, as if it had
  // been opened alone. Its path is copied first, because clear_batch destroys the row that holds
  // it.
  if (!b.settings && b.jobs.size() == 1 && std::holds_alternative<job_state::Waiting>(b.jobs.front().state)) {
    fs::path path = b.jobs.front().path;
    clear_batch(tab);
    open_file(tab, std::move(path));
  }
  tab.notify();
}

}  // namespace batch_panel

// ---- Write probe -------------------------------------------------------------------------------

std::optional<FileNotice> probe_output_folder(const fs::path& source) {
  fs::path folder = source.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  if (folder.is_relative()) {
    folder = fs::current_path(ec) / folder;
    if (ec) return message("files.batch_folder_failed", ec.message());
  }
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::mt19937 random(device());
  // The bounds are inclusive: 26 capitals, 26 small letters and 10 digits give the indexes 0 to
  // 61. Index 62 is the closing zero of the array and must stay out of range.
  std::uniform_int_distribution<int> pick(0, 61);
  for (int attempt = 0; attempt < 65536; ++attempt) {
    std::string name = ".tolvane-batch-write-check-";
    for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
    const fs::path probe = folder / name;
    // O_EXCL makes the call fail if the name is taken, so an existing file is not opened or
    // deleted by the probe. A taken name leads to a new random one; other errors end the test.
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int err = errno;
      if (err == EEXIST || err == EADDRINUSE) continue;
      if (err == EACCES || err == EPERM) return message("files.batch_folder_permission");
      return message("files.batch_folder_failed", ::files::IoError::from_errno(err).text);
    }
    // By now the folder has proved writable, so a probe that cannot be deleted is logged and does
    // not fail the row.
    if (::unlink(probe.c_str()) != 0)
      appdata::applog::write_line(
          fmt::format("could not remove batch write probe: {}",
                      ::files::io_error_kind_name(::files::io_error_kind_from_errno(errno))));
    ::close(fd);
    return std::nullopt;
  }
  return message("files.batch_folder_failed", "too many temporary files exist");
}

// ---- Texts ----------------------------------------------------------------------------------------

std::uint8_t result_category(const BatchJobState& state) {
  if (const auto* saved = std::get_if<job_state::Saved>(&state)) {
    const auto& s = saved->job.summary;
    bool review = false;
    if (saved->job.notice) {
      if (const auto* pdf = std::get_if<notice::PdfSummary>(&*saved->job.notice)) {
        const auto& p = pdf->summary;
        // A PDF summary is present for ordinary results too, so it asks for a review only if one
        // of these values is set. Any other notice is reason enough by itself.
        review = p.bilingual_pages || p.untranslated_paragraphs || p.square_markers || p.layout_fallback;
      } else {
        review = !is_none(*saved->job.notice);
      }
    }
    review = review || s.partial ||
             (s.show_document_counts && (s.kept_paragraphs || s.simplified_paragraphs)) || s.update_toc ||
             s.word_overflow || s.check_slides || s.workbook || s.check_pdf || s.pdf_text_output ||
             !saved->job.review_items.empty();
    return review ? 1 : 0;
  }
  if (const auto* failed = std::get_if<job_state::Failed>(&state)) {
    const auto& n = failed->notice;
    // These rows were left out on account of their content or format, not because something broke,
    // so they count as skipped and not as failed.
    if (std::holds_alternative<notice::WorkbookKept>(n) ||
        std::holds_alternative<notice::WorkbookLongForBatch>(n) ||
        std::holds_alternative<notice::ModelFormats>(n))
      return 4;
    if (const auto* m = std::get_if<notice::Message>(&n); m && m->key == "files.workbook_empty") return 4;
    return 2;
  }
  if (std::holds_alternative<job_state::Stopped>(state)) return 3;
  return 255;
}

std::string progress_text(const FilesContext& tab) {
  const auto& b = tab.batch;
  const auto total = b.jobs.size();
  if (b.running_job) {
    for (std::size_t i = 0; i < total; ++i) {
      if (b.jobs[i].id != *b.running_job) continue;
      // The clamp comes before the conversion, since turning a negative or huge double into an
      // unsigned integer is undefined. The percentage is cut, not rounded: 0.426 gives 42. The row
      // number shown is the position in the list, so the third of 8 rows reads as 3 of 8 even if
      // an earlier one failed.
      const double f = std::clamp(b.fraction, 0.0, 1.0);
      const auto percent = std::min<std::uint64_t>(100, static_cast<std::uint64_t>(f * 100));
      return i18n::text("files.batch_progress", {{"current", i + 1}, {"total", total}}) + " \u00b7 " +
             i18n::text("files.batch_overall", {{"percent", percent}}) + " \u00b7 " +
             eta_text(eta_estimate(b.remaining));
    }
  }
  std::uint64_t saved = 0, review = 0, failed = 0, stopped = 0, skipped = 0;
  for (const auto& j : b.jobs) {
    switch (result_category(j.state)) {
      case 0: ++saved; break;
      case 1: ++saved, ++review; break;
      case 2: ++failed; break;
      case 3: ++stopped; break;
      case 4: ++skipped; break;
      default: break;
    }
  }
  // Review rows are already part of saved and are not subtracted again. Of 10 rows with 4 saved,
  // one of them for review, 2 failed, 1 stopped and 1 skipped, 2 are left. Rows in progress count
  // as waiting here.
  const std::uint64_t waiting = total - saved - failed - stopped - skipped;
  std::vector<std::string> parts;
  // Before a start, or after a stop with nothing saved, the text tells how many rows wait. Once a
  // batch has settings it tells how many are saved, even if that is zero.
  if (saved == 0 && !b.settings) {
    parts.push_back(i18n::text("files.batch_waiting", {{"waiting", waiting}, {"total", total}}));
  } else {
    parts.push_back(i18n::text("files.batch_finished", {{"saved", saved}, {"total", total}}));
    if (waiting > 0) parts.push_back(i18n::text("files.remaining_waiting", {{"count", waiting}}));
  }
  if (review == 1) parts.push_back(i18n::text("files.batch_review_one"));
  if (review > 1) parts.push_back(i18n::text("files.batch_review", {{"count", review}}));
  if (failed > 0) parts.push_back(i18n::text("files.batch_failed", {{"count", failed}}));
  if (stopped > 0) parts.push_back(i18n::text("files.batch_stopped", {{"count", stopped}}));
  if (skipped > 0) parts.push_back(i18n::text("files.batch_skipped", {{"count", skipped}}));
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += "\u3000";
    out += p;
  }
  return out;
}

}  // namespace tolvane::files
