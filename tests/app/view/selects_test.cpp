// The language selects, the automatic pair, the pair adjustment to a model, the language
// prompts, detection switching the direction, and relocalisation.

#include <gtest/gtest.h>

#include "app/i18n/i18n.hpp"
#include "app/view/listeners.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/prompts.hpp"
#include "app/view/request.hpp"
#include "app/view/selects.hpp"
#include "app/view/window_model.hpp"
#include "app/view/worker_events.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace view_test;
namespace ew = engine::worker;
namespace em = engine::models;
using appdata::settings::FixedTarget;
using appdata::settings::TargetPair;

namespace {

// Looks through the built-in catalogue in its order and returns the first entry with this prompt
// format. A format that no entry has does not fail here: it yields the first built-in entry, so a
// test written for such a format would run against another model.
const em::CatalogEntry& entry_of(em::PromptFormat format) {
  for (const auto* e : em::builtin_catalog())
    if (e->format == format) return *e;
  return em::builtin_entries()[0];
}

// Reduces the source rows to their codes, in list order. The detection row has no code and comes
// out as "*", so a test can tell where it stands and whether it is there at all.
std::vector<std::string> source_codes(const TranslatorView& v) {
  std::vector<std::string> out;
  for (const auto& row : v.source_select.items) out.emplace_back(row.value.code.value_or("*"));
  return out;
}

// Flattens the target list section by section, in the order shown. A fixed target becomes its bare
// code and an automatic pair a prefixed text: TargetPair{"ja", "en"} gives "auto:ja/en". The
// prefix keeps the two kinds apart in comparisons.
std::vector<std::string> target_values(const TranslatorView& v) {
  std::vector<std::string> out;
  for (const auto& section : v.target_select.list.sections)
    for (const auto& row : section) {
      if (const auto* f = std::get_if<FixedTarget>(&row.value)) out.push_back(f->code);
      else
        out.push_back("auto:" + std::get<TargetPair>(row.value).first + "/" +
                      std::get<TargetPair>(row.value).second);
    }
  return out;
}

// A view whose model was chosen with its button in the Models window and has loaded.
struct WithModel : Harness {
  // The file has to count as installed before the event asks for its model, and the Loaded event
  // is delivered by hand because no engine runs here. After the constructor the view is past
  // loading, so a test can work with the selects at once.
  explicit WithModel(em::PromptFormat format, appdata::settings::Settings s = test_settings())
      : Harness(prepare(s, format)) {
    const auto& e = entry_of(format);
    files.installed.insert(std::string(e.file_name));
    handle_models_event(v(), models_event::UseAndAdjust{&e});
    apply_worker_events(v(), {ew::Loaded{}});
  }
  // Static because it runs while the Harness base is still being constructed, when no member of
  // WithModel exists yet. It accepts the license up front, so that a model that asks for one is
  // not held back by it.
  static appdata::settings::Settings prepare(appdata::settings::Settings s, em::PromptFormat) {
    s.license_accepted = true;
    return s;
  }
};

}  // namespace

// The same select has three forms. With the automatic model choice it has 58 rows, detection
// first; a model with a list of pairs shows the sources of that list; PLaMo shows 54 rows, four
// fewer than the full list.
TEST(SourceSelect, ListsByModelChoice) {
  Harness automatic;
  const auto all = source_codes(automatic.v());
  ASSERT_EQ(all.size(), 58u);
  EXPECT_EQ(all[0], "*");
  EXPECT_EQ(all[1], "ja");
  EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end()),
            (std::vector<std::string>{"pt", "cs", "tr", "uk"}));

  // No "*" is expected: with a fixed list of pairs the source has to be one of the listed
  // languages, so there is no row for detection. The order is not that of the full table either,
  // since en leads here and ja does there.
  WithModel index(em::PromptFormat::IndexTranslate);
  EXPECT_EQ(source_codes(index.v()), (std::vector<std::string>{"en", "ja", "fr", "de", "pt", "id", "ar",
                                                               "zh-hans", "zh-hant", "es", "ko"}));

  WithModel plamo(em::PromptFormat::PlamoPfml);
  EXPECT_EQ(source_codes(plamo.v()).size(), 54u);
}

// No model is chosen here, one is merely installed. The sources that it can translate into the
// target come right after detection, and the rest stay selectable behind them.
TEST(SourceSelect, CandidatesMoveUnsupportedSourcesBack) {
  auto s = test_settings();
  // A fixed target is needed for the sorting to be predictable: a source counts as supported in
  // relation to the target, and an automatic pair would leave that target open.
  s.target_language = FixedTarget{"en"};
  s.target_auto = false;
  Harness h(s);
  const auto& index = entry_of(em::PromptFormat::IndexTranslate);
  h.files.installed.insert(std::string(index.file_name));
  // The view built its list when the harness was constructed, before the file was installed, so
  // the list has to be built again to take the new candidate into account.
  rebuild_source_select(h.v());
  const auto codes = source_codes(h.v());
  EXPECT_EQ(codes[0], "*");
  // Index-Translate translates these into English; the others follow in table order.
  const std::vector<std::string> front(codes.begin() + 1, codes.begin() + 10);
  EXPECT_EQ(front,
            (std::vector<std::string>{"ja", "zh-hans", "zh-hant", "ko", "ar", "de", "es", "fr", "id"}));
  // pt is the tenth supported source and comes last because the table order puts it behind the
  // others. With it the group holds ten codes, the eleven of the model's list without en, which is
  // the target itself.
  EXPECT_EQ(codes[10], "pt");
}

// Here a source confirmation also settles the target: when the current one does not go with the
// new source in the model's list, it moves to one that does.
TEST(SourceSelect, ConfirmingWithAPairListModel) {
  WithModel h(em::PromptFormat::IndexTranslate);
  TranslatorView& v = h.v();
  on_source_confirmed(v, tolvane::lang::SourceChoice{"ja"});
  EXPECT_EQ(v.languages.source, std::optional<std::string_view>("ja"));
  EXPECT_EQ(v.languages.target, std::optional<std::string_view>("en"));
  EXPECT_EQ(target_values(v), std::vector<std::string>{"en"});  // ja is paired only with en
  // The target is written straight into the state, past the select, to give the next confirmation
  // something to correct. Confirming fr then has to bring it back to en.
  v.languages.target = "ja";
  on_source_confirmed(v, tolvane::lang::SourceChoice{"fr"});
  EXPECT_EQ(v.languages.target, std::optional<std::string_view>("en"));
  // The confirmation also reaches the settings store, so the check reads the last saved record and
  // not the state of the view.
  ASSERT_TRUE(h.store.last.external_languages);
  EXPECT_EQ(h.store.last.external_languages->source, "fr");
  on_source_confirmed(v, tolvane::lang::SourceChoice{std::nullopt});  // an empty choice changes nothing
  EXPECT_EQ(v.languages.source, std::optional<std::string_view>("fr"));
  // The two empty forms differ: a choice that holds no code is the detection row, while nullopt
  // means that no row was confirmed. With this model both leave fr in force, because it has no
  // detection to go back to.
  on_source_confirmed(v, std::nullopt);
  EXPECT_EQ(v.languages.source, std::optional<std::string_view>("fr"));
}

// The closed source select names the source in force: the one chosen, the one a swap put
// there, and "Detect language" again for automatic detection.
TEST(SourceSelect, TheButtonShowsTheChosenSource) {
  // No model is chosen, so the list has its detection row and an empty choice is valid. That is
  // why the last step returns to "Detect language", while the same choice changes nothing for a
  // model with a list of pairs.
  auto s = test_settings();
  s.target_language = FixedTarget{"ja"};
  s.target_auto = false;
  Harness h(s);
  TranslatorView& v = h.v();
  // Renders the whole window again at each call. A label kept from an earlier render would not
  // show what a confirmation or a swap has changed since.
  const auto label = [&] { return render(v).find("source-select")->label; };
  EXPECT_EQ(label(), "Detect language");
  on_source_confirmed(v, tolvane::lang::SourceChoice{"en"});
  EXPECT_EQ(label(), "English");
  swap_languages(v);  // English into Japanese becomes Japanese into English
  EXPECT_EQ(label(), "Japanese");
  on_source_confirmed(v, tolvane::lang::SourceChoice{"de"});
  EXPECT_EQ(label(), "German");
  on_source_confirmed(v, tolvane::lang::SourceChoice{std::nullopt});
  EXPECT_EQ(label(), "Detect language");
}

// A reset of the settings keeps a model chosen by hand: one with a fixed list of pairs
// translates a pair of its list again instead of detecting a source it may not have.
TEST(SettingsReset, AModelWithAPairListKeepsAPairOfItsList) {
  WithModel h(em::PromptFormat::IndexTranslate);
  TranslatorView& v = h.v();
  // Moves away from the first pair of the list, so that the en and ja expected after the reset can
  // only come from the reset itself.
  on_source_confirmed(v, tolvane::lang::SourceChoice{"fr"});
  ASSERT_EQ(v.languages.source, std::optional<std::string_view>("fr"));
  appdata::settings::Settings reset;  // the defaults, with the model and whether it is fixed kept
  reset.model = v.settings.model;
  reset.model_fixed = v.settings.model_fixed;
  reset.models_dir = v.settings.models_dir;
  reset.license_accepted = v.settings.license_accepted;
  reset.first_run_setup_pending = false;
  // The new record has to be in place before the call: apply_settings_reset gets no settings of
  // its own and brings the view in line with those it already holds.
  v.settings = reset;
  apply_settings_reset(v);
  EXPECT_FALSE(v.languages.automatic);
  EXPECT_EQ(v.languages.source, std::optional<std::string_view>("en")) << "the first pair of the list";
  EXPECT_EQ(v.languages.target, std::optional<std::string_view>("ja"));
  // The list itself has to fit the model too: its first row is en and not the detection row that
  // the automatic choice would put there.
  EXPECT_EQ(source_codes(v).front(), "en");
  EXPECT_EQ(render(v).find("source-select")->label, "English");
}

// The recent targets are kept newest first, without duplicates and three at most. They change when
// a fixed target is confirmed and not when an automatic pair is.
TEST(TargetSelect, RecentTargetsFromConfirmations) {
  WithModel h(em::PromptFormat::PlamoPfml);
  TranslatorView& v = h.v();
  // Confirming the same target three times must leave one entry. Without removing the duplicate,
  // fr would fill all three places and push the other languages out.
  for (int i = 0; i < 3; ++i) on_target_confirmed(v, FixedTarget{"fr"});
  ASSERT_FALSE(v.settings.recent_targets.empty());
  EXPECT_EQ(v.settings.recent_targets[0], "fr");
  EXPECT_EQ(std::count(v.settings.recent_targets.begin(), v.settings.recent_targets.end(), "fr"), 1);
  // Each confirmation goes to the front: de, fr, then es, de, fr, and with it as the fourth
  // language fr drops off the end, which leaves it, es, de.
  for (const char* c : {"de", "es", "it"}) on_target_confirmed(v, FixedTarget{c});
  EXPECT_EQ(v.settings.recent_targets, (std::vector<std::string>{"it", "es", "de"}));
  on_target_confirmed(v, TargetPair{"ja", "en"});  // an automatic value leaves them alone
  EXPECT_EQ(v.settings.recent_targets, (std::vector<std::string>{"it", "es", "de"}));
  // The pair is still taken over as the selected value, although the recent targets do not record
  // it.
  EXPECT_EQ(v.target_select.selected, std::optional<TargetLanguage>(TargetPair{"ja", "en"}));
}

TEST(TargetSelect, WhileSetupIsNeededOnlyTheAutomaticPairLeads) {
  auto s = test_settings();
  s.auto_pair = appdata::settings::AutoPair{"ja", "en"};
  Harness h(s);  // nothing installed: setup is needed
  TranslatorView& v = h.v();
  const auto values = target_values(v);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values[0], "auto:ja/en");
  // Counts the automatic rows in the whole list, so a second pair further down would fail the test
  // even when the first row is right.
  EXPECT_EQ(std::count_if(values.begin(), values.end(),
                          [](const std::string& t) { return t.starts_with("auto:"); }),
            1);
  // Until a model is set up, a confirmed target is not remembered. The same call with a loaded
  // model would put fr at the front of the recent targets.
  on_target_confirmed(v, FixedTarget{"fr"});
  EXPECT_TRUE(v.settings.recent_targets.empty());
}

// Storing a pair can also change the target. Whether it does depends on target_auto: an explicit
// false protects a target that was chosen by hand.
TEST(AutomaticPair, StoringThePair) {
  auto s = test_settings();
  s.auto_pair = appdata::settings::AutoPair{"ja", "en"};
  s.target_language = FixedTarget{"ja"};
  Harness h(s);
  TranslatorView& v = h.v();
  // The counter is read after construction, so a save made while the view was being built does not
  // disturb the comparison.
  const std::size_t saves = h.store.saves;
  set_automatic_pair(v, appdata::settings::AutoPair{"ja", "en"});
  EXPECT_EQ(h.store.saves, saves);  // the pair already stored: nothing
  set_automatic_pair(v, appdata::settings::AutoPair{"fr", "en"});
  // The fixed target ja gives way to the new pair and target_auto is written as true, so the
  // stored settings now say that the target follows the pair.
  EXPECT_EQ(v.settings.target_language, TargetLanguage(TargetPair{"fr", "en"}));
  EXPECT_EQ(v.settings.target_auto, std::optional<bool>(true));

  auto off = test_settings();
  off.target_language = FixedTarget{"de"};
  // With target_auto explicitly false the new pair is stored, which accounts for the one extra
  // save, but de stays the target.
  off.target_auto = false;
  Harness f(off);
  const std::size_t before = f.store.saves;
  set_automatic_pair(f.v(), appdata::settings::AutoPair{"ko", "en"});
  EXPECT_EQ(f.v().settings.target_language, TargetLanguage(FixedTarget{"de"}));
  EXPECT_EQ(f.store.saves, before + 1);
  // Passing no pair removes the stored one, which differs from storing a pair that is already
  // there.
  set_automatic_pair(f.v(), std::nullopt);
  EXPECT_FALSE(f.v().settings.auto_pair);
}

// Runs adjust_pair_to_model for pairs that the model takes, takes in another form, takes with
// another target, or does not take because of the source.
TEST(PairAdjustment, MovesToThePairTheModelSupports) {
  struct Case {
    em::PromptFormat format;
    std::optional<std::string_view> source;
    TargetLanguage target;
    // An empty want_source is a real expectation, namely that the source goes back to detection.
    // An empty want_target just means that the target is not compared.
    std::optional<std::string_view> want_source;
    std::optional<std::string_view> want_target;
    bool notice;
  };
  // The first two cases end with the same languages, but the second held its target as an
  // automatic pair, and that change is announced. HyMt2 keeps the source cs and replaces de with
  // en. PLaMo has no pt, so the source itself is given up.
  const Case cases[] = {
      {em::PromptFormat::IndexTranslate, "ja", FixedTarget{"en"}, "ja", "en", false},
      {em::PromptFormat::IndexTranslate, "ja", TargetPair{"ja", "en"}, "ja", "en", true},
      {em::PromptFormat::HyMt2, "cs", FixedTarget{"de"}, "cs", "en", true},
      {em::PromptFormat::PlamoPfml, "pt", FixedTarget{"en"}, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto s = test_settings();
    s.target_language = c.target;
    s.target_auto = false;
    s.license_accepted = true;
    // Every case gets a harness of its own, since a notice or a model_fixed left over from the
    // case before would hide a wrong result.
    Harness h(s);
    TranslatorView& v = h.v();
    v.languages.source = c.source;
    const auto& e = entry_of(c.format);
    adjust_pair_to_model(v, e);
    EXPECT_EQ(v.languages.source, c.want_source) << static_cast<int>(c.format);
    if (c.want_target) {
      EXPECT_EQ(v.languages.target, c.want_target);
    }
    EXPECT_EQ(v.model_records.notice.has_value(), c.notice) << static_cast<int>(c.format);
    // The model counts as fixed after each case, also after the first, where nothing had to be
    // adjusted and no notice appears.
    EXPECT_TRUE(v.settings.model_fixed);
  }
}

// The notice field is shared by several messages. Returning to the automatic choice drops the one
// about the adjusted pair and releases the fixed model, but a message about a failed load has to
// stay readable.
TEST(PairAdjustment, OnlyItsOwnNoticeIsClearedOnReturnToAutomatic) {
  Harness h;
  TranslatorView& v = h.v();
  v.model_records.notice = tolvane::i18n::text("source.pair_adjusted");
  v.settings.model_fixed = true;
  clear_pair_adjusted_notice(v);
  EXPECT_FALSE(v.model_records.notice);
  EXPECT_FALSE(v.settings.model_fixed);
  v.model_records.notice = "Couldn't load A. Restored B.";
  clear_pair_adjusted_notice(v);
  EXPECT_TRUE(v.model_records.notice);
}

// With an automatic pair the target depends on the language of the text: one side of the pair is
// translated into the other, and a third language goes into the first side.
TEST(Detection, TheDetectedLanguageTurnsTheAutomaticPair) {
  auto s = test_settings();
  s.target_language = TargetPair{"ja", "en"};
  s.target_auto = false;
  Harness h(s, std::filesystem::path("/m/plamo.gguf"));
  // The path given to the harness starts a load. Until Loaded arrives the model is not ready, and
  // the test needs a text job to be sent for each text.
  apply_worker_events(h.v(), {ew::Loaded{}});
  struct Case {
    const char* text;
    const char* target;
  };
  // The pair is ja and en. Japanese therefore goes into en and English into ja, while French
  // belongs to neither side and takes ja, the first of the pair.
  for (const Case& c : {Case{"今日はとても良い天気なので、公園まで散歩に行きました。", "en"},
                        Case{"The weather was lovely today, so we walked to the park.", "ja"},
                        Case{"Il faisait très beau aujourd'hui, alors nous sommes allés au parc.", "ja"}}) {
    h.source.type(c.text);
    quick::translate_text(h.v());
    ASSERT_TRUE(h.worker.last_text_job());
    EXPECT_EQ(h.worker.last_text_job()->options.target, c.target) << c.text;
  }
}

TEST(Prompts, ButtonsAndMessages) {
  Harness h;
  TranslatorView& v = h.v();
  // For an automatic pair the question offers just its two languages. The ids are "prompted-"
  // followed by the code, which is how the window finds the buttons.
  auto p = render_language_prompts(v, requirement::AskSource{TargetPair{"ja", "en"}});
  EXPECT_EQ(p.message, "Which language is this text in?");
  ASSERT_EQ(p.buttons.size(), 2u);
  EXPECT_EQ(p.buttons[0].id, "prompted-ja");
  EXPECT_EQ(p.buttons[1].id, "prompted-en");
  // A fixed target gives no pair to choose from, so the candidates come from elsewhere and only
  // their upper limit is checked: four sources, and five for the question about the target.
  EXPECT_LE(render_language_prompts(v, requirement::AskSource{FixedTarget{"fr"}}).buttons.size(), 4u);
  p = render_language_prompts(v, requirement::AskTarget{"ja"});
  EXPECT_LE(p.buttons.size(), 5u);
  EXPECT_FALSE(p.buttons.empty());
  EXPECT_EQ(p.message, "This text is in Japanese. Which language should it be translated into?");
  EXPECT_TRUE(p.hint.empty());
  // The same requirement is worded for the open tab: "file" replaces "text", and a hint is added
  // that the text tab leaves empty. The tab is switched back afterwards, since the prompts that
  // follow share this view.
  v.select_file_tab(true);
  p = render_language_prompts(v, requirement::AskTarget{"ja"});
  EXPECT_EQ(p.message, "This file is in Japanese. Which language should it be translated into?");
  EXPECT_FALSE(p.hint.empty());
  v.select_file_tab(false);
  // The remaining requirements are not answered by naming a language. Their single button leads to
  // the models or back to the automatic model choice.
  p = render_language_prompts(v, requirement::PairNeedsMemory{"ja", "cs"});
  ASSERT_EQ(p.buttons.size(), 1u);
  EXPECT_EQ(p.buttons[0].id, "prompted-models");
  p = render_language_prompts(v, requirement::PlamoUnsupported{"pt"});
  ASSERT_EQ(p.buttons.size(), 1u);
  EXPECT_EQ(p.buttons[0].id, "choose-model-automatically");
  p = render_language_prompts(v, requirement::PairUnsupported{"cs", "ko"});
  // No model takes this pair, so there is nothing a button could do and the message alone has to
  // carry the advice.
  EXPECT_TRUE(p.buttons.empty());
  EXPECT_EQ(p.message,
            "No model translates Czech into Korean. Translate into English first, or choose another target.");
}

// The button's code takes effect as the chosen source, just as if it had been confirmed in the
// select.
TEST(Prompts, PressingASourceButtonChoosesTheSource) {
  Harness h;
  apply_prompted_language(h.v(), PromptButton{"prompted-fr", "French", "fr", true});
  EXPECT_EQ(h.v().languages.source, std::optional<std::string_view>("fr"));
}

TEST(Relocalize, SelectsFollowTheInterfaceLanguageAndKeepTheirValues) {
  auto s = test_settings();
  // 3000 is not one of the usual sizes. The list has to take it in at its sorted place, between
  // 2048 and 4096, or the stored value would have no row to be selected.
  s.document.chunk_tokens = 3000;
  s.document.history_tokens = 0;
  Harness h(s);
  TranslatorView& v = h.v();
  // Written into the state without touching the select, so the row selected later shows that
  // relocalising reads the language in force and not the old row.
  v.languages.source = "fr";
  {
    // The language holds for this block; the call after it writes the controls in English again,
    // which the "None" at the end relies on.
    Locale de("de");
    relocalize_controls(v);
    EXPECT_EQ(v.source_select.items[0].label_text(), tolvane::i18n::text("source.detect"));
    // Needed beside the comparison with i18n::text, which would also hold if the German text were
    // missing and the English one stood in for it.
    EXPECT_NE(v.source_select.items[0].label_text(), "Detect language");
    ASSERT_TRUE(v.source_select.selected_value());
    EXPECT_EQ(v.source_select.selected_value()->code, std::optional<std::string_view>("fr"));
    EXPECT_EQ(h.source.placeholder, tolvane::i18n::text("source.placeholder"));
  }
  relocalize_controls(v);
  std::vector<std::uint64_t> sizes;
  for (const auto& row : v.chunk_tokens_select.items) sizes.push_back(row.value);
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{256, 512, 1024, 2048, 3000, 4096}));
  ASSERT_TRUE(v.chunk_tokens_select.selected_value());
  EXPECT_EQ(*v.chunk_tokens_select.selected_value(), 3000u);
  ASSERT_TRUE(v.history_tokens_select.selected_value());
  EXPECT_EQ(v.history_tokens_select.items[*v.history_tokens_select.selected].label_text(), "None");
}

// A new interface language drops the texts written in the old one, the model notice and an
// error on the status line (one that waits for a reload after a runtime failure stays), and the
// controls are written in the new language.
TEST(Relocalize, ALanguageChangeDropsTheOldNoticeAndError) {
  Harness h(test_settings(), std::filesystem::path("/m/a.gguf"));
  TranslatorView& v = h.v();
  // Loads the model first, so that once the error is dropped the status has a state to return to:
  // Ready.
  apply_worker_events(v, {ew::Loaded{}});
  v.model_records.notice = "Restored the model";
  v.status = status::Error{"Translation failed"};
  {
    Locale de("de");
    settings_changed(v, SettingsChange::Language);
    EXPECT_EQ(v.source_select.items[0].label_text(), tolvane::i18n::text("source.detect"));
    EXPECT_NE(v.source_select.items[0].label_text(), "Detect language");
  }
  EXPECT_FALSE(v.model_records.notice.has_value());
  EXPECT_TRUE(std::holds_alternative<status::Ready>(v.status));
  // From here the engine is gone and the error is the reason to reload. The same language change
  // that dropped the first error must now leave this one, or the status line would no longer say
  // why nothing translates.
  v.model_life.engine_lost();
  v.status = status::Error{"The engine stopped"};
  settings_changed(v, SettingsChange::Language);
  EXPECT_TRUE(std::holds_alternative<status::Error>(v.status));
  // The scroll coupling is read at every scroll event: nothing else changes.
  settings_changed(v, SettingsChange::SyncScroll);
  EXPECT_TRUE(std::holds_alternative<status::Error>(v.status));
}

TEST(TargetSelect, TheAutomaticFirstEntryAndRememberedSourceTargets) {
  auto s = test_settings();
  s.auto_pair = appdata::settings::AutoPair{"ja", "en"};
  // Three first-run languages are what makes the view remember a target for each source; the later
  // checks on source_targets and on the kept detection depend on it.
  s.first_languages = appdata::settings::FirstLanguages{{"ja", "en", "fr"}, false, false, false, true};
  WithModel h(em::PromptFormat::PlamoPfml, s);
  TranslatorView& v = h.v();
  ASSERT_TRUE(v.target_select.automatic_item);  // the first entry is the automatic pair
  EXPECT_EQ(v.target_select.list.sections[0][0].value, TargetLanguage(TargetPair{"ja", "en"}));
  // Confirming the automatic entry goes the automatic way and remembers nothing.
  v.target_select.list.choose(0, 0);
  on_target_confirmed(v, TargetPair{"ja", "en"});
  EXPECT_TRUE(v.settings.recent_targets.empty());
  // The guard has to be down again once a confirmation is over.
  EXPECT_FALSE(*v.select_guard);
  // With three first-run languages the source of the text is remembered with its target.
  h.source.type("Bonjour tout le monde, comment allez-vous aujourd'hui ? Il fait très beau.");
  on_target_confirmed(v, FixedTarget{"ja"});
  ASSERT_FALSE(v.settings.source_targets.empty());
  // No source was chosen, so fr can only come from detecting the typed text. The record pairs it
  // with the confirmed target: source first, then target.
  EXPECT_EQ(v.settings.source_targets[0], (appdata::settings::LanguagePair{"fr", "ja"}));
  EXPECT_TRUE(v.source.detection());  // kept with three first-run languages
}

TEST(TargetSelect, FewerFirstRunLanguagesRememberNoSourceAndForgetTheDetection) {
  WithModel h(em::PromptFormat::PlamoPfml);
  TranslatorView& v = h.v();
  h.source.type("Bonjour tout le monde, comment allez-vous aujourd'hui ? Il fait très beau.");
  // Puts a finished detection in place by hand, for exactly the text in the input, so there is
  // something for the confirmation to forget.
  v.source.remember_detection(DetectionCache{h.source.text(), "fr", false});
  v.typed_job.set_automatic(false);  // no new translation detects the language again
  on_target_confirmed(v, FixedTarget{"de"});
  EXPECT_TRUE(v.settings.source_targets.empty());
  EXPECT_FALSE(v.source.detection());
}

// A typed query in a select finds the rows as the select shows them: the target select's rows
// are its sections one after another, and a query that is a language code finds rows by code.
TEST(SelectSearch, TypedQueriesFindTheShownRows) {
  WithModel h(em::PromptFormat::PlamoPfml);
  TranslatorView& v = h.v();
  // Rendered once and kept, because the rows found by the search are compared with the labels of
  // this one state of the window.
  const WindowModel model = render(v);
  // Turns row numbers into the labels at those places in the rendered select. Numbers that count
  // differently from the window would give wrong labels here. One past the end is reported and
  // left out, so the test goes on without reading outside the list.
  auto found = [&](const char* select, const std::vector<std::size_t>& rows) {
    const std::vector<std::string>& shown = model.find(select)->rows;
    std::vector<std::string> out;
    for (std::size_t row : rows) {
      EXPECT_LT(row, shown.size()) << select;
      if (row < shown.size()) out.push_back(shown[row]);
    }
    return out;
  };
  using Labels = std::vector<std::string>;
  const Labels target_rows = model.find("target-select")->rows;
  // The empty query is compared with these rows, and two empty lists would be equal as well. The
  // minimum size makes sure that the comparison means something.
  ASSERT_GT(target_rows.size(), 10u);
  struct Case {
    const char* name;
    const char* select;
    const char* query;
    Labels expected;
  };
  // " DE " and "POL" show that surrounding spaces and capitals do not count in a query. "deu" is
  // not a code of the list and finds German through Deutsch.
  const std::vector<Case> cases = {
      {"a code finds German, not every name holding \"de\"; the detection row matches by its text",
       "source-select",
       " DE ",
       {tolvane::i18n::text("source.detect"), "German"}},
      {"a native name", "source-select", "deu", {"German"}},
      {"no match", "source-select", "zzz", {}},
      {"a code in the target list: the language and its easy variant",
       "target-select",
       "ja",
       {"Japanese", "Easy Japanese (experimental)"}},
      {"an empty query: every row, in the order shown", "target-select", "", target_rows},
      {"the style select matches by its labels",
       "style-select",
       "POL",
       {tolvane::i18n::text("style.polite")}},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> rows;
    // The source and style selects are flat lists and share one search. The target select is made
    // of sections, so its search has to number the rows across them.
    if (std::string_view(c.select) == "source-select") rows = matching_rows(v.source_select.items, c.query);
    else if (std::string_view(c.select) == "style-select")
      rows = matching_rows(v.style_select.items, c.query);
    else rows = matching_target_rows(v.target_select.list, c.query);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << c.name;
    Labels labels = found(c.select, rows);
    // The automatic pair row stands for both its languages and may come first.
    if (std::string_view(c.query) == "ja" && !labels.empty() && labels.front().starts_with("Auto:"))
      labels.erase(labels.begin());
    EXPECT_EQ(labels, c.expected) << c.name;
  }
}
