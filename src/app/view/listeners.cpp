/*
 * Carries out what the user does with the window's controls. A listener changes the view's state,
 * saves the settings where they changed, starts or stops the typed-text job and then notifies. The
 * order matters: work for the old text or languages is dropped before a new translation starts,
 * and controls are rebuilt after the state they show. Stopping a job takes two steps, one on the
 * job's own record and one on the worker.
 */
#include "app/view/listeners.hpp"

#include "app/first_run/handlers.hpp"

#include "app/lang/state.hpp"
#include "app/models/model_control.hpp"
#include "app/view/inputs.hpp"
#include "app/view/model_cards.hpp"
#include "app/view/output.hpp"
#include "app/view/quick_path.hpp"
#include "app/view/request.hpp"
#include "app/view/selects.hpp"
#include "app/view/text_utf.hpp"
#include "appdata/languages.hpp"

namespace tolvane::view {

void translate_now(TranslatorView& view) {
  if (view.file_tab()) return;  // the file panel translates its document
  quick::translate_text(view);
}

void show_text_tab(TranslatorView& view) {
  // Only a real change of tab drops the pending model and the pair override; a click on the tab
  // already shown keeps them.
  if (view.file_tab()) {
    view.model_choice.set_pending(nullptr);
    drop_pair_override(view);
  }
  view.select_file_tab(false);
  note_models_folder(view);
  view.notify();
}

void show_file_tab(TranslatorView& view) {
  if (!view.file_tab()) {
    view.model_choice.set_pending(nullptr);
    drop_pair_override(view);
  }
  view.select_file_tab(true);
  note_models_folder(view);
  view.notify();
}

void swap_languages(TranslatorView& view) {
  // The detection is taken out of the source even if no swap follows. It must stay in this scope,
  // since `detected` points into its code string.
  std::optional<DetectionCache> detection = view.source.take_detection();
  std::optional<std::string_view> detected;
  if (detection && !detection->code.empty()) detected = detection->code;
  if (auto swapped = lang::swap_languages(view.languages, view.settings, detected)) {
    view.languages.pair_changed = false;
    view.languages.source = swapped->source;
    const bool fixed = std::holds_alternative<appdata::settings::FixedTarget>(swapped->target);
    // A fixed target in a family with a pair table is set through the language state and then
    // stored; other cases write the target into the settings directly.
    if (!view.languages.automatic && lang::has_pair_table(view.languages.family) && fixed) {
      lang::apply_target_choice(view.languages, swapped->target, false, view.settings);
      lang::store_external_languages(view.languages, view.settings);
    } else {
      // The target that automatic choice would give: the stored pair's if that is enabled and
      // readable, else the default. It is read before `set_target_auto` changes the settings.
      TargetLanguage in_force = appdata::languages::default_target_language();
      if (appdata::languages::target_auto_enabled(view.settings) && view.settings.auto_pair)
        if (auto pair = appdata::languages::pair_from_auto_pair(*view.settings.auto_pair)) in_force = *pair;
      TargetLanguage target = swapped->target;
      // Swapping onto the target that automatic choice gives anyway keeps it automatic and leaves
      // `target_language` alone. If that target is German, a swap to German stays automatic, while
      // a swap to French is stored as a choice.
      const bool automatic = target == in_force;
      appdata::languages::set_target_auto(view.settings, target, automatic);
      if (!automatic) view.settings.target_language = swapped->target;
    }
    view.ports.settings_store.save(view.settings);
    view.source_select.select(lang::SourceChoice{swapped->source});
    // Automatic model choice offers the targets of the candidate models; otherwise no candidates
    // are passed.
    if (view.languages.automatic) rebuild_target_select(view, models::candidate_models(view.model_reads()));
    else rebuild_target_select(view, std::nullopt);
  }
  // The output becomes the new source even when the languages could not be swapped. With no output
  // the source text stays and is translated again.
  if (!view.output.empty()) {
    const std::string moved = view.output.text();
    view.ports.source_input.set_text(moved);
    view.source.changed();
    quick::abandon_quick_job(view);
  }
  quick::translate_text(view);
  view.notify();
}

void set_auto_translate(TranslatorView& view, bool on) {
  view.typed_job.set_automatic(on);
  // Turning it off only ends the wait; a translation already running goes on.
  if (on) quick::translate_text(view);
  else view.typed_job.stop_waiting();
  view.notify();
}

void stop_text_job(TranslatorView& view) {
  if (!view.typed_job.running()) return;
  // The job is marked as interrupted before the worker is told, so events that still arrive find
  // it in that state.
  view.typed_job.interrupt();
  view.ports.worker.cancel();
  view.status = status::Stopped{};
  view.notify();
}

void clear_source(TranslatorView& view) {
  drop_pair_override(view);
  view.source.forget_detection();
  view.ports.source_input.set_text("");
  view.source.changed();
  quick::abandon_quick_job(view);
  // The empty text goes through the usual path too, which settles the output and status for it.
  quick::translate_text(view);
  view.notify();
}

void toggle_options(TranslatorView& view) {
  view.toggle_options_panel();
  view.notify();
}

void dismiss_install_location(TranslatorView& view) {
  view.show_install_location_notice(false);
  view.notify();
}

void dismiss_update_reopen(TranslatorView& view) {
  view.updates.set_reopen_failure(std::nullopt);
  view.notify();
}

void set_model_menu_open(TranslatorView& view, bool open) {
  view.open_model_menu(open);
  view.notify();
}

void resume_put_off_setup(TranslatorView& view) { first_run::apply_later_off(view.first_run_context()); }

bool on_paths_dropped(TranslatorView& view, const std::vector<std::filesystem::path>& paths) {
  if (view.typed_job.running() || models::setup_model_preparing(view.model_reads())) return false;
  // The drop will lead to the file tab, so a model pending for the text tab is given up, as when
  // changing tabs by hand.
  if (!view.file_tab()) view.model_choice.set_pending(nullptr);
  // The file tab takes the paths (files::tab_input::open_paths).
  (void)paths;
  return true;
}

void set_translation_style(TranslatorView& view, appdata::settings::StyleChoice style) {
  // Choosing the same style again writes no settings, but the select is still set and the text
  // still runs again.
  if (view.settings.translation_style != style) {
    view.settings.translation_style = style;
    view.ports.settings_store.save(view.settings);
  }
  view.style_select.select(style);
  rerun_after_setting_change(view);
  view.notify();
}

void step_marked_span(TranslatorView& view, float rem) {
  const std::optional<CutPassage> next = view.output.next_cut_passage();
  if (!next) return;
  const CutPassage passage = *next;
  const float height = 3 * rem;
  // Passages are given in byte offsets, while selections count UTF-16 units: offset 2 in "é!"
  // becomes 1. The offset is limited to the text's size because `substr` throws beyond it.
  auto utf16_at = [](std::string_view text, std::uint64_t offset) {
    return utf16_length(text.substr(0, std::min<std::uint64_t>(offset, text.size())));
  };
  scroll_pane_to(view, 1, passage.output_start, height);
  view.ports.output_input.set_selection(
      {utf16_at(view.output.text(), passage.output_start), utf16_at(view.output.text(), passage.output_end)});
  // The source offsets fit only the text that was sent. After an edit just the output is marked,
  // since the same offsets would point at other words.
  if (view.source.revision() == view.typed_job.sent_revision()) {
    const std::string source = view.ports.source_input.text();
    scroll_pane_to(view, 0, passage.source_start, height);
    view.ports.source_input.set_selection(
        {utf16_at(source, passage.source_start), utf16_at(source, passage.source_end)});
  }
  view.notify();
}

void apply_settings_reset(TranslatorView& view) {
  if (view.typed_job.running()) {
    // The job is dropped before the cancel, and the output is emptied, so nothing of the
    // translation made with the old settings remains on show.
    view.typed_job.drop();
    view.ports.worker.cancel();
    view.typed_job.forget_request();
    set_output_text(view, {});
    // Without a loaded model the status is left alone, as it may tell of a load or a failure.
    if (view.model_life.loaded()) view.status = status::Ready{};
  }
  lang::reset_to_settings(view.languages, view.settings);
  // The reset keeps the model and whether it is fixed: a model file of the user's own, or a
  // fixed model, is still not chosen automatically, and its text is translated with it.
  if ((view.model_choice.chosen() && !view.model_choice.entry()) || view.settings.model_fixed) {
    // This must follow `reset_to_settings`, which would otherwise overwrite it. The family is then
    // set again so that the pair is one from its table.
    view.languages.automatic = false;
    if (lang::has_pair_table(view.languages.family))
      lang::set_model_family(view.languages, view.languages.family, view.settings);
  }
  relocalize_controls(view);
  rerun_after_setting_change(view);
}

void settings_changed(TranslatorView& view, SettingsChange change) {
  switch (change) {
    case SettingsChange::Language:
      view.model_records.notice.reset();
      if (view.model_life.loaded() && !view.model_life.engine_failed() &&
          std::holds_alternative<status::Error>(view.status))
        view.status = status::Ready{};
      relocalize_controls(view);
      break;
    // Nothing is computed again for this change; the notification below is enough.
    case SettingsChange::SyncScroll: break;
    case SettingsChange::Rerun: rerun_after_setting_change(view); break;
    case SettingsChange::Reset: apply_settings_reset(view); break;
  }
  view.notify();
}

}  // namespace tolvane::view
