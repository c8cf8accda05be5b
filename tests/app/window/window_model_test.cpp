// The translator window's model: which elements are shown and enabled in each state, their
// texts, and the measures and rules of the toolbar, the notices and the status bar.

#include "app/view/window_model.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/i18n/i18n.hpp"
#include "app/view/inputs.hpp"
#include "app/view/listeners.hpp"
#include "app/view/output.hpp"
#include "app/view/status_line.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace view_test;

namespace {

// Compares the dump with golden/<name>.txt; TOLVANE_UPDATE_GOLDEN=1 rewrites the file.
void expect_golden(const std::string& name, const std::string& dump) {
  // The path is built from WINDOW_GOLDEN_DIR, so the name passed in carries neither folder nor
  // extension.
  const std::string path = std::string(WINDOW_GOLDEN_DIR) + "/" + name + ".txt";
  // Only the exact value "1" rewrites; unset or anything else compares. A rewriting run returns
  // before any comparison, so it passes whatever the dump holds.
  if (const char* update = std::getenv("TOLVANE_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << dump;
    return;
  }
  // Binary here as in the write above, so no newline translation can make an unchanged dump
  // differ.
  std::ifstream in(path, std::ios::binary);
  // ASSERT leaves only this helper: the calling test is marked as failed but runs on.
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(dump, golden.str()) << "window model differs from " << path;
}

// Looks an element up for direct use in expectations. An unknown id records a failure and yields
// an empty static Element, so the test goes on without a null dereference. The result may point
// into the model, so it must not be used after the model is gone.
const Element& element(const WindowModel& model, std::string_view id) {
  const Element* e = model.find(id);
  EXPECT_NE(e, nullptr) << id;
  static const Element none;
  return e ? *e : none;
}

// A view with a model file chosen and loaded.
struct Ready {
  Harness h{test_settings(), std::filesystem::path("/models/tiny.gguf")};
  Ready() {
    // A loaded model is two facts here: model_life and status are set separately. ready() gets the
    // current choice, so the loaded model matches the chosen one; the test.gguf path is used only
    // when there is no choice.
    h.v().model_life.ready(h.v().model_choice.current().value_or(ModelChoice::file("/models/test.gguf")));
    h.v().status = status::Ready{};
  }
  TranslatorView& v() { return h.v(); }
};

}  // namespace

TEST(WindowModel, NoModelShowsTheSetupPageWithoutToolbar) {
  // No model path is given, which is what leads to the setup page. This test's golden comes from
  // dump(), while the others use dump_visible().
  Harness h;
  const WindowModel model = render(h.v());
  EXPECT_EQ(element(model, "content").value, "setup");
  EXPECT_FALSE(element(model, "toolbar").visible);
  EXPECT_FALSE(element(model, "translate").visible);
  EXPECT_FALSE(element(model, "models").visible);
  EXPECT_TRUE(element(model, "settings").visible);
  EXPECT_TRUE(element(model, "status").label.empty());
  expect_golden("no-model", model.dump());
}

TEST(WindowModel, LoadingModelFileShowsTheTextTab) {
  // A path is chosen but model_life.ready() is never called, unlike in Ready, so the model counts
  // as chosen and not yet loaded. The menu label is the file name without folder and extension:
  // /models/tiny.gguf gives "tiny".
  Harness h(test_settings(), std::filesystem::path("/models/tiny.gguf"));
  const WindowModel model = render(h.v());
  EXPECT_EQ(element(model, "content").value, "text");
  EXPECT_EQ(element(model, "models").label, "tiny");
  expect_golden("loading", model.dump_visible());
}

TEST(WindowModel, ReadyWithTypedTextAndTranslation) {
  Ready r;
  // "Hello" is the source of the "5 characters" expected below.
  r.h.source.type("Hello");
  set_output_text(r.v(), "こんにちは");
  const WindowModel model = render(r.v());
  EXPECT_TRUE(element(model, "translate").visible);
  EXPECT_TRUE(element(model, "translate").enabled);
  EXPECT_FALSE(element(model, "stop").visible);
  EXPECT_TRUE(element(model, "clear").enabled);
  EXPECT_TRUE(element(model, "copy").enabled);
  EXPECT_EQ(element(model, "source-chars").label, "5 characters");
  expect_golden("ready", model.dump_visible());
}

TEST(WindowModel, TranslatingShowsStopAndLocksSwap) {
  Ready r;
  // The running job and the Translating status are separate state, so the test sets both to get a
  // consistent view.
  r.v().typed_job.sent(7, TextRequest{}, 0, r.v().ports.main.now());
  r.v().status = status::Translating{"ja", false, 0, 0};
  const WindowModel model = render(r.v());
  EXPECT_FALSE(element(model, "translate").visible);
  EXPECT_TRUE(element(model, "stop").visible);
  EXPECT_FALSE(element(model, "swap").enabled);
  EXPECT_FALSE(element(model, "copy").enabled);
  // get_if gives null when the status holds another alternative, so the ASSERT has to come before
  // the dereference.
  const auto* translating = std::get_if<status::Translating>(&model.status);
  ASSERT_TRUE(translating);
  EXPECT_EQ(translating->target, "ja");
  expect_golden("translating", model.dump_visible());
}

TEST(WindowModel, RuntimeErrorOffersReload) {
  Ready r;
  // Starts from the loaded model of Ready and takes it through unload() and engine_lost(); the
  // status is set by hand, since it is kept apart from model_life.
  r.v().model_life.unload();
  r.v().model_life.engine_lost();
  r.v().status = status::Error{"the engine stopped"};
  const WindowModel model = render(r.v());
  EXPECT_TRUE(element(model, "reload-model-after-runtime-error").visible);
  EXPECT_EQ(element(model, "reload-model-after-runtime-error").label, "Reload model");
  EXPECT_EQ(element(model, "status").label, render_status_line(r.v()));
  EXPECT_TRUE(std::holds_alternative<status::Error>(model.status));  // the status itself, not a code
  expect_golden("error", model.dump_visible());
}

TEST(WindowModel, PutOffSetupShowsTheNoticeAndTheTextTab) {
  auto s = test_settings();
  // As in NoModelShowsTheSetupPageWithoutToolbar there is no model path; with this first_languages
  // record the content is the text tab instead of the setup page.
  s.first_languages = appdata::settings::FirstLanguages{{"ja", "en"}, false, false, true, false};
  Harness h(s);
  const WindowModel model = render(h.v());
  EXPECT_EQ(element(model, "content").value, "text");
  EXPECT_TRUE(element(model, "put-off-notice").visible);
  EXPECT_EQ(element(model, "put-off-notice").label, "No translation model yet.");
  EXPECT_TRUE(element(model, "resume-setup").visible);
  expect_golden("put-off", model.dump_visible());
}

TEST(WindowModel, NoticesKeepTheirOrder) {
  Ready r;
  // Four calls raise four notices at once: the install location, the failed reopening, the model
  // record's notice and, through the document run, the deferred text notice.
  r.v().show_install_location_notice(true);
  r.v().updates.set_reopen_failure("/opt/tolvane/bin/tolvane: No such file or directory");
  r.v().model_records.notice = "Switched the pair";
  r.v().files_context().run.start_document_run(3);
  const WindowModel model = render(r.v());
  // The order checked is the order in model.elements. Selection is by the "-notice" suffix, so any
  // further visible element with such an id would also have to appear in the expected list.
  std::vector<std::string> shown;
  for (const Element& e : model.elements)
    if (e.visible && (e.id.ends_with("-notice"))) shown.push_back(e.id);
  EXPECT_EQ(shown, (std::vector<std::string>{"install-location-notice", "update-reopen-notice", "model-notice",
                                             "deferred-text-notice"}));
  EXPECT_EQ(element(model, "update-reopen-notice").label,
            "After the update, Tolvane could not reopen itself: /opt/tolvane/bin/tolvane: No such file or directory");
  EXPECT_TRUE(element(model, "dismiss-update-reopen").visible);
  // Document work disables the model menu button and the settings button.
  EXPECT_FALSE(element(model, "models").enabled);
  EXPECT_FALSE(element(model, "settings").enabled);
  // A WindowModel is a snapshot: the one rendered above does not change, so the effect of
  // dismissing shows only in a fresh render.
  dismiss_install_location(r.v());
  EXPECT_FALSE(element(render(r.v()), "install-location-notice").visible);
}

TEST(WindowModel, MissingModelsFolderIsStickyAndShowsRecovery) {
  Ready r;
  // Must come before on_window_activated(), whose check is to find the folder gone. The
  // dereference relies on the test settings naming a models folder.
  r.h.files.missing_dirs.insert(*r.v().settings.models_dir);
  on_window_activated(r.v());  // the user comes back to the window
  EXPECT_EQ(element(render(r.v()), "content").value, "recovery");
  // The folder is back, but folder_missing stays set, and neither its return nor a new render
  // leaves the recovery page.
  r.h.files.missing_dirs.clear();
  EXPECT_EQ(element(render(r.v()), "content").value, "recovery");  // until the card clears it
  EXPECT_TRUE(r.v().model_records.folder_missing);
}

TEST(WindowModel, OptionsPanelFollowsItsToggle) {
  Ready r;
  EXPECT_FALSE(element(render(r.v()), "options-panel").visible);
  toggle_options(r.v());
  const WindowModel model = render(r.v());
  EXPECT_TRUE(element(model, "options-panel").visible);
  EXPECT_TRUE(element(model, "options").selected);
  // Of the two context elements, only the editable one is visible for this model.
  EXPECT_TRUE(element(model, "context-input").visible);
  EXPECT_FALSE(element(model, "fixed-context").visible);
  EXPECT_EQ(element(model, "glossary-heading").label, "Glossary (one term per line: source = target)");
}

TEST(WindowModel, OptionsButtonCountsGlossaryTerms) {
  Ready r;
  EXPECT_EQ(element(render(r.v()), "options").label, "Context & glossary");
  // Two empty entries are enough, since only their number reaches the label. With no terms the
  // label has no "(0)" but drops the parentheses.
  r.v().take_glossary(std::vector<appdata::glossary::GlossaryEntry>(2));
  EXPECT_EQ(element(render(r.v()), "options").label, "Context & glossary (2)");
}

TEST(WindowModel, CopyButtonShowsCopied) {
  Ready r;
  set_output_text(r.v(), "x");
  r.v().output.mark_copied({});
  // Copied by value on purpose: the rendered model is a temporary that ends with this statement,
  // so a reference from element() would dangle in the checks below.
  const Element copy = element(render(r.v()), "copy");
  EXPECT_EQ(copy.label, "Copied");
  EXPECT_EQ(copy.value, "icons/check.svg");
}

TEST(WindowModel, StatusLineIsClickableOnlyWithCutPassagesAfterDone) {
  Ready r;
  // Clickable means enabled. The three steps show that both conditions are needed: Done without a
  // cut passage is not enough, and neither is a cut passage once the status is Ready again.
  r.v().status = status::Done{};
  EXPECT_FALSE(element(render(r.v()), "status").enabled);
  r.v().output.passage_cut({0, 1, 0, 1});
  EXPECT_TRUE(element(render(r.v()), "status").enabled);
  r.v().status = status::Ready{};
  EXPECT_FALSE(element(render(r.v()), "status").enabled);
}

TEST(WindowModel, FileTabShowsTheDirectionIconAndNoTextActions) {
  Ready r;
  show_file_tab(r.v());
  const WindowModel model = render(r.v());
  EXPECT_EQ(element(model, "content").value, "files");
  EXPECT_TRUE(element(model, "direction").visible);
  EXPECT_FALSE(element(model, "swap").visible);
  EXPECT_FALSE(element(model, "translate").visible);
  EXPECT_FALSE(element(model, "auto-translate").visible);
  EXPECT_TRUE(element(model, "file-tab").selected);
  // On this tab the widths are fixed texts in rem; at 16 pixels per rem they are 190 and 215
  // pixels.
  EXPECT_EQ(element(model, "source-select").value, "11.875rem");
  EXPECT_EQ(element(model, "target-select").value, "13.4375rem");
}

TEST(WindowModel, FileTabToolbarStacksWhenNarrow) {
  Ready r;
  show_file_tab(r.v());
  // Only the first number changes between the two renders, so the layout depends on it: 1100 gives
  // a row, 600 the compact form. The switch lies somewhere between, and the test does not pin
  // where.
  EXPECT_EQ(element(render(r.v(), {1100, 16}), "toolbar").value, "row");
  EXPECT_EQ(element(render(r.v(), {600, 16}), "toolbar").value, "compact");
}

TEST(WindowModel, TranslateIsDisabledForAChosenModelNotLoaded) {
  Ready r;
  // Unloading leaves the model choice in place, which gives the case of a model chosen but not
  // loaded. Then languages.automatic alone decides whether Translate is enabled.
  r.v().model_life.unload();
  r.v().status = status::Unloaded{};
  r.v().languages.automatic = false;
  EXPECT_FALSE(element(render(r.v()), "translate").enabled);
  r.v().languages.automatic = true;
  EXPECT_TRUE(element(render(r.v()), "translate").enabled);
}

TEST(WindowModel, TargetSelectWidthFromItsLabels) {
  struct Case {
    std::vector<std::string> labels;
    float rem;
  };
  // The expected rem values are pixels divided by 16: 210 / 16 = 13.125, 324 / 16 = 20.25 and 340
  // / 16 = 21.25. The first and last of these are the lower and upper bounds, so even an empty
  // label gets 13.125.
  const Case cases[] = {
      {{""}, 13.125f},
      {{"English (auto)"}, 13.125f},                                     // 149.28 widened to 210
      {{"日本語日本語日本語日本語日本語日本語日本"}, 20.25f},            // 20 CJK characters: 324
      {{"日本語日本語日本語日本語日本語日本語日本語日本語日"}, 21.25f},  // 25: capped at 340
      {{"short", "日本語日本語日本語日本語日本語日本語日本"}, 20.25f},   // the widest counts
  };
  // A failure names its case by the last label of the list.
  for (const Case& c : cases) EXPECT_FLOAT_EQ(target_select_width_rem(c.labels), c.rem) << c.labels.back();
}

TEST(WindowModel, UpdateButtonPerState) {
  Ready r;
  // Renders anew on each call, so every check sees the state left by the step just before it. The
  // steps build on one another and cannot be reordered.
  auto label = [&] { return render_update_button(r.v()); };
  EXPECT_FALSE(label().visible);
  Updates& updates = r.v().updates;
  // The last field is what differs in kind from the "system" target further down, where it is
  // nullopt and start_download() refuses.
  const UpdateTarget replaceable{"tree", "/opt/tolvane", "/opt/tolvane/bin/tolvane", "/opt/tolvane"};
  updates.learned(replaceable, Version{1, 4, 0}, std::nullopt);
  EXPECT_EQ(label().label, "Version 1.4.0 is available");
  ASSERT_TRUE(updates.start_download());
  EXPECT_FALSE(updates.start_download());  // one download at a time
  EXPECT_EQ(label().label, "Downloading 1.4.0… 0%");
  EXPECT_FALSE(label().enabled);
  // Both byte counts fit in 32 bits as unsigned: 314572800 of 629145600 gives 50%.
  updates.progress({1, 4, 0}, 300u << 20, 600u << 20);
  EXPECT_EQ(label().label, "Downloading 1.4.0… 50%");
  // The fraction is dropped: 1 of 3 is 33.3 and shows as 33%.
  updates.progress({1, 4, 0}, 1, 3);
  EXPECT_EQ(label().label, "Downloading 1.4.0… 33%");
  updates.progress({1, 4, 0}, 5, 4);
  EXPECT_EQ(label().label, "Downloading 1.4.0… 125%");  // not capped
  // The label takes its version from ready(), so 2.0.1 replaces the 1.4.0 whose download was
  // started.
  updates.ready({2, 0, 1});
  updates.progress({1, 4, 0}, 6, 4);  // late progress changes nothing
  EXPECT_EQ(label().label, "Restart to update to 2.0.1");
  EXPECT_TRUE(label().enabled);
  EXPECT_EQ(label().value, "icons/circle-arrow-up.svg");
  // start_install() hands out the ready version once. The label stays as it was while the button
  // is disabled, and a second call returns nothing.
  ASSERT_EQ(updates.start_install(), (Version{2, 0, 1}));
  EXPECT_EQ(label().label, "Restart to update to 2.0.1");
  EXPECT_FALSE(label().enabled);
  EXPECT_FALSE(updates.start_install());  // nothing ready any more
  // After a failure the label names the release given to learned(), 1.4.0, not the 2.0.1 that had
  // been ready.
  updates.failed("disk full");
  EXPECT_EQ(label().label, "Could not update to 1.4.0");
  // The last install's failure note without a newer release shows no button.
  Ready fresh;
  fresh.v().updates.learned(replaceable, std::nullopt, "disk full");
  EXPECT_TRUE(std::holds_alternative<update::Failed>(fresh.v().updates.state()));
  EXPECT_FALSE(render_update_button(fresh.v()).visible);
  // A copy that cannot replace itself offers the release but never downloads it.
  Ready fixed;
  fixed.v().updates.learned({"system", "/usr", "/usr/bin/tolvane", std::nullopt}, Version{1, 4, 0},
                            std::nullopt);
  EXPECT_FALSE(fixed.v().updates.start_download());
  EXPECT_EQ(render_update_button(fixed.v()).label, "Version 1.4.0 is available");
  // The button sits after the licence controls and before the reload control.
  const WindowModel model = render(r.v());
  // An id that is not found keeps index 0, so a model without the update or the reload element
  // fails the comparisons below.
  std::size_t license = 0, update = 0, reload = 0;
  for (std::size_t i = 0; i < model.elements.size(); ++i) {
    if (model.elements[i].id == "model-license") license = i;
    if (model.elements[i].id == "update") update = i;
    if (model.elements[i].id == "reload-model-after-runtime-error") reload = i;
  }
  EXPECT_LT(license, update);
  EXPECT_LT(update, reload);
}

TEST(WindowModel, JapaneseInterfaceTexts) {
  Ready r;
  // The locale is global, so it is set back right after rendering and before any check; otherwise
  // later tests would see Japanese texts. The model already holds its texts and is not affected by
  // the change back.
  tolvane::i18n::set_current_locale("ja");
  const WindowModel model = render(r.v());
  tolvane::i18n::set_current_locale("en");
  EXPECT_NE(element(model, "translate").label, "Translate");
  expect_golden("ready-ja", model.dump_visible());
}

TEST(WindowListeners, StopOnlyActsOnARunningJob) {
  Ready r;
  // The worker's epoch tells whether a stop reached it: it stays the same without a running job
  // and rises by exactly one with one.
  const auto epoch = r.h.worker.epoch;
  stop_text_job(r.v());
  EXPECT_EQ(r.h.worker.epoch, epoch);
  EXPECT_TRUE(std::holds_alternative<status::Ready>(r.v().status));
  r.v().typed_job.sent(4, TextRequest{}, 0, r.v().ports.main.now());
  stop_text_job(r.v());
  EXPECT_EQ(r.h.worker.epoch, epoch + 1);
  EXPECT_TRUE(r.v().typed_job.retry_allowed());
  EXPECT_FALSE(r.v().typed_job.running());
  EXPECT_TRUE(std::holds_alternative<status::Stopped>(r.v().status));
}

TEST(WindowListeners, ClearRaisesTheRevisionEvenWhenEmpty) {
  Ready r;
  // The source is already empty, so the rise by one comes from the call itself and not from a
  // change of text.
  const auto revision = r.v().source.revision();
  clear_source(r.v());
  EXPECT_EQ(r.v().source.revision(), revision + 1);
  EXPECT_EQ(r.h.source.text(), "");
}

TEST(WindowListeners, AutoSwitchOffDropsThePendingTranslation) {
  Ready r;
  r.h.source.type("Hello there");
  // The listener is called directly after typing; with automatic translation on, it leaves the job
  // waiting rather than sent.
  tolvane::view::on_source_changed(r.v());
  EXPECT_TRUE(r.v().typed_job.waiting());
  set_auto_translate(r.v(), false);
  EXPECT_FALSE(r.v().typed_job.waiting());
  const auto jobs = r.h.worker.count_text_jobs();
  // Moving the fake clock on gives a leftover timer the chance to fire. An unchanged job count
  // shows that the waiting translation was really dropped and not just hidden.
  r.h.main.advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(r.h.worker.count_text_jobs(), jobs);
}

TEST(WindowListeners, StatusLineClicksCycleThroughCutPassages) {
  Ready r;
  // The last two numbers of each passage are its range in the output: 0 to 2, 2 to 4 and 4 to 6,
  // that is "aa", "bb" and "cc".
  r.v().output.restore("aabbcc", {}, {{0, 1, 0, 2}, {1, 2, 2, 4}, {2, 3, 4, 6}});
  for (int i = 0; i < 4; ++i) step_marked_span(r.v(), 16);
  EXPECT_EQ(r.h.output.selection(), (tolvane::ports::TextSelection{0, 2}));  // the fourth is the first
  // The cursor counts clicks and does not wrap; only the passage picked does. With three passages
  // the fourth click has index 3, and 3 mod 3 is 0, the first passage.
  EXPECT_EQ(r.v().output.cut_passage_cursor(), 4u);
}

TEST(WindowListeners, SwapWithATranslationMovesItIntoTheSource) {
  Ready r;
  set_output_text(r.v(), "Bonjour");
  const auto revision = r.v().source.revision();
  swap_languages(r.v());
  EXPECT_EQ(r.h.source.text(), "Bonjour");
  // Taking over the translation counts as a single change of the source, so the revision rises by
  // one, not more.
  EXPECT_EQ(r.v().source.revision(), revision + 1);
}

TEST(WindowModel, LanguagePromptReplacesTheOutput) {
  Ready r;
  set_output_text(r.v(), "kept");
  // The requirement only changes what is shown in the output pane; the output state is not
  // touched, which the last checks rely on.
  r.v().set_text_requirement(requirement::AskSource{appdata::settings::TargetPair{"ja", "en"}});
  const WindowModel model = render(r.v());
  EXPECT_TRUE(element(model, "pane-prompt").visible);
  EXPECT_EQ(element(model, "pane-prompt").label, "Which language is this text in?");
  EXPECT_FALSE(element(model, "output-input").visible);
  std::vector<std::string> buttons;
  for (const Element& e : model.elements)
    if (e.value == "prompt-button") buttons.push_back(e.id);
  // Without this check the loop below would pass on an empty list.
  EXPECT_FALSE(buttons.empty());
  for (const std::string& id : buttons) EXPECT_TRUE(id.starts_with("prompted-")) << id;
  EXPECT_EQ(r.v().output.text(), "kept");  // the translation stays and shows again afterwards
  r.v().set_text_requirement(std::nullopt);
  EXPECT_TRUE(element(render(r.v()), "output-input").visible);
}

TEST(WindowModel, RequiredModelCardWinsOverAPrompt) {
  Ready r;
  r.v().set_text_requirement(requirement::AskTarget{"fr"});
  // Set on top of the language question, so both compete for the pane. The card wins, and
  // Translate and Stop are hidden along with the prompt.
  r.v().set_required_entry(&engine::models::builtin_entries()[0]);
  const WindowModel model = render(r.v());
  EXPECT_TRUE(element(model, "required-model-card").visible);
  EXPECT_FALSE(element(model, "pane-prompt").visible);
  EXPECT_FALSE(element(model, "output-input").visible);
  EXPECT_FALSE(element(model, "translate").visible);
  EXPECT_FALSE(element(model, "stop").visible);
}

TEST(WindowModel, StyleSelectOnlyForAJapaneseTarget) {
  Ready r;
  r.v().languages.source = "en";
  r.v().settings.target_language = appdata::settings::FixedTarget{"ja"};
  r.v().settings.target_auto = false;
  // Checks the precondition first, so that a hidden style select points to the select itself and
  // not to a target that was never Japanese.
  ASSERT_TRUE(japanese_target(r.v()));
  EXPECT_TRUE(element(render(r.v()), "style-select").visible);
  EXPECT_EQ(element(render(r.v()), "style-select").value, "11.875rem");
  r.v().languages.family = engine::Family::HyMt2;  // HY-MT2 prompts know no politeness style
  EXPECT_FALSE(element(render(r.v()), "style-select").visible);
}

TEST(WindowListeners, DroppedPathsWaitForNoTextJob) {
  Ready r;
  // The pending model shows whether a drop took effect: a refused drop must leave it alone, an
  // accepted one clears it.
  r.v().model_choice.set_pending(&engine::models::builtin_entries()[0]);
  r.v().typed_job.sent(3, TextRequest{}, 0, r.v().ports.main.now());
  EXPECT_FALSE(on_paths_dropped(r.v(), {"/tmp/a.txt"}));
  EXPECT_NE(r.v().model_choice.pending(), nullptr);
  r.v().typed_job.finished();
  EXPECT_TRUE(on_paths_dropped(r.v(), {"/tmp/a.txt"}));
  EXPECT_EQ(r.v().model_choice.pending(), nullptr);  // the text tab forgets the model it meant to switch to
}
