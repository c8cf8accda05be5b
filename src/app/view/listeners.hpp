#pragma once

// The listeners of the translator window's own controls: what a click, a switch or a key
// action does to the view. Each ends with a notification when it changed what is drawn.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/view/settings_change.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::view {

// The Translate button and Ctrl+Enter: the typed-text translation (the file tab's document
// translation belongs to the file panel).
void translate_now(TranslatorView& view);
void show_text_tab(TranslatorView& view);
void show_file_tab(TranslatorView& view);
void swap_languages(TranslatorView& view);
void set_auto_translate(TranslatorView& view, bool on);
// The text tab's Stop (after the window's single-click guard).
void stop_text_job(TranslatorView& view);
void clear_source(TranslatorView& view);
void toggle_options(TranslatorView& view);
void dismiss_install_location(TranslatorView& view);
// Close on the notice that the app could not reopen itself after an update.
void dismiss_update_reopen(TranslatorView& view);
void set_model_menu_open(TranslatorView& view, bool open);
// "Set up" of the put-off notice: the first-run setup is due again.
void resume_put_off_setup(TranslatorView& view);
void set_translation_style(TranslatorView& view, appdata::settings::StyleChoice style);
// Paths dropped on the window: discarded while a typed-text job runs or the first model is
// being prepared; otherwise handed on (the file panel reads them as a batch). Answers
// whether the paths were taken.
bool on_paths_dropped(TranslatorView& view, const std::vector<std::filesystem::path>& paths);
// A click on the status line: shows the next passage cut as a repetition; `rem` is the
// window's base font size in pixels.
void step_marked_span(TranslatorView& view, float rem);
// The settings were reset to their defaults (the view holds the reset copy): a typed-text job
// in flight stops and its output goes, the language state follows the reset settings (a model
// chosen by hand stays so, and one with a fixed list of pairs takes a pair of its list again),
// the controls are relocalized and the text is translated again.
void apply_settings_reset(TranslatorView& view);
// The settings window changed the running settings, which are the view's own. A new interface
// language drops the texts written in the old one (the one-time model notice, and an error on
// the status line unless it waits for a reload after a runtime failure) and relocalizes the
// controls; a setting of the translation runs the current work again; a reset is applied
// (`apply_settings_reset`).
void settings_changed(TranslatorView& view, SettingsChange change);

}  // namespace tolvane::view
