#include "app/files/tab_input.hpp"

#include <algorithm>

#include "app/files/batch_panel.hpp"
#include "app/files/file_view.hpp"
#include "app/files/model_check.hpp"
#include "app/files/texts.hpp"
#include "app/view/prompts.hpp"

namespace tolvane::files::tab_input {

namespace fs = std::filesystem;
using view::TranslatorView;

namespace {

const SavedJob* saved_job(const TranslatorView& view, std::uint64_t id) {
  for (const BatchJob& job : view.batch.jobs)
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

BatchJob* find_row(TranslatorView& view, std::uint64_t id) {
  for (BatchJob& job : view.batch.jobs)
    if (job.id == id) return &job;
  return nullptr;
}

}  // namespace

void set_pdf_choice(appdata::settings::Settings& settings, PdfOutputChoice choice) {
  settings.pdf_babeldoc = choice == PdfOutputChoice::Babeldoc;
  if (choice != PdfOutputChoice::Babeldoc) settings.pdf_layout = choice == PdfOutputChoice::Layout;
}

std::vector<SlideReviewItem> review_items_for(const TranslatorView& view, std::string_view id) {
  if (auto row = row_id(id, "review-slides-")) {
    if (const SavedJob* saved = saved_job(view, *row)) return saved->review_items;
    return {};
  }
  if (view.file_view.result) return view.file_view.result->review_items;
  return {};
}

void save_then_carry_out(TranslatorView& view) {
  save_result(view, false, [](TranslatorView& v, bool saved) {
    auto action = std::exchange(v.pending_file_action, std::nullopt);
    if (!saved || !action) return;
    if (auto* open = std::get_if<pending_action::Open>(&*action)) {
      reset_file_view(v, notice::None{});
      add_paths(v, std::move(open->paths));
    } else if (std::holds_alternative<pending_action::Remove>(*action)) {
      reset_file_view(v, notice::None{});
    }
    v.notify();
  });
}

void clear_loaded_file(TranslatorView& view) {
  reset_file_view(view, notice::None{});
  view.notify();
}

FollowUp click(TranslatorView& view, std::string_view id) {
  FileViewState& fv = view.file_view;
  if (id == "choose-file" || id == "add-files") {
    choose_file(view);
  } else if (id == "translate-file" || id == "start-batch") {
    if (view.batch.jobs.empty()) translate_file(view);
    else batch_panel::translate_rows(view);
  } else if (id == "cancel-file") {
    stop_file_run(view);
  } else if (id == "remove-file") {
    // Not during document work, nor while a dialog is up.
    if (file_panel_busy(view) || (view.ports.dialogs && view.ports.dialogs->dialog_open()))
      return FollowUp::None;
    if (has_unsaved_result(view)) {
      view.pending_file_action = pending_action::Remove{};
      return FollowUp::AskUnsaved;
    }
    clear_loaded_file(view);
  } else if (id == "save-file" || id == "save-file-as") {
    save_result(view, id == "save-file-as");
  } else if (id == "open-saved-file" || id == "reveal-file") {
    if (fv.saved_path && view.ports.file_manager) {
      if (id == "reveal-file") view.ports.file_manager->reveal(*fv.saved_path);
      else view.ports.file_manager->open(*fv.saved_path);
    }
  } else if (id == "file-notice-details") {
    fv.details_shown = !fv.details_shown;
    view.notify();
  } else if (id == "reset-pdf-format") {
    if (fv.result && !fv.io_busy && !view.run.document_run()) {
      fv.result.reset();
      fv.progress.reset();
      fv.saved_path.reset();
      check_model_for_file(view);
      view.notify();
    }
  } else if (auto choice = choice_of(id, "pdf-output-")) {
    // A new output needs a new translation: ignored once a result exists.
    if (fv.loaded && !fv.result && !file_panel_busy(view)) {
      set_pdf_choice(view.settings, *choice);
      view.ports.settings_store.save(view.settings);
      // The PDF is read again for the chosen output.
      open_file(view, fv.loaded->path);
      view.notify();
    }
  } else if (auto batch_choice = choice_of(id, "batch-format-")) {
    if (!view.batch.settings) {
      set_pdf_choice(view.settings, *batch_choice);
      view.ports.settings_store.save(view.settings);
      view.notify();
    }
  } else if (id.starts_with("prompted-") || id == "choose-model-automatically") {
    // The target prompts of a document already in the target language, and the automatic
    // model choice offered below a notice another model could resolve.
    const std::string code(id.starts_with("prompted-") ? id.substr(9) : std::string_view{});
    view::apply_prompted_language(view, {std::string(id), {}, code, false});
    check_model_for_file(view);
    view.notify();
  } else if (auto details = row_id(id, "details-")) {
    const BatchJob* job = find_row(view, *details);
    if (job && (std::holds_alternative<job_state::Saved>(job->state) ||
                std::holds_alternative<job_state::Failed>(job->state))) {
      auto& b = view.batch;
      if (b.details_job == *details) b.details_open = !b.details_open;
      else b.details_job = *details, b.details_open = true;
      view.notify();
    }
  } else if (auto retry = row_id(id, "retry-save-")) {
    batch_panel::save_held_translation_as(view, *retry);
    view.notify();
  } else if (auto review = row_id(id, "review-slides-")) {
    if (saved_job(view, *review)) return FollowUp::ShowSlideReview;
  } else if (id == "powerpoint-review") {
    return FollowUp::ShowSlideReview;
  } else if (id == "clear-list") {
    if (!view.run.batch_running() && !view.batch.running_job && !view.batch.listing) {
      if (batch_panel::request_panel_action(view, panel_action::ClearList{})) return FollowUp::AskRecovery;
      view.notify();
    }
  } else if (id == "stop-all") {
    batch_panel::stop_jobs(view, false, 0);
    view.notify();
  } else if (auto stop = row_id(id, "stop-")) {
    batch_panel::stop_jobs(view, true, *stop);
    view.notify();
  } else if (auto job = row_id(id, "remove-")) {
    // The row goes as the panel removes rows: only in a state that allows it, after asking when
    // it holds the unsaved translation, and a last waiting file of an unstarted list back in
    // the file view.
    if (batch_panel::request_panel_action(view, panel_action::RemoveJob{*job})) return FollowUp::AskRecovery;
    view.notify();
  } else if (auto open = row_id(id, "open-")) {
    if (const SavedJob* saved = saved_job(view, *open); saved && view.ports.file_manager)
      view.ports.file_manager->open(saved->path);
  } else if (auto reveal = row_id(id, "reveal-")) {
    if (const SavedJob* saved = saved_job(view, *reveal); saved && view.ports.file_manager)
      view.ports.file_manager->reveal(saved->path);
  }
  return FollowUp::None;
}

bool open_paths(TranslatorView& view, std::vector<fs::path> paths) {
  if (paths.empty()) return true;
  if (view.run.batch_running() || view.run.document_run() || view.file_view.io_busy || view.batch.listing ||
      view.file_view.external_run_handle)
    return false;
  add_paths(view, std::move(paths));
  view.notify();
  return true;
}

}  // namespace tolvane::files::tab_input
