/*
 * Runs the settings handlers and the settings render without a real window, disk or clipboard.
 * Handlers get a host that counts saves and menu rebuilds and lists appearance, watcher and view
 * changes, so a test calls a handler and then reads what the host was told. The render is turned
 * into text by describe_settings and searched for the expected lines. Those lines are English, so
 * the fixture sets the locale before each test; the language test leaves it on Japanese and
 * depends on that reset for the tests after it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/i18n/i18n.hpp"
#include "app/shell/settings_window.hpp"

namespace tolvane::shell {
namespace {

// The settings rules over an in-memory host that records what they applied.
class RecordingHost : public SettingsHost {
 public:
  // Hands out a reference, so what a handler changes lands in the same record that a test filled
  // in beforehand and checks afterwards.
  Settings& settings() override { return record; }
  void save_settings() override { ++saves; }
  void apply_appearance(std::uint16_t scale, ThemeSetting theme) override {
    appearance.emplace_back(scale, theme);
  }
  // Appends instead of keeping the last value: a handler that applies the same value twice shows
  // up as a second element.
  void set_double_copy_watch(bool on) override { watch.push_back(on); }
  // Reports no watcher error; the test of the error lines passes its errors to rendered()
  // directly.
  std::optional<WatchError> clipboard_error() const override { return std::nullopt; }
  // Kept apart from record.resident, so a test can tell the applied state from the stored one.
  void set_resident(bool on) override { resident_flag = on; }
  bool resident() const override { return resident_flag; }
  void rebuild_menus() override { ++menu_builds; }
  void view_changed(ViewChange change) override { changes.push_back(change); }

  Settings record;
  int saves = 0;
  std::vector<std::pair<std::uint16_t, ThemeSetting>> appearance;
  std::vector<bool> watch;
  bool resident_flag = false;
  int menu_builds = 0;
  std::vector<ViewChange> changes;
};

class SettingsRules : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_current_locale("en");
    ::unsetenv("TOLVANE_LOCAL_PREVIEW");
    ::unsetenv("TOLVANE_LANG");
  }
  RecordingHost host;
};

// Passes no facts about the main view's model, so the model line comes from the stored settings
// alone. Tests that need such facts call render_settings themselves.
std::string rendered(const Settings& settings, SettingsWindowState state = {},
                     std::optional<WatchError> error = std::nullopt) {
  return describe_settings(render_settings(settings, state, error));
}

TEST_F(SettingsRules, ScaleOutsideThePresetsIsListedInOrder) {
  Settings s;
  // 110 is not a preset, so it has to appear as an extra entry between 100 and 125, with the star
  // marking it as the selected one.
  s.ui_scale = 110;
  EXPECT_NE(rendered(s).find("select ui-scale {100% (default), *110%, 125%, 150%, 175%, 200%}"),
            std::string::npos)
      << rendered(s);
}

TEST_F(SettingsRules, DoubleCopyNotesAndTheWatcherError) {
  Settings s;
  s.double_copy = true;
  std::string text = rendered(s);
  EXPECT_NE(text.find("switch double-copy: Translate when copied twice [on]"), std::string::npos) << text;
  EXPECT_NE(text.find("Copying twice does not work once the window is closed."), std::string::npos);
  s.resident = true;
  // Searches for the start of the sentence found just before: only resident has changed, so the
  // note depends on it and not on double_copy alone.
  EXPECT_EQ(rendered(s).find("Copying twice does not work"), std::string::npos);
  // An unsupported watcher has a text of its own, expected here without the detail "x"; the Io
  // case below must show its detail, because there it names the cause.
  EXPECT_NE(rendered(s, {}, WatchError{WatchError::Kind::Unsupported, "x"})
                .find("error double-copy-error: " + i18n::text("settings.double_copy_no_x11")),
            std::string::npos);
  EXPECT_NE(rendered(s, {}, WatchError{WatchError::Kind::Io, "Resource temporarily unavailable"})
                .find("Cannot watch the clipboard: Resource temporarily unavailable"),
            std::string::npos);
}

TEST_F(SettingsRules, SectionsCollapsedShowTheVersionInTheHeader) {
  Settings s;
  std::string collapsed = rendered(s);
  // The newline belongs to the expected text: it proves that the collapsed header ends with the
  // version. When expanded, the version moves to a line of its own.
  EXPECT_NE(collapsed.find("disclosure settings-about: Updates and about · Version 0.0.1\n"),
            std::string::npos)
      << collapsed;
  EXPECT_EQ(collapsed.find("settings-reset"), std::string::npos);
  std::string expanded = rendered(s, {true, true});
  EXPECT_NE(expanded.find("disclosure settings-about: Updates and about [on]\n  text: Version 0.0.1\n"),
            std::string::npos)
      << expanded;
  EXPECT_NE(expanded.find("button settings-reset: Reset settings…"), std::string::npos);
  EXPECT_EQ(expanded.find("babeldoc-remove"), std::string::npos);
  s.babeldoc_engine = "/opt/babeldoc-engine";
  // The second flag alone is enough for this button once an engine path is stored. The expanded
  // render above had both flags but no path, and so no button.
  EXPECT_NE(rendered(s, {false, true}).find("button babeldoc-remove: Remove"), std::string::npos);
}

TEST_F(SettingsRules, PairNoteFollowsThePair) {
  Settings s;
  s.auto_pair = AutoPair{"ja", "en"};
  std::string text = rendered(s);
  EXPECT_NE(text.find("note pair-note: " +
                      i18n::text("settings.pair_note", {{"user", "Japanese"}, {"other", "English"}})),
            std::string::npos)
      << text;
  // The same ja and en pair with a record of three first languages adds the memory note.
  s.first_languages = appdata::settings::FirstLanguages{{"ja", "en", "fr"}};
  EXPECT_NE(rendered(s).find(i18n::text("settings.pair_memory")), std::string::npos);
}

TEST_F(SettingsRules, ModelLineNamesTheStoredModelByItsDisplayName) {
  // model_fixed decides the wording: unfixed gives "Auto", followed by the stored model if there
  // is one; fixed gives the model alone, or a request to choose when none is stored. A name that
  // is not known is shown as it stands.
  struct Case {
    std::optional<std::string> model;
    bool fixed;
    std::string line;
  };
  const std::vector<Case> cases{
      {std::nullopt, false, "text model-line: Auto\n"},
      {std::nullopt, true, "text model-line: Choose a model…\n"},
      {"plamo-3-translate-2b-Q4_K_M", false, "text model-line: Auto · PLaMo 2B\n"},
      {"plamo-3-translate-2b-Q4_K_M", true, "text model-line: PLaMo 2B\n"},
      {"no-such-model", true, "text model-line: no-such-model\n"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.model = c.model;
    s.model_fixed = c.fixed;
    // The newline at the end of each expected line matters: without it "text model-line: Auto"
    // would also match "Auto · PLaMo 2B" and the first case would prove nothing.
    EXPECT_NE(rendered(s).find(c.line), std::string::npos) << rendered(s);
  }
}

// The main view's choice wins over the settings: its model by name, whether it is automatic,
// and a chosen model of a family with a fixed pair list pins the languages.
TEST_F(SettingsRules, TheViewsModelChoiceDecidesTheModelLineAndThePinnedNote) {
  Settings s;
  // The stored record says PLaMo, chosen automatically. None of the lines expected below contains
  // that name, so each must come from the facts passed in.
  s.model = "plamo-3-translate-2b-Q4_K_M";
  s.model_fixed = false;
  s.auto_pair = appdata::settings::AutoPair{"ja", std::string("en")};
  // The facts are, in order, the model's name, whether it was chosen automatically, and whether
  // its family has a fixed pair list.
  auto shown = [&](ModelFacts facts) { return describe_settings(render_settings(s, {}, std::nullopt, {}, facts)); };
  const std::string pinned = i18n::text("settings.pair_pinned");
  std::string text = shown({"Hy-MT2 7B", false, true});
  EXPECT_NE(text.find("text model-line: Hy-MT2 7B\n"), std::string::npos) << text;
  EXPECT_NE(text.find(pinned), std::string::npos) << text;
  // A chosen PLaMo file translates any pair: the note is the pair's own.
  text = shown({"ui-ja", false, false});
  EXPECT_NE(text.find("text model-line: ui-ja\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(pinned), std::string::npos) << text;
  // Chosen automatically: "Auto · " and the model in use, never pinned.
  text = shown({"Hy-MT2 7B", true, true});
  EXPECT_NE(text.find("text model-line: Auto · Hy-MT2 7B\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(pinned), std::string::npos) << text;
  // With no model in the facts the line asks for a choice, even though the settings still store
  // one: the stored name is not a fallback here.
  text = shown({std::nullopt, false, false});
  EXPECT_NE(text.find("text model-line: Choose a model…\n"), std::string::npos) << text;
}

TEST_F(SettingsRules, EachControlSavesLogsAndAppliesOnceAndEqualValuesDoNothing) {
  on_theme_clicked(host, 2);
  on_theme_clicked(host, 2);
  // Index 2 is Dark. Index 7 is outside the theme list and must change nothing, so the theme stays
  // Dark and only the first of the three clicks is applied.
  on_theme_clicked(host, 7);
  EXPECT_EQ(host.record.theme, ThemeSetting::Dark);
  EXPECT_EQ(host.appearance.size(), 1u);
  on_ui_scale_selected(host, 150);
  on_ui_scale_selected(host, 150);
  // Scale and theme are applied together, so a scale change has to pass on the theme chosen
  // earlier; otherwise the new scale would undo it.
  EXPECT_EQ(host.appearance.back(), (std::pair<std::uint16_t, ThemeSetting>{150, ThemeSetting::Dark}));
  set_double_copy_setting(host, true);
  set_double_copy_setting(host, true);
  EXPECT_EQ(host.watch, std::vector<bool>{true});
  set_resident_setting(host, true);
  EXPECT_TRUE(host.resident_flag);
  set_document_token_limits(host, 2048, 4096);
  set_document_token_limits(host, 2048, 4096);
  EXPECT_EQ(host.record.document.chunk_tokens, 2048u);
  // One save each for theme, scale, double copy, resident and token limits: ten calls, five
  // changes.
  EXPECT_EQ(host.saves, 5);
}

TEST_F(SettingsRules, SynchronizedScrollingIsStoredAndTheViewRereadsIt) {
  host.record.sync_scroll = true;
  set_sync_scroll_setting(host, true);  // the value in force
  set_resident_setting(host, false);
  EXPECT_EQ(host.saves, 0);
  EXPECT_TRUE(host.changes.empty());
  set_sync_scroll_setting(host, false);
  set_sync_scroll_setting(host, false);
  EXPECT_FALSE(host.record.sync_scroll);
  EXPECT_EQ(host.saves, 1);
  EXPECT_EQ(host.changes, std::vector<SettingsHost::ViewChange>{SettingsHost::ViewChange::SyncScroll});
}

TEST_F(SettingsRules, LanguageChangeRelocalizesAndRebuildsTheMenus) {
  // Set beforehand to show that a language change leaves the resident state alone while it
  // rebuilds the menus.
  host.resident_flag = true;
  on_ui_language_selected(host, UiLanguage::Japanese);
  EXPECT_EQ(i18n::current_locale(), "ja");
  EXPECT_EQ(host.menu_builds, 1);
  EXPECT_TRUE(host.resident_flag);
  EXPECT_EQ(host.changes, std::vector<SettingsHost::ViewChange>{SettingsHost::ViewChange::Language});
  // Choosing the language in force again must not rebuild the menus, so the count stays at 1.
  on_ui_language_selected(host, UiLanguage::Japanese);
  EXPECT_EQ(host.menu_builds, 1);
  EXPECT_EQ(ui_language_log_name(UiLanguage::SimplifiedChinese), "ChineseSimplified");
  EXPECT_EQ(ui_language_log_name(UiLanguage::BrazilianPortuguese), "PortugueseBrazil");
}

TEST_F(SettingsRules, UserLanguageSwapsOrFallsBackToEnglish) {
  host.record.auto_pair = AutoPair{"ja", "fr"};
  // The chosen language is already the other half of the pair, so the two change places: ja, fr
  // becomes fr, ja.
  on_pair_user_selected(host, "fr");
  EXPECT_EQ(host.record.auto_pair, (AutoPair{"fr", "ja"}));
  host.record.auto_pair = AutoPair{"en", "tr"};
  on_pair_user_selected(host, "ja");  // ja cannot pair with tr
  EXPECT_EQ(host.record.auto_pair, (AutoPair{"ja", "en"}));
  host.record.auto_pair = AutoPair{"tr", "en"};
  on_pair_user_selected(host, "en");  // the other language takes the user's place
  EXPECT_EQ(host.record.auto_pair, (AutoPair{"en", "tr"}));
  // Clearing the other language keeps a pair with only the user's language; clearing the user's
  // language below drops the whole pair.
  on_pair_other_selected(host, std::nullopt);
  EXPECT_EQ(host.record.auto_pair, (AutoPair{"en", std::nullopt}));
  on_pair_user_selected(host, std::nullopt);
  EXPECT_EQ(host.record.auto_pair, std::nullopt);
}

TEST_F(SettingsRules, ResetKeepsModelsGlossaryAndPlacementAndClearsTheRest) {
  Settings s;
  // The fields down to backend.device must survive the reset; those from ui_scale on must return
  // to their defaults. Each gets a value other than its default, so a field treated the wrong way
  // shows.
  s.model = "m.gguf";
  s.glossary = "a=b";
  s.license_accepted = true;
  s.window_placement = appdata::settings::WindowPlacement{std::nullopt, 1, 2, 800, 600};
  s.babeldoc_engine = "/opt/e";
  s.backend.device = appdata::settings::DeviceSetting::cpu();
  s.ui_scale = 150;
  s.theme = ThemeSetting::Dark;
  s.double_copy = true;
  s.window_maximized = true;
  s.auto_pair = AutoPair{"ja", "en"};
  s.recent_targets = {"fr"};
  s.first_languages = appdata::settings::FirstLanguages{{"ja"}};
  s.check_updates = false;
  Settings r = reset_record(s);
  EXPECT_EQ(r.model, s.model);
  EXPECT_EQ(r.glossary, s.glossary);
  EXPECT_TRUE(r.license_accepted);
  EXPECT_EQ(r.window_placement, s.window_placement);
  EXPECT_EQ(r.babeldoc_engine, s.babeldoc_engine);
  EXPECT_EQ(r.backend, s.backend);
  EXPECT_EQ(r.ui_scale, 100);
  EXPECT_EQ(r.theme, ThemeSetting::System);
  EXPECT_FALSE(r.double_copy);
  EXPECT_FALSE(r.window_maximized);
  EXPECT_EQ(r.auto_pair, std::nullopt);
  EXPECT_TRUE(r.recent_targets.empty());
  EXPECT_EQ(r.first_languages, std::nullopt);
  EXPECT_TRUE(r.check_updates);
  ::setenv("TOLVANE_LOCAL_PREVIEW", "1", 1);
  // The variable changes the default for update checks, and only the exact value "1" does so: with
  // "true" the reset turns them on as usual.
  EXPECT_FALSE(reset_record(s).check_updates);
  ::setenv("TOLVANE_LOCAL_PREVIEW", "true", 1);
  EXPECT_TRUE(reset_record(s).check_updates);
  ::unsetenv("TOLVANE_LOCAL_PREVIEW");
}

TEST_F(SettingsRules, ResetAppliesWhatChanged) {
  host.record.double_copy = true;
  host.record.ui_scale = 175;
  host.resident_flag = false;
  reset_settings(host);
  // Double copy went from on to off, so the watcher is told once.
  EXPECT_EQ(host.watch, std::vector<bool>{false});
  // Only the scale differed, 175 against 100, but the theme is passed along with it.
  EXPECT_EQ(host.appearance.back(), (std::pair<std::uint16_t, ThemeSetting>{100, ThemeSetting::System}));
  EXPECT_EQ(host.menu_builds, 1);
  host.watch.clear();
  reset_settings(host);  // double copy already off: the watcher is not touched
  EXPECT_TRUE(host.watch.empty());
}

TEST(SettingsWindowWidth, FollowsTheScale) {
  EXPECT_EQ(settings_window_width(100), 680);
  // Four times 680 would be 2720; the expected 2040 is three times 680, so the width does not
  // follow the scale in proportion all the way up.
  EXPECT_EQ(settings_window_width(400), 2040);
}

}  // namespace
}  // namespace tolvane::shell
