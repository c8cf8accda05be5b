// The recovery card (a missing models folder, a failed load with its smaller model) and the
// required-model card (its action, heading, reason, memory warning and progress).

#include <gtest/gtest.h>

#include "app/models/fallback.hpp"
#include "app/view/model_cards.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/worker_events.hpp"
#include "files/file_kind.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace view_test;
namespace ew = engine::worker;
using Kind = engine::models::ModelFileState::Kind;

namespace {

// Flattens elements into one text line each, "id | label", so a test can compare a whole card with
// a single string. A stray, lost or reordered element then shows up as a text difference. An empty
// list gives an empty string.
std::string dump(const std::vector<Element>& elements) {
  std::string out;
  for (const Element& e : elements) {
    // Elements whose id ends in "-scroll" are dropped, so the expected strings say nothing about
    // them and a test on dump cannot notice one.
    if (e.id.ends_with("-scroll")) continue;
    out += e.id;
    // The marker sits between the id and the separator. A search for "download-model | Download"
    // therefore fails on a disabled button, which dumps as "download-model (disabled) | Download".
    if (!e.enabled) out += " (disabled)";
    out += " | " + e.label;
    // Values are printed for the progress bar alone. A test that cares about the value of another
    // element has to read it from the element itself.
    if (e.id == "setup-progress") out += " | " + e.value;
    out += "\n";
  }
  return out;
}

// Builds a file state for the fake file table. The partial size is independent of the kind: an
// invalid file can have a partial download beside it, as in file_state(Kind::Invalid, 1000).
engine::models::ModelFileState file_state(Kind kind, std::optional<std::uint64_t> partial = std::nullopt) {
  engine::models::ModelFileState s;
  s.kind = kind;
  s.partial = partial;
  return s;
}

}  // namespace

// A view whose hand-chosen model failed to load with the given kind.
struct Failed {
  // Must stay declared before v: members are initialised in declaration order, and v binds to the
  // view that h owns.
  Harness h;
  TranslatorView& v = h.v();
  // Plays a failure through the view's own steps: set the conditions, select the model, then
  // deliver the worker's failure event. The card reads the settings when it is rendered, so a test
  // may still change the licence after construction.
  explicit Failed(std::vector<std::string> installed, engine::LoadFailureKind kind,
                  std::string_view failed = "Index-Translate-9B.Q4_K_M.gguf",
                  std::uint64_t memory = 16ull << 30) {
    v.settings.license_accepted = true;
    // Memory is set in two places, the records' total and the reported CPU device. Zero stands for
    // unknown memory, and then no device is reported at all.
    v.model_records.total_memory = memory;
    if (memory) set_cpu_memory(v, memory);
    h.files.installed = {installed.begin(), installed.end()};
    // The failing model's own file has to be present. Without it select_model would record a
    // "Model file not found" failure itself, before the engine's failure arrives.
    h.files.installed.insert(std::string(failed));
    // 100 GiB of free disk, so that lack of room does not rule out a smaller model that would have
    // to be downloaded.
    h.files.free_bytes = 100ull << 30;
    v.languages.automatic = false;
    v.languages.source = "ja";
    // The selection comes before the event because the event built below carries just a text and a
    // kind. The model named in the card's title is the one selected here.
    select_model(v, ModelChoice::catalog(catalog_entry(failed)));
    apply_worker_events(v, {ew::LoadFailed{"engine words", kind}});
  }
};

// Compares the complete card for each kind of failure, so an extra button fails a row as surely as
// a missing one. The smaller-model button appears in the out-of-memory rows alone, and there only
// when a candidate exists.
TEST(RecoveryCard, LoadFailureStatesAsATable) {
  using LK = engine::LoadFailureKind;
  // Shared by all rows because each one fails the same model; the reason line goes between this
  // and the buttons, and the smaller-model button, if there is one, comes last.
  const std::string head = "model-recovery-title | Could not load Index-Translate 9B\n";
  const std::string buttons = "retry-failed-load | Retry\nopen-models-after-load | Models\n";
  struct Case {
    const char* name;
    LK kind;
    std::vector<std::string> installed;
    std::uint64_t memory;
    bool licence;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a file the engine cannot read: the verification text, no smaller model",
       LK::InvalidFile,
       {"Hy-MT2-7B-Q4_K_M.gguf"},
       16ull << 30,
       true,
       head + "model-recovery-reason | Model file verification failed\n" + buttons},
      {"any other failure shows the engine's words",
       LK::Unclassified,
       {"Hy-MT2-7B-Q4_K_M.gguf"},
       16ull << 30,
       true,
       head + "model-recovery-reason | engine words\n" + buttons},
      {"out of memory with an installed smaller model: use it, no download considered",
       LK::OutOfMemory,
       {"Hy-MT2-7B-Q4_K_M.gguf"},
       16ull << 30,
       true,
       head + "model-recovery-reason | There was not enough memory to load this model.\n" + buttons +
           "smaller-model-after-load | Use Hy-MT2 7B\n"},
      {"the pinned HY-MT2 1.8B is never offered, even installed",
       LK::OutOfMemory,
       {"Hy-MT2-1.8B-Q4_K_M.gguf"},
       16ull << 30,
       true,
       head + "model-recovery-reason | There was not enough memory to load this model.\n" + buttons +
           "smaller-model-after-load | Download Index-Translate 2B\n"},
      {"out of memory with the memory unknown: nothing fits",
       LK::OutOfMemory,
       {"Hy-MT2-7B-Q4_K_M.gguf"},
       0,
       true,
       head + "model-recovery-reason | There was not enough memory to load this model.\n" + buttons},
  };
  // Each row gets a fresh view and fresh fakes, so no installed file or failure carries over to
  // the next.
  for (const Case& c : cases) {
    Failed f(c.installed, c.kind, "Index-Translate-9B.Q4_K_M.gguf", c.memory);
    f.v.settings.license_accepted = c.licence;
    // A failed ASSERT leaves the whole test, so later rows do not run; a failed EXPECT lets the
    // loop go on. The case name tells which row it was.
    ASSERT_TRUE(f.v.load_failure) << c.name;
    EXPECT_EQ(dump(render_model_recovery(f.v, false)), c.expected) << c.name;
  }
}

// Renders the same failure twice with only the agreement changed between the two. The button's
// label and the licence line must follow the setting without a new load or a new event.
TEST(RecoveryCard, DownloadablePlamoNeedsTheAgreementAndShowsTheLicence) {
  // A PLaMo 8B whose load ran out of memory on 16 GiB: PLaMo 2B is the smaller model, and only
  // a download of it qualifies.
  Failed f({}, engine::LoadFailureKind::OutOfMemory, "plamo-3-translate-8b-Q4_K_M.gguf");
  // The other families' files failed verification, so they qualify for neither pass.
  for (const char* name : {"Hy-MT2-1.8B-Q4_K_M.gguf", "Hy-MT2-7B-Q4_K_M.gguf",
                           "Index-Translate-2B.Q4_K_M.gguf", "Index-Translate-9B.Q4_K_M.gguf"})
    f.h.files.states[name] = file_state(Kind::Invalid);
  // Failed accepted the agreement before it selected the model. Withdrawing it here leaves the
  // recorded load failure in place and changes what the card asks for.
  f.v.settings.license_accepted = false;
  const std::string without = dump(render_model_recovery(f.v, false));
  EXPECT_NE(without.find("smaller-model-after-load | Agree and download PLaMo 2B"), std::string::npos)
      << without;
  EXPECT_NE(without.find("model-recovery-license | PLaMo Community License"), std::string::npos) << without;
  f.v.settings.license_accepted = true;
  const std::string with = dump(render_model_recovery(f.v, false));
  // The largest PLaMo size below the failed one: another quantisation of 8B never stands in.
  EXPECT_NE(with.find("smaller-model-after-load | Download PLaMo 2B\n"), std::string::npos) << with;
  // The licence name belongs to the request for agreement, so it goes once the agreement is
  // recorded.
  EXPECT_EQ(with.find("model-recovery-license"), std::string::npos) << with;
  // Its click asks the window to download it and switch to it once it is there.
  const CardAction action = recovery_click(f.v, "smaller-model-after-load");
  // The click returns an action and downloads nothing itself; the caller has to carry it out.
  EXPECT_EQ(action.kind, CardAction::Kind::Download);
  // ASSERT rather than EXPECT, because the next check reads through this pointer.
  ASSERT_TRUE(action.entry);
  EXPECT_EQ(action.entry->format, engine::models::PromptFormat::PlamoPfml);
  EXPECT_TRUE(action.use_when_downloaded);
}

// Here the failure comes from select_model itself, with no worker event: the fake file table is
// empty, so the missing file is noticed before any load is queued.
TEST(RecoveryCard, AMissingFileIsAFailedLoadThatRetryStartsAgain) {
  Harness h;
  TranslatorView& v = h.v();
  v.settings.license_accepted = true;
  v.languages.automatic = false;
  const auto& plamo = catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf");
  select_model(v, ModelChoice::catalog(plamo));
  // Nothing was loaded: the worker is told to let go of any model, and the card shows why.
  ASSERT_FALSE(h.worker.jobs.empty());
  EXPECT_TRUE(std::holds_alternative<ew::Release>(h.worker.jobs.back()));
  ASSERT_TRUE(v.load_failure);
  // Built from the view's own settings, so the text follows test_settings:
  // /tmp/tolvane-view-test-models/plamo-3-translate-2b-Q4_K_M.gguf.
  const std::string path = (std::filesystem::path(*v.settings.models_dir) / plamo.file_name).string();
  EXPECT_EQ(dump(render_model_recovery(v, false)),
            "model-recovery-title | Could not load PLaMo 2B\n"
            "model-recovery-reason | Model file not found: " +
                path +
                "\n"
                "retry-failed-load | Retry\nopen-models-after-load | Models\n");
  // The value of the "content" element names what fills the main area; "recovery" means that this
  // card has taken it over.
  EXPECT_EQ(render(v).find("content")->value, "recovery");
  // The file is back: retry loads it and the card goes.
  h.files.installed = {std::string(plamo.file_name)};
  // Retry queues the load inside the view, so None is returned: the caller has nothing left to do.
  EXPECT_EQ(recovery_click(v, "retry-failed-load").kind, CardAction::Kind::None);
  EXPECT_TRUE(std::holds_alternative<ew::Load>(h.worker.jobs.back()));
  EXPECT_FALSE(v.load_failure);
  // A click can name a button of a card that is no longer there. It must come back as None instead
  // of opening the models panel.
  EXPECT_EQ(recovery_click(v, "open-models-after-load").kind, CardAction::Kind::None);  // no failure now
}

// Puts both troubles in one view, a missing folder from the fixture and a load failure set by
// hand, and expects the folder's card with none of the load failure's text or buttons.
TEST(RecoveryCard, FolderStateWinsAndItsButtonsWaitForDownloads) {
  MissingFolder h;
  TranslatorView& v = h.v();
  v.load_failure = LoadFailure{ModelChoice::file("/m/a.gguf"), "engine words"};
  EXPECT_EQ(render(v).find("content")->value, "recovery");
  EXPECT_TRUE(v.model_records.folder_missing);
  const std::string card = dump(render_model_recovery(v, true));
  EXPECT_EQ(
      card,
      "model-recovery-title | The configured models folder is missing.\n"
      "missing-models-path | /media/usb/models\n"
      "model-recovery-note | The models folder is not available. Reconnect the drive that holds it, choose "
      "its new location, or go back to the default folder.\n"
      "restore-models-folder | Use default folder\n"
      "recover-models-folder | Choose a folder…\n"
      "check-models-folder | Check again\n");
  // A running catalogue download disables all three; an unknown id in the table does not.
  v.models_panel.downloads["not-a-model"] = {};
  // Equal to the earlier dump, so no button gained the " (disabled)" mark: an id that the
  // catalogue does not know does not count as a running download.
  EXPECT_EQ(dump(render_model_recovery(v, true)), card);
  // The download table is keyed by model id. The record can be empty, since its presence is what
  // marks a download as running.
  v.models_panel
      .downloads[std::string(engine::models::model_id(catalog_entry("Hy-MT2-7B-Q4_K_M.gguf")))] = {};
  for (const char* id : {"restore-models-folder", "recover-models-folder", "check-models-folder"}) {
    // The elements are kept in a local for the whole pass, because the iterator found below points
    // into them.
    const auto elements = render_model_recovery(v, true);
    const auto it =
        std::find_if(elements.begin(), elements.end(), [&](const Element& e) { return e.id == id; });
    ASSERT_NE(it, elements.end());
    EXPECT_FALSE(it->enabled) << id;
  }
  // Ends the download so that the error below is tested on its own.
  v.models_panel.downloads.clear();
  // A picker failure is shown with its text.
  v.models_panel.folder_error = "Permission denied";
  EXPECT_NE(dump(render_model_recovery(v, true))
                .find("model-recovery-error | Could not use this folder: Permission denied"),
            std::string::npos);
  // The picker belongs to the window, so this button returns an action, whereas the other two are
  // handled inside the view.
  EXPECT_EQ(recovery_click(v, "recover-models-folder").kind, CardAction::Kind::ChooseFolder);
}

// Presses the same button three times under changing conditions: folder still gone, folder back
// during a download, folder back with no download. Only the third press may clear the state and
// queue a load.
TEST(RecoveryCard, CheckAgainKeepsTheFolderStateUntilTheFolderIsBack) {
  MissingFolder h;
  TranslatorView& v = h.v();
  v.settings.license_accepted = true;
  const auto& plamo = catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf");
  h.files.installed = {std::string(plamo.file_name)};
  // Sets the choice directly instead of through select_model, which would try to load at once. The
  // load at the end can then be put down to the check button.
  v.model_choice.choose(ModelChoice::catalog(plamo));
  EXPECT_EQ(render(v).find("content")->value, "recovery");
  recovery_click(v, "check-models-folder");
  EXPECT_TRUE(v.model_records.folder_missing);
  EXPECT_EQ(render(v).find("content")->value, "recovery");
  // The drive is back while a catalogue model downloads: the model is decided afterwards,
  // and the card stays until then.
  h.files.missing_dirs.clear();
  // Jobs are counted from here, so whatever was queued earlier does not matter to the two
  // comparisons below.
  const std::size_t jobs = h.worker.jobs.size();
  const std::string hy(engine::models::model_id(catalog_entry("Hy-MT2-7B-Q4_K_M.gguf")));
  v.models_panel.downloads[hy] = {};
  recovery_click(v, "check-models-folder");
  EXPECT_TRUE(v.model_records.folder_missing);
  // An unchanged count shows that the check did not start a load behind the card while the
  // download runs.
  EXPECT_EQ(h.worker.jobs.size(), jobs);
  v.models_panel.downloads.clear();
  // Then the model of the folder is loaded again and the card goes.
  recovery_click(v, "check-models-folder");
  EXPECT_FALSE(v.model_records.folder_missing);
  // Besides proving that a new job was queued, this guarantees that the list is not empty before
  // back() is used.
  ASSERT_GT(h.worker.jobs.size(), jobs);
  EXPECT_TRUE(std::holds_alternative<ew::Load>(h.worker.jobs.back()));
  EXPECT_NE(render(v).find("content")->value, "recovery");
}

// The missing folder is never put back in this test. The card goes because the configured path is
// dropped, and the folder that then applies is not listed as missing.
TEST(RecoveryCard, DefaultFolderClearsTheConfiguredOne) {
  MissingFolder h;
  TranslatorView& v = h.v();
  EXPECT_EQ(render(v).find("content")->value, "recovery");
  recovery_click(v, "restore-models-folder");
  // An empty setting is what stands for the default folder. The stored copy is checked too, or the
  // old path could return at the next start.
  EXPECT_FALSE(v.settings.models_dir);
  EXPECT_FALSE(h.store.last.models_dir);
  EXPECT_FALSE(v.model_records.folder_missing);
  EXPECT_NE(render(v).find("content")->value, "recovery");
}

// The home folder is matched by whole path components and not as a text prefix. With
// HOME=/home/me, /home/me/Models becomes ~/Models, while /home/mex/Models, which merely begins
// with the same letters, stays as it is.
TEST(RecoveryCard, HomeIsWrittenAsATilde) {
  const char* home = std::getenv("HOME");
  // Stops the test where HOME is not set, because building a path from a null pointer is
  // undefined.
  ASSERT_TRUE(home);
  EXPECT_EQ(abbreviate_home(std::filesystem::path(home) / "Models"), "~/Models");
  EXPECT_EQ(abbreviate_home(home), "~");
  EXPECT_EQ(abbreviate_home("/srv/models"), "/srv/models");
  EXPECT_EQ(abbreviate_home(std::string(home) + "x/Models"), std::string(home) + "x/Models");
}

// ---- Required-model card

TEST(RequiredCard, ActionLabelByAgreementReadinessAndFileState) {
  const auto& plamo = catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf");
  const auto& hy = catalog_entry("Hy-MT2-7B-Q4_K_M.gguf");
  // One row pairs a model, an agreement and a file state with the label they must give. The last
  // column is true just where a PLaMo model still lacks the agreement.
  struct Case {
    const char* name;
    const engine::models::CatalogEntry* e;
    bool licence;
    std::optional<engine::models::ModelFileState> state;  // none: Missing
    const char* expected_button;
    bool licence_name;
  };
  // A partial size decides the label even for an invalid file: Invalid with 1000 bytes beside it
  // reads "Resume and try", Invalid alone reads "Download". A missing agreement puts "Agree and"
  // in front, whether or not the file is there.
  const std::vector<Case> cases = {
      {"PLaMo, no agreement, file present", &plamo, false, file_state(Kind::Downloaded), "Agree and use",
       true},
      {"PLaMo, no agreement, no file", &plamo, false, std::nullopt, "Agree and download", true},
      {"PLaMo agreed, file present", &plamo, true, file_state(Kind::Downloaded), "Try this model", false},
      {"HY-MT2 with a partial download", &hy, true, file_state(Kind::Partial, 1000), "Resume and try", false},
      {"HY-MT2 outdated with a partial download beside it", &hy, true, file_state(Kind::Invalid, 1000),
       "Resume and try", false},
      {"HY-MT2 invalid, nothing beside", &hy, true, file_state(Kind::Invalid), "Download", false},
      {"HY-MT2 missing", &hy, true, std::nullopt, "Download", false},
  };
  for (const Case& c : cases) {
    Harness h;
    TranslatorView& v = h.v();
    v.settings.license_accepted = c.licence;
    // A row without a state leaves the fake table untouched, which reads as a missing file.
    if (c.state) h.files.states[std::string(c.e->file_name)] = *c.state;
    const std::string card = dump(render_required_model_card(v, *c.e, std::nullopt));
    // The separator before the label and the newline after it make this a match of the whole
    // label, so a longer one with the same beginning does not pass.
    EXPECT_NE(card.find(std::string("download-model | ") + c.expected_button + "\n"), std::string::npos)
        << c.name << "\n"
        << card;
    // Compares presence with the expected flag, so a licence line that should not be there fails
    // as well.
    EXPECT_EQ(card.find("required-model-license | PLaMo Community License") != std::string::npos,
              c.licence_name)
        << c.name;
  }
}

// One view goes through all the steps, so each setting stays in force until it is replaced or
// cleared. Some of the checks rely on that to show which of two reasons wins.
TEST(RequiredCard, HeadingReasonAndMemoryWarning) {
  const auto& hy = catalog_entry("Hy-MT2-7B-Q4_K_M.gguf");
  Harness h;
  TranslatorView& v = h.v();
  v.settings.license_accepted = true;
  // The text view: the size, and why by the pair that waits.
  v.set_missing_model_pair(std::pair{std::optional<std::string>("en"), std::string("ko")});
  EXPECT_EQ(dump(render_required_model_card(v, hy, std::nullopt)),
            "required-model-heading | This translation needs another model · 4.62 GB\n"
            "required-model-reason | The installed models do not translate this language (Korean).\n"
            "download-model | Download\n");
  // The pair is turned round and the text still names Korean: with English on one side, the other
  // language is named. Japanese to Korean has no English side and gets the general sentence
  // instead.
  v.set_missing_model_pair(std::pair{std::optional<std::string>("ko"), std::string("en")});
  EXPECT_NE(dump(render_required_model_card(v, hy, std::nullopt)).find("this language (Korean)"),
            std::string::npos);
  v.set_missing_model_pair(std::pair{std::optional<std::string>("ja"), std::string("ko")});
  EXPECT_NE(dump(render_required_model_card(v, hy, std::nullopt))
                .find("required-model-reason | The installed models do not support this language pair."),
            std::string::npos);
  // The file view names the document's format; the batch panel's format adds "Recommended".
  v.set_required_model_reason(tolvane::files::FileKind::Pptx);
  // The Japanese to Korean pair from above is still set, yet its reason line is gone: the
  // document's format takes precedence over the waiting pair.
  EXPECT_EQ(dump(render_required_model_card(v, hy, std::nullopt)),
            "required-model-heading | PowerPoint · Prepare Hy-MT2 7B (4.62 GB)\n"
            "download-model | Download\n");
  // The format passed in wins over the one stored in the view: PowerPoint is still set there, but
  // the heading says PDF.
  EXPECT_EQ(dump(render_required_model_card(v, hy, tolvane::files::FileKind::Pdf)),
            "required-model-heading | Recommended · PDF · Prepare Hy-MT2 7B (4.62 GB)\n"
            "download-model | Download\n");
  v.set_required_model_reason(std::nullopt);
  v.set_missing_model_pair(std::nullopt);
  // 8 GiB: half is 4,294,967,296 bytes, less than the 5,952,231,859 the large model needs.
  set_cpu_memory(v, 8ull << 30);
  EXPECT_NE(dump(render_required_model_card(v, hy, std::nullopt))
                .find("required-model-memory | This model may run slowly or fail to load on this computer."),
            std::string::npos);
  // Half of 16 GiB is 8,589,934,592 bytes, which is above what the model needs, so the warning
  // goes.
  set_cpu_memory(v, 16ull << 30);
  EXPECT_EQ(dump(render_required_model_card(v, hy, std::nullopt)).find("required-model-memory"),
            std::string::npos);
  // An empty device list gives no figure to compare with, and the card then stays silent. The
  // smaller-model search takes the opposite side: with unknown memory it offers nothing.
  v.devices = std::vector<engine::llama::InferenceDevice>{};
  EXPECT_EQ(dump(render_required_model_card(v, hy, std::nullopt)).find("required-model-memory"),
            std::string::npos);
}

// Follows one model through a running download, its cancel button and a failed download. The
// records are put into the panel by hand; no download really runs.
TEST(RequiredCard, ProgressWhileDownloadingAndTheFailureText) {
  const auto& hy = catalog_entry("Hy-MT2-7B-Q4_K_M.gguf");
  const std::string id(engine::models::model_id(hy));
  Harness h;
  TranslatorView& v = h.v();
  v.settings.license_accepted = true;
  // The rows are the edges of the percentage: 0 of 0 must give 0 and not divide by zero, 500 of
  // 1000 gives 50, and 2000 of 1000 would be 200 but is held at 100.
  struct Case {
    std::uint64_t done, total;
    const char* percent;
  };
  for (const Case& c : {Case{0, 0, "0"}, Case{500, 1000, "50"}, Case{2000, 1000, "100"}}) {
    v.models_panel.downloads[id] = tolvane::models::DownloadRecord{c.done, c.total};
    const auto elements = render_required_model_card(v, hy, std::nullopt);
    const auto bar = std::find_if(elements.begin(), elements.end(),
                                  [](const Element& e) { return e.id == "setup-progress"; });
    // Also guarantees that the list is not empty, which the calls to back() below need.
    ASSERT_NE(bar, elements.end());
    EXPECT_EQ(bar->value, c.percent) << c.done << "/" << c.total;
    EXPECT_EQ(elements.back().id, "download-cancel");
    EXPECT_EQ(elements.back().label, "Cancel");
  }
  // The record from the last pass of the loop is still in the table, so the card is still in its
  // downloading state for this click.
  const CardAction cancel = required_card_click(v, hy, std::nullopt, "download-cancel");
  EXPECT_EQ(cancel.kind, CardAction::Kind::CancelDownload);
  // Compared by address: the action must point at the catalogue's own entry and not at a copy.
  EXPECT_EQ(cancel.entry, &hy);
  v.models_panel.downloads.clear();
  // A failed download's text stands above the button; the button asks for the download.
  v.models_panel.failures[id] = tolvane::models::DownloadFailure{"Could not reach the model hub.", engine::download::FailureClass::Network};
  // The searched text runs across two lines, which proves that the failure stands directly above
  // the button.
  EXPECT_NE(dump(render_required_model_card(v, hy, std::nullopt))
                .find("required-model-failure | Could not reach the model hub.\ndownload-model | Download"),
            std::string::npos);
  const CardAction download = required_card_click(v, hy, std::nullopt, "download-model");
  EXPECT_EQ(download.kind, CardAction::Kind::Download);
  EXPECT_TRUE(download.use_when_downloaded);
}

// The agreement is not set by the harness, so this single click has to do three things: record the
// agreement, save it and load the model.
TEST(RequiredCard, AnInstalledModelIsUsedAndTheAgreementRecorded) {
  const auto& plamo = catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf");
  Harness h;
  TranslatorView& v = h.v();
  h.files.installed = {std::string(plamo.file_name)};
  const CardAction action = required_card_click(v, plamo, std::nullopt, "download-model");
  // None does not mean that nothing happened: the view queued the load itself, as the last check
  // shows.
  EXPECT_EQ(action.kind, CardAction::Kind::None);
  EXPECT_TRUE(v.settings.license_accepted);
  EXPECT_TRUE(h.store.last.license_accepted);
  ASSERT_TRUE(v.model_choice.current());
  EXPECT_EQ(v.model_choice.entry(), &plamo);
  EXPECT_TRUE(std::holds_alternative<ew::Load>(h.worker.jobs.back()));
}

// The card's button with and without a format: a model suggested for a format is only fetched
// when its file is not installed, and never switched to; without a format the model is used
// when it is on disk, else downloaded and used once it is there.
TEST(RequiredCard, TheButtonFollowsTheCardsFormat) {
  const auto& hy = catalog_entry("Hy-MT2-7B-Q4_K_M.gguf");
  using AK = CardAction::Kind;
  // Here a row without a state means that the file is installed, the reverse of the label table
  // above, where it means that the file is missing.
  struct Case {
    const char* name;
    std::optional<tolvane::files::FileKind> format;
    std::optional<engine::models::ModelFileState> state;  // none: installed
    AK expected;
    bool use_when_downloaded;
    bool switched;
  };
  const auto pdf = tolvane::files::FileKind::Pdf;
  // An outdated file counts as present and starts nothing, while an invalid one counts as absent
  // and is fetched again.
  const std::vector<Case> cases = {
      {"a format, the file missing: downloaded, not used", pdf, file_state(Kind::Missing), AK::Download,
       false, false},
      {"a format, a partial file: the download resumes", pdf, file_state(Kind::Partial, 1000), AK::Download,
       false, false},
      {"a format, a file that failed verification: fetched again", pdf, file_state(Kind::Invalid),
       AK::Download, false, false},
      {"a format, the file installed: nothing starts and the model stays", pdf, std::nullopt, AK::None, false,
       false},
      {"a format, an older revision installed: nothing starts", pdf, file_state(Kind::Outdated), AK::None,
       false, false},
      {"no format, the file missing: downloaded and used once there", std::nullopt, file_state(Kind::Missing),
       AK::Download, true, false},
      {"no format, the file installed: used at once", std::nullopt, std::nullopt, AK::None, false, true},
  };
  for (const Case& c : cases) {
    Harness h;
    TranslatorView& v = h.v();
    v.settings.license_accepted = true;
    if (c.state) h.files.states[std::string(hy.file_name)] = *c.state;
    else h.files.installed = {std::string(hy.file_name)};
    const CardAction action = required_card_click(v, hy, c.format, "download-model");
    EXPECT_EQ(action.kind, c.expected) << c.name;
    // The entry and the flag matter only to a download, so the rows that expect None do not check
    // them.
    if (action.kind == AK::Download) {
      EXPECT_EQ(action.entry, &hy) << c.name;
      EXPECT_EQ(action.use_when_downloaded, c.use_when_downloaded) << c.name;
    }
    // A model counts as switched to only if a choice was made and it is this entry. In the
    // download rows that stays false even without a format, because the switch has to wait for the
    // file.
    EXPECT_EQ(v.model_choice.chosen() && v.model_choice.entry() == &hy, c.switched) << c.name;
  }
}

// Neither the file nor the agreement is there at first. The click saves the agreement and asks for
// the download at once, and the format keeps the model from being switched to afterwards.
TEST(RequiredCard, ASuggestionForAFormatRecordsTheAgreementFirst) {
  const auto& plamo = catalog_entry("plamo-3-translate-8b-Q4_K_M.gguf");
  Harness h;
  TranslatorView& v = h.v();
  const CardAction action = required_card_click(v, plamo, tolvane::files::FileKind::Docx, "download-model");
  EXPECT_TRUE(v.settings.license_accepted);
  EXPECT_TRUE(h.store.last.license_accepted);
  EXPECT_EQ(action.kind, CardAction::Kind::Download);
  EXPECT_FALSE(action.use_when_downloaded);
}

// ---- The smaller-model test

TEST(SmallerFallback, CandidatesAsATable) {
  const auto& plamo31 = catalog_entry("plamo-3-translate-31b-Q4_K_M.gguf");
  const auto& plamo2 = catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf");
  // Tests one candidate against one failed model, without the search that picks among several.
  // installed_wanted selects the pass, files on disk or files to download, and an empty free value
  // means that the free-space query failed.
  struct Case {
    const char* name;
    const char* failed;
    const char* candidate;
    std::uint64_t memory;
    std::optional<engine::models::ModelFileState> state;  // none: installed
    bool installed_wanted;
    std::optional<std::uint64_t> free;
    bool expected;
  };
  // With a size of 2n bytes and n already there, n are still to come and n + 1,000,000,000 must be
  // free. The two half-downloaded rows sit on either side of that limit, one byte apart.
  const std::uint64_t hy_half = catalog_entry("Hy-MT2-7B-Q4_K_M.gguf").bytes / 2;
  const std::vector<Case> cases = {
      {"HY-MT2 7B fits 16 GiB", plamo31.file_name.data(), "Hy-MT2-7B-Q4_K_M.gguf", 16ull << 30, std::nullopt,
       true, std::nullopt, true},
      {"nothing fits an unknown memory", plamo31.file_name.data(), "Hy-MT2-7B-Q4_K_M.gguf", 0, std::nullopt,
       true, std::nullopt, false},
      {"a larger file is never smaller", "Hy-MT2-7B-Q4_K_M.gguf", plamo31.file_name.data(), 64ull << 30,
       std::nullopt, true, std::nullopt, false},
      {"another quantisation of the same PLaMo size", plamo2.file_name.data(),
       "plamo-3-translate-2b-Q4_0.gguf", 16ull << 30, std::nullopt, true, std::nullopt, false},
      {"a smaller PLaMo size", plamo2.file_name.data(), "plamo-3-translate-0.8b-Q4_K_M.gguf", 16ull << 30,
       std::nullopt, true, std::nullopt, true},
      {"installed, but a download is wanted", plamo31.file_name.data(), "Hy-MT2-7B-Q4_K_M.gguf", 16ull << 30,
       std::nullopt, false, std::nullopt, false},
      {"half downloaded: room for the other half and 1 GB", plamo31.file_name.data(), "Hy-MT2-7B-Q4_K_M.gguf",
       16ull << 30, file_state(Kind::Partial, hy_half), false, hy_half + 1000000000, true},
      {"half downloaded: one byte short", plamo31.file_name.data(), "Hy-MT2-7B-Q4_K_M.gguf", 16ull << 30,
       file_state(Kind::Partial, hy_half), false, hy_half + 999999999, false},
      {"a failed free-space query is no room", plamo31.file_name.data(), "Hy-MT2-7B-Q4_K_M.gguf", 16ull << 30,
       file_state(Kind::Missing), false, std::nullopt, false},
      {"an invalid file is never offered to download", plamo31.file_name.data(), "Hy-MT2-7B-Q4_K_M.gguf",
       16ull << 30, file_state(Kind::Invalid), false, 100ull << 30, false},
      {"an invalid file is never offered as installed", plamo31.file_name.data(), "Hy-MT2-7B-Q4_K_M.gguf",
       16ull << 30, file_state(Kind::Invalid), true, 100ull << 30, false},
  };
  for (const Case& c : cases) {
    Harness h;
    TranslatorView& v = h.v();
    v.settings.license_accepted = true;
    v.languages.source = "ja";
    v.model_records.total_memory = c.memory;
    if (c.memory) set_cpu_memory(v, c.memory);
    // Only the candidate is put on disk. The failed model is passed to the check as a catalogue
    // entry, so its file is not needed.
    if (c.state) h.files.states[c.candidate] = *c.state;
    else h.files.installed = {c.candidate};
    // The outer optional is set in each row and the inner one carries the answer, so an empty
    // inner value plays a query that failed.
    h.files.free_bytes = std::optional<std::optional<std::uint64_t>>(c.free);
    // Taken after the fakes and settings are filled in, so that the search is built on the row's
    // conditions.
    const tolvane::models::ModelReads reads = v.model_reads();
    tolvane::models::FallbackSearch search = tolvane::models::fallback_search(reads);
    // Overrides the pass that the search starts with, so that a row can ask about a download even
    // when the file is installed.
    search.installed = c.installed_wanted;
    EXPECT_EQ(
        tolvane::models::is_smaller_fallback(catalog_entry(c.failed), search, catalog_entry(c.candidate)),
        c.expected)
        << c.name;
  }
}

// Which smaller model a pass settles on when only PLaMo models qualify: the automatic choice by
// language among them under the policy in force, else the largest PLaMo size for the target.
TEST(SmallerFallback, ChoiceAmongPlamoCandidatesAsATable) {
  // The expected column is a file name rather than a model name, because some rows differ only in
  // the quantisation. The download column tells which pass found the model.
  struct Case {
    const char* name;
    const char* failed;
    std::vector<std::string> installed;
    bool quality;
    const char* expected;  // file name
    bool download;
  };
  // The rows with no installed models still have the failed file on disk, put there by Failed. It
  // cannot replace itself, so the installed pass finds nothing and the download pass decides.
  const std::vector<Case> cases = {
      {"checked pairs into the target come first",
       "plamo-3-translate-31b-Q4_K_M.gguf",
       {"plamo-3-translate-8b-Q4_K_M.gguf", "Hy-MT2-7B-Q4_K_M.gguf"},
       false,
       "Hy-MT2-7B-Q4_K_M.gguf",
       false},
      {"balanced: the automatic choice takes PLaMo 2B over the larger 8B",
       "plamo-3-translate-31b-Q4_K_M.gguf",
       {"plamo-3-translate-8b-Q4_K_M.gguf", "plamo-3-translate-2b-Q4_K_M.gguf"},
       false,
       "plamo-3-translate-2b-Q4_K_M.gguf",
       false},
      {"quality first: the automatic choice takes PLaMo 8B",
       "plamo-3-translate-31b-Q4_K_M.gguf",
       {"plamo-3-translate-8b-Q4_K_M.gguf", "plamo-3-translate-2b-Q4_K_M.gguf"},
       true,
       "plamo-3-translate-8b-Q4_K_M.gguf",
       false},
      {"no size the automatic choice knows: the largest PLaMo size, the larger file",
       "plamo-3-translate-2b-Q4_K_M.gguf",
       {"plamo-3-translate-0.8b-Q2_K.gguf", "plamo-3-translate-0.8b-Q4_K_M.gguf"},
       false,
       "plamo-3-translate-0.8b-Q4_K_M.gguf",
       false},
      {"the automatic choice skips a file it does not recommend: the largest size",
       "plamo-3-translate-8b-Q4_K_M.gguf",
       {"plamo-3-translate-2b-Q4_0.gguf", "plamo-3-translate-0.8b-Q4_K_M.gguf"},
       false,
       "plamo-3-translate-2b-Q4_0.gguf",
       false},
      {"downloads, balanced: PLaMo 2B",
       "plamo-3-translate-31b-Q4_K_M.gguf",
       {},
       false,
       "plamo-3-translate-2b-Q4_K_M.gguf",
       true},
      {"downloads, quality first: PLaMo 8B",
       "plamo-3-translate-31b-Q4_K_M.gguf",
       {},
       true,
       "plamo-3-translate-8b-Q4_K_M.gguf",
       true},
  };
  for (const Case& c : cases) {
    // 64 GiB of memory keeps the larger candidates in play, so that the policy and the languages
    // decide and not the memory.
    Failed f(c.installed, engine::LoadFailureKind::OutOfMemory, c.failed, 64ull << 30);
    // Set after the failure was recorded; it still counts because the search below works from
    // reads taken afterwards.
    f.v.settings.model_high_quality = c.quality;
    // The other families' files failed verification unless the case installs them.
    for (const char* name : {"Hy-MT2-1.8B-Q4_K_M.gguf", "Hy-MT2-7B-Q4_K_M.gguf",
                             "Index-Translate-2B.Q4_K_M.gguf", "Index-Translate-9B.Q4_K_M.gguf"})
      if (!f.h.files.installed.contains(name)) f.h.files.states[name] = file_state(Kind::Invalid);
    const auto smaller = tolvane::models::find_smaller_model(f.v.model_reads(), catalog_entry(c.failed));
    // Stops before the result is dereferenced; an empty result means that neither pass found a
    // model.
    ASSERT_TRUE(smaller) << c.name;
    EXPECT_EQ(smaller->entry->file_name, c.expected) << c.name;
    EXPECT_EQ(smaller->download, c.download) << c.name;
  }
}

// ---- A changed models folder

TEST(ModelsFolder, AChosenFolderIsStoredAndTheModelLoadsFromIt) {
  // Starts with a model loaded from the first folder, so the change has something to reload. The
  // same fake file table answers for both folders, so the model is found in the new one too.
  Harness h;
  TranslatorView& v = h.v();
  v.settings.license_accepted = true;
  const auto& plamo = catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf");
  h.files.installed = {std::string(plamo.file_name)};
  select_model(v, ModelChoice::catalog(plamo));
  ASSERT_TRUE(std::holds_alternative<ew::Load>(h.worker.jobs.back()));
  // Delivers the picker's result as an event. This one call must update the setting, the stored
  // copy and the panel's folder, and queue a load from the new path.
  handle_models_event(v, models_event::FolderChosen{std::filesystem::path("/srv/other-models")});
  EXPECT_EQ(v.settings.models_dir, std::optional<std::filesystem::path>("/srv/other-models"));
  EXPECT_EQ(h.store.last.models_dir, std::optional<std::filesystem::path>("/srv/other-models"));
  EXPECT_EQ(v.models_panel.folder, std::filesystem::path("/srv/other-models"));
  // The last job was already a Load before the event, so its type alone proves nothing. The path
  // below tells the new load from the one out of the first folder.
  const auto* load = std::get_if<ew::Load>(&h.worker.jobs.back());
  ASSERT_TRUE(load);
  EXPECT_EQ(load->path, "/srv/other-models/plamo-3-translate-2b-Q4_K_M.gguf");
  // The folder goes missing: the folder card, whatever the model, once the user is back.
  h.files.missing_dirs = {"/srv/other-models"};
  // The fake folder vanishes without a notice to the view; the return to the window is what makes
  // it look again.
  on_window_activated(v);
  EXPECT_EQ(render(v).find("content")->value, "recovery");
  // Only the top of the card is compared here, to show that the path is the newly chosen folder
  // and not the first one.
  EXPECT_TRUE(dump(render_model_recovery(v, true))
                  .starts_with("model-recovery-title | The configured models folder is missing.\n"
                               "missing-models-path | /srv/other-models\n"));
}
