// The Files tab with a pair model (Hy-MT2): what it finds of a document's language, what it
// keeps of a translation the user has not saved, and what its toolbar shows.

#include "files_tab_journey.hpp"
#include "paper_journey.hpp"

namespace tolvane_journey {
namespace {

const std::vector<std::string> kFrench = {
    "Bonjour à tous, nous vous présentons aujourd’hui le rapport annuel de notre association.",
    "Les résultats de cette année sont meilleurs que ceux de l’année dernière, grâce à votre aide.",
    "Nous remercions chaleureusement tous les bénévoles qui ont participé aux activités du printemps."};

// The same French text is translated as a plain text and as a Word, PowerPoint and Excel
// file: the card names the language found in each (Hy-MT2 needs it to choose the direction).
TEST_F(FilesTabJourney, AnOfficeFileGetsTheLanguageOfItsText) {
  start_with_hymt2();
  std::string all;
  for (const auto& p : kFrench) all += p + "\n\n";
  for (const fs::path& file : {make_text("rapport.txt", all), make_office("rapport.docx", kFrench),
                               make_office("rapport.pptx", kFrench), make_office("rapport.xlsx", kFrench)}) {
    SCOPED_TRACE(file.filename().string());
    open_in_files_tab(file);
    // Once the reading of its text has found the language, which an Office card shows.
    if (file.extension() == ".txt") {
      EXPECT_TRUE(wait_for([this] {
        return translator()->view().files_context().file_view.document_language == std::optional<std::string>("fr");
      }));
    } else {
      EXPECT_TRUE(wait_for([] { return text_of("file-detected-language") == "French · Auto"; })) << files_tab();
    }
    click("translate-file");
    EXPECT_TRUE(translated()) << files_tab();
    EXPECT_FALSE(shown("file-requirement")) << text_of("file-requirement");
    click("remove-file");
    click("discard-selection");
    ASSERT_TRUE(wait_for([this] { return !translator()->view().files_context().file_view.loaded; }));
  }
}

// With the model chosen automatically and the target English, a Word file already in English
// is not translated: the card asks for another target.
TEST_F(FilesTabJourney, AWordFileInTheTargetLanguageAsksForAnotherTarget) {
  start_automatic("en");
  open_in_files_tab(make_office("letter.docx", {"Good morning to everyone, here is the annual report of our association.",
                                                "This year went better than the last one, thanks to your help and your time."}));
  EXPECT_EQ(translator()->view().files_context().file_view.document_language, std::optional<std::string>("en"));
  click("translate-file");
  EXPECT_TRUE(wait_for([] { return shown("file-prompt"); })) << files_tab();
  EXPECT_FALSE(shown("file-requirement")) << text_of("file-requirement");
  EXPECT_FALSE(shown("save-file")) << files_tab();
}

// A batch of French Office files with the model chosen automatically: each job finds its
// document's language, and is translated into English and saved beside its file.
TEST_F(FilesTabJourney, ABatchOfOfficeFilesIsTranslatedAndSaved) {
  start_automatic("en");
  const fs::path word = make_office("rapport.docx", kFrench), deck = make_office("rapport.pptx", kFrench),
                 sheet = make_office("rapport.xlsx", kFrench);
  click("file-tab");
  click("choose-file");
  answer_file_panel("open-panel", {word, deck, sheet});
  ASSERT_TRUE(wait_for([this] { return translator()->view().files_context().batch.jobs.size() == 3; })) << files_tab();
  click("start-batch");
  const auto saved = [this] {
    std::size_t n = 0;
    for (const auto& job : translator()->view().files_context().batch.jobs)
      n += std::holds_alternative<tolvane::files::job_state::Saved>(job.state);
    return n;
  };
  EXPECT_TRUE(wait_for([&] { return saved() == 3; }, std::chrono::seconds(180))) << files_tab();
  for (const char* name : {"rapport.en.docx", "rapport.en.pptx", "rapport.en.xlsx"})
    EXPECT_TRUE(fs::exists(files() / name)) << name << "\n" << files_tab();
}

// A deck of Japanese slides is taken as Japanese.
TEST_F(FilesTabJourney, AJapaneseDeckIsTakenAsJapanese) {
  start_with_hymt2();
  open_in_files_tab(make_office("deck.pptx", {"本日は年次報告会にお越しいただき、誠にありがとうございます。",
                                              "今年の成果は昨年よりも良くなりました。皆様のご協力に感謝いたします。"}));
  EXPECT_EQ(translator()->view().files_context().file_view.document_language, std::optional<std::string>("ja"));
  click("translate-file");
  EXPECT_TRUE(translated()) << files_tab();
}

// A translated text file whose translation is not saved: every way to another file asks
// first, and each answer does what it says. "Change file…" with Cancel keeps the translation;
// a file handed over by a second start with "Discard and continue" replaces it; "Change
// file…" with Save saves it under its default name, then opens the chosen file.
TEST_F(Journey, AnotherFileAsksAboutTheUnsavedTranslation) {
  const fs::path note = files() / "note.txt", other = files() / "other.txt";
  std::ofstream(note) << "Good morning to everyone.\n";
  std::ofstream(other) << "Good evening to everyone.\n";
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de"})");
  start(test_model("journey-de"), {note.string()});
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  const auto loaded = [this] {
    const auto& fv = translator()->view().files_context().file_view;
    return fv.loaded && !fv.io_busy ? fv.loaded->path : fs::path();
  };
  ASSERT_TRUE(wait_for([&] { return loaded() == note; })) << files_tab();
  click("translate-file");
  ASSERT_NE(await("save-file", true), nullptr) << files_tab();

  click("choose-file");  // "Change file…"
  answer_file_panel("open-panel", other);
  ASSERT_NE(await("unsaved-dialog"), nullptr) << files_tab();
  EXPECT_EQ(text_of("unsaved-title"), "You have an unsaved translation.");
  click("cancel-selection");
  ASSERT_TRUE(wait_for([] { return !shown("unsaved-dialog"); }));
  EXPECT_EQ(loaded(), note);
  EXPECT_EQ(text_of("file-result-status"), "Translation complete") << files_tab();

  shell().queue_files({other.string()});
  ASSERT_NE(await("unsaved-dialog"), nullptr) << files_tab();
  EXPECT_EQ(loaded(), note) << "replaced before the answer";
  click("discard-selection");
  ASSERT_TRUE(wait_for([&] { return loaded() == other; })) << files_tab();
  EXPECT_FALSE(shown("file-result-status")) << files_tab();
  EXPECT_FALSE(fs::exists(files() / "note.de.txt"));

  click("translate-file");
  ASSERT_NE(await("save-file", true), nullptr) << files_tab();
  click("choose-file");
  answer_file_panel("open-panel", note);
  ASSERT_NE(await("unsaved-dialog"), nullptr) << files_tab();
  click("save-selection");
  ASSERT_TRUE(wait_for([&] { return loaded() == note; })) << files_tab();
  EXPECT_EQ(read_text(files() / "other.de.txt"), "Guten Morgen.\n");
  EXPECT_FALSE(shown("file-result-status")) << files_tab();
}

// Closing the window, or quitting, with an unsaved translation asks first; "Discard and
// continue" then closes the window, or quits, without saving and without asking again.
TEST_F(Journey, DiscardAndContinueClosesTheWindowOrQuits) {
  const fs::path note = files() / "note.txt";
  std::ofstream(note) << "Good morning to everyone.\n";
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de"})");
  const auto ready_count = [this] {
    std::size_t n = 0;
    const std::string text = log();
    for (auto at = text.find("model ready"); at != std::string::npos; at = text.find("model ready", at + 1)) ++n;
    return n;
  };
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "close");
    if (quit) restart(test_model("journey-de"), {note.string()});
    else start(test_model("journey-de"), {note.string()});
    ASSERT_TRUE(wait_for([&] { return ready_count() == (quit ? 2u : 1u); })) << log();
    ASSERT_NE(await("translate-file", true), nullptr) << files_tab();
    click("translate-file");
    ASSERT_NE(await("save-file", true), nullptr) << files_tab();
    QWidget* window = shell().main_window();
    if (quit) shell().request_quit();
    else window->close();
    ASSERT_NE(await("unsaved-dialog"), nullptr) << files_tab();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(quits, 0);
    click("discard-selection");
    if (quit) EXPECT_TRUE(wait_for([&] { return quits == 1; })) << files_tab();
    else EXPECT_TRUE(wait_for([&] { return !window->isVisible(); })) << files_tab();
    EXPECT_FALSE(shown("unsaved-dialog"));
    EXPECT_FALSE(fs::exists(files() / "note.de.txt"));
  }
}

// On the Files tab the source select names the loaded file's detected language while the
// source is detected; a target chosen there is remembered for that language.
TEST_F(Journey, TheFilesTabNamesTheDetectedLanguageAndRemembersItsTarget) {
  const fs::path note = files() / "note.txt";
  std::ofstream(note) << "本日は年次報告会にお越しいただき、誠にありがとうございます。今年の成果は昨年よりも良くなりました。\n";
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de", "first_languages": )"
                 R"({"languages": ["ja", "en", "de"], "direct": false, "light": false, "later": false, "shown": true}})");
  start(test_model("journey-de"), {note.string()});
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  ASSERT_TRUE(wait_for([this] {
    const auto& fv = translator()->view().files_context().file_view;
    return fv.loaded && !fv.io_busy;
  })) << files_tab();
  EXPECT_TRUE(wait_for([] { return text_of("source-select") == "Japanese · Auto"; })) << text_of("source-select");
  click("target-select");
  type("target-select-search", "Fren");
  press("target-select-search", Qt::Key_Return);
  ASSERT_TRUE(wait_for([] { return text_of("target-select").starts_with("French"); })) << text_of("target-select");
  const nlohmann::json targets = settings_on_disk()["source_targets"];
  ASSERT_TRUE(targets.is_array()) << settings_on_disk().dump();
  ASSERT_FALSE(targets.empty()) << settings_on_disk().dump();
  EXPECT_EQ(targets.front().dump(), R"({"source":"ja","target":"fr"})") << settings_on_disk().dump();
}

// The engine chosen in an earlier session is checked again at start; a paper translated with
// the built-in bilingual output before the verdict arrives keeps its translation when the
// engine is then found ready, and its Save writes it.
TEST_F(PaperJourney, AnUnsavedTranslationStaysWhenTheEngineIsFoundReady) {
  const CheckGate gate(files() / "engine-checked");
  start_with_engine_checked_later();
  const fs::path pdf = open_paper();
  ASSERT_TRUE(checked("pdf-output-0")) << files_tab();
  click("translate-file");
  ASSERT_NE(await("save-file", true, std::chrono::seconds(120)), nullptr) << files_tab();
  gate.open();
  const auto& tab = translator()->view().files_context();
  ASSERT_TRUE(wait_for([&] { return tab.babeldoc_status.kind == babeldoc::BabeldocStatus::Ready; })) << log();
  ASSERT_TRUE(wait_for([&] { return !tab.file_view.io_busy; }));
  EXPECT_EQ(text_of("file-result-status"), "Translation complete") << files_tab();
  click("save-file");
  ASSERT_TRUE(wait_for([] { return shown("open-saved-file"); })) << files_tab();
  EXPECT_NE(saved_paper_text(pdf).find("Translated paper text."), std::string::npos);
}

// A paper translated by the engine and not saved, then the engine forgotten in Settings: the
// engine's translation stays to be saved.
TEST_F(PaperJourney, AfterTheEngineIsForgottenItsTranslationStaysToBeSaved) {
  start_with_engine("ok");
  const fs::path pdf = open_paper();
  click("pdf-output-2");
  ASSERT_TRUE(wait_for([] { return checked("pdf-output-2"); }));
  choose_source("Engl", "English");
  click("translate-file");
  ASSERT_NE(await("save-file", true, std::chrono::seconds(120)), nullptr) << files_tab() << log();
  click("settings");
  click("settings-advanced");
  click("babeldoc-remove");
  ASSERT_TRUE(wait_for([] { return text_of("babeldoc-status") != "Ready to use"; })) << text_of("babeldoc-status");
  click("settings-close");
  const auto& tab = translator()->view().files_context();
  ASSERT_TRUE(wait_for([&] { return tab.babeldoc_status.kind != babeldoc::BabeldocStatus::Ready; })) << log();
  ASSERT_TRUE(wait_for([&] { return !tab.file_view.io_busy; }));
  EXPECT_EQ(text_of("file-result-status"), "Translation complete") << files_tab();
  click("save-file");
  ASSERT_TRUE(wait_for([] { return shown("open-saved-file"); })) << files_tab() << log();
  EXPECT_NE(saved_paper_text(pdf).find("Translated paper text."), std::string::npos);
}

}  // namespace
}  // namespace tolvane_journey
