// The setup page of a new profile, driven through its clicks without a window: the steps it
// shows, the choices it stores in the settings, the disk checks of the model step and the
// notices that a put-off setup leaves on the main window.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "app/first_run/context.hpp"
#include "app/first_run/handlers.hpp"
#include "app/first_run/page.hpp"
#include "app/models/model_control.hpp"
#include "app/models/models_list.hpp"
#include "app/view/disk_ports.hpp"
#include "app/view/listeners.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/quick_path.hpp"
#include "app/view/window_model.hpp"
#include "harness.hpp"

namespace fr = tolvane::first_run;
namespace em = engine::models;
using namespace view_test;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;
// The catalogue id of the model the page recommends for Japanese with English at 8 GiB. The page
// shows it as "Index-Translate 2B".
const std::string kIndex2b = "indexteam/index-translate-2b/q4_k_m@3a0eca6ce931d88d00614d427ab3ed8ff0743902";

// Lets a test set the free disk space. The default of 10^12 bytes keeps disk room from getting in
// the way, and nullopt stands for storage that can't be read.
class SpaceFiles : public TableModelFiles {
 public:
  std::optional<std::uint64_t> free_space(const std::filesystem::path&) const override { return free; }
  std::optional<std::uint64_t> free = 1'000'000'000'000ull;
};

// Leaves first_languages unset, so the page begins with its own default languages and a test can
// tell from the store whether a choice was made.
appdata::settings::Settings fresh_settings() {
  appdata::settings::Settings s;
  s.models_dir = "/tmp/tolvane-first-run-test-models";
  s.first_run_setup_pending = true;
  return s;
}

// A whole profile without a window: a click goes through the page's rules into the view and its
// store, and the next page() or content() shows the result. Tests compare what was stored
// (store.last, store.saves) with what is drawn. The view is declared after the ports it uses, so
// it is destroyed before them.
struct NewProfile {
  ManualMainThread main;
  RecordingWorker worker;
  CountingStore store;
  SpaceFiles files;
  MemoryTextInput source, output, context, glossary;
  RecordingPlatform platform;
  ScriptedTranslator translator;
  std::unique_ptr<tolvane::view::TranslatorView> view;

  // The memory decides which model is recommended: in these tests 4 GiB gives none for Japanese
  // with English, 8 GiB the 2B model, and 32 GiB with the high quality setting the 9B one. It is
  // set after the view is built and before the first page is drawn.
  explicit NewProfile(appdata::settings::Settings s = fresh_settings(), std::uint64_t memory = 8 * GiB) {
    tolvane::view::Ports ports{main,    worker,   store,       files,   source,   output,
                               context, glossary, &translator, nullptr, &platform};
    view = tolvane::view::new_translator_view(ports, std::nullopt, std::move(s));
    view->model_records.total_memory = memory;
  }
  // The system translator's pair checks run on threads that report to the main thread:
  // they are done before the main thread goes.
  ~NewProfile() {
    main.pump_until([&] { return !view->quick.checks_running(); }, std::chrono::seconds(30));
  }
  tolvane::view::TranslatorView& v() { return *view; }
  // Renders from the current state at each call, so a page kept from before a click is an old
  // snapshot and has to be fetched again. The default width of 1100 is well above the narrow
  // layout, which begins below 560.
  fr::Page page(float width = 1100) { return fr::render_language_step(view->first_run_reads(), width, 16); }
  // False means that the click was not taken, as for a remove button that is disabled while a
  // model loads.
  bool click(std::string_view id) { return fr::click(view->first_run_context(), {}, id); }
  // The main window's content: "setup" while the setup page is shown, "text" once it has been put
  // off.
  std::string content() { return tolvane::view::render(*view).find("content")->value; }
  // Reads what was saved last, not the settings in the view. An empty list means that no choice
  // has been saved yet, since a saved list keeps at least one language.
  std::vector<std::string> stored_languages() {
    return store.last.first_languages ? store.last.first_languages->languages : std::vector<std::string>{};
  }
};

bool has(const fr::Page& page, std::string_view id) { return page.find(id) != nullptr; }
// The item, or an empty one that names what was missing (the page's dump shows what is there).
fr::Item item(const fr::Page& page, std::string_view id) {
  // Returns a copy, so callers can pass a temporary page, as in label(s.page(), "setup-title"),
  // and keep the item after that page is gone.
  if (const fr::Item* found = page.find(id)) return *found;
  ADD_FAILURE() << "no " << id << " on the page:\n" << page.dump();
  return {};
}
std::string label(const fr::Page& page, std::string_view id) { return item(page, id).label; }

TEST(SetupPage, AFreshProfileStartsAtTheLanguageStep) {
  NewProfile s;
  EXPECT_EQ(s.content(), "setup");
  const fr::Page page = s.page();
  // The system's language (Japanese) with English, each removable.
  EXPECT_EQ(label(page, "setup-title"), "Set up Tolvane");
  EXPECT_EQ(label(page, "setup-language-ja"), "Japanese");
  EXPECT_EQ(label(page, "setup-language-en"), "English");
  EXPECT_EQ(item(page, "setup-remove-ja").tooltip, "Remove Japanese");
  EXPECT_EQ(label(page, "setup-show-recommendation"), "Continue");
  EXPECT_TRUE(has(page, "setup-later"));
  EXPECT_TRUE(has(page, "setup-about"));
  // No model step yet.
  EXPECT_FALSE(has(page, "prepare-model"));
  EXPECT_FALSE(has(page, "setup-other-model"));
  // Drawing the default languages doesn't save them; they reach the store only with the user's
  // first choice.
  EXPECT_EQ(s.store.saves, 0u);
}

TEST(SetupPage, ContinueStoresTheChoicesAndShowsTheRecommendation) {
  NewProfile s;
  ASSERT_TRUE(s.click("setup-show-recommendation"));
  // Guards the dereference on the next line: without a stored choice the test stops here.
  ASSERT_TRUE(s.store.last.first_languages);
  const auto& stored = *s.store.last.first_languages;
  EXPECT_EQ(stored.languages, (std::vector<std::string>{"ja", "en"}));
  EXPECT_TRUE(stored.shown);
  EXPECT_FALSE(stored.later || stored.light || stored.direct);
  ASSERT_TRUE(s.store.last.auto_pair);
  // The automatic pair follows the order of the list: from {"ja", "en"} the first becomes the
  // user's language and the second the other one.
  EXPECT_EQ(s.store.last.auto_pair->user, "ja");
  EXPECT_EQ(s.store.last.auto_pair->other, std::optional<std::string>("en"));
  EXPECT_EQ(s.store.last.target_auto, std::optional<bool>(true));

  const fr::Page page = s.page();
  EXPECT_EQ(label(page, "setup-language-list"), "Japanese, English");
  EXPECT_TRUE(has(page, "setup-back"));
  // The expected size comes from the catalogue entry and goes through the page's own formatter, so
  // a new file size in the catalogue doesn't break the test.
  const em::CatalogEntry* index = em::find_entry(kIndex2b);
  EXPECT_EQ(label(page, "setup-model-name"), "Index-Translate 2B");
  EXPECT_EQ(label(page, "prepare-model"), "Download (" + tolvane::models::format_size(index->bytes) + ")");
  EXPECT_EQ(label(page, "setup-coverage"), "Translates between Japanese and English.");
  EXPECT_EQ(label(page, "setup-license"), "License: Apache-2.0");
  EXPECT_EQ(label(page, "setup-model-folder"), "Model folder: /tmp/tolvane-first-run-test-models");
  EXPECT_TRUE(has(page, "setup-other-model"));

  // Back to the languages.
  ASSERT_TRUE(s.click("setup-back"));
  // Going back clears the shown flag, and that flag is what picks the step: the language step with
  // its Continue button is drawn again.
  EXPECT_FALSE(s.store.last.first_languages->shown);
  EXPECT_TRUE(has(s.page(), "setup-show-recommendation"));
}

TEST(SetupPage, LanguagesAreAddedAndRemovedButNeverAllRemoved) {
  NewProfile s;
  ASSERT_TRUE(s.click("setup-add-language"));
  fr::Page page = s.page();
  EXPECT_EQ(label(page, "setup-add-language"), "Close");
  EXPECT_FALSE(has(page, "setup-add-ja"));  // already chosen
  EXPECT_EQ(label(page, "setup-add-ko"), "+ Korean");
  // Languages without an "add" button of their own are reached through this select, which has to
  // offer more than 30.
  EXPECT_GT(item(page, "setup-other-languages").options.size(), 30u);
  ASSERT_TRUE(s.click("setup-add-ko"));
  EXPECT_EQ(s.stored_languages(), (std::vector<std::string>{"ja", "en", "ko"}));
  // Adding through "Other languages…" a language already there stores the list unchanged.
  const std::size_t saves = s.store.saves;
  // Called directly, because a choice in the select reaches the rules through this function and
  // not through a click on an element id.
  fr::choose_other_language(s.v().first_run_context(), "ko");
  EXPECT_GT(s.store.saves, saves);
  EXPECT_EQ(s.stored_languages(), (std::vector<std::string>{"ja", "en", "ko"}));
  ASSERT_TRUE(s.click("setup-remove-en"));
  ASSERT_TRUE(s.click("setup-remove-ja"));
  // The list goes from ja, en, ko to ja, ko and then to ko; what remains keeps the order in which
  // it was added.
  EXPECT_EQ(s.stored_languages(), (std::vector<std::string>{"ko"}));
  // The last language has no remove button, and removing it anyway changes nothing.
  EXPECT_FALSE(has(s.page(), "setup-remove-ko"));
  const std::size_t before = s.store.saves;
  // With the button gone, only a direct call can reach the rule. The unchanged save count shows
  // that the function itself refuses to empty the list.
  fr::remove_language(s.v().first_run_context(), "ko");
  EXPECT_EQ(s.store.saves, before);
  // A single language is the automatic pair's only language.
  EXPECT_EQ(s.store.last.auto_pair->user, "ko");
  EXPECT_EQ(s.store.last.auto_pair->other, std::nullopt);
  // Continue closes the picker.
  ASSERT_TRUE(s.click("setup-show-recommendation"));
  EXPECT_FALSE(s.v().setup.add_language_open);
}

// The stored later flag switches the main window between the setup page and the text view. While
// it is set, the notice offers the way back; resuming clears it, and the notice goes away with it.
TEST(SetupPage, LaterPutsTheSetupOffUntilSetUpIsPressed) {
  NewProfile s;
  ASSERT_TRUE(s.click("setup-later"));
  EXPECT_TRUE(s.store.last.first_languages->later);
  EXPECT_EQ(s.content(), "text");
  auto window = tolvane::view::render(s.v());
  EXPECT_TRUE(window.find("put-off-notice")->visible);
  EXPECT_EQ(window.find("put-off-notice")->label, "No translation model yet.");
  EXPECT_EQ(window.find("resume-setup")->label, "Set up");
  tolvane::view::resume_put_off_setup(s.v());
  EXPECT_FALSE(s.store.last.first_languages->later);
  EXPECT_EQ(s.content(), "setup");
  EXPECT_FALSE(tolvane::view::render(s.v()).find("put-off-notice")->visible);
}

TEST(ModelStep, DiskRoomDecidesTheMessageAndTheMainButton) {
  const em::CatalogEntry* index = em::find_entry(kIndex2b);
  // The model step asks for the file size plus 1,000,000,000 bytes of headroom, so a file of 1.31
  // GB needs 2.31 GB free. The cases sit right on the edge: exactly this much is enough, one byte
  // less is a shortage.
  const std::uint64_t need = index->bytes + 1'000'000'000;
  struct Case {
    // nullopt is not treated as zero bytes: it gives a message about access to the folder instead
    // of one about space.
    std::optional<std::uint64_t> free;
    std::string message;  // empty: none
    std::string button;
  } cases[] = {
      {need, "", "Download (" + tolvane::models::format_size(index->bytes) + ")"},
      {need - 1,
       tolvane::models::format_size(need - 1) + " free · " + tolvane::models::format_size(need) +
           " needed. Free up space and try again.",
       "Retry"},
      {std::nullopt, "Can't access model storage. Check the folder in Models, then retry.", "Retry"},
  };
  for (const Case& c : cases) {
    // A new profile for each case, so that the step and choices stored by one case don't carry
    // over to the next.
    NewProfile s;
    s.files.free = c.free;
    ASSERT_TRUE(s.click("setup-show-recommendation"));
    const fr::Page page = s.page();
    const fr::Item* message = page.find("setup-failure");
    EXPECT_EQ(message ? message->label : "", c.message);
    EXPECT_EQ(label(page, "prepare-model"), c.button);
  }
  // A shortage's Retry only draws the page again: nothing is stored, nothing is downloaded.
  NewProfile s;
  s.files.free = 10;
  ASSERT_TRUE(s.click("setup-show-recommendation"));
  const std::size_t saves = s.store.saves;
  ASSERT_TRUE(s.click("prepare-model"));
  EXPECT_EQ(s.store.saves, saves);
  // No pending model means that no download was started. The click itself still counts as handled,
  // as the ASSERT above shows.
  EXPECT_EQ(s.v().model_choice.pending(), nullptr);
}

TEST(ModelStep, AUsableCatalogueModelMeansNoSetup) {
  NewProfile s;
  // Listing the entry's file name makes the fake folder report that model as present; no real file
  // is involved.
  s.files.installed.insert(std::string(em::find_entry(kIndex2b)->file_name));
  s.v().settings.first_languages = appdata::settings::FirstLanguages{{"ja", "en"}, false, false, false, true};
  // A usable catalogue model means no setup; a load failure of it brings the page back.
  EXPECT_FALSE(tolvane::models::model_setup_needed(s.v().model_reads()));
}

TEST(ModelStep, NoModelForTheMemoryExplainsWhy) {
  NewProfile s(fresh_settings(), 4 * GiB);
  ASSERT_TRUE(s.click("setup-show-recommendation"));
  const fr::Page page = s.page();
  // Without a recommended model there is nothing to download, so the main button is left out
  // rather than disabled and an explanation takes its place.
  EXPECT_FALSE(has(page, "prepare-model"));
  const fr::Item* why = page.find("setup-no-model");
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(why->label, "There isn’t enough memory for the recommended model (Japanese with English).");
}

TEST(ModelStep, OnlyPlamoCoversThePairAndNeedsTheAgreement) {
  auto settings = fresh_settings();
  // The last flag, true here, is shown: the page opens at the model step without a click on
  // Continue.
  settings.first_languages = appdata::settings::FirstLanguages{{"ja", "fr"}, false, false, false, true};
  NewProfile s(settings, 6 * GiB);
  const fr::Page page = s.page();
  const em::CatalogEntry* plamo = em::find_entry("plamo-3-translate-2b-Q4_K_M");
  // A model with its own terms changes the main button: the click is also the agreement, so its
  // label has to say so.
  EXPECT_EQ(label(page, "prepare-model"),
            "Agree and download (" + tolvane::models::format_size(plamo->bytes) + ")");
  EXPECT_EQ(
      label(page, "setup-plamo-note"),
      "Only PLaMo translates these languages with each other. PLaMo has its own terms of use: agree to them "
      "to use it, or decide later.");
  EXPECT_EQ(label(page, "setup-license"), "License: PLaMo Community License");
}

TEST(SetupPage, JapaneseInterfaceTexts) {
  // Set before the view is built and the page drawn, because texts and language names are taken
  // from the locale in force while rendering.
  Locale ja("ja");
  NewProfile s;
  ASSERT_TRUE(s.click("setup-show-recommendation"));
  const fr::Page page = s.page();
  EXPECT_EQ(label(page, "setup-title"), tolvane::i18n::text_in("ja", "setup.title"));
  EXPECT_EQ(label(page, "setup-language-list"), "日本語、英語");
  EXPECT_EQ(label(page, "setup-coverage"),
            tolvane::i18n::text_in("ja", "setup.translates_pair", {{"a", "日本語"}, {"b", "英語"}}));
}

TEST(SetupPage, ANarrowPageDropsTheAboutTextAndMovesTheSelect) {
  NewProfile s;
  ASSERT_TRUE(s.click("setup-add-language"));
  // The limit is 35 × 16 = 560: at exactly 560 the page still has the wide layout, at 559 the
  // narrow one.
  EXPECT_TRUE(has(s.page(35 * 16), "setup-about"));
  const fr::Page narrow = s.page(35 * 16 - 1);
  EXPECT_FALSE(has(narrow, "setup-about"));
  // In the narrow layout the select stands after the Continue row.
  std::size_t select = 0, cont = 0;
  // The order of the items is the order on the page, so comparing indexes checks the layout. If
  // the select were missing, its index would stay 0 and the check below would fail.
  for (std::size_t i = 0; i < narrow.items.size(); ++i) {
    if (narrow.items[i].id == "setup-other-languages") select = i;
    if (narrow.items[i].id == "setup-show-recommendation") cont = i;
  }
  EXPECT_GT(select, cont);
}

}  // namespace

namespace {

TEST(ModelStep, TheLighterModelAndBackToTheRecommendedOne) {
  auto settings = fresh_settings();
  // High quality with 32 GiB makes the 9B model the recommendation. A lighter one can be offered
  // only when the recommendation isn't already the lightest.
  settings.model_high_quality = true;
  NewProfile s(settings, 32 * GiB);
  ASSERT_TRUE(s.click("setup-show-recommendation"));
  fr::Page page = s.page();
  EXPECT_EQ(label(page, "setup-model-name"), "Index-Translate 9B");
  const std::string lighter = label(page, "setup-lighter");
  // Only the beginning is compared, without the closing bracket, because a speed part may follow
  // the size.
  EXPECT_TRUE(lighter.starts_with("Start with the lighter model (1.31 GB")) << lighter;
  EXPECT_FALSE(has(page, "setup-recommended"));
  ASSERT_TRUE(s.click("setup-lighter"));
  // The light flag holds the choice. While it is set, the page shows the 2B model and swaps the
  // "lighter" button for the way back.
  EXPECT_TRUE(s.store.last.first_languages->light);
  page = s.page();
  EXPECT_EQ(label(page, "setup-model-name"), "Index-Translate 2B");
  EXPECT_EQ(label(page, "setup-recommended"), "Use the recommended model");
  EXPECT_FALSE(has(page, "setup-lighter"));
  ASSERT_TRUE(s.click("setup-recommended"));
  EXPECT_FALSE(s.store.last.first_languages->light);
  EXPECT_EQ(label(s.page(), "setup-model-name"), "Index-Translate 9B");
}

TEST(ModelStep, ThePlamoOfferAndItsUndo) {
  NewProfile s(fresh_settings(), 32 * GiB);
  ASSERT_TRUE(s.click("setup-show-recommendation"));
  fr::Page page = s.page();
  const bool offered = has(page, "setup-direct");
  // Kept to compare with after the undo. Catalogue entries are compared by address, so line for
  // line the same entry has to come back, not just one with the same name.
  const em::CatalogEntry* before = fr::recommend_model(s.v().first_run_reads(), false);
  ASSERT_NE(before, nullptr);
  if (!offered) GTEST_SKIP() << "PLaMo gains too little for Japanese with English here";
  // Every pair is covered, so the offer is for quality.
  EXPECT_EQ(label(page, "setup-direct"), "Higher quality with PLaMo (agreement required)");
  ASSERT_TRUE(s.click("setup-direct"));
  EXPECT_TRUE(s.store.last.first_languages->direct);
  page = s.page();
  // The direct flag changes the recommendation itself and not only the page, so the button, the
  // note and the download all follow from the same entry.
  EXPECT_EQ(fr::recommend_model(s.v().first_run_reads(), false)->format, em::PromptFormat::PlamoPfml);
  EXPECT_TRUE(label(page, "prepare-model").starts_with("Agree and download ("));
  EXPECT_EQ(label(page, "setup-plamo-note"),
            "PLaMo has its own terms of use. Read them and agree to use it.");
  // The undo button names the model that was recommended before the offer was taken, which is why
  // that entry was saved above.
  EXPECT_EQ(label(page, "setup-direct-undo"),
            "Back to " + tolvane::models::model_display_name(tolvane::view::ModelChoice::catalog(*before)));
  EXPECT_FALSE(has(page, "setup-direct"));
  ASSERT_TRUE(s.click("setup-direct-undo"));
  EXPECT_FALSE(s.store.last.first_languages->direct);
  EXPECT_EQ(fr::recommend_model(s.v().first_run_reads(), false), before);
}

TEST(ModelStep, TheSystemTranslatorIsOfferedOnlyForItsInstalledPairs) {
  // The scripted bridge has Japanese with English installed and nothing else.
  NewProfile s;
  s.translator.installed.insert({"ja", "en"});
  ASSERT_TRUE(s.click("setup-show-recommendation"));
  // The pair checks report from other threads through the main thread, so it has to be pumped.
  // Idle checks alone don't prove that a result came in; knowing a pair does.
  ASSERT_TRUE(s.main.pump_until([&] { return !s.v().quick.checks_running() && s.v().quick.knows_any_pair(); }));
  fr::Page page = s.page();
  ASSERT_TRUE(has(page, "quick-translation")) << page.dump();
  EXPECT_FALSE(item(page, "quick-translation").checked);
  EXPECT_TRUE(has(page, "quick-consent-note"));
  // Until this click the offer is drawn unchecked with a consent note beside it; quick translation
  // is switched on only by the user.
  ASSERT_TRUE(s.click("quick-translation"));
  EXPECT_TRUE(s.store.last.quick_translation);
  EXPECT_TRUE(item(s.page(), "quick-translation").checked);
  // With quick translation on, the installed pair counts as a ready model for the ranking.
  EXPECT_TRUE(fr::installed_catalog_models(s.v().first_run_reads()).catalog_model_ready);

  // Korean with French: the bridge has no such pair, so there is no offer.
  NewProfile other;
  other.translator.installed.insert({"ja", "en"});
  other.v().settings.first_languages =
      appdata::settings::FirstLanguages{{"ko", "fr"}, false, false, false, true};
  // The languages were written straight into the settings, so no click handler ran. The panel has
  // to be synced by hand before there are checks to wait for.
  tolvane::view::sync_models_panel(other.v());
  ASSERT_TRUE(other.main.pump_until([&] { return !other.v().quick.checks_running(); }));
  EXPECT_FALSE(has(other.page(), "quick-translation"));
}

TEST(ModelStep, TheLighterModelOfTheQuickPanelNeedsDiskRoom) {
  NewProfile s;
  ASSERT_TRUE(s.click("setup-show-recommendation"));
  const em::CatalogEntry* index = em::find_entry(kIndex2b);
  s.files.free = index->bytes;  // less than its size and the headroom
  const std::size_t saves = s.store.saves;
  fr::start_with_lighter_model(s.v().first_run_context(), nullptr, *index);
  // A refusal for lack of space comes before anything is changed: no save and no pending model.
  EXPECT_EQ(s.store.saves, saves);
  EXPECT_EQ(s.v().model_choice.pending(), nullptr);
  s.files.free = index->bytes + 1'000'000'000;
  fr::start_with_lighter_model(s.v().first_run_context(), nullptr, *index);
  EXPECT_TRUE(s.store.last.first_languages->light);
  EXPECT_EQ(s.v().model_choice.pending(), index);
  // Besides becoming the pending model, the entry is noted as the setup's own download, which the
  // quick panel looks at when it offers a lighter one.
  EXPECT_EQ(s.v().setup.download_entry, index);
}

}  // namespace

namespace {

// The models on disk, read from a real folder: a complete file counts with its size, a
// partial download with its bytes, a file of the wrong size only with a partial beside it.
TEST(OnDisk, CompletePartialAndWrongSizedFiles) {
  // The process id keeps test runs at the same time out of each other's folder; the remove_all
  // below clears what an earlier run with the same id may have left.
  const auto folder =
      std::filesystem::temp_directory_path() / ("tolvane-on-disk-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto settings = fresh_settings();
  settings.models_dir = folder;
  ManualMainThread main;
  RecordingWorker worker;
  CountingStore store;
  tolvane::view::DiskModelFiles files;
  MemoryTextInput source, output, context, glossary;
  auto view = tolvane::view::new_translator_view(
      tolvane::view::Ports{main, worker, store, files, source, output, context, glossary}, std::nullopt,
      settings);
  const em::CatalogEntry* index = em::find_entry(kIndex2b);
  // The byte count under which the 2B model is listed, or nullopt when it isn't listed. The test
  // changes files behind the view's back, so the folder is read again at each call.
  auto listed = [&]() -> std::optional<std::uint64_t> {
    files.refresh();
    for (const auto& m : fr::installed_catalog_models(view->first_run_reads()).models)
      if (m.name == kIndex2b) return m.bytes;
    return std::nullopt;
  };
  EXPECT_EQ(listed(), std::nullopt);
  // The stream is a temporary, closed at the end of the statement, so the nine bytes are on disk
  // before the folder is read.
  std::ofstream(folder / std::string(index->file_name)) << "too short";
  EXPECT_EQ(listed(), std::nullopt);
  std::ofstream(folder / em::part_file_name(*index)) << "x";
  // With both files there, the partial's single byte is counted and not the nine bytes of the
  // wrong-sized file.
  EXPECT_EQ(listed(), std::optional<std::uint64_t>(1));
  std::filesystem::remove(folder / std::string(index->file_name));
  // Opening the stream again truncates the partial, so it now holds five bytes and not six.
  std::ofstream(folder / em::part_file_name(*index)) << "12345";
  EXPECT_EQ(listed(), std::optional<std::uint64_t>(5));
  // The partial download lowers what the recommendation counts as still to download.
  const fr::RecommendationContext c = fr::current_context(view->first_run_reads());
  EXPECT_EQ(fr::remaining_bytes(c, *index), index->bytes - 5);
  main.pump_until([&] { return !view->quick.checks_running(); }, std::chrono::seconds(30));
  // The view goes before its folder is deleted, and only after the checks have ended.
  view.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

TEST(QuickPanel, OffersTheLighterModelInPlaceOfTheSetupDownload) {
  auto settings = fresh_settings();
  settings.model_high_quality = true;
  settings.first_languages = appdata::settings::FirstLanguages{{"ja", "en"}, false, false, false, true};
  NewProfile s(settings, 32 * GiB);
  EXPECT_EQ(fr::quick_lighter_model(s.v().first_run_reads()), nullptr);  // no setup download
  const em::CatalogEntry* big = fr::recommend_model(s.v().first_run_reads(), false);
  ASSERT_NE(big, nullptr);
  // Set by hand in place of a started download. The panel offers the lighter model only as a
  // replacement for the setup's download, hence the null result above.
  s.v().setup.download_entry = big;
  const em::CatalogEntry* lighter = fr::quick_lighter_model(s.v().first_run_reads());
  ASSERT_NE(lighter, nullptr);
  EXPECT_EQ(lighter, em::find_entry(kIndex2b));
  // Without room for it on the disk it is not offered.
  s.files.free = 1000;
  EXPECT_EQ(fr::quick_lighter_model(s.v().first_run_reads()), nullptr);
}

}  // namespace

namespace {

TEST(SetupPage, WhileTheSetupModelLoadsTheLanguagesStayPut) {
  auto settings = fresh_settings();
  settings.first_run_setup_pending = false;  // the combined page: languages and model step together
  settings.first_languages = appdata::settings::FirstLanguages{{"ja", "en"}, false, false, false, false};
  NewProfile s(settings);
  // The pending model and the loading status together make the setup count as preparing its model;
  // the ASSERT below confirms this before the page is looked at.
  s.v().model_choice.set_pending(em::find_entry(kIndex2b));
  s.v().status = tolvane::view::status::Loading{0};
  ASSERT_TRUE(tolvane::models::setup_model_preparing(s.v().model_reads()));
  const fr::Page page = s.page();
  EXPECT_FALSE(item(page, "setup-remove-ja").enabled);
  EXPECT_FALSE(item(page, "setup-add-language").enabled);
  EXPECT_FALSE(has(page, "setup-other-model"));
  EXPECT_FALSE(has(page, "setup-show-recommendation"));  // no Continue once setup is not pending
  // Only the status line stands for the model step while the model loads.
  EXPECT_TRUE(has(page, "setup-status"));
  EXPECT_FALSE(has(page, "prepare-model"));
  const std::size_t saves = s.store.saves;
  // These calls bypass the disabled buttons, so the rules themselves must refuse. A change of
  // languages now could make the loading model the wrong one.
  fr::remove_language(s.v().first_run_context(), "ja");
  fr::apply_pair_choice(s.v().first_run_context(), "ko");
  EXPECT_FALSE(s.click("setup-remove-ja"));
  EXPECT_EQ(s.store.saves, saves);
  EXPECT_EQ(s.v().settings.first_languages->languages, (std::vector<std::string>{"ja", "en"}));
}

}  // namespace
