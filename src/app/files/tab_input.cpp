#include "app/files/tab_input.hpp"

#include <algorithm>

#include "app/files/batch_panel.hpp"
#include "app/files/file_view.hpp"
#include "app/files/model_check.hpp"
#include "app/files/texts.hpp"

namespace tolvane::files::tab_input {

namespace fs = std::filesystem;

namespace {

const SavedJob* saved_job(const FilesContext& tab, std::uint64_t id) {
  for (const BatchJob& job : tab.batch.jobs)
    if (job.id == id)
      if (const auto* saved = std::get_if<job_state::Saved>(&job.state)) return &saved->job;
  return nullptr;
}

// "open-3" gives 3 for the prefix "open-".
std::optional<std::uint64_t> row_id(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  std::uint64_t n = 0;
  const std::string_view digits = id.substr(prefix.size());
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::optional<PdfOutputChoice> choice_of(std::string_view id, std::string_view prefix) {
  const auto n = row_id(id, prefix);
  if (!n || *n > 2) return std::nullopt;
  return static_cast<PdfOutputChoice>(*n);
}

BatchJob* find_row(FilesContext& tab, std::uint64_t id) {
  for (BatchJob& job : tab.batch.jobs)
    if (job.id == id) return &job;
  return nullptr;
}

}  // namespace

void set_pdf_choice(appdata::settings::Settings& settings, PdfOutputChoice choice) {
  settings.pdf_babeldoc = choice == PdfOutputChoice::Babeldoc;
  if (choice != PdfOutputChoice::Babeldoc) settings.pdf_layout = choice == PdfOutputChoice::Layout;
}

std::vector<SlideReviewItem> review_items_for(const FilesContext& tab, std::string_view id) {
  if (auto row = row_id(id, "review-slides-")) {
    if (const SavedJob* saved = saved_job(tab, *row)) return saved->review_items;
    return {};
  }
  if (tab.file_view.result) return tab.file_view.result->review_items;
  return {};
}

namespace {

// The held action: the new selection applied in place of the loaded file, the loaded file
// removed, or the window closed (the application quit) by the window's close.
void carry_out(FilesContext& tab, PendingFileAction action) {
  if (auto* open = std::get_if<pending_action::Open>(&action)) {
    reset_file_view(tab, notice::None{});
    batch_panel::perform_panel_action(tab, panel_action::AddFiles{std::move(open->listing)}, false);
  } else if (std::holds_alternative<pending_action::Remove>(action)) {
    reset_file_view(tab, notice::None{});
  } else if (const auto* close = std::get_if<pending_action::Close>(&action)) {
    // Last: the window may go with the close.
    tab.notify();
    if (tab.external_engine.carry_out_close) tab.external_engine.carry_out_close(close->quit);
    return;
  }
  tab.notify();
}

}  // namespace

void save_then_carry_out(FilesContext& tab) {
  save_result(tab, false, [](FilesContext& v, bool saved) {
    auto action = std::exchange(v.pending_file_action, std::nullopt);
    if (saved && action) carry_out(v, std::move(*action));
  });
}

void discard_then_carry_out(FilesContext& tab) {
  auto action = std::exchange(tab.pending_file_action, std::nullopt);
  if (!action) return;
  // The translation goes; a close no longer finds it to ask about.
  if (std::holds_alternative<pending_action::Close>(*action)) tab.file_view.result.reset();
  carry_out(tab, std::move(*action));
}

void clear_loaded_file(FilesContext& tab) {
  reset_file_view(tab, notice::None{});
  tab.notify();
}

FollowUp click(FilesContext& tab, std::string_view id) {
  FileViewState& fv = tab.file_view;
  if (id == "choose-file" || id == "add-files") {
    choose_file(tab);
  } else if (id == "translate-file" || id == "start-batch") {
    if (tab.batch.jobs.empty()) translate_file(tab);
    else batch_panel::translate_rows(tab);
  } else if (id == "cancel-file") {
    stop_file_run(tab);
  } else if (id == "remove-file") {
    // Not during document work, nor while a dialog is up.
    if (file_panel_busy(tab) || (tab.ports.dialogs && tab.ports.dialogs->dialog_open()))
      return FollowUp::None;
    if (has_unsaved_result(tab)) {
      tab.pending_file_action = pending_action::Remove{};
      return FollowUp::AskUnsaved;
    }
    clear_loaded_file(tab);
  } else if (id == "save-file" || id == "save-file-as") {
    save_result(tab, id == "save-file-as");
  } else if (id == "open-saved-file" || id == "reveal-file") {
    if (fv.saved_path && tab.ports.file_manager) {
      if (id == "reveal-file") tab.ports.file_manager->reveal(*fv.saved_path);
      else tab.ports.file_manager->open(*fv.saved_path);
    }
  } else if (id == "file-notice-details") {
    fv.details_shown = !fv.details_shown;
    tab.notify();
  } else if (id == "reset-pdf-format") {
    if (fv.result && !fv.io_busy && !tab.run.document_run()) {
      fv.result.reset();
      fv.progress.reset();
      fv.saved_path.reset();
      // The PDF is read again when the output in force is not the one it was read for.
      start_waiting_job(tab);
      check_model_for_file(tab);
      tab.notify();
    }
  } else if (auto choice = choice_of(id, "pdf-output-")) {
    // A new output needs a new translation: ignored once a result exists.
    if (fv.loaded && !fv.result && !file_panel_busy(tab)) {
      appdata::settings::Settings changed = tab.settings;
      set_pdf_choice(changed, *choice);
      tab.host().save_settings(std::move(changed));
      // The PDF is read again for the chosen output.
      open_file(tab, fv.loaded->path);
      tab.notify();
    }
  } else if (auto batch_choice = choice_of(id, "batch-format-")) {
    if (!tab.batch.settings) {
      appdata::settings::Settings changed = tab.settings;
      set_pdf_choice(changed, *batch_choice);
      tab.host().save_settings(std::move(changed));
      tab.notify();
    }
  } else if (id.starts_with("prompted-") || id == "choose-model-automatically") {
    // The target prompts of a document already in the target language, and the automatic
    // model choice offered below a notice another model could resolve.
    const std::string code(id.starts_with("prompted-") ? id.substr(9) : std::string_view{});
    tab.host().apply_prompted_language({std::string(id), {}, code, false});
    check_model_for_file(tab);
    tab.notify();
  } else if (auto details = row_id(id, "details-")) {
    const BatchJob* job = find_row(tab, *details);
    if (job && (std::holds_alternative<job_state::Saved>(job->state) ||
                std::holds_alternative<job_state::Failed>(job->state))) {
      auto& b = tab.batch;
      if (b.details_job == *details) b.details_open = !b.details_open;
      else b.details_job = *details, b.details_open = true;
      tab.notify();
    }
  } else if (auto retry = row_id(id, "retry-save-")) {
    batch_panel::save_held_translation_as(tab, *retry);
    tab.notify();
  } else if (auto review = row_id(id, "review-slides-")) {
    if (saved_job(tab, *review)) return FollowUp::ShowSlideReview;
  } else if (id == "powerpoint-review") {
    return FollowUp::ShowSlideReview;
  } else if (id == "clear-list") {
    if (!tab.run.batch_running() && !tab.batch.running_job && !tab.batch.listing) {
      if (batch_panel::request_panel_action(tab, panel_action::ClearList{})) return FollowUp::AskRecovery;
      tab.notify();
    }
  } else if (id == "stop-all") {
    batch_panel::stop_jobs(tab, false, 0);
    tab.notify();
  } else if (auto stop = row_id(id, "stop-")) {
    batch_panel::stop_jobs(tab, true, *stop);
    tab.notify();
  } else if (auto job = row_id(id, "remove-")) {
    // The row goes as the panel removes rows: only in a state that allows it, after asking when
    // it holds the unsaved translation, and a last waiting file of an unstarted list back in
    // the file view.
    if (batch_panel::request_panel_action(tab, panel_action::RemoveJob{*job})) return FollowUp::AskRecovery;
    tab.notify();
  } else if (auto open = row_id(id, "open-")) {
    if (const SavedJob* saved = saved_job(tab, *open); saved && tab.ports.file_manager)
      tab.ports.file_manager->open(saved->path);
  } else if (auto reveal = row_id(id, "reveal-")) {
    if (const SavedJob* saved = saved_job(tab, *reveal); saved && tab.ports.file_manager)
      tab.ports.file_manager->reveal(saved->path);
  }
  return FollowUp::None;
}

bool open_paths(FilesContext& tab, std::vector<fs::path> paths) {
  if (paths.empty()) return true;
  if (tab.run.batch_running() || tab.run.document_run() || tab.file_view.io_busy || tab.batch.listing ||
      tab.file_view.external_run_handle)
    return false;
  add_paths(tab, std::move(paths));
  tab.notify();
  return true;
}

}  // namespace tolvane::files::tab_input
