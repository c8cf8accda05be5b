/*
 * Holds the settings window's content and behaviour without any widgets. render_settings turns the
 * settings record into a flat list of elements, which describe_settings can write out as text. The
 * handlers further down take the user's choices: they change the host's record, save it, write a
 * log line and only then ask the host to apply the effect, so what the host reads back is already
 * the new value. Most of them return early when nothing changed, which avoids needless saves and
 * reruns. Texts come from the current interface locale, so a locale switch has to precede whatever
 * redraws them.
 */
#include "app/shell/settings_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/i18n/i18n.hpp"
#include "app/lang/choices.hpp"
#include "app/lang/display_name.hpp"
#include "app/lang/licence.hpp"
#include "app/models/model_control.hpp"
#include "app/view/types.hpp"
#include "appdata/applog.hpp"
#include "appdata/languages.hpp"
#include "appdata/token_budgets.hpp"
#include "build_info.hpp"
#include "engine/models.hpp"

namespace tolvane::shell {

namespace al = appdata::languages;
namespace as = appdata::settings;
using Kind = SettingsElement::Kind;

namespace {

std::string t(std::string_view key, std::initializer_list<i18n::Arg> args = {}) {
  return i18n::text(key, args);
}

void log(std::string_view line) { appdata::applog::write_line(line); }

std::string_view on_off(bool on) { return on ? "on" : "off"; }

// The codes of the pair the automatic target uses now: the stored pair, else the system's.
std::vector<std::string> effective_pair(const Settings& settings) {
  // A stored pair that cannot be turned into a target falls through to the system's default, the
  // same as no stored pair.
  std::optional<al::TargetLanguage> target;
  if (settings.auto_pair) target = al::pair_from_auto_pair(*settings.auto_pair);
  if (!target) target = al::default_target_language();
  // A pair gives two codes and a fixed target gives one, so the list is never empty and callers
  // may use front() unchecked. They have to test the size before they read a second code.
  if (const auto* pair = std::get_if<as::TargetPair>(&*target)) return {pair->first, pair->second};
  return {std::get<as::FixedTarget>(*target).code};
}

// The stored model by its display name ("PLaMo 2B"); an identifier the catalogue does not
// know stays as it is.
std::string stored_model_name(const std::string& model) {
  // The catalogue is asked first, then the model files; the raw identifier is the last resort.
  if (const auto* entry = engine::models::find_entry(model))
    return models::model_display_name(view::ModelChoice::catalog(*entry));
  if (const auto file = models::model_file_of_setting(model))
    return models::model_display_name(view::ModelChoice::file(*file));
  return model;
}

// Picks one note, the first that applies: the chosen model is tied to its own pairs, the automatic
// choice draws on more than two remembered languages, or the plain statement of the pair in use.
// The order matters, as the last case would otherwise hide the special ones.
std::string pair_note(const Settings& settings, const ModelFacts& model) {
  std::vector<std::string> pair = effective_pair(settings);
  if (!model.automatic) {
    if (model.fixed_pairs) return t("settings.pair_pinned");
    for (const std::string& code : pair) {
      // "ja(easy)" is let through by name, without asking known_code. Any other unknown code in
      // the pair brings up the pinned note.
      if (code != "ja(easy)" && !al::known_code(code)) return t("settings.pair_pinned");
    }
  }
  // Duplicates and unknown codes do not count: a list of "en", "ja", "en" holds two languages at
  // most and does not lead to this note.
  if (model.automatic && settings.first_languages &&
      al::unique_known_codes(std::span<const std::string>(settings.first_languages->languages)).size() > 2) {
    return t("settings.pair_memory");
  }
  if (pair.size() == 2) {
    return t("settings.pair_note", {{"user", lang::language_display_name(pair[0])},
                                    {"other", lang::language_display_name(pair[1])}});
  }
  return t("settings.pair_note_none", {{"user", lang::language_display_name(pair[0])}});
}

// An automatic choice shows the word for it, followed by the model's name once there is one. A
// fixed choice shows the name alone, or the prompt to choose when no model is set.
std::string model_line(const ModelFacts& model) {
  if (!model.model_name) return model.automatic ? t("models.automatic") : t("models.choose");
  if (model.automatic) return t("models.automatic") + " · " + *model.model_name;
  return *model.model_name;
}

SettingsElement element(Kind kind, std::string id, std::string text, int indent = 0) {
  SettingsElement e;
  e.kind = kind;
  e.id = std::move(id);
  e.text = std::move(text);
  e.indent = indent;
  return e;
}

// Builds a drop-down from typed rows. `items` holds the shown labels and `values` the matching
// texts made by `to_text`; both are filled in the same pass, so one index serves both lists.
template <typename V, typename ToText>
SettingsElement select(std::string id, const std::vector<lang::Choice<V>>& rows, const V& current,
                       ToText to_text) {
  SettingsElement element;
  element.kind = Kind::Select;
  element.id = std::move(id);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    element.items.push_back(rows[i].label_text());
    element.values.push_back(to_text(rows[i].value));
    // When no row equals the current value, `selected` keeps its initial value. With equal rows
    // the last one wins.
    if (rows[i].value == current) element.selected = static_cast<int>(i);
  }
  return element;
}

std::string code_text(const std::optional<std::string_view>& code) { return code ? std::string(*code) : ""; }

SettingsElement switch_element(std::string id, std::string_view key, bool on) {
  SettingsElement e = element(Kind::Switch, std::move(id), t(key));
  e.on = on;
  return e;
}

std::string version_line() { return t("settings.version", {{"version", build::version}}); }

}  // namespace

ModelFacts model_facts_of(const Settings& settings) {
  ModelFacts facts;
  facts.automatic = !settings.model_fixed;
  if (settings.model) facts.model_name = stored_model_name(*settings.model);
  return facts;
}

// Builds the whole list anew from its arguments and changes nothing, so the caller can run it
// after any change. The order of the list is the order of the window. Elements with an id can be
// told apart by it; headings and plain notes have none.
std::vector<SettingsElement> render_settings(const Settings& settings, const SettingsWindowState& state,
                                             const std::optional<WatchError>& clipboard_error,
                                             const babeldoc::BabeldocStatus& engine_status,
                                             const std::optional<ModelFacts>& model, bool tray) {
  const ModelFacts facts = model ? *model : model_facts_of(settings);
  std::vector<SettingsElement> out;
  out.push_back(element(Kind::Title, "settings", t("settings.title")));

  // Translation
  out.push_back(element(Kind::Heading, "", t("settings.translation")));
  out.push_back(element(Kind::Label, "", t("settings.pair")));
  // Has to live until the end of the function, because the choice for the second language may be a
  // view into it.
  std::vector<std::string> pair = effective_pair(settings);
  std::optional<std::string_view> user_value;
  std::optional<std::string_view> other_value;
  // Without a stored pair the first drop-down has no code as its current value, while the second
  // one shows the language the system's pair gives. With a stored pair both show what was stored,
  // even if the second is none.
  if (settings.auto_pair) {
    user_value = settings.auto_pair->user;
    if (settings.auto_pair->other) other_value = *settings.auto_pair->other;
  }
  out.push_back(select("pair-user", lang::pair_user_choices(), user_value, code_text));
  // The rows depend on the first language in use, so changing that language can change what is
  // offered here.
  out.push_back(select("pair-other", lang::pair_other_choices(pair.front()),
                       settings.auto_pair
                           ? other_value
                           : (pair.size() > 1 ? std::optional<std::string_view>(pair[1]) : std::nullopt),
                       code_text));
  out.push_back(element(Kind::Note, "pair-note", pair_note(settings, facts)));
  out.push_back(element(Kind::Label, "", t("models.title")));
  out.push_back(element(Kind::Text, "model-line", model_line(facts)));
  out.push_back(element(Kind::Button, "settings-models", t("models.manage")));

  // Display
  out.push_back(element(Kind::Heading, "", t("settings.display")));
  out.push_back(element(Kind::Label, "", t("settings.language")));
  out.push_back(select("ui-language", lang::ui_language_rows(), settings.ui_language,
                       [](UiLanguage v) { return std::to_string(static_cast<int>(v)); }));
  out.push_back(element(Kind::Label, "theme", t("settings.theme")));
  // The position of a key is compared with the number of the ThemeSetting value, and
  // on_theme_clicked casts a position back to that type. All three have to keep the same order.
  constexpr std::array<std::string_view, 3> kThemeKeys{"settings.theme_system", "settings.theme_light",
                                                       "settings.theme_dark"};
  for (std::size_t i = 0; i < kThemeKeys.size(); ++i) {
    SettingsElement choice = element(Kind::Choice, std::string(kThemeKeys[i]), t(kThemeKeys[i]));
    choice.on = static_cast<std::size_t>(settings.theme) == i;
    out.push_back(std::move(choice));
  }
  out.push_back(element(Kind::Label, "", t("settings.ui_scale")));
  out.push_back(select("ui-scale", lang::ui_scale_choices(settings.ui_scale), settings.ui_scale,
                       [](std::uint16_t v) { return std::to_string(v); }));

  // Quick access
  out.push_back(element(Kind::Heading, "", t("settings.quick")));
  out.push_back(switch_element("double-copy", "settings.double_copy", settings.double_copy));
  out.push_back(element(Kind::Note, "", t("settings.double_copy_note"), 1));
  // Shown when double copy is on but the application cannot stay in the background. Both
  // conditions are needed for staying: with `resident` on and no tray, the note still appears.
  if (settings.double_copy && !(settings.resident && tray)) {
    out.push_back(element(Kind::Note, "", t("settings.double_copy_closed"), 1));
  }
  // An unsupported system gets its own fixed text; other errors carry the message of the watcher.
  if (clipboard_error) {
    out.push_back(element(Kind::Error, "double-copy-error",
                          clipboard_error->kind == WatchError::Kind::Unsupported
                              ? t("settings.double_copy_no_x11")
                              : t("settings.double_copy_failed", {{"message", clipboard_error->message}}),
                          1));
  }
  out.push_back(switch_element("resident", "settings.resident", settings.resident));
  out.push_back(element(Kind::Note, "resident-note",
                        t(tray ? "settings.resident_note_linux" : "settings.resident_no_tray"), 1));

  // Updates and about
  SettingsElement about =
      element(Kind::Disclosure, "settings-about",
              state.about_expanded ? t("settings.about_updates")
                                   : t("settings.about_updates") + " · " + version_line());
  about.on = state.about_expanded;
  out.push_back(std::move(about));
  // The version stands in the heading while the section is folded and moves to its own line when
  // it opens, so it is shown once either way.
  if (state.about_expanded) {
    out.push_back(element(Kind::Text, "", version_line(), 1));
    out.push_back(element(Kind::Button, "about", t("settings.licenses"), 1));
  }

  // Advanced
  SettingsElement advanced = element(Kind::Disclosure, "settings-advanced", t("settings.advanced"));
  advanced.on = state.advanced_expanded;
  out.push_back(std::move(advanced));
  // A folded section leaves its elements out of the list altogether. Code that looks for an id
  // such as "settings-reset" finds it only while the section is open.
  if (state.advanced_expanded) {
    out.push_back(switch_element("sync-scroll", "settings.sync_scroll", settings.sync_scroll));
    out.push_back(element(Kind::Label, "", t("settings.chunk")));
    out.push_back(select("chunk-tokens",
                         lang::token_choices(appdata::kChunkTokenChoices, settings.document.chunk_tokens,
                                             appdata::kDefaultChunkTokens),
                         settings.document.chunk_tokens, [](std::uint64_t v) { return std::to_string(v); }));
    out.push_back(element(Kind::Label, "", t("settings.history")));
    out.push_back(select("history-tokens",
                         lang::token_choices(appdata::kHistoryTokenChoices, settings.document.history_tokens,
                                             appdata::kDefaultHistoryTokens),
                         settings.document.history_tokens,
                         [](std::uint64_t v) { return std::to_string(v); }));
    out.push_back(element(Kind::Note, "", t("settings.document_note")));
    out.push_back(element(Kind::Label, "", t("settings.babeldoc")));
    out.push_back(element(Kind::Text, "babeldoc-status", t(babeldoc::status_text_key(engine_status))));
    if (settings.babeldoc_engine) {
      out.push_back(element(Kind::Note, "babeldoc-path", settings.babeldoc_engine->string()));
    }
    // Another engine is chosen once the check of this one has ended.
    SettingsElement choose = element(Kind::Button, "babeldoc-choose", t("settings.babeldoc_choose"));
    choose.enabled = engine_status.kind != babeldoc::BabeldocStatus::Kind::Checking;
    out.push_back(std::move(choose));
    if (settings.babeldoc_engine)
      out.push_back(element(Kind::Button, "babeldoc-remove", t("settings.babeldoc_remove")));
    out.push_back(element(Kind::Note, "", t("settings.babeldoc_note")));
    out.push_back(element(Kind::Button, "settings-reset", t("settings.reset")));
  }
  return out;
}

// One line per element: two spaces per indent level, the kind, the id, the text, then the marks. A
// switch with indent 1 that is on reads "  switch some-id: Some text [on]", and a drop-down ends
// in "{First, *Second}" with the star on the selected row.
std::string describe_settings(const std::vector<SettingsElement>& elements) {
  // Indexed by the number of the kind, without a range check. A new kind needs its name at the
  // same position.
  static constexpr std::array<std::string_view, 11> kNames{"title",  "heading",    "label",  "note",
                                                           "error",  "switch",     "button", "select",
                                                           "choice", "disclosure", "text"};
  std::string out;
  for (const SettingsElement& e : elements) {
    out += std::string(e.indent * 2, ' ');
    out += kNames[static_cast<std::size_t>(e.kind)];
    if (!e.id.empty()) out += " " + e.id;
    if (!e.text.empty()) out += ": " + e.text;
    // The state is written only for kinds that can be on or off, so a stray `on` in another kind
    // does not show up in the text.
    if ((e.kind == Kind::Switch || e.kind == Kind::Choice || e.kind == Kind::Disclosure) && e.on)
      out += " [on]";
    if (!e.enabled) out += " [disabled]";
    if (e.kind == Kind::Select) {
      out += " {";
      for (std::size_t i = 0; i < e.items.size(); ++i) {
        if (i > 0) out += ", ";
        if (static_cast<int>(i) == e.selected) out += "*";
        out += e.items[i];
      }
      out += "}";
    }
    out += "\n";
  }
  return out;
}

// 42.5 * 16 is 680 at 100%, and 1020 at 150%. The clamp keeps the result between 340 and 2040
// whatever the record holds.
double settings_window_width(std::uint16_t ui_scale) {
  double factor = static_cast<double>(std::clamp<std::uint16_t>(ui_scale, 50, 300)) / 100.0;
  return 42.5 * 16.0 * factor;
}

// Fixed names for the log, so that its lines read the same in whichever language the interface
// runs.
std::string_view ui_language_log_name(UiLanguage language) {
  switch (language) {
    case UiLanguage::System: return "System";
    case UiLanguage::English: return "English";
    case UiLanguage::Japanese: return "Japanese";
    case UiLanguage::SimplifiedChinese: return "ChineseSimplified";
    case UiLanguage::TraditionalChinese: return "ChineseTraditional";
    case UiLanguage::Korean: return "Korean";
    case UiLanguage::Spanish: return "Spanish";
    case UiLanguage::French: return "French";
    case UiLanguage::German: return "German";
    case UiLanguage::BrazilianPortuguese: return "PortugueseBrazil";
    case UiLanguage::Indonesian: return "Indonesian";
  }
  // Taken for a number that matches no enumerator, such as one cast from a stored value.
  return "System";
}

std::string_view theme_log_name(ThemeSetting theme) {
  switch (theme) {
    case ThemeSetting::System: return "System";
    case ThemeSetting::Light: return "Light";
    case ThemeSetting::Dark: return "Dark";
  }
  return "System";
}

void on_ui_language_selected(SettingsHost& host, UiLanguage language) {
  Settings& settings = host.settings();
  if (settings.ui_language == language) return;
  settings.ui_language = language;
  host.save_settings();
  std::string_view locale = al::ui_language_code(language);
  log(fmt::format("UI language set to {} ({})", ui_language_log_name(language), locale));
  // Has to come before the calls below: texts are looked up in the current locale, and a view
  // refreshed earlier would get the old language again.
  i18n::set_current_locale(locale);
  host.view_changed(SettingsHost::ViewChange::Language);
  // Hands the host its own current state, so nothing is switched on or off. It is repeated here,
  // as the menus are rebuilt, because the locale has changed.
  host.set_resident(host.resident());
  host.rebuild_menus();
}

void on_theme_clicked(SettingsHost& host, int index) {
  // The index comes from the window; the check keeps the cast below within the three theme values.
  if (index < 0 || index > 2) return;
  auto theme = static_cast<ThemeSetting>(index);
  Settings& settings = host.settings();
  if (settings.theme == theme) return;
  settings.theme = theme;
  host.save_settings();
  log(fmt::format("theme set to {}", theme_log_name(theme)));
  host.apply_appearance(settings.ui_scale, theme);
}

// Stores the percentage as given. The limits of 50 and 300 are applied where the value is used, as
// in settings_window_width.
void on_ui_scale_selected(SettingsHost& host, std::uint16_t percent) {
  Settings& settings = host.settings();
  if (settings.ui_scale == percent) return;
  settings.ui_scale = percent;
  host.save_settings();
  log(fmt::format("UI size set to {}%", percent));
  host.apply_appearance(percent, settings.theme);
}

// The common end of both language drop-downs. None removes the stored pair, and effective_pair
// then follows the system. An equal pair returns early, since the last call reruns the current
// work.
void set_automatic_pair(SettingsHost& host, std::optional<AutoPair> pair) {
  Settings& settings = host.settings();
  if (settings.auto_pair == pair) return;
  settings.auto_pair = pair;
  host.save_settings();
  std::string text = "none";
  if (pair) text = pair->other ? fmt::format("{} and {}", pair->user, *pair->other) : pair->user;
  log(fmt::format("automatic pair set to {} ({})", text, pair ? "chosen" : "from the system"));
  host.view_changed(SettingsHost::ViewChange::Rerun);
}

void on_pair_user_selected(SettingsHost& host, const std::optional<std::string>& code) {
  if (!code) {
    set_automatic_pair(host, std::nullopt);
    return;
  }
  std::vector<std::string> pair = effective_pair(host.settings());
  std::optional<std::string> candidate;
  // Choosing the language that is now second swaps the two: with "ja" and "en" in use, choosing
  // "en" gives "en" and "ja". Otherwise the second one stays. If only one code is in use there is
  // no candidate.
  if (pair.size() == 2) candidate = pair[1] == *code ? pair[0] : pair[1];
  // An unsupported combination falls back to English as the second language. If English is also
  // the one just chosen, the next line drops it, so a pair never holds the same code twice.
  if (candidate && !al::pair_is_supported(*code, *candidate)) candidate = "en";
  if (candidate && *candidate == *code) candidate.reset();
  set_automatic_pair(host, AutoPair{*code, candidate});
}

void on_pair_other_selected(SettingsHost& host, const std::optional<std::string>& code) {
  std::vector<std::string> pair = effective_pair(host.settings());
  // A stored pair needs a first language. When the pair in use came from the system, this choice
  // also stores the system's first language, which then no longer follows the system.
  set_automatic_pair(host, AutoPair{pair.front(), code});
}

void set_double_copy_setting(SettingsHost& host, bool on) {
  Settings& settings = host.settings();
  if (settings.double_copy == on) return;
  settings.double_copy = on;
  host.save_settings();
  log(fmt::format("double copy {}", on_off(on)));
  host.set_double_copy_watch(on);
}

void set_resident_setting(SettingsHost& host, bool on) {
  Settings& settings = host.settings();
  if (settings.resident == on) return;
  settings.resident = on;
  host.save_settings();
  log(fmt::format("staying resident {}", on_off(on)));
  host.set_resident(on);
}

void set_sync_scroll_setting(SettingsHost& host, bool on) {
  Settings& settings = host.settings();
  if (settings.sync_scroll == on) return;
  settings.sync_scroll = on;
  host.save_settings();
  log(fmt::format("synchronized scrolling {}", on_off(on)));
  host.view_changed(SettingsHost::ViewChange::SyncScroll);
}

// Takes both limits at once, so a change of either costs one save and one rerun. The caller passes
// the present value for the one that stays.
void set_document_token_limits(SettingsHost& host, std::uint64_t chunk_tokens, std::uint64_t history_tokens) {
  Settings& settings = host.settings();
  if (settings.document.chunk_tokens == chunk_tokens && settings.document.history_tokens == history_tokens)
    return;
  settings.document.chunk_tokens = chunk_tokens;
  settings.document.history_tokens = history_tokens;
  host.save_settings();
  log(fmt::format("long texts: chunks of {} tokens, history of {} tokens", chunk_tokens, history_tokens));
  host.view_changed(SettingsHost::ViewChange::Rerun);
}

void choose_babeldoc_engine(SettingsHost& host, const std::filesystem::path& engine) {
  // An empty path leaves the stored location alone; removing it is the job of
  // forget_babeldoc_engine.
  if (engine.empty()) return;
  Settings& settings = host.settings();
  // There is no test for an equal path here, so choosing the same location again still reaches
  // engine_changed.
  settings.babeldoc_engine = engine;
  host.save_settings();
  log("babeldoc: engine location chosen");
  host.engine_changed();
}

void forget_babeldoc_engine(SettingsHost& host) {
  Settings& settings = host.settings();
  // With nothing stored there is no save and no engine_changed call.
  if (!settings.babeldoc_engine) return;
  settings.babeldoc_engine.reset();
  host.save_settings();
  log("babeldoc: engine location removed");
  host.engine_changed();
}

// Starts from the defaults and copies back what a reset must not lose, such as the model choice,
// the glossary, the window placement and the engine location. A field added to Settings is
// therefore reset unless it is copied here.
Settings reset_record(const Settings& current) {
  Settings next;  // every field at its default
  next.first_run_setup_pending = current.first_run_setup_pending;
  next.model = current.model;
  next.model_fixed = current.model_fixed;
  next.model_high_quality = current.model_high_quality;
  next.models_dir = current.models_dir;
  lang::keep_licence_agreement(current, next);
  next.backend = current.backend;
  next.glossary = current.glossary;
  next.plamo_upgrade_dismissed = current.plamo_upgrade_dismissed;
  next.window_placement = current.window_placement;
  next.pdf_layout = current.pdf_layout;
  next.babeldoc_engine = current.babeldoc_engine;
  next.pdf_babeldoc = current.pdf_babeldoc;
  // Computed from the system at the time of the reset, not taken from the old record.
  next.target_language = al::default_target_language();
  // In preview mode these three end up off, whatever their defaults are.
  if (as::preview_mode()) {
    next.check_updates = false;
    next.double_copy = false;
    next.resident = false;
  }
  return next;
}

void reset_settings(SettingsHost& host) {
  // A copy, not a reference: the host's record is overwritten next, and the comparisons below need
  // the old values.
  Settings before = host.settings();
  host.settings() = reset_record(before);
  host.save_settings();
  log("settings reset to their defaults");
  const Settings& after = host.settings();
  i18n::set_current_locale(al::ui_language_code(after.ui_language));
  // The two literals have to agree with the defaults that reset_record leaves in `ui_scale` and
  // `theme`, or the window would look different from what was saved.
  host.apply_appearance(100, ThemeSetting::System);
  // The watch, the resident state and the scroll coupling are touched only if the reset changed
  // them. The engine location survives a reset, so engine_changed is not called.
  if (after.double_copy != before.double_copy) host.set_double_copy_watch(after.double_copy);
  if (after.resident != before.resident) host.set_resident(after.resident);
  if (after.sync_scroll != before.sync_scroll) host.view_changed(SettingsHost::ViewChange::SyncScroll);
  host.view_changed(SettingsHost::ViewChange::Reset);
  // As after a language change, the current state is passed back once the new locale is set, even
  // if the resident setting did not change.
  host.set_resident(host.resident());
  host.rebuild_menus();
}

}  // namespace tolvane::shell
