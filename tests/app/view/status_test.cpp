// The status line's texts, the status bar's model controls and the copy action.

#include <gtest/gtest.h>

#include "app/files/batch_panel.hpp"
#include "app/i18n/i18n.hpp"
#include "app/view/output.hpp"
#include "app/view/status_bar.hpp"
#include "app/view/status_line.hpp"
#include "app/view/worker_events.hpp"
#include "harness.hpp"

using namespace tolvane::view;
using namespace view_test;
namespace ew = engine::worker;

namespace {}  // namespace

// Sets each status directly and compares the whole line, so spaces, separators and rounding count
// too.
TEST(StatusLine, TextOfEachKind) {
  Harness h;
  TranslatorView& v = h.v();
  struct Case {
    StatusKind status;
    std::string text;
  };
  // The values are picked for their edges: 0.426 rounds to 43%, a measurement without counts still
  // reads 1/1, 12.54 is cut to one decimal and 5 keeps its ".0", and a duration below a second is
  // put in words. The waiting texts have a gap where a model would be named, because this view has
  // none.
  const Case cases[] = {
      {status::NoModel{}, "No model selected."},
      {status::Unloaded{}, "Model unloaded."},
      {status::LicenseRequired{}, "To use PLaMo, agree to its license."},
      {status::Loading{0.426f}, "Loading model… 43%"},
      {status::Measuring{false, 0, 0}, "Measuring the devices… 1/1"},
      {status::Measuring{true, 2, 3}, "Finding the fastest device on this PC (first start only)… 2/3"},
      {status::Ready{}, "Ready"},
      {status::Translating{"ja"}, "Translating into Japanese…"},
      {status::Translating{"ja", true, 2, 5}, "Translating into Japanese… (2/5)"},
      {status::Done{1234, 12.54, 0, {2, 0}}, "Done in 2 s · 1,234 tokens · 12.5 tok/s"},
      {status::Done{10, 5, 2, {0, 5}},
       "Done in under 1 s · 10 tokens · 5.0 tok/s · 2 passage(s) kept repeating and were cut (click to "
       "show)"},
      {status::Cached{0}, "Done (cached)"},
      {status::Cached{3}, "Done (cached) · 3 passage(s) kept repeating and were cut (click to show)"},
      {status::Stopped{}, "Translation stopped"},
      {status::Truncated{}, "The text is too long; the translation was cut off"},
      {status::Error{"boom"}, "Error: boom"},
      {status::QuickWaiting{QuickWaitReason::Source},
       "Choose the source language to translate with the system translator"},
      {status::QuickWaiting{QuickWaitReason::Model}, "Translation starts when  is ready"},
      {status::QuickWaiting{QuickWaitReason::File}, "Files translate once  is ready"},
  };
  for (const Case& c : cases) {
    v.status = c.status;
    EXPECT_EQ(render_status_line(v), c.text) << c.status.index();
  }
  v.status = status::Loading{0.5f};
  v.model_choice.choose(ModelChoice::file("/m/plamo-2b.gguf"));
  // With a previous model set, loading is a switch: the line names the new model by its file name
  // without the extension, and the 50% is not shown.
  v.model_choice.set_previous(ModelChoice::file("/m/old.gguf"));
  EXPECT_EQ(render_status_line(v), "Switching to plamo-2b");
  // The model being set up takes precedence over the chosen one: the line names the title of this
  // entry although plamo-2b is still the current choice.
  v.setup.download_entry = &engine::models::builtin_entries().back();
  v.status = status::QuickWaiting{QuickWaitReason::Glossary};
  EXPECT_EQ(render_status_line(v),
            "With a glossary, text waits for " + std::string(*v.setup.download_entry->title));
}

// While a batch runs, on either tab, the line tells how far the batch has got, not the state of
// the typed text; a model that loads or an error still shows.
TEST(StatusLine, ABatchRunShowsItsProgress) {
  Harness h;
  TranslatorView& v = h.v();
  auto& files = v.files_context();
  // Two jobs, the first of them running under id 1. Both running_job and the batch flag are set,
  // as the run itself would leave them.
  files.batch.jobs = {{1, "/tmp/a.txt", tolvane::files::job_state::Running{}},
                      {2, "/tmp/b.txt", tolvane::files::job_state::Waiting{}}};
  files.batch.running_job = 1;
  files.run.set_batch_running(true);
  v.status = status::Ready{};
  const std::string progress = tolvane::files::progress_text(files);
  ASSERT_TRUE(progress.starts_with("File 1 of 2")) << progress;
  EXPECT_EQ(render_status_line(v), progress);
  // Loading replaces the progress for as long as it lasts, since the batch cannot go on without
  // its model.
  v.status = status::Loading{0.5f};
  EXPECT_EQ(render_status_line(v), "Loading model… 50%");
  v.status = status::Ready{};
  files.run.set_batch_running(false);
  files.batch.running_job.reset();
  EXPECT_EQ(render_status_line(v), "Ready") << "the text tab after the batch";
  // Nothing runs any more, but on the file tab the line still speaks for the list, while the text
  // tab has returned to its own status.
  v.select_file_tab(true);
  EXPECT_EQ(render_status_line(v), tolvane::files::progress_text(files)) << "the list's summary on the file tab";
}

// Time comes from the harness clock and moves only with advance, so every speed below is exact.
TEST(StatusLine, TokensSpeedAndTimeLeftWhileTranslating) {
  Harness h;
  TranslatorView& v = h.v();
  v.status = status::Translating{"en"};
  v.typed_job.sent(1, TextRequest{}, 0, h.main.now());
  v.typed_job.piece_arrived(h.main.now());
  EXPECT_EQ(render_status_line(v), "Translating into English… · 1 token");  // no speed before the 2nd piece
  {
    Locale de("de");  // the first piece is counted in the singular where the language has one
    EXPECT_EQ(render_status_line(v), "Übersetzen nach Englisch… · 1 Token");
  }
  for (int i = 0; i < 10; ++i) v.typed_job.piece_arrived(h.main.now());
  h.main.advance(200ms);
  EXPECT_EQ(render_status_line(v), "Translating into English… · 11 tokens");  // nor before 0.3 s
  h.main.advance(300ms);
  // The first piece starts the clock and is not counted in the speed: 10 further pieces in 0.5 s
  // make 20.0, where all 11 would make 22.0.
  EXPECT_EQ(render_status_line(v), "Translating into English… · 11 tokens · 20.0 tok/s");
  // A later chunk: the time left after one second, from the share of the text done.
  TextRequest r;
  r.text = std::string(1000, 'a');
  // A new job starts the count and the clock again. Its text has 1000 bytes, which the estimate
  // needs to tell how much is left.
  v.typed_job.sent(2, r, 0, h.main.now());
  for (int i = 0; i < 10; ++i) v.typed_job.piece_arrived(h.main.now());
  v.typed_job.chunk_started(500, 600);  // 10 pieces for the first 500 bytes
  v.typed_job.piece_arrived(h.main.now());
  // One millisecond short of a second: the speed is shown already, the time left is not.
  h.main.advance(999ms);
  EXPECT_EQ(render_status_line(v), "Translating into English… · 11 tokens · 10.0 tok/s");
  // The estimate is 10 s × 450 / 550, about 8.2 s, shown as 8. The speed has dropped to 10 pieces
  // in 10 s.
  h.main.advance(9001ms);  // 10 s for (0.5 × 100 + 500) bytes: 450 bytes left take about 8 s
  EXPECT_EQ(render_status_line(v), "Translating into English… · 11 tokens · 1.0 tok/s · about 8 s left");
  // Starting at byte 0 means that no earlier chunk is finished, so there is no measured share of
  // the text to project from.
  v.typed_job.chunk_started(0, 600);  // the first chunk never shows an estimate
  EXPECT_EQ(render_status_line(v), "Translating into English… · 11 tokens · 1.0 tok/s");
}

TEST(StatusLine, NumbersFollowTheInterfaceLocale) {
  Harness h;
  TranslatorView& v = h.v();
  // The status holds bare numbers and is formatted at each render, so the same value gives a
  // different text in each block.
  v.status = status::Done{12345, 12.5, 0, {3, 0}};
  {
    Locale de("de");
    const std::string t = render_status_line(v);
    EXPECT_NE(t.find("12.345"), std::string::npos) << t;
    EXPECT_NE(t.find("12,5"), std::string::npos) << t;
  }
  {
    Locale fr("fr");
    // French groups thousands with U+202F, the narrow no-break space. A plain space in the
    // expected text would not match.
    EXPECT_NE(render_status_line(v).find("12\u202F345"), std::string::npos) << render_status_line(v);
  }
  {
    Locale es("es");
    EXPECT_NE(render_status_line(v).find("12\u202F345"), std::string::npos);
    // Spanish groups numbers of five digits but leaves four together. The space after 4321 makes
    // sure that the number is found whole.
    v.status = status::Done{4321, 1, 0, {3, 0}};
    EXPECT_NE(render_status_line(v).find("4321 "), std::string::npos) << render_status_line(v);
  }
}

// "Manage models…" is offered in the error state when another installed model can take the
// pair (not when every installed model failed).
TEST(StatusBar, ModelControlsAfterFailures) {
  auto s = test_settings();
  Harness h(s);
  TranslatorView& v = h.v();
  const auto entries = engine::models::builtin_entries();
  const auto& hymt = entries[entries.size() - 1];
  h.files.installed.insert(std::string(hymt.file_name));
  v.model_choice.choose(ModelChoice::catalog(hymt));
  // Losing the engine is what offers the reload; the chosen model stays the same.
  v.model_life.engine_lost();
  v.status = status::Error{"runtime failure"};
  auto c = status_bar_controls(v);
  EXPECT_TRUE(c.reload);
  EXPECT_FALSE(c.manage);  // the only installed model is the one that failed
  const auto& other = entries[entries.size() - 2];
  h.files.installed.insert(std::string(other.file_name));
  // Managing the models helps only if another one can translate the pair that is wanted, so the
  // test installs a second model and also names the pair, en into ja.
  v.set_missing_model_pair(std::pair{std::optional<std::string>("en"), std::string("ja")});
  c = status_bar_controls(v);
  EXPECT_TRUE(c.reload);
  EXPECT_TRUE(c.manage);
  v.status = status::Done{};
  EXPECT_FALSE(status_bar_controls(v).status_clickable);
  // A finished translation gives the status line nothing to open until a passage was cut; then a
  // click shows it.
  v.output.passage_cut({});
  EXPECT_TRUE(status_bar_controls(v).status_clickable);
}

// A second copy restarts the time. Copies at 0 and 1000 ms leave the mark on at 2000 ms, when the
// first copy's time is already over, and it goes at 2500 ms.
TEST(CopyAction, CopiedMarkLastsOneAndAHalfSecondsAfterTheLastCopy) {
  Harness h;
  TranslatorView& v = h.v();
  copy_translation(v);  // empty: nothing
  EXPECT_FALSE(v.output.copied());
  // Copying an empty output must not start a timer either, or a mark set soon afterwards could be
  // cleared too early.
  EXPECT_EQ(h.main.pending_timers(), 0u);
  set_output_text(v, "Bonjour.");
  copy_translation(v);
  EXPECT_TRUE(v.output.copied());
  h.main.advance(1000ms);
  copy_translation(v);
  h.main.advance(1000ms);
  EXPECT_TRUE(v.output.copied());
  h.main.advance(500ms);
  EXPECT_FALSE(v.output.copied());
  // Each copy writes to the clipboard again, also when the text is the same and the mark is still
  // showing.
  EXPECT_EQ(h.platform.clipboard, (std::vector<std::string>{"Bonjour.", "Bonjour."}));
}
