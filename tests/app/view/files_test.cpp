// The file panel's texts and rules without a worker: notice texts, error and cause notices,
// time estimates, display names, and the run-end rules fed with worker events by hand.

#include <gtest/gtest.h>

#include <fstream>

#include "app/files/batch_listing.hpp"
#include "app/files/batch_panel.hpp"
#include "app/files/file_view.hpp"
#include "app/files/model_check.hpp"
#include "app/files/powerpoint_review.hpp"
#include "app/files/render.hpp"
#include "app/files/texts.hpp"
#include "app/i18n/i18n.hpp"
#include "app/models/model_control.hpp"
#include "app/view/listeners.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/selects.hpp"
#include "app/view/worker_events.hpp"
#include "files/markdown/markdown.hpp"
#include "appdata/applog.hpp"
#include "harness.hpp"
#include "support/temp_dir.hpp"

using namespace tolvane::files;
using namespace view_test;
namespace ew = engine::worker;
namespace fe = ::files;

namespace {

// Every notice that is not a Message gives the empty key, so None, Saved and ModelFormats look
// alike here. Tests that must tell them apart use is_none or std::holds_alternative.
std::string key_of(const FileNotice& n) {
  if (const auto* m = std::get_if<notice::Message>(&n)) return m->key;
  return "";
}
// An absent detail and an empty one both come out as "", which is enough for the tests that only
// ask whether there is something to show.
std::string detail_of(const FileNotice& n) {
  if (const auto* m = std::get_if<notice::Message>(&n)) return m->detail.value_or("");
  return "";
}

// Loads a short Japanese text into the file view and starts its run; returns the run's epoch.
std::uint64_t start_text_run(tolvane::view::TranslatorView& v) {
  auto text =
      std::make_shared<const fe::TextDocument>(fe::TextDocument{"一つの文です。", std::nullopt, false});
  v.files_context().file_view.loaded = LoadedFile{"/tmp/a.txt", fe::SourceDocument{text}};
  // Marks a model as loaded without any worker taking part. The made-up path is used only when the
  // view has no current choice.
  v.model_life.ready(
      v.model_choice.current().value_or(tolvane::view::ModelChoice::file("/models/test.gguf")));
  v.languages.automatic = false;  // the loaded model is the one chosen
  translate_file(v.files_context());
  // 0 stands for "no run began". It cannot be mistaken for a real run, since RecordingWorker
  // raises its epoch before it hands it out and so starts at 1.
  return v.files_context().run.document_run().value_or(0);
}

// Loads a short Japanese text, detected as Japanese, into the file view and checks what it needs.
std::shared_ptr<const fe::TextDocument> load_japanese_text(tolvane::view::TranslatorView& v) {
  auto text = std::make_shared<const fe::TextDocument>(
      fe::TextDocument{"これは日本語で書かれた短い文章です。", std::nullopt, false});
  // Document, language and hints are all stored before the check runs, because the check judges
  // the file view as it finds it. Its outcome lands in file_view.requirement, which the callers
  // read next.
  v.files_context().file_view.loaded = LoadedFile{"/tmp/a.txt", fe::SourceDocument{text}};
  v.files_context().file_view.document_language = "ja";
  v.files_context().file_view.language_inputs = current_hints(v.files_context());
  check_model_for_file(v.files_context());
  return text;
}

}  // namespace

// Only what follows the last dot counts, so "archive.tar.PDF" is a PDF, and "..pdf" still has a
// name (a single dot) before its extension.
TEST(FileKinds, ByExtensionIgnoringAsciiCase) {
  EXPECT_EQ(kind_from_path("REPORT.DOCX"), FileKind::Docx);
  EXPECT_EQ(kind_from_path("Notes.Md"), FileKind::Markdown);
  EXPECT_EQ(kind_from_path("archive.tar.PDF"), FileKind::Pdf);
  EXPECT_EQ(kind_from_path("..pdf"), FileKind::Pdf);
  EXPECT_EQ(kind_from_path("a.TXT"), FileKind::Txt);
  // Names without a usable extension: a leading dot alone starts a hidden name and not an
  // extension, "name." has an empty one, and "a.txt " ends in a space that is not trimmed. The
  // last name spells its t as the full-width letter U+FF54, which shows that case folding stops at
  // ASCII.
  for (const char* none :
       {".md", "README", "name.", "a.markdown", "a.docm", "a.txt ", "dir/..", "a.\xEF\xBD\x94xt"})
    EXPECT_EQ(kind_from_path(none), std::nullopt) << none;
}

TEST(FileErrors, EveryKindHasItsNotice) {
  // `detail` says whether the notice must carry a technical detail besides its text. `saving` is
  // the second input of error_text: the same error can mean another notice when it happens while
  // the result is written.
  struct Case {
    fe::FileError error;
    bool saving;
    std::string key;
    bool detail;
  };
  const auto io = [](fe::IoErrorKind k) { return fe::IoError::custom(k, "io text"); };
  // Several errors appear twice to pin that difference. A broken Office package is
  // "files.office_package" without a detail on opening, but "files.save_failed" with one on
  // saving. A source folder error depends on its inner cause instead: a denied permission has its
  // own notice, while a full disk falls back to "files.save_beside_failed" and passes the cause on
  // as detail.
  const std::vector<Case> cases = {
      {fe::FileError::NoTranslation, false, "files.no_changes", false},
      {fe::FileError::Folder, false, "files.folder", false},
      {fe::FileError::Unsupported, false, "files.unsupported", false},
      {fe::FileError::TooLarge, false, "files.too_large", false},
      {fe::FileError::Encoding, false, "files.bad_encoding", false},
      {fe::FileError::MismatchedResults, false, "files.open_failed", true},
      {fe::FileError::MismatchedResults, true, "files.save_failed", true},
      {fe::FileError::OriginalDestination, true, "files.original_destination", false},
      {fe::FileError::DestinationExists, true, "files.destination_exists", false},
      {fe::FileError::PathTooLong, true, "files.path_too_long", false},
      {fe::FileError::source_folder(io(fe::IoErrorKind::PermissionDenied)), true,
       "files.source_folder_permission", false},
      {fe::FileError::source_folder(io(fe::IoErrorKind::StorageFull)), true, "files.save_beside_failed",
       true},
      {fe::FileError::office(fe::OfficeError::Limit), false, "files.office_limit", false},
      {fe::FileError::office(fe::OfficeError::SpreadsheetLimit), false, "files.workbook_limit", false},
      {fe::FileError::office(fe::OfficeError::Package), false, "files.office_package", false},
      {fe::FileError::office(fe::OfficeError::Package), true, "files.save_failed", true},
      {fe::FileError::office(fe::OfficeError::Translation), false, "files.open_failed", true},
      {fe::FileError::pdf(fe::PdfError::Library), false, "files.pdf_library", false},
      {fe::FileError::pdf(fe::PdfError::Font), true, "files.pdf_font", false},
      {fe::FileError::pdf(fe::PdfError::UnsupportedLanguage), true, "files.pdf_text_output", false},
      {fe::FileError::pdf(fe::PdfError::TranslationPagesOnly), true, "files.pdf_sheet_only", false},
      {fe::FileError::pdf(fe::PdfError::RightToLeft), false, "files.pdf_rtl_source", false},
      {fe::FileError::pdf(fe::PdfError::Limit), false, "files.pdf_limit", false},
      {fe::FileError::pdf(fe::PdfError::Encrypted), false, "files.pdf_password", false},
      {fe::FileError::pdf(fe::PdfError::EditingRestricted), false, "files.pdf_edit_restricted", false},
      {fe::FileError::pdf(fe::PdfError::Protected), false, "files.pdf_protected", false},
      {fe::FileError::pdf(fe::PdfError::Interactive), false, "files.pdf_interactive", false},
      {fe::FileError::PdfPlan, false, "files.open_failed", true},
      {fe::FileError::pdf_panic("boom"), true, "files.save_failed", true},
      {fe::FileError::io(io(fe::IoErrorKind::NotFound)), false, "files.open_failed", true},
      {fe::FileError::PdfWorker, false, "files.open_failed", false},
      {fe::FileError::PdfWorker, true, "files.pdf_export_failed", false},
      {fe::FileError::pdf_worker_detail(fe::PdfWorkerFailure::Io), true, "files.save_failed", false},
      {fe::FileError::pdf_worker_detail(fe::PdfWorkerFailure::Panic), false, "files.pdf_read_failed", false},
      {fe::FileError::pdf_worker_detail(fe::PdfWorkerFailure::Panic), true, "files.pdf_export_failed", false},
      {fe::FileError::pdf_worker_detail(fe::PdfWorkerFailure::Export), false, "files.open_failed", false},
  };
  for (const auto& c : cases) {
    const FileNotice n = error_text(c.error, c.saving);
    EXPECT_EQ(key_of(n), c.key) << c.error.debug() << " saving " << c.saving;
    EXPECT_EQ(!detail_of(n).empty(), c.detail) << c.error.debug();
  }
  // The table checks only that a detail exists. This pins its content: the text of the inner I/O
  // error comes through unchanged, without the wrapping error's own words.
  EXPECT_EQ(detail_of(error_text(fe::FileError::source_folder(io(fe::IoErrorKind::StorageFull)), true)),
            "io text");
}

TEST(FileNotices, TextsAndDetails) {
  EXPECT_EQ(model_requirement_text(notice::None{}), "");
  // The first field lists what the model can translate and the second is the format that was
  // wanted. The list follows the order given, so PDF stands before Word here.
  EXPECT_EQ(
      model_requirement_text(notice::ModelFormats{{FileKind::Pdf, FileKind::Docx}, FileKind::Pptx}),
      "This model can translate PDF \u00b7 Word. For PowerPoint files, switch to Auto or choose a model with "
      "PowerPoint support.");
  // When plain text was the wanted format, the sentence about switching models is left out and
  // only the list remains.
  EXPECT_EQ(model_requirement_text(notice::ModelFormats{{FileKind::Pdf}, FileKind::Txt}),
            "This model can translate PDF.");
  EXPECT_EQ(notice_details(message("files.open_failed")), std::nullopt);
  EXPECT_EQ(notice_details(message("files.open_failed", "why")), "why");
  // The detail never shows up in the notice text itself; it is reached through notice_details
  // alone.
  EXPECT_EQ(model_requirement_text(message("files.open_failed", "why")),
            "Could not open the file. Check that it exists and you can read it.");
  const FileNotice saved = notice::Saved{std::nullopt, {}};
  EXPECT_EQ(model_requirement_text(saved), "");
  EXPECT_EQ(notice_details(saved), std::nullopt);
  PdfResultSummary pdf;
  // All three source pages are bilingual, which selects the "every source page" wording. With
  // fewer bilingual pages than source pages the text would give both counts, as
  // PdfSummariesFromThePagesTheWorkerWrote shows.
  pdf.source_pages = 3;
  pdf.bilingual_pages = 3;
  // The second part of Saved names what was kept untranslated: two comments, and tracked changes.
  // That warning comes first and the PDF summary follows on a line of its own.
  const FileNotice with_pdf = notice::Saved{pdf, {2, true}};
  EXPECT_EQ(model_requirement_text(with_pdf),
            "Not translated: 2 comments, tracked changes. Check before sharing.\nSaved every source page in "
            "bilingual format (3 total).");
  EXPECT_TRUE(notice_details(with_pdf).has_value());
  EXPECT_EQ(
      model_requirement_text(notice::WorkbookKept{"files.workbook_cause_formula"}),
      "This workbook will be skipped to preserve calculations. A formula or reference could not be resolved "
      "safely.");
}

TEST(FileEstimates, RoundedAsTheCardShowsThem) {
  struct Case {
    std::optional<double> seconds;
    std::string text;
  };
  // Each pair of neighbours brackets a threshold. 89 s is 1.48 minutes and shows 1, while 90 s is
  // 1.5 and shows 2; 3569 s is 59.48 minutes, while 3570 s is 59.5, rounds to 60 and so switches
  // to hours. Past an hour the steps are coarser than a minute: 5460 s is 91 minutes and shows 1 h
  // 30 min, and 7050 s is 117.5 minutes and shows 2 h.
  const std::vector<Case> cases = {
      {std::nullopt, "Estimating time left…"},
      {9.99, "Almost done"},
      {10, "Less than a minute left"},
      {60, "About 1 min left"},
      {89, "About 1 min left"},
      {90, "About 2 min left"},
      {3569, "About 59 min left"},
      {3570, "About 1 h left"},
      {5400, "About 1 h 30 min left"},
      {5460, "About 1 h 30 min left"},
      {7050, "About 2 h left"},
  };
  for (const auto& c : cases) EXPECT_EQ(eta_text(eta_estimate(c.seconds)), c.text) << c.seconds.value_or(-1);
  // The first field is false, so the zero after it is not taken as a measured time per string. At
  // the 0.4 s that WorkbooksTooLongForABatch expects for an unmeasured workbook, 10 strings take 4
  // s and 151 take 60.4 s, and both texts round up: to 5 s and to 2 min.
  EXPECT_NE(workbook_estimate_text({false, 0, 10}).find("5 s"), std::string::npos);
  EXPECT_NE(workbook_estimate_text({false, 0, 151}).find("2 min"), std::string::npos);
}

TEST(FileNames, CutInTheMiddleBeyondFortyEightClusters) {
  EXPECT_EQ(short_path_text("/a/" + std::string(48, 'x')), std::string(48, 'x'));
  std::string name;
  // Cycling through the alphabet makes neighbouring characters differ, so a cut that is off by one
  // position changes the result. A run of one letter would hide it.
  for (int i = 0; i < 49; ++i) name += static_cast<char>('a' + i % 26);
  const std::string shown = short_path_text("/a/" + name);
  // Of 49 characters, 23 stay in front and 24 at the end (indexes 25 to 48). Together with the
  // ellipsis that makes 48 again, so the two characters at 23 and 24 are what is dropped.
  EXPECT_EQ(shown, name.substr(0, 23) + "\u2026" + name.substr(25));
  // A path that ends in ".." or is only the root has no file name to show, and gives an empty text
  // instead of the whole path.
  EXPECT_EQ(short_path_text("/a/.."), "");
  EXPECT_EQ(short_path_text("/"), "");
  // File names are bytes and need not be valid UTF-8. A byte that cannot be decoded becomes the
  // replacement character, so the text can still be drawn.
  EXPECT_EQ(short_path_text("/a/b\xff.txt"), "b\uFFFD.txt");
}

TEST(FileSkips, SummaryLines) {
  EXPECT_TRUE(skip_summary_text({}).empty());
  // The three numbers are likely translations, duplicates and files beyond the limit per folder,
  // and the lines keep that order. A summary of zeros gives no lines at all.
  const auto lines = skip_summary_text({2, 1, 5});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Likely translations skipped: 2. Select any files you need individually.");
  EXPECT_EQ(lines[1], "Duplicates skipped: 1.");
  EXPECT_EQ(lines[2], "Added the first 200 files per folder. Skipped 5 more.");
}

// A Markdown run in which no unit's translation could be used ends with "files.no_changes".
TEST(FileRuns, MarkdownWithNothingAppliedShowsNoChanges) {
  Harness h;
  auto& v = h.v();
  fe::TextDocument src{"# Title\n\nA paragraph of text.\n", std::nullopt, false};
  auto md = std::make_shared<const fe::markdown::MarkdownDocument>(fe::markdown::parse_document(src));
  // Without segments the loop below would send no unit results, and the test would pass through
  // another path than the one it is about.
  ASSERT_FALSE(md->segments.empty());
  v.files_context().file_view.loaded = LoadedFile{"/tmp/doc.md", fe::SourceDocument{md}};
  v.model_life.ready(
      v.model_choice.current().value_or(tolvane::view::ModelChoice::file("/models/test.gguf")));
  // With the automatic choice on, the view might want another model than the one just marked as
  // ready; with it off the run starts on that model.
  v.languages.automatic = false;
  translate_file(v.files_context());
  ASSERT_TRUE(v.files_context().run.document_run().has_value());
  const std::uint64_t epoch = *v.files_context().run.document_run();
  ASSERT_TRUE(std::holds_alternative<ew::TranslateDocument>(h.worker.jobs.back()));
  std::vector<ew::WorkerEvent> events;
  // Each segment gets an answer, and each answer is a refusal with an empty text. Every event
  // carries the run's epoch, since results of another epoch are ignored.
  for (std::size_t i = 0; i < md->segments.size(); ++i)
    events.push_back(
        ew::UnitTranslated{i, {engine::document::UnitOutcome::Kind::NotTranslated, "", false}, epoch});
  events.push_back(ew::Translated{{}, epoch});
  tolvane::view::apply_worker_events(v, std::move(events));
  // The end of the job is not the end of the work for Markdown: the document is still assembled
  // afterwards. Waiting for document_run alone could look at the notice too early, so the
  // condition covers both phases.
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().run.document_run() && !v.files_context().run.assembling(); }));
  EXPECT_EQ(key_of(v.files_context().file_view.notice), "files.no_changes");
  // "No changes" is an outcome and not an error, so there is nothing to explain in the details.
  EXPECT_EQ(detail_of(v.files_context().file_view.notice), "");
  EXPECT_FALSE(v.files_context().file_view.result.has_value());
}

// Results of another epoch are ignored; Stop ends the run as cancelled.
TEST(FileRuns, StaleEventsIgnoredAndStopCancels) {
  Harness h;
  auto& v = h.v();
  const std::uint64_t epoch = start_text_run(v);
  ASSERT_TRUE(v.files_context().run.document_run());
  // Both texts arrive in one batch of events, the stale one first. Only the second may reach the
  // output, which shows that each event is judged by its own epoch and that a stale one does not
  // stop those after it.
  tolvane::view::apply_worker_events(v,
                                     {ew::TextAppended{"stale", epoch + 7}, ew::TextAppended{"One ", epoch}});
  EXPECT_EQ(v.files_context().file_view.output.text, "One ");
  translate_file(v.files_context());  // a second start while running does nothing
  EXPECT_EQ(*v.files_context().run.document_run(), epoch);
  stop_file_run(v.files_context());
  // The recording worker answers nothing by itself, so the end of the stopped job is delivered by
  // hand. The run already has "One " as output and its job reports a normal end; the request to
  // stop must still win, giving the cancelled notice and no result to save.
  tolvane::view::apply_worker_events(v, {ew::Translated{{}, epoch}});
  EXPECT_FALSE(v.files_context().run.document_run());
  EXPECT_EQ(key_of(v.files_context().file_view.notice), "files.cancelled");
  EXPECT_FALSE(has_unsaved_result(v.files_context()));
}

// A plain-text run keeps its result only when every passage the job gave up is one cut range of
// the output: a count that disagrees leaves no result and says why.
TEST(FileRuns, CutPassagesMustMatchTheCutRangesOfTheOutput) {
  // `given_up` is the number of passages the job itself says it gave up. `kept` is whether the run
  // may leave a result behind.
  struct Case {
    const char* name;
    std::uint64_t given_up;
    bool kept;
  };
  const std::vector<Case> cases = {{"one cut, one range", 1, true}, {"two cuts, one range", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto& v = h.v();
    const std::uint64_t epoch = start_text_run(v);
    ASSERT_TRUE(v.files_context().run.document_run());
    // The ranges are in bytes: seven characters of three bytes each make 21. Counting characters
    // would give 7 and cover only the first two and a bit.
    const std::uint64_t source_end = std::string_view("一つの文です。").size();
    ew::Translated end{{}, epoch};
    // The job's count is set on its own, apart from the ChunkOutcome event below that marks one
    // cut range. This lets the second case claim two cuts while the output shows only one.
    end.result.pieces_given_up = c.given_up;
    // The passage that was given up appears in the output in its original words, so its source
    // range and its output range are both 0 to 21. The outcome event follows the text it refers
    // to, and the end comes last, because the comparison is made when the run ends.
    tolvane::view::apply_worker_events(
        v, {ew::TextAppended{"一つの文です。", epoch},
            ew::ChunkOutcome{engine::document::ChunkEvent::Kind::GivenUp, 0, 0, {0, source_end}, {0, source_end},
                             epoch},
            end});
    EXPECT_FALSE(v.files_context().run.document_run());
    EXPECT_EQ(v.files_context().file_view.result.has_value(), c.kept) << model_requirement_text(v.files_context().file_view.notice);
    if (!c.kept) {
      // The mismatch is reported as a failed translation and not as a failed save, since it is
      // found before anything is written.
      EXPECT_EQ(key_of(v.files_context().file_view.notice), "files.translation_failed");
      EXPECT_EQ(detail_of(v.files_context().file_view.notice), "translation returned inconsistent output ranges");
    }
  }
}

// A run that ends without anything to assemble says why in the failure's details: the reason
// the job stopped for, or the inconsistent output of a job that went to its end.
TEST(FileRuns, ARunWithoutAResultNamesWhyItStopped) {
  using Kind = engine::StopReason::Kind;
  struct Case {
    engine::StopReason stop;
    std::string detail;
  };
  // Repetition carries a number, which the detail shows as "kept: 3"; ContextFull has none, and
  // its 0 is left out of the text. A job that says Finished has no stop reason to report, so the
  // missing output itself becomes the reason.
  const std::vector<Case> cases = {
      {{Kind::Finished, 0}, "translation returned inconsistent output ranges"},
      {{Kind::Repetition, 3}, "Translation stopped: Repetition { kept: 3 }"},
      {{Kind::ContextFull, 0}, "Translation stopped: ContextFull"},
  };
  for (const Case& c : cases) {
    Harness h;
    auto& v = h.v();
    // An Office document whose package is gone by the run's end.
    fe::office::OfficeSource office;
    // Only the unit count is filled in. With nothing else to build from, no document can be
    // assembled at the end, whatever the job reports.
    office.unit_count = 1;
    v.files_context().file_view.loaded = LoadedFile{"/tmp/a.docx", fe::SourceDocument{office}};
    // The run is started directly under epoch 9, without translate_file, so no model and no job
    // are needed. The end event must carry the same 9 to be taken as this run's end.
    v.files_context().run.start_document_run(9);
    ew::Translated end{{}, 9};
    end.result.stop = c.stop;
    tolvane::view::apply_worker_events(v, {end});
    EXPECT_FALSE(v.files_context().file_view.result.has_value());
    EXPECT_EQ(key_of(v.files_context().file_view.notice), "files.translation_failed");
    EXPECT_EQ(detail_of(v.files_context().file_view.notice), c.detail);
  }
}

// A plain-text run that stopped before its end (the context filled up) saves nothing, even
// though its streamed output assembles into a whole document, and says why.
TEST(FileRuns, APlainTextRunThatStoppedEarlyKeepsNoResult) {
  using Kind = engine::StopReason::Kind;
  // Finished is the counterpart that gives the other case its meaning. Both runs get the same text
  // and the same end event apart from the stop reason, so if Finished keeps its result, the
  // missing result after ContextFull is due to the reason alone.
  for (const Kind kind : {Kind::ContextFull, Kind::Finished}) {
    Harness h;
    auto& v = h.v();
    const std::uint64_t epoch = start_text_run(v);
    ASSERT_NE(epoch, 0u);
    ew::Translated end{{}, epoch};
    end.result.stop = engine::StopReason::of(kind);
    tolvane::view::apply_worker_events(v, {ew::TextAppended{"One sentence.", epoch}, end});
    EXPECT_FALSE(v.files_context().run.document_run());
    if (kind == Kind::Finished) {
      EXPECT_TRUE(has_unsaved_result(v.files_context()));
      // `continue` skips the checks for a stopped run; the Finished case has already shown what it
      // is there for.
      continue;
    }
    EXPECT_FALSE(v.files_context().file_view.result.has_value());
    EXPECT_FALSE(has_unsaved_result(v.files_context()));
    EXPECT_EQ(key_of(v.files_context().file_view.notice), "files.translation_failed");
    EXPECT_EQ(detail_of(v.files_context().file_view.notice), "Translation stopped: ContextFull");
  }
}

TEST(FileClose, UnsavedResultAsksFirst) {
  Harness h;
  auto& v = h.v();
  // With no file and no result there is nothing to lose, so closing needs no question.
  EXPECT_TRUE(confirm_close(v.files_context()));
  auto text = std::make_shared<const fe::TextDocument>(fe::TextDocument{"x", std::nullopt, false});
  v.files_context().file_view.loaded = LoadedFile{"/tmp/a.txt", fe::SourceDocument{text}};
  // The result is set by hand as if a run had ended, and saved_path is still empty. That pair is
  // what makes it unsaved.
  v.files_context().file_view.result = TranslationResult{{}, {}, content::Text{"y"}, true};
  EXPECT_EQ(close_answer(v.files_context()), CloseAnswer::AskUnsaved);
  // confirm_close gives a plain yes or no for the same state: anything that needs an answer from
  // the user first is a no.
  EXPECT_FALSE(confirm_close(v.files_context()));
  // Filling in the saved path is enough to turn the answer round. The result stays in place, so
  // having a result does not block closing by itself.
  v.files_context().file_view.saved_path = "/tmp/a.en.txt";
  EXPECT_TRUE(confirm_close(v.files_context()));
  v.files_context().file_view.io_busy = true;
  // Ongoing file work comes before the other reasons. The result counts as saved at this point,
  // and still the answer is to wait, because closing now would cut off a read or write.
  EXPECT_EQ(close_answer(v.files_context()), CloseAnswer::WaitForIo);
}

// The notice box below a saved file: shown only when the notice has a text or details.
TEST(FileNotices, SavedNoticeWithNothingToSayDrawsNoBox) {
  Harness h;
  auto& v = h.v();
  auto text = std::make_shared<const fe::TextDocument>(fe::TextDocument{"x", std::nullopt, false});
  v.files_context().file_view.loaded = LoadedFile{"/tmp/a.txt", fe::SourceDocument{text}};
  v.files_context().file_view.result = TranslationResult{{}, {}, content::Text{"y"}, true};
  v.files_context().file_view.saved_path = "/tmp/a.en.txt";
  // Goes through the rendered elements instead of the notice text, so it also catches a box that
  // is drawn with an empty label. An element that is present but not visible counts as no box.
  auto notice_box = [&]() -> std::optional<tolvane::common::Element> {
    const tolvane::common::ElementList model = render_file_view(v.files_context());
    for (const auto& e : model.elements)
      if (e.id == "file-notice" && e.visible) return e;
    return std::nullopt;
  };
  struct Case {
    FileNotice notice;
    std::string label;  // empty: no box
  };
  // The two summaries differ in what they fill: `comments` has only retained parts and `pdf` only
  // page counts. Each therefore tests one half of a Saved notice.
  fe::RetainedParts comments;
  comments.comments = 2;
  PdfResultSummary pdf;
  pdf.source_pages = 1;
  pdf.bilingual_pages = 1;
  // Saved without a summary and without retained parts is the case the test is named for: it is a
  // notice, but has nothing to show. In the row with only a PDF summary the label begins with a
  // line break, because the line for the retained parts is empty and the two are joined all the
  // same.
  const std::vector<Case> cases{
      {notice::None{}, ""},
      {notice::Saved{std::nullopt, {}}, ""},
      {notice::Saved{std::nullopt, comments}, retained_parts_text(comments)},
      {notice::Saved{pdf, {}}, "\n" + pdf_summary_text(pdf)},
      {message("files.cancelled"), tolvane::i18n::text("files.cancelled")},
  };
  for (const Case& c : cases) {
    v.files_context().file_view.notice = c.notice;
    const std::optional<tolvane::common::Element> box = notice_box();
    // An empty label in the table means that no box may exist. It is not compared with a label,
    // since a box with an empty text would be just the failure looked for.
    if (c.label.empty()) {
      EXPECT_FALSE(box) << model_requirement_text(c.notice);
    } else {
      ASSERT_TRUE(box) << c.label;
      EXPECT_EQ(box->label, c.label);
    }
  }
}

TEST(FileReads, UnreadableKindsShowTheirNotice) {
  Harness h;
  auto& v = h.v();
  const auto dir = std::filesystem::temp_directory_path() / "tolvane-files-read-test";
  std::filesystem::create_directories(dir);
  // The content is ordinary text; the extension alone makes it unsupported, as ".markdown" is not
  // among the names that FileKinds accepts.
  std::ofstream(dir / "a.markdown") << "text";
  std::ofstream(dir / "blank.txt") << "  \n\n ";
  open_file(v.files_context(), dir / "a.markdown");
  // The read goes on in the background after open_file returns, and io_busy is what tells the view
  // that it is under way.
  EXPECT_TRUE(v.files_context().file_view.io_busy);
  open_file(v.files_context(), dir / "blank.txt");  // refused while the first read runs
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().file_view.io_busy; }));
  // This notice also proves that the second open_file was refused: had blank.txt been read in its
  // place, the key would be "files.empty".
  EXPECT_EQ(key_of(v.files_context().file_view.notice), "files.unsupported");
  // A folder is a valid path that cannot be read as a file. It gets its own notice and not the
  // general one for a failed open.
  open_file(v.files_context(), dir);
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().file_view.io_busy; }));
  EXPECT_EQ(key_of(v.files_context().file_view.notice), "files.folder");
  open_file(v.files_context(), dir / "blank.txt");
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().file_view.io_busy; }));
  // A file with only white space differs from the failures above: it is read and stays loaded, and
  // the notice merely says that there is nothing in it to translate.
  ASSERT_TRUE(v.files_context().file_view.loaded);
  EXPECT_EQ(key_of(v.files_context().file_view.notice), "files.empty");
  std::filesystem::remove_all(dir);
}

// The batch panel's actions that reach past it: a held translation puts the close and the
// update install to the user first; without one they are carried out at once, and a new list
// of files is added.
TEST(BatchPanelActions, CloseInstallAndNewFilesGoThroughThePanel) {
  namespace bp = batch_panel;
  Harness h;
  auto& v = h.v();
  std::vector<bool> closes;
  int installs = 0;
  // The two callbacks only record that they were called. The flag given to CloseAfterExternalRun
  // must come through as the argument, so the list holds the values and not just a count.
  v.files_context().batch.close_after_run = [&](bool quit) { closes.push_back(quit); };
  v.files_context().batch.install_update = [&] { ++installs; };
  auto add_row = [&](const char* name, BatchJobState state) {
    BatchJob job;
    job.id = v.files_context().batch.next_job_id++;
    job.path = std::filesystem::path("/tmp") / name;
    job.state = std::move(state);
    v.files_context().batch.jobs.push_back(std::move(job));
  };
  add_row("held.txt", job_state::Failed{message("files.save_failed")});
  FinishedJob held;
  held.id = 1;
  held.file.path = "/tmp/held.txt";
  held.result = TranslationResult{{}, {}, content::Text{"y"}, true};
  // The same FinishedJob is kept in `held`, so that it can be put back after the first half has
  // discarded it.
  v.files_context().batch.held_translation = held;

  // Closing with the held translation asks the recovery question, and no stop line while idle.
  EXPECT_EQ(close_answer(v.files_context()), CloseAnswer::AskRecovery);
  // True means that the action was put to the user and waits in recovery_action; false means that
  // it is settled without a question. Nothing is carried out in the first case, which is why
  // `closes` is still empty below.
  EXPECT_TRUE(bp::request_panel_action(v.files_context(), panel_action::CloseAfterExternalRun{true}));
  EXPECT_FALSE(bp::recovery_asks_to_stop(v.files_context()));
  // The question gets its extra line about stopping only while work is running. Starting and
  // ending a run changes nothing else here, so the line has to follow the present state and not
  // the state at the time of the request.
  v.files_context().run.start_document_run(7);
  EXPECT_TRUE(bp::recovery_asks_to_stop(v.files_context()));
  v.files_context().run.end_document_run();
  EXPECT_TRUE(closes.empty());
  // "Discard and continue": the close goes ahead without the translation.
  bp::perform_panel_action(v.files_context(), *std::exchange(v.files_context().batch.recovery_action, std::nullopt), false);
  // The flag stored with the request arrives as true and exactly once. Discarding also drops the
  // held translation, after which closing needs no further question.
  EXPECT_EQ(closes, std::vector<bool>{true});
  EXPECT_FALSE(v.files_context().batch.held_translation);
  EXPECT_EQ(close_answer(v.files_context()), CloseAnswer::Close);

  // The install: asked about while a translation is held, ignored while work runs.
  v.files_context().batch.held_translation = held;
  EXPECT_TRUE(bp::request_panel_action(v.files_context(), panel_action::InstallUpdate{}));
  EXPECT_EQ(installs, 0);
  // Both the pending question and the held translation are cleared by hand, so that the next steps
  // depend on the running work alone.
  v.files_context().batch.recovery_action.reset();
  v.files_context().batch.held_translation.reset();
  v.files_context().run.start_document_run(8);
  // The return value is false for an ignored request as well as for one carried out at once. Only
  // the count of installs tells the two apart: it stays 0 while the run goes on and becomes 1
  // after it has ended.
  EXPECT_FALSE(bp::request_panel_action(v.files_context(), panel_action::InstallUpdate{}));
  EXPECT_EQ(installs, 0);
  v.files_context().run.end_document_run();
  EXPECT_FALSE(bp::request_panel_action(v.files_context(), panel_action::InstallUpdate{}));
  EXPECT_EQ(installs, 1);

  // A new list of files replaces the rows.
  BatchListing listing;
  listing.inputs = {{"/tmp/a.txt", std::nullopt}, {"/tmp/b.txt", std::nullopt}};
  listing.keep_as_list = true;
  // With no translation held there is no question, and the new list takes effect at once. The row
  // for held.txt is still there before this call, so two rows afterwards mean that the old one was
  // replaced and not added to.
  EXPECT_FALSE(bp::request_panel_action(v.files_context(), panel_action::AddFiles{listing}));
  ASSERT_EQ(v.files_context().batch.jobs.size(), 2u);
  EXPECT_EQ(v.files_context().batch.jobs[0].path, "/tmp/a.txt");
  EXPECT_EQ(v.files_context().batch.jobs[1].path, "/tmp/b.txt");
}

// A file that cannot be opened leaves no card behind, so its notice names it; a loaded file's
// notices are named by its card.
TEST(FileReads, FailedReadNamesTheFileInItsNotice) {
  Harness h;
  auto& v = h.v();
  const auto dir = std::filesystem::temp_directory_path() / "tolvane-files-named-failure-test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "notes.txt") << "Hello there.";
  std::ofstream(dir / "broken.docx") << "not a zip package";
  std::ofstream(dir / "picture.png") << "png";
  // Looks for the separate element that carries the file's name next to the notice. An absent or
  // hidden element gives no value, which is the expected answer whenever the card names the file.
  auto notice_file = [&]() -> std::optional<std::string> {
    const tolvane::common::ElementList model = render_file_view(v.files_context());
    for (const auto& e : model.elements)
      if (e.id == "file-notice-file" && e.visible) return e.label;
    return std::nullopt;
  };
  open_file(v.files_context(), dir / "notes.txt");
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().file_view.io_busy; }));
  ASSERT_TRUE(v.files_context().file_view.loaded);
  // The file is loaded, so its card shows the name already and a second mention is left out.
  EXPECT_EQ(notice_file(), std::nullopt);

  // A failed read empties the file view: the loaded file goes, the failure names its own file.
  open_file(v.files_context(), dir / "broken.docx");
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().file_view.io_busy; }));
  EXPECT_FALSE(v.files_context().file_view.loaded);
  EXPECT_FALSE(is_none(v.files_context().file_view.notice));
  EXPECT_EQ(notice_file(), "broken.docx");

  // A single dropped path that is refused before reading is named as well.
  add_paths(v.files_context(), {dir / "picture.png"});
  // Dropped paths are listed first, in the background, so the wait is for the listing to go away
  // and not for io_busy. The picture is refused by its kind and never gets as far as a read.
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().batch.listing; }));
  EXPECT_EQ(key_of(v.files_context().file_view.notice), "files.unsupported");
  EXPECT_EQ(notice_file(), "picture.png");

  // A notice about no file (the picker failing) names none.
  apply_picker_result(v.files_context(), tolvane::ports::panel::Failed{"no portal"});
  // The view still has picture.png from the step before. The notice of the picker must not inherit
  // that name, since it is not about a file.
  EXPECT_EQ(key_of(v.files_context().file_view.notice), "files.picker_failed");
  EXPECT_EQ(notice_file(), std::nullopt);
  std::filesystem::remove_all(dir);
}

// A Word file whose document part holds bytes that are not UTF-8 is reported as a package that
// cannot be read in this format, not as a file that could not be opened.
TEST(FileReads, APartThatIsNotUtf8IsADamagedPackage) {
  Harness h;
  auto& v = h.v();
  // The process id keeps test programs that run at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("tolvane-files-not-utf8-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto script = dir / "make.py";
  // Writes a proper Word file with python-docx and then copies it part by part, changing only the
  // document part: the "e" of the first "Hello" becomes the byte 0xFF, which is valid nowhere in
  // UTF-8. The archive is written anew, so its checksums fit the changed data and the zip itself
  // stays sound. The double backslash leaves the escape for Python to read.
  std::ofstream(script) << "import sys, zipfile, docx\n"
                           "d = sys.argv[1]\n"
                           "doc = docx.Document(); doc.add_paragraph('Hello there.'); doc.save(d + '/good.docx')\n"
                           "src = zipfile.ZipFile(d + '/good.docx')\n"
                           "out = zipfile.ZipFile(d + '/report.docx', 'w', zipfile.ZIP_DEFLATED)\n"
                           "for item in src.infolist():\n"
                           "    data = src.read(item.filename)\n"
                           "    if item.filename == 'word/document.xml': data = data.replace(b'Hello', b'H\\xffllo', 1)\n"
                           "    out.writestr(item, data)\n"
                           "out.close()\n";
  // The test needs Python with python-docx at this path. A missing module fails here, before
  // anything is said about the reader.
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script.string() + "' '" + dir.string() + "'").c_str()), 0);
  // The untouched file is opened first. If it loads, a refusal of the second file must come from
  // the changed byte and not from the way the files are made.
  open_file(v.files_context(), dir / "good.docx");
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().file_view.io_busy; }));
  ASSERT_TRUE(v.files_context().file_view.loaded);
  open_file(v.files_context(), dir / "report.docx");
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().file_view.io_busy; }));
  EXPECT_FALSE(v.files_context().file_view.loaded);
  EXPECT_EQ(key_of(v.files_context().file_view.notice), "files.office_package");
  std::filesystem::remove_all(dir);
}

// The model check: PDF output, direction and memory cases, with their outcome.
TEST(FileModelChecks, OutcomeByFormatDirectionMemoryAndPdfOutput) {
  using appdata::settings::FixedTarget;
  // The pointer outlives the loop and is used throughout the test, so builtin_entries has to
  // return entries that stay in place and not a temporary list.
  const auto* hy7 = [] {
    for (const auto& e : engine::models::builtin_entries())
      if (e.family == "hy-mt2" && e.size == "7b") return &e;
    return static_cast<const engine::models::CatalogEntry*>(nullptr);
  }();
  ASSERT_NE(hy7, nullptr);
  struct Case {
    const char* name;
    bool hy;               // Hy-MT2 7B chosen, else the view's default model
    std::uint64_t memory;  // system memory in bytes
    std::optional<std::string> language;
    std::optional<PdfOutputChoice> pdf_output;
    FileKind format;
    std::string target;
    std::string expect;  // a notice key, "direction", or "pass"
  };
  // The limit for the large model is tested to the byte: 11,904,463,718 is just enough. Text and
  // Markdown rows have a memory of 0 to show that neither memory nor model matters for them when
  // the model is chosen by hand. The order of the reasons counts too: a missing source language
  // and a target equal to the source are named before any question of whether the model knows the
  // direction.
  const std::vector<Case> cases = {
      {"plain text passes with any model", false, 0, "ja", std::nullopt, FileKind::Txt, "en", "pass"},
      {"Markdown passes with any model", false, 0, "ja", std::nullopt, FileKind::Markdown, "en", "pass"},
      {"Hy-MT2 on Word with enough memory", true, 16'000'000'000, "ja", std::nullopt, FileKind::Docx, "en",
       "pass"},
      {"Hy-MT2 on Word without enough memory", true, 8'000'000'000, "ja", std::nullopt, FileKind::Docx, "en",
       "files.model_memory"},
      {"Hy-MT2 memory limit", true, 11'904'463'718, "ja", std::nullopt, FileKind::Docx, "en", "pass"},
      {"Hy-MT2 without a document language", true, 16'000'000'000, std::nullopt, std::nullopt, FileKind::Docx,
       "en", "files.hy_source_unknown"},
      {"Hy-MT2 into the source language", true, 16'000'000'000, "en", std::nullopt, FileKind::Pdf, "en",
       "source.change_target"},
      {"Hy-MT2 direction it does not have", true, 16'000'000'000, "xx", std::nullopt, FileKind::Docx, "en",
       "direction"},
      {"layout PDF into a language without PDF output", false, 0, "en", PdfOutputChoice::Layout,
       FileKind::Pdf, "fa", "pass"},
      // Layout output into a language that cannot be laid out in place names the one output that
      // can be made. The external engine makes its own output: it needs PLaMo and a ready engine.
      {"layout PDF into a language laid out in place", false, 0, "fr", PdfOutputChoice::Layout, FileKind::Pdf,
       "ja", "pass"},
      {"layout PDF into a language with PDF output only", false, 0, "fr", PdfOutputChoice::Layout,
       FileKind::Pdf, "ar", "files.pdf_sheet_only"},
      {"external engine PDF output", false, 0, "en", PdfOutputChoice::Babeldoc, FileKind::Pdf, "ja",
       "files.babeldoc_unavailable"},
      {"external engine PDF output with Hy-MT2", true, 16'000'000'000, "en", PdfOutputChoice::Babeldoc,
       FileKind::Pdf, "ja", "files.babeldoc_plamo"},
      {"Index-Translate direction on a PDF", false, 16'000'000'000, "ja", PdfOutputChoice::Bilingual,
       FileKind::Pdf, "en", "pass"},
  };
  for (const auto& c : cases) {
    Harness h;
    auto& v = h.v();
    // The target is fixed and the source left open, so the only language the check can go by is
    // the document's own from the table.
    v.settings.target_language = FixedTarget{c.target};
    v.languages.source.reset();
    v.model_life.ready(
        v.model_choice.current().value_or(tolvane::view::ModelChoice::file("/models/test.gguf")));
    // The choice is changed only after some model was marked as ready, so in these rows the chosen
    // model is not the one loaded at first. The check is expected to judge the chosen one.
    if (c.hy) v.model_choice.choose(tolvane::view::ModelChoice::catalog(*hy7));
    // A single CPU device supplies the memory figure, both as total and as free. Without a
    // graphics device in the list, system memory alone decides whether a model fits.
    v.devices = std::vector<engine::llama::InferenceDevice>{
        {"cpu", "", "", 0, c.memory, c.memory, engine::llama::DeviceKind::Cpu}};
    v.languages.automatic = false;
    const auto req = model_requirement(v.files_context(), {c.language, false, c.pdf_output, c.format}, false, false);
    std::string got = "pass";
    // A notice about the direction holds its own data and has no key, so it gets a word of its
    // own; key_of would return an empty text for it.
    if (const auto* n = req.notice())
      got = std::holds_alternative<notice::ModelDirection>(*n) ? "direction" : key_of(*n);
    EXPECT_EQ(got, c.expect) << c.name;
  }
  EXPECT_TRUE(model_fits(hy7->bytes, 11'904'463'718));
  // One byte less is refused. Together with the line above it fixes the limit from both sides,
  // independently of the notices.
  EXPECT_FALSE(model_fits(hy7->bytes, 11'904'463'717));
}

TEST(FileBatchTexts, CategoriesAndProgressLines) {
  using namespace tolvane::files::job_state;
  SavedJob clean;
  // A saved job with the partial flag is still saved, but falls into the category for files that
  // need review.
  SavedJob partial;
  partial.summary.partial = true;
  // The categories run from 0 for a clean save over 1 for a save to review, 2 for a failure and 3
  // for a stop to 4 for a skipped file. Some failures count as skipped: an empty workbook, one
  // kept as it was, and a format the model does not take. A file that is too large remains a real
  // failure. 255 marks a row with no outcome yet.
  EXPECT_EQ(result_category(Saved{clean}), 0);
  EXPECT_EQ(result_category(Saved{partial}), 1);
  EXPECT_EQ(result_category(Failed{message("files.workbook_empty")}), 4);
  EXPECT_EQ(result_category(Failed{notice::WorkbookKept{"files.workbook_cause_dynamic"}}), 4);
  EXPECT_EQ(result_category(Failed{notice::ModelFormats{{FileKind::Pdf}, FileKind::Txt}}), 4);
  EXPECT_EQ(result_category(Failed{message("files.too_large")}), 2);
  EXPECT_EQ(result_category(Stopped{}), 3);
  EXPECT_EQ(result_category(Waiting{}), 255);

  Harness h;
  auto& v = h.v();
  EXPECT_EQ(progress_text(v.files_context()), "Waiting: 0 of 0");
  auto& b = v.files_context().batch;
  b.jobs = {{1, "/a/1.txt", Saved{partial}},
            {2, "/a/2.txt", Failed{message("files.too_large")}},
            {3, "/a/3.txt", Stopped{}}};
  b.settings = BatchSettings{};
  // Groups with no files are left out, so no waiting count appears. The partial file is counted
  // among the saved ones and then mentioned again as needing review.
  EXPECT_EQ(progress_text(v.files_context()),
            "Saved 1 of 3 files.\u30001 saved file needs review\u3000Failed: 1\u3000Stopped: 1");
  b.jobs.push_back({4, "/a/4.txt", Running{}});
  b.jobs.push_back({5, "/a/5.txt", Waiting{}});
  // running_job is the id of a row and not its position; the text looks the row up and shows the
  // place where it was found.
  b.running_job = 4;
  b.fraction = 0.999;
  // The percentage is rounded down, so 0.999 shows 99% and the line cannot claim to be complete
  // before it is.
  EXPECT_EQ(progress_text(v.files_context()), "File 4 of 5 \u00b7 99% overall \u00b7 Estimating time left…");
  // A fraction above 1 is possible in the state but is held at 100% in the text.
  b.fraction = 1.5;
  b.remaining = 120;
  EXPECT_EQ(progress_text(v.files_context()), "File 4 of 5 \u00b7 100% overall \u00b7 About 2 min left");
  b.running_job = 99;  // no such row: the summary
  // With the running id matching no row, the text falls back to the summary. The Running row is
  // then counted with the waiting one, which gives 2. Searching from position 0 and expecting 0
  // makes this a test of the beginning only.
  EXPECT_EQ(progress_text(v.files_context()).rfind("Saved 1 of 5 files.\u3000Waiting: 2", 0), 0u) << progress_text(v.files_context());
}

TEST(FileBatchTexts, ListingRulesForLikelyTranslationsAndOrder) {
  const auto dir = std::filesystem::temp_directory_path() / "tolvane-files-listing-test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Each file gets one byte of content, because empty files are not listed, as the end of this
  // test shows.
  for (const char* name : {"report.docx", "report.ja.docx", "report.ja (2).docx", "notes (1).md",
                           "notes.final.md", "paper.pdf", "paper.ja.layout.pdf", "paper.fa.txt",
                           "paper.ja.txt", "chapter10.txt", "chapter2.txt", "~$plan.docx"})
    std::ofstream(dir / name) << "x";
  const BatchListing listing = list_folder({dir}, {});
  std::vector<std::string> names;
  for (const auto& i : listing.inputs) names.push_back(i.path.filename().string());
  // Numbers in names are compared by value, so chapter2 comes before chapter10. The names "notes
  // (1)" and "notes.final" stay, since neither a number nor an ordinary word marks a translation.
  // The lock file "~$plan.docx" disappears without being counted anywhere.
  EXPECT_EQ(names, (std::vector<std::string>{"chapter2.txt", "chapter10.txt", "notes (1).md",
                                             "notes.final.md", "paper.ja.txt", "paper.pdf", "report.docx"}));
  // The four are the two Japanese copies of the report, the Japanese layout copy of the paper and
  // paper.fa.txt. The last fits a PDF whose translation was saved as text, and the model checks
  // name fa as a language without PDF output. paper.ja.txt is kept, as a Japanese copy of the PDF
  // would itself be a PDF.
  EXPECT_EQ(listing.skip_summary.likely_translations, 4u);
  EXPECT_TRUE(listing.keep_as_list);
  // A single file given directly is not a list, even when it has translated copies beside it; it
  // opens on its own.
  const BatchListing one = list_folder({dir / "report.docx"}, {});
  EXPECT_FALSE(one.keep_as_list);
  // A file named directly is listed together with its problem and not silently dropped, so the
  // user learns why it was refused. image.png was never written, and the answer is still about its
  // kind.
  const BatchListing png = list_folder({dir / "image.png"}, {});
  ASSERT_EQ(png.inputs.size(), 1u);
  EXPECT_EQ(key_of(*png.inputs[0].problem), "files.unsupported");
  std::filesystem::remove_all(dir);
  // Three things that do not count as files to translate: an empty subfolder, a hidden file with
  // content and a visible file without any. The folder then yields one entry that carries the
  // notice about itself.
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / ".hidden.md") << "x";
  std::ofstream(dir / "empty.md");
  const BatchListing empty = list_folder({dir}, {});
  ASSERT_EQ(empty.inputs.size(), 1u);
  EXPECT_EQ(key_of(*empty.inputs[0].problem), "files.folder_empty");
  std::filesystem::remove_all(dir);
}

TEST(FileResultNotes, ReviewNotesInOrder) {
  ReviewSummary s;
  EXPECT_EQ(review_notes(s).size(), 1u);  // the machine-translation note
  s.partial = true;
  // The count is optional, and a present 0 differs from no count: it says that lines were looked
  // for and none were kept, and is shown.
  s.markdown_kept_lines = 0;
  const auto notes = review_notes(s);
  // Still two notes, though two reasons were added to a summary that already had one: the note on
  // missing text takes the place of the general one on machine translation.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "Some text could not be translated. Compare the translation with the original.");
  EXPECT_EQ(notes[1], "Lines kept in the original language: 0");
}

// The review-note lines of a batch row as small text elements, leaving out the row's own note.
TEST(FileBatchTexts, NoteLinesSkipAbsentLinesAndTheRowsNote) {
  using Lines = std::vector<std::optional<std::string>>;
  using Shown = std::vector<std::string>;
  struct Case {
    const char* name;
    Lines lines;
    std::optional<std::string_view> excluded;
    Shown expected;
  };
  // Only the row's own note is filtered out, not repeats as such: "a" twice stays twice when
  // nothing is excluded. An absent line gives no element, whereas an empty one does, so the two
  // must not be treated alike.
  const std::vector<Case> cases = {
      {"no excluded text keeps every present line",
       {"a", std::nullopt, "b", "a"},
       std::nullopt,
       {"a", "b", "a"}},
      {"every line equal to the excluded text is left out", {"a", "b", "a"}, "a", {"b"}},
      {"only the excluded text and absent lines: no element", {"a", std::nullopt, "a"}, "a", {}},
      {"equal byte for byte only: case and spaces count", {"A", "a ", "a"}, "a", {"A", "a "}},
      {"an empty line is a line", {"", "b"}, "b", {""}},
      {"no lines", {}, "a", {}},
  };
  for (const Case& c : cases) {
    batch_panel::NoteLines notes{c.lines, c.excluded};
    Shown shown;
    // next_label_element moves forward through `notes` with each call, skipping absent and
    // excluded lines on the way, until it has nothing left to return.
    while (auto e = batch_panel::next_label_element(notes)) {
      EXPECT_EQ(e->value, "0.875rem") << c.name;
      shown.push_back(e->label);
    }
    EXPECT_EQ(shown, c.expected) << c.name;
    // A further call after the end must again return nothing; a position that wrapped round would
    // start the lines over.
    EXPECT_FALSE(batch_panel::next_label_element(notes)) << c.name << ": the lines stay run out";
  }
}

TEST(FileRuns, ExternalEngineLanguageCodes) {
  // A variant in brackets is the view's own addition and is cut off before the code is passed on.
  EXPECT_EQ(external_language_code("ja(easy)"), "ja");
  for (const char* kept : {"zh-hans", "pt-BR", "en"}) EXPECT_EQ(external_language_code(kept), kept);
  // The refused codes mark the limits: a language of one or four letters, a region part that is
  // empty, has one letter or has nine, an underscore in place of the hyphen, and nothing left once
  // the bracketed variant is gone. A refused code gives no value and is not shortened into a valid
  // one.
  for (const char* refused : {"j", "engl", "en-", "en-a", "en-abcdefghi", "en_US", "(easy)", ""})
    EXPECT_EQ(external_language_code(refused), std::nullopt) << refused;
}

// A typed text asked for during a document run starts once the run ends, once.
TEST(FileRuns, WaitingTypedTextStartsAfterTheRun) {
  Harness h;
  auto& v = h.v();
  const std::uint64_t epoch = start_text_run(v);
  ASSERT_TRUE(v.files_context().run.document_run());
  v.typed_job.set_pending(true);
  // The text and the end arrive in a single call and are handled in order, so the run has its
  // output by the time it finishes. The waiting text is started within the same call, with no
  // pumping in between.
  tolvane::view::apply_worker_events(v,
                                     {ew::TextAppended{"One sentence.", epoch}, ew::Translated{{}, epoch}});
  EXPECT_FALSE(v.typed_job.pending());
  EXPECT_FALSE(v.files_context().run.document_run());
  ASSERT_TRUE(v.files_context().file_view.result);
  EXPECT_EQ(std::get<content::Text>(v.files_context().file_view.result->content).text, "One sentence.");
}

// Removing a row of a list never started leaves one waiting row, which opens as a single file.
TEST(FileBatchTexts, RemovingDownToOneRowOpensThatFile) {
  Harness h;
  auto& v = h.v();
  const auto dir = std::filesystem::temp_directory_path() / "tolvane-files-remove-test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "keep.txt") << "Some words to translate.";
  // No batch settings are given, so this is a list that has not been started. The first row has
  // already failed and only the second can still be translated.
  v.files_context().batch.jobs = {{1, dir / "gone.txt", job_state::Failed{message("files.too_large")}},
                  {2, dir / "keep.txt", job_state::Waiting{}}};
  // An unknown id changes nothing. In particular it must not lead to the check for a single
  // remaining row.
  batch_panel::remove_job(v.files_context(), 7);  // no such row
  EXPECT_EQ(v.files_context().batch.jobs.size(), 2u);
  batch_panel::remove_job(v.files_context(), 1);
  // The list is empty and not left with one row, because the remaining file has moved to the file
  // view. Its read runs in the background, hence the wait that follows.
  EXPECT_TRUE(v.files_context().batch.jobs.empty());
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().file_view.io_busy; }));
  ASSERT_TRUE(v.files_context().file_view.loaded);
  EXPECT_EQ(v.files_context().file_view.loaded->path, dir / "keep.txt");
  std::filesystem::remove_all(dir);
}

namespace {

// Gives a pointer into the built-in entries, or null when the catalogue has no such model. The
// caller asserts on it first, so a changed catalogue is reported clearly.
const engine::models::CatalogEntry* fixed_entry(std::string_view family, std::string_view size) {
  for (const auto& e : engine::models::builtin_entries())
    if (e.family == family && e.size == size) return &e;
  return nullptr;
}

// Turns a requirement into one line for comparison: "pass", then the model after a colon if one
// was picked and " suggest:" with a larger one; or else the notice key, followed by " offer" when
// a model to download comes with it.
std::string outcome_text(const FileModelRequirement& req) {
  std::string out;
  if (const auto* pass = req.pass()) {
    out = "pass";
    if (pass->model) out += ":" + std::string(engine::models::model_id(*pass->model));
    if (pass->suggestion) out += " suggest:" + std::string(engine::models::model_id(*pass->suggestion));
  } else {
    // A requirement is either a pass or a notice, so without a pass the notice can be read
    // directly.
    const auto& n = *req.notice();
    out = std::holds_alternative<notice::ModelDirection>(n) ? "direction" : key_of(n);
    if (req.offered) out += " offer";
  }
  return out;
}

}  // namespace

// The automatic model choice: which installed model a file is translated with, which larger
// model is suggested, and what is asked for when nothing installed serves the file.
TEST(FileModelChecks, AutomaticChoiceByFormatInstalledModelsMemoryAndPdfOutput) {
  using appdata::settings::FixedTarget;
  const auto* hy7 = fixed_entry("hy-mt2", "7b");
  const auto* hy18 = fixed_entry("hy-mt2", "1.8b");
  const auto* index9 = fixed_entry("index-translate", "9b");
  ASSERT_TRUE(hy7 && hy18 && index9);
  // Picks the model by what it is not, so the test does not depend on its family name. If several
  // entries fit, the last one is used.
  const engine::models::CatalogEntry* plamo = nullptr;
  for (const auto* e : engine::models::builtin_catalog())
    if (e->family != "hy-mt2" && e->family != "index-translate" && e->size == "2b") plamo = e;
  ASSERT_NE(plamo, nullptr);
  const std::string id7(engine::models::model_id(*hy7)), id18(engine::models::model_id(*hy18));
  const std::string plamo_id(engine::models::model_id(*plamo));
  // 16 GiB and 8 GiB in bytes. The first is above the limit for the large model and the second
  // below it.
  constexpr std::uint64_t k16 = 17'179'869'184, k8 = 8'589'934'592;
  struct Case {
    const char* name;
    std::vector<const engine::models::CatalogEntry*> installed;
    std::uint64_t memory;
    std::optional<std::string> language;
    bool looks_japanese;
    std::optional<PdfOutputChoice> pdf_output;
    FileKind format;
    std::string target;
    std::string expect;
  };
  // A guess that the text looks Japanese is enough for plain text and Markdown, but not for Word:
  // the same guess there leads to a request for the source language. An installed PLaMo needs no
  // source language at all, and it also takes over where Hy-MT2 lacks the target, as for Hebrew. A
  // target equal to the source is reported before the question of which models are installed.
  const std::vector<Case> cases = {
      {"Word, Hy-MT2 7B installed",
       {hy7},
       k16,
       "ja",
       false,
       std::nullopt,
       FileKind::Docx,
       "en",
       "pass:" + id7},
      {"Word, only the small Hy-MT2: the larger model is suggested",
       {hy18},
       k16,
       "ja",
       false,
       std::nullopt,
       FileKind::Docx,
       "en",
       "pass:" + id18 + " suggest:"},
      {"Word, nothing installed: a model is offered",
       {},
       k16,
       "ja",
       false,
       std::nullopt,
       FileKind::Docx,
       "en",
       "files.file_model_required offer"},
      {"Word, Hy-MT2 7B present but too large for the memory, nothing else",
       {},
       k8,
       "ja",
       false,
       std::nullopt,
       FileKind::Docx,
       "en",
       "files.file_model_required offer"},
      {"Word, language unknown and nothing chosen",
       {},
       k16,
       std::nullopt,
       false,
       std::nullopt,
       FileKind::Docx,
       "en",
       "files.hy_source_unknown"},
      {"Word, language unknown, PLaMo installed",
       {plamo},
       k16,
       std::nullopt,
       false,
       std::nullopt,
       FileKind::Docx,
       "en",
       "pass:" + plamo_id},
      {"Word already in the target language",
       {hy7},
       k16,
       "en",
       false,
       std::nullopt,
       FileKind::Docx,
       "en",
       "source.change_target"},
      {"Word that looks Japanese",
       {hy7},
       k16,
       std::nullopt,
       true,
       std::nullopt,
       FileKind::Docx,
       "en",
       "files.hy_source_unknown"},
      {"text, Hy-MT2 7B installed",
       {hy7},
       k16,
       "ja",
       false,
       std::nullopt,
       FileKind::Txt,
       "en",
       "pass:" + id7},
      {"text, nothing installed",
       {},
       k16,
       "ja",
       false,
       std::nullopt,
       FileKind::Txt,
       "en",
       "files.file_model_required offer"},
      {"text, no language found",
       {},
       k16,
       std::nullopt,
       false,
       std::nullopt,
       FileKind::Txt,
       "en",
       "source.choose_for_translation"},
      {"text looking Japanese, nothing installed",
       {},
       k16,
       std::nullopt,
       true,
       std::nullopt,
       FileKind::Markdown,
       "en",
       "files.file_model_required offer"},
      {"text in the target language",
       {},
       k16,
       "en",
       false,
       std::nullopt,
       FileKind::Markdown,
       "en",
       "source.change_target"},
      {"bilingual PDF, Hy-MT2 7B installed",
       {hy7},
       k16,
       "ja",
       false,
       PdfOutputChoice::Bilingual,
       FileKind::Pdf,
       "en",
       "pass:" + id7},
      {"layout PDF, Hy-MT2 7B installed",
       {hy7},
       k16,
       "ja",
       false,
       PdfOutputChoice::Layout,
       FileKind::Pdf,
       "en",
       "pass:" + id7},
      {"PDF into Hebrew, which Hy-MT2 does not translate",
       {hy7},
       k16,
       "ja",
       false,
       PdfOutputChoice::Layout,
       FileKind::Pdf,
       "he",
       "files.hy_direction offer"},
      {"PDF into Hebrew with PLaMo installed",
       {hy7, plamo},
       k16,
       "ja",
       false,
       PdfOutputChoice::Layout,
       FileKind::Pdf,
       "he",
       "pass:" + plamo_id},
  };
  for (const auto& c : cases) {
    Harness h;
    auto& v = h.v();
    v.settings.target_language = FixedTarget{c.target};
    v.languages.source.reset();
    // This switch and the first flag given to model_requirement below say the same thing, and the
    // two have to agree.
    v.languages.automatic = true;
    v.settings.license_accepted = true;
    // The table of model files answers Downloaded for each name in this set and leaves the state
    // of any other at its default, so an empty list means that nothing is installed.
    for (const auto* e : c.installed) h.files.installed.insert(std::string(e->file_name));
    v.devices = std::vector<engine::llama::InferenceDevice>{
        {"cpu", "", "", 0, c.memory, c.memory, engine::llama::DeviceKind::Cpu}};
    const auto got = outcome_text(
        model_requirement(v.files_context(), {c.language, c.looks_japanese, c.pdf_output, c.format}, true, false));
    // A row that ends in "suggest:" leaves open which larger model is named. It is compared as a
    // beginning only, so the catalogue can change its recommendation without breaking the test.
    if (c.expect.ends_with("suggest:")) EXPECT_TRUE(got.starts_with(c.expect)) << c.name << ": " << got;
    else EXPECT_EQ(got, c.expect) << c.name;
  }
  // A Hy-MT2 7B file that failed to load, unchanged since: the model is named as unavailable.
  Harness h;
  auto& v = h.v();
  v.settings.target_language = FixedTarget{"en"};
  v.languages.automatic = true;
  v.devices = std::vector<engine::llama::InferenceDevice>{
      {"cpu", "", "", 0, k16, k16, engine::llama::DeviceKind::Cpu}};
  h.files.installed.insert(std::string(hy7->file_name));
  // The file's stamp has the same two numbers as the recorded failure below. That is how the
  // failure is tied to this very file; with another stamp it would concern an earlier one and the
  // model could be tried again.
  h.files.stamps[tolvane::models::models_folder(v.settings) / std::string(hy7->file_name)] = {4624648896, 7};
  v.models_panel.load_failures[id7] = {4624648896, 7, false, "broken"};
  // The file is installed and fits into memory, so without the recorded failure this would pass
  // like the first row of the table.
  EXPECT_EQ(outcome_text(model_requirement(v.files_context(), {"ja", false, std::nullopt, FileKind::Docx}, true, false)),
            "files.hy_unavailable offer");
}

// The check of the loaded file keeps its outcome for the card: the requirement, the offered model and
// the suggestion, cleared again when the file goes.
TEST(FileModelChecks, LoadedFileKeepsTheRequirementAndTheOfferedModel) {
  Harness h;
  auto& v = h.v();
  v.settings.target_language = appdata::settings::FixedTarget{"en"};
  v.languages.automatic = true;
  v.devices = std::vector<engine::llama::InferenceDevice>{
      {"cpu", "", "", 0, 17'179'869'184, 17'179'869'184, engine::llama::DeviceKind::Cpu}};
  const auto text = load_japanese_text(v);
  // Nothing is installed in this harness, so the check ends with a request for a model and names
  // one to download.
  EXPECT_EQ(key_of(v.files_context().file_view.requirement), "files.file_model_required");
  EXPECT_NE(v.required_entry(), nullptr);
  EXPECT_TRUE(v.files_context().auto_format_mark);
  // Resetting the view must also clear what was derived from the file. A leftover entry would go
  // on offering a model for a file that is no longer there.
  reset_file_view(v.files_context(), notice::None{});
  EXPECT_EQ(v.required_entry(), nullptr);
  EXPECT_FALSE(v.files_context().auto_format_mark);
  // With the model chosen by hand, plain text is checked only when it is translated.
  v.languages.automatic = false;
  v.files_context().file_view.loaded = LoadedFile{"/tmp/a.txt", fe::SourceDocument{text}};
  check_model_for_file(v.files_context());
  // Still no model is installed, and yet no requirement is shown: the same file that asked for one
  // above is left alone now that the choice is made by hand.
  EXPECT_TRUE(is_none(v.files_context().file_view.requirement));
}

// What the loaded file needs is judged again when the model or the languages change, not
// only when Translate is pressed: a model that loads, and a target it does or does not serve.
TEST(FileModelChecks, TheLoadedFileIsCheckedAgainAfterAModelOrLanguageChange) {
  const engine::models::CatalogEntry* index2 = &catalog_entry("Index-Translate-2B.Q4_K_M.gguf");
  auto settings = test_settings();
  // Source and target are settled before the harness is built: a fixed English target, with its
  // automatic choice turned off so that nothing replaces it later.
  settings.target_language = appdata::settings::FixedTarget{"en"};
  settings.target_auto = false;
  Harness h(settings);
  auto& v = h.v();
  v.devices = std::vector<engine::llama::InferenceDevice>{
      {"cpu", "", "", 0, 17'179'869'184, 17'179'869'184, engine::llama::DeviceKind::Cpu}};
  tolvane::view::show_file_tab(v);
  load_japanese_text(v);
  EXPECT_EQ(key_of(v.files_context().file_view.requirement), "files.file_model_required");

  // Japanese into English is what the model that arrives and loads translates.
  h.files.installed.insert(std::string(index2->file_name));
  tolvane::view::select_model(v, tolvane::view::ModelChoice::catalog(*index2));
  // Stands for the worker's report that the model is ready. Nothing calls the check from here, so
  // an empty requirement afterwards shows that the view did it by itself.
  tolvane::view::apply_worker_events(v, {ew::Loaded{}});
  ASSERT_TRUE(v.model_life.loaded());
  EXPECT_TRUE(is_none(v.files_context().file_view.requirement))
      << model_requirement_text(v.files_context().file_view.requirement);

  // The same model stays loaded and only the target changes. Going to French and back shows that
  // the requirement both appears and goes away again with the language.
  tolvane::view::on_target_confirmed(v, appdata::settings::FixedTarget{"fr"});
  EXPECT_FALSE(is_none(v.files_context().file_view.requirement)) << "it does not translate into French";
  tolvane::view::on_target_confirmed(v, appdata::settings::FixedTarget{"en"});
  EXPECT_TRUE(is_none(v.files_context().file_view.requirement))
      << model_requirement_text(v.files_context().file_view.requirement);
}

// The review list's source line: white space runs become single spaces and the line is cut
// after 100 characters (never inside one) with "…"; exactly 100 stays whole.
TEST(FileSlideReview, SourceLineJoinsWhiteSpaceAndCutsAtOneHundredCharacters) {
  struct Case {
    std::string source;
    std::string shown;
  };
  const std::string hundred_a(100, 'a');
  std::string kana;
  // 101 kana take 303 bytes. A limit counted in bytes would cut after 33 of them and might split
  // one, so this text shows that characters are counted.
  for (int i = 0; i < 101; ++i) kana += "あ";
  std::string kana_cut;
  for (int i = 0; i < 100; ++i) kana_cut += "あ";
  // The ideographic space U+3000 counts as white space like tabs and line breaks, and spaces at
  // both ends disappear. In the row with 99 letters the two spaces become one first, which leaves
  // 101 characters; the cut after 100 then falls right behind that space, and it stays in front of
  // the ellipsis.
  const std::vector<Case> cases = {
      {"  Quarterly \t results\n\nfor\u3000the team  ", "Quarterly results for the team"},
      {hundred_a, hundred_a},
      {hundred_a + "b", hundred_a + "\u2026"},
      {kana, kana_cut + "\u2026"},
      {std::string(99, 'a') + "  b", std::string(99, 'a') + " \u2026"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SlideReviewItem item;
    item.source = c.source;
    EXPECT_EQ(powerpoint_review::source_line(item), "Original: " + c.shown) << c.source;
  }
}

// A batch remembers the files it holds: the same file under another path is a duplicate.
TEST(FileBatchTexts, RememberedPathsFindTheSameFileUnderAnotherName) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tolvane-batch-paths-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / "b.txt") << "b";
  // A hard link has a path of its own that resolves to nothing else, so only the identity of the
  // file can reveal it. A symbolic link resolves to its target and is found by path.
  std::filesystem::create_hard_link(dir / "a.txt", dir / "hard.txt");
  std::filesystem::create_symlink(dir / "b.txt", dir / "link.txt");
  BatchPathMemory memory;
  // The rows build on each other, because `memory` is filled as they go: a path is a duplicate
  // only if its file came earlier. The missing file has no identity to compare, so it is accepted
  // the first time and recognised the second time by its path.
  const std::vector<std::pair<std::filesystem::path, bool>> cases = {
      {dir / "a.txt", true},        {dir / "sub" / ".." / "a.txt", false},  // the same path once resolved
      {dir / "hard.txt", false},                                            // the same file by identity
      {dir / "b.txt", true},        {dir / "link.txt", false},              // a link to an added file
      {dir / "missing.txt", true},                                          // no metadata: accepted once
      {dir / "missing.txt", false},
  };
  for (const auto& [path, added] : cases) EXPECT_EQ(remember_batch_path(memory, path), added) << path;
  std::filesystem::remove_all(dir);
}

TEST(FileRuns, SystemTranslatorPairsWithinTheLanguages) {
  const std::map<std::pair<std::string, std::string>, std::uint8_t> available = {{{"ja", "en"}, 3},
                                                                                 {{"fr", "de"}, 2}};
  struct Case {
    std::vector<std::string> languages;
    bool expect;
  };
  // A pair counts when both of its languages are in the list, in either order and with others
  // between them. Being in the map is not sufficient: the entry for French and German carries 2
  // and is not accepted, while the one with 3 is.
  const std::vector<Case> cases = {
      {{"en", "ja"}, true}, {{"ja"}, false}, {{"fr", "de"}, false}, {{}, false}, {{"en", "fr", "ja"}, true}};
  for (const auto& c : cases) EXPECT_EQ(pairs_within_languages(available, c.languages), c.expect);
  EXPECT_FALSE(pairs_within_languages({}, {"ja", "en"}));
}

// How a saved PDF was produced, from the worker's page summaries, and its summary and details texts.
TEST(FileResultNotes, PdfSummariesFromThePagesTheWorkerWrote) {
  namespace pw = ::files::pdf::worker;
  using K = pw::PageKind;
  struct Case {
    const char* name;
    pw::LayoutSummary layout;
    PdfResultSummary expect;
    std::string summary;
    std::string details;
  };
  // In the second row the added pages are 0 + 1 + 2 = 3. Layout and Supplement pages both count as
  // having kept the layout, so the text says 2 of 3 and leaves one for the bilingual format. The
  // first row adds a page for each of its 12, which makes 24 in total. There the sentence on kept
  // pages stands in the details only, while the third row has it in both texts.
  const std::vector<Case> cases = {
      {"every page bilingual",
       {std::vector<pw::PageSummary>(12, pw::PageSummary{K::Bilingual, 1, 0, 0, 0, 0, false}), true, {}},
       {12, 12, 12, 0, 0, 0, 0, 0, false, true},
       "Saved every source page in bilingual format (12 total).",
       "Added 12 pages (24 pages in total).\nSaved 0 translated paragraphs.\nThe original pages were kept "
       "because "
       "their text could not be safely replaced."},
      {"layout with a bilingual page and an untranslated paragraph",
       {{{K::Layout, 0, 3, 1, 0, 1, false},
         {K::Bilingual, 1, 0, 0, 0, 0, false},
         {K::Supplement, 2, 0, 2, 1, 0, false}},
        false,
        {}},
       {3, 1, 3, 2, 1, 7, 1, 1, false, false},
       "Preserved the layout on 2 of 3 source pages. Bilingual format was used for the remaining 1 page. 1 "
       "paragraph remained untranslated.",
       ""},
      {"no bilingual page, nothing untranslated, both flags",
       {{{K::Layout, 0, 2, 0, 0, 0, true}}, true, {}},
       {1, 0, 0, 0, 0, 2, 0, 0, true, true},
       "Preserved the layout on 1 of 1 source pages. The original pages were kept because their text could "
       "not be "
       "safely replaced.",
       "Added 0 pages (1 pages in total).\nSaved 2 translated paragraphs.\n\u25a1 marks characters "
       "unavailable in "
       "this PDF's font, or formula positions.\nThe original pages were kept because their text could not be "
       "safely replaced."},
  };
  for (const auto& c : cases) {
    const PdfResultSummary got = pdf_result_summary(c.layout);
    EXPECT_EQ(got, c.expect) << c.name;
    EXPECT_EQ(pdf_summary_text(got), c.summary) << c.name;
    // An empty text in the table means that the details are not compared in that row, not that
    // they must be empty.
    if (!c.details.empty()) {
      EXPECT_EQ(pdf_details_text(got), c.details) << c.name;
    }
  }
}

// Why a saved layout PDF kept text as printed reaches the log, one line a note.
TEST(FileResultNotes, TheWorkersNotesOnASavedPdfAreLogged) {
  namespace pw = ::files::pdf::worker;
  tolvane_test::TempDir dir("tolvane-files-notes");
  const auto log = dir.path() / "app.log";
  appdata::applog::open_log_file(log);
  pw::LayoutSummary layout{{pw::PageSummary{pw::PageKind::Bilingual, 0, 0, 0, 0, 0, false}}, false,
                           {"page 1: unsupported font F1", "page 1: shown as the original page (page-coverage)"}};
  (void)pdf_result_summary(layout);
  // The log is closed before it is read, so that all lines have reached the file. It also detaches
  // the log from a folder that goes away at the end of the test.
  appdata::applog::close_log_file();
  std::ifstream in(log);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // The bracket is the end of what the log puts in front of a line. With it and the line break the
  // note must fill the whole rest of the line, so two notes joined on one line would fail.
  EXPECT_NE(text.find("] layout PDF: page 1: unsupported font F1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] layout PDF: page 1: shown as the original page (page-coverage)\n"), std::string::npos)
      << text;
}


// The worker's page notes become the review lines of a saved layout PDF: one line per kind of
// note with all its pages (fonts noted on the same pages together), causes before their
// effects, counts added up over the pages; notes
// about no one page and a replanned erasure (the text was erased after all) make none.
TEST(FileResultNotes, PageNotesOfALayoutSaveBecomeReviewLines) {
  namespace pw = ::files::pdf::worker;
  struct Case {
    const char* name;
    std::vector<std::string> notes;
    std::vector<std::string> lines;
  };
  // Pages are joined per note: three in a row become a range, as in "1–3", while single pages and
  // pairs are listed with commas. Paragraph counts are added up, here 4 + 1 + 2 = 7. Fonts share a
  // line only if their pages are exactly the same, which is why R9 stands alone. In the row for
  // page 5 the notes arrive with the effect first and come out with the font and the erasure
  // before it. The last row has seven fonts: five lines are shown and two are counted.
  const std::vector<Case> cases = {
      {"none", {"in-place layout fell back: budget", "page 2: replanned isolated erasure"}, {}},
      {"a font the eraser cannot read, on every page",
       {"page 1: unsupported font F1", "page 2: unsupported font F1", "page 3: unsupported font F1",
        "page 1: 4 paragraphs kept as printed: unmatched-or-ambiguous-character",
        "page 2: 1 paragraph kept as printed: unmatched-or-ambiguous-character",
        "page 3: 2 paragraphs kept as printed: unmatched-or-ambiguous-character",
        "page 1: shown as the original page (untranslated-page, page-coverage)",
        "page 3: shown as the original page (untranslated-page, page-coverage)"},
       {"Pages 1–3: the font F1 cannot be edited, so its text was left as printed.",
        "Pages 1–3: 7 paragraphs were left as printed (unmatched-or-ambiguous-character).",
        "Pages 1, 3: bilingual format was used (checks not passed: untranslated-page, page-coverage)."}},
      {"one page, each kind",
       {"page 5: 1 paragraph kept as printed: unbalanced Q", "page 5: unbalanced Q",
        "page 5: post-erasure validation failed; page restored", "page 5: unsupported font R7"},
       {"Page 5: the font R7 cannot be edited, so its text was left as printed.",
        "Page 5: the original text could not be removed cleanly, so the page was restored.",
        "Page 5: unbalanced Q", "Page 5: 1 paragraph was left as printed (unbalanced Q)."}},
      {"a contents page left as printed, and a page turned a quarter",
       {"page 1: 23 paragraphs kept as printed: laid out as a table or a table of contents",
        "page 2: its text runs sideways on the turned page and was left as printed"},
       {"Page 2: its text runs sideways on the turned page and was left as printed",
        "Page 1: 23 paragraphs were left as printed (laid out as a table or a table of contents)."}},
      {"two fonts on the same pages, a third on another",
       {"page 1: unsupported font R7", "page 1: unsupported font R8", "page 2: unsupported font R7",
        "page 2: unsupported font R8", "page 2: unsupported font R9"},
       {"Pages 1, 2: the fonts R7, R8 cannot be edited, so their text was left as printed.",
        "Page 2: the font R9 cannot be edited, so its text was left as printed."}},
      {"more notes than the review lists",
       {"page 1: unsupported font A", "page 2: unsupported font B", "page 3: unsupported font C",
        "page 4: unsupported font D", "page 5: unsupported font E", "page 6: unsupported font F",
        "page 7: unsupported font G", "page 8: unsupported font A"},
       {"Pages 1, 8: the font A cannot be edited, so its text was left as printed.",
        "Page 2: the font B cannot be edited, so its text was left as printed.",
        "Page 3: the font C cannot be edited, so its text was left as printed.",
        "Page 4: the font D cannot be edited, so its text was left as printed.",
        "Page 5: the font E cannot be edited, so its text was left as printed.",
        "2 more page notes are in the log file."}},
  };
  for (const Case& c : cases) {
    // The list of pages is empty here, so the lines can only come from the notes.
    const PdfResultSummary s = pdf_result_summary(pw::LayoutSummary{{}, false, c.notes});
    EXPECT_EQ(pdf_page_note_lines(s), c.lines) << c.name;
  }
  // Many pages of one note: eight stretches of pages, then "…".
  std::vector<std::string> notes;
  // A range counts as one entry and a pair as two. Eight entries take the list up to 16, and the
  // ellipsis stands for pages 18 and 20.
  for (int page : {1, 2, 3, 5, 7, 8, 10, 12, 14, 16, 18, 20})
    notes.push_back(fmt::format("page {}: unsupported font F", page));
  notes.push_back("page 20: unsupported font F");
  const PdfResultSummary s = pdf_result_summary(pw::LayoutSummary{{}, false, notes});
  EXPECT_EQ(pdf_page_note_lines(s),
            std::vector<std::string>{"Pages 1–3, 5, 7, 8, 10, 12, 14, 16, …: the font F cannot be edited, so its "
                                     "text was left as printed."});
  // In the interface language.
  tolvane::i18n::set_current_locale("ja");
  // The notes from the worker stay in English whatever the locale; only the lines made from them
  // change, including the form of the page range.
  EXPECT_EQ(pdf_page_note_lines(pdf_result_summary(pw::LayoutSummary{{}, false, {"page 2: unsupported font F1",
                                                                                 "page 3: unsupported font F1",
                                                                                 "page 4: unsupported font F1"}})),
            std::vector<std::string>{"2～4 ページ: フォント F1 は編集できないため、その文字は印刷されたまま残しました。"});
  // The locale is shared by the whole test program. Left at Japanese, it would break every later
  // test that compares English texts.
  tolvane::i18n::set_current_locale("en");
}
// How a document run ends when its job fails or the inference worker goes away: a failed job
// leaves the model loaded; a lost worker ends the run as failed (the run would get no answer
// any more) and the model is no longer loaded.
TEST(FileRuns, JobFailureAndLostWorkerEndTheRun) {
  struct Case {
    bool lost_worker;
    bool model_loaded_after;
  };
  // The first value selects the event that ends the run and the second says whether the model must
  // still be loaded afterwards.
  for (const Case& c : std::vector<Case>{{false, true}, {true, false}}) {
    Harness h;
    auto& v = h.v();
    const std::uint64_t epoch = start_text_run(v);
    ASSERT_NE(epoch, 0u);
    // Some text has arrived already when the failure comes. It must not be kept as a result,
    // although the file view has it as output.
    std::vector<ew::WorkerEvent> events{ew::TextAppended{"Ein", epoch}};
    // A failed job names the run it belongs to, while a lost worker has no epoch, as it ends
    // whatever was running.
    if (c.lost_worker) events.push_back(ew::BackendFailed{"the device was lost"});
    else events.push_back(ew::JobFailed{"decoding failed", epoch});
    tolvane::view::apply_worker_events(v, std::move(events));
    EXPECT_FALSE(v.files_context().run.document_run().has_value()) << c.lost_worker;
    EXPECT_EQ(key_of(v.files_context().file_view.notice), "files.translation_failed");
    // The worker's message is passed on word for word as the detail, under the same notice in both
    // cases.
    EXPECT_EQ(detail_of(v.files_context().file_view.notice), c.lost_worker ? "the device was lost" : "decoding failed");
    EXPECT_FALSE(v.files_context().file_view.result.has_value());
    EXPECT_EQ(v.model_life.loaded(), c.model_loaded_after);
    // Busy has to end together with the run. Otherwise the panel would stay locked for a job that
    // can send no further answer.
    EXPECT_FALSE(file_panel_busy(v.files_context()));
  }
}

// The end of a run frees the engine for its own run only; a waiting typed text starts once,
// never while a batch runs and never when the end holds it back.
TEST(FileRuns, RunEndFreesTheEngineForItsOwnRunOnly) {
  struct Case {
    const char* name;
    bool same_run;
    bool hold_back;
    bool batch;
    // What must be true afterwards: whether the document run is still there, whether the typed
    // text is still waiting, and whether a job for it was sent.
    bool work_after, pending_after, text_job;
  };
  // The two rows without a text job differ in what happens to the waiting text. Held back, it is
  // dropped and will not start later; while a batch runs, it goes on waiting. The end of another
  // run leaves both the run and the waiting text as they were.
  const std::vector<Case> cases = {
      {"its own run", true, false, false, false, false, true},
      {"another run", false, false, false, true, true, false},
      {"held back", true, true, false, false, false, false},
      {"while a batch runs", true, false, true, false, true, false},
  };
  for (const auto& c : cases) {
    Harness h;
    auto& v = h.v();
    const std::uint64_t epoch = start_text_run(v);
    ASSERT_TRUE(v.files_context().run.document_run());
    // The input needs some text, as there would be nothing to send for an empty one and the first
    // row could not tell a started job from a missing one.
    h.source.type("Ein Satz.");
    v.typed_job.set_pending(true);
    v.files_context().run.set_batch_running(c.batch);
    v.files_context().file_view.cancel_requested = true;
    // Counted just before the call, so that jobs sent earlier by the setup do not matter and only
    // an increase is judged.
    const std::size_t jobs = h.worker.count_text_jobs();
    on_external_run_finished(v.files_context(), c.same_run ? epoch : epoch + 1, c.hold_back);
    EXPECT_EQ(v.files_context().run.document_run().has_value(), c.work_after) << c.name;
    EXPECT_EQ(v.typed_job.pending(), c.pending_after) << c.name;
    // The request to cancel is cleared in every row, even when the run that ended was another one.
    EXPECT_FALSE(v.files_context().file_view.cancel_requested) << c.name;
    EXPECT_EQ(h.worker.count_text_jobs() > jobs, c.text_job) << c.name;
  }
}

namespace {

// A workbook written by openpyxl: `strings` distinct texts in column A, numbers in column B.
std::filesystem::path openpyxl_workbook(const std::filesystem::path& dir, const std::string& name,
                                        int strings) {
  const auto path = dir / (name + ".xlsx");
  // Each text contains its row number, which makes all of them distinct; equal texts would count
  // once and spoil the calculation. The number 42 in column B has nothing to translate and must
  // not add to the count.
  const std::string script =
      "import openpyxl,sys\nwb=openpyxl.Workbook()\nws=wb.active\n"
      "for i in range(" +
      std::to_string(strings) +
      "):\n"
      "    ws.cell(row=i+1,column=1,value='Line of text number %d' % i)\n"
      "ws.cell(row=1,column=2,value=42)\nwb.save(sys.argv[1])\n";
  std::ofstream(dir / (name + ".py")) << script;
  const std::string command =
      "/usr/bin/python3 '" + (dir / (name + ".py")).native() + "' '" + path.native() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? path : std::filesystem::path();
}

}  // namespace

// A batch skips a workbook whose distinct strings would take half an hour or more.
TEST(FileBatchTexts, WorkbooksTooLongForABatch) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tolvane-workbooks-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  struct Case {
    int strings;
    std::optional<double> measured;
    bool skipped;
  };
  // The limit is 1800 s after rounding up. A measured time per string replaces the assumed 0.4 s:
  // 8996 strings at 0.2 s come to 1799.2 s and are skipped, while 4498 at that speed need only
  // 899.6 s and stay in the batch.
  const std::vector<Case> cases = {
      {4497, std::nullopt, false},  // 1798.8 s, rounded up to 1799
      {4498, std::nullopt, true},   // 1799.2 s, rounded up to 1800
      {8996, 0.2, true},
      {4498, 0.2, false},
  };
  // Keeps each workbook by its number of strings, since 4498 is needed twice and writing and
  // reading such a file is the slow part of the test.
  std::map<int, fe::SourceDocument> loaded;
  for (const auto& c : cases) {
    if (!loaded.count(c.strings)) {
      const auto path = openpyxl_workbook(dir, "w" + std::to_string(c.strings), c.strings);
      ASSERT_FALSE(path.empty());
      auto doc = fe::load_document(path, fe::PdfOutputMode::Bilingual, std::nullopt);
      ASSERT_TRUE(doc) << doc.error().message();
      // A workbook with formulas or links that cannot be resolved would be skipped for that
      // reason. Ruling this out first makes sure that only the length decides.
      ASSERT_TRUE(is_none(error_cause_key(*doc)));
      loaded.emplace(c.strings, std::move(*doc));
    }
    const auto got = workbook_too_long(loaded.at(c.strings), c.measured);
    ASSERT_EQ(got.has_value(), c.skipped) << c.strings;
    if (got) {
      const auto& n = std::get<notice::WorkbookLongForBatch>(*got);
      // The notice carries the figures it was based on, so the text can say whether the time was
      // measured or assumed and how many strings there are.
      EXPECT_EQ(n.estimate, (WorkbookEstimate{c.measured.has_value(), c.measured.value_or(0.4),
                                              static_cast<std::uint64_t>(c.strings)}));
      EXPECT_EQ(result_category(job_state::Failed{*got}), 4);  // shown as skipped
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(FileErrors, WorkbookCauseFromItsRiskCodes) {
  // When codes of several groups come together, the group named first wins: external links and
  // offsets before unresolved names and functions, and these before the structure. A "signature"
  // beside a formula code therefore does not change the answer, but beside an unresolved chart the
  // result is the structure.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"external_link", "unresolved_name"},
       "files.workbook_cause_dynamic"},  // every code before the formula pass
      {{"unresolved_name"}, "files.workbook_cause_formula"},
      {{"unrecognized_function", "signature"}, "files.workbook_cause_formula"},
      {{"unresolved_chart", "signature"}, "files.workbook_cause_structure"},
      {{"offset"}, "files.workbook_cause_dynamic"},
  };
  for (const auto& [codes, key] : cases) EXPECT_EQ(workbook_cause_key(codes), key);
}
