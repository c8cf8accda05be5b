#pragma once

// The settings window as plain state and rules: what it shows (rendered into a list of
// elements that the Qt dialog draws and tests compare as text) and what each control does.
// Every control acts at once: the new value goes into the running settings, the whole
// record is saved, one log line names the change and the change is applied; a value equal
// to the stored one changes nothing and logs nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/double_copy.hpp"
#include "app/view/settings_change.hpp"
#include "appdata/settings.hpp"
#include "babeldoc/status.hpp"

namespace tolvane::shell {

using appdata::settings::AutoPair;
using appdata::settings::Settings;
using appdata::settings::ThemeSetting;
using appdata::settings::UiLanguage;

// What the controls act on: the shell, and through it the main window's view.
class SettingsHost {
 public:
  virtual ~SettingsHost() = default;
  virtual Settings& settings() = 0;
  virtual void save_settings() = 0;
  // Theme and interface scale applied to the running application.
  virtual void apply_appearance(std::uint16_t ui_scale, ThemeSetting theme) = 0;
  virtual void set_double_copy_watch(bool on) = 0;
  virtual std::optional<WatchError> clipboard_error() const = 0;
  virtual void set_resident(bool resident) = 0;
  virtual bool resident() const = 0;
  // Whether the desktop shows the tray icon from which a closed window is opened again: without
  // it the program does not stay resident.
  virtual bool tray_available() const { return true; }
  // Menus (and tray texts) in the interface language now in force.
  virtual void rebuild_menus() = 0;
  // The main view re-reads what changed: its texts after a language change or reset, its
  // scroll coupling, and its current work with the new settings.
  using ViewChange = view::SettingsChange;
  virtual void view_changed(ViewChange change) = 0;
  // The external PDF engine's path was chosen or removed: its availability is checked anew.
  virtual void engine_changed() {}
};

// The window's own flags: both sections start collapsed each time it opens.
struct SettingsWindowState {
  bool about_expanded = false;
  bool advanced_expanded = false;
};

// One drawn element. Ids are the widgets' object names.
struct SettingsElement {
  enum class Kind { Title, Heading, Label, Note, Error, Switch, Button, Select, Choice, Disclosure, Text };
  Kind kind = Kind::Text;
  std::string id;
  std::string text;
  bool on = false;  // switch state, choice selected, disclosure expanded
  bool enabled = true;
  int indent = 0;
  std::vector<std::string> items;   // select labels
  std::vector<std::string> values;  // select values as text ("" for none)
  int selected = -1;                // select index, -1 when the value is not listed
};

// What the Translation section shows of the main view's model: the chosen model's display name
// (none when no model is chosen), whether the model is chosen automatically, and whether the
// chosen model's family translates only a fixed list of language pairs.
struct ModelFacts {
  std::optional<std::string> model_name;
  bool automatic = true;
  bool fixed_pairs = false;
};
// The facts as the settings alone tell them (no main view): the stored model and `model_fixed`.
ModelFacts model_facts_of(const Settings& settings);

// `engine_status` is the external PDF engine's availability, shown in its row; `model` is what
// the main view has chosen (the settings' record of it when there is no view); `tray` whether
// the desktop shows a tray icon, without which a closed window cannot be opened again.
std::vector<SettingsElement> render_settings(const Settings& settings, const SettingsWindowState& state,
                                             const std::optional<WatchError>& clipboard_error,
                                             const babeldoc::BabeldocStatus& engine_status = {},
                                             const std::optional<ModelFacts>& model = std::nullopt,
                                             bool tray = true);
// "kind id: text [on] {items, selected}" one element per line.
// Only tests call this: they compare the settings window as text.
std::string describe_settings(const std::vector<SettingsElement>& elements);

// The settings window's width: 42.5 times the base text size (16 at 100 %).
double settings_window_width(std::uint16_t ui_scale);

// The log names of the interface languages and themes ("ChineseSimplified", "Dark").
std::string_view ui_language_log_name(UiLanguage language);
std::string_view theme_log_name(ThemeSetting theme);

// --- the controls
void on_ui_language_selected(SettingsHost& host, UiLanguage language);
// Index 0 System, 1 Light, 2 Dark; any other index is ignored.
void on_theme_clicked(SettingsHost& host, int index);
void on_ui_scale_selected(SettingsHost& host, std::uint16_t percent);
void on_pair_user_selected(SettingsHost& host, const std::optional<std::string>& code);
void on_pair_other_selected(SettingsHost& host, const std::optional<std::string>& code);
void set_automatic_pair(SettingsHost& host, std::optional<AutoPair> pair);
void set_double_copy_setting(SettingsHost& host, bool on);
void set_resident_setting(SettingsHost& host, bool on);
void set_sync_scroll_setting(SettingsHost& host, bool on);
void set_document_token_limits(SettingsHost& host, std::uint64_t chunk_tokens, std::uint64_t history_tokens);
// The external PDF engine's executable: stored and saved at once, then checked.
void choose_babeldoc_engine(SettingsHost& host, const std::filesystem::path& engine);
void forget_babeldoc_engine(SettingsHost& host);

// The reset of everything on the settings screen to its defaults (models, glossary,
// licence consent, device measurement, window placement and the PDF engine are kept).
Settings reset_record(const Settings& current);
void reset_settings(SettingsHost& host);

}  // namespace tolvane::shell
