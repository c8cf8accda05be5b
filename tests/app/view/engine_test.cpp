// Typed text translated end to end without a window: the real inference worker with a
// generated model, the event pump on a manual clock, and text typed through the input port.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/view/event_pump.hpp"
#include "app/view/inputs.hpp"
#include "app/view/listeners.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/model_menu.hpp"
#include "app/view/request.hpp"
#include "app/view/status_line.hpp"
#include "app/view/worker_events.hpp"
#include "fakes.hpp"
#include "harness.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

using namespace tolvane::view;
using namespace view_test;
namespace ew = engine::worker;
using engine::StopReason;

namespace {

std::string model_path(const std::string& name) {
  return std::string(VIEW_TEST_MODELS) + "/" + name + ".gguf";
}

// Forwards to the real worker and counts what was sent.
class CountingWorker : public tolvane::ports::Worker {
 public:
  explicit CountingWorker(ew::EventCallback cb) : inner(std::move(cb)) {}
  std::uint64_t send(ew::WorkerJob job) override {
    if (std::holds_alternative<ew::TranslateText>(job)) ++text_jobs;
    return inner.send(std::move(job));
  }
  void cancel() override { inner.cancel(); }
  void restart() override { inner.restart(); }
  EngineWorker inner;
  std::size_t text_jobs = 0;
};

// Every event the worker emitted, as it left the inference thread.
struct Trace {
  std::mutex mutex;
  std::vector<ew::WorkerEvent> events;
  std::size_t mark() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  template <typename T>
  std::vector<T> all(std::size_t from = 0) {
    std::lock_guard lock(mutex);
    std::vector<T> out;
    for (std::size_t i = from; i < events.size(); ++i)
      if (auto* t = std::get_if<T>(&events[i])) out.push_back(*t);
    return out;
  }
};

std::string words(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "word ";
  return text;
}

struct Engine {
  ManualMainThread main;
  CountingStore store;
  TableModelFiles files;
  MemoryTextInput source, output, context, glossary;
  Trace trace;
  WorkerEventPump pump{main};
  CountingWorker worker{std::make_shared<const std::function<void(ew::WorkerEvent)>>(
      [this, forward = pump.callback()](ew::WorkerEvent e) {
        {
          std::lock_guard lock(trace.mutex);
          trace.events.push_back(e);
        }
        (*forward)(std::move(e));
      })};
  std::unique_ptr<TranslatorView> view;

  explicit Engine(const std::string& model, appdata::settings::Settings s = test_settings(),
                  bool expect_load = true) {
    s.model_fixed = true;
    view = new_translator_view(Ports{main, worker, store, files, source, output, context, glossary},
                               std::nullopt, std::move(s));
    connect_pump(pump, *view);
    view->models_panel.thread_cap = 2;
    select_model(*view, ModelChoice::file(model.starts_with("/") ? model : model_path(model)));
    if (expect_load) {
      EXPECT_TRUE(main.pump_until([&] { return view->model_life.loaded(); })) << render_status_line(*view);
    }
  }
  ~Engine() {
    view.reset();
    worker.inner.handle().stop();
  }
  TranslatorView& v() { return *view; }
  void type(std::string_view text) {
    source.type(text);
    on_source_changed(v());
  }
  bool idle() { return !v().typed_job.running(); }
};

}  // namespace

TEST(TypedText, TypingStreamsTheTranslationIntoTheOutput) {
  Engine e("view-hello");
  EXPECT_EQ(render_status_line(e.v()), "Ready");
  const std::size_t mark = e.trace.mark();
  e.type("Good morning.");
  e.main.advance(499ms);
  EXPECT_EQ(e.worker.text_jobs, 0u);
  e.main.advance(1ms);
  ASSERT_EQ(e.worker.text_jobs, 1u);
  EXPECT_EQ(render_status_line(e.v()), "Translating into English…");
  ASSERT_TRUE(e.main.pump_until([&] { return e.idle(); }));
  // The pieces arrived in order and the output is exactly what the worker streamed.
  std::string streamed;
  for (const auto& p : e.trace.all<ew::TextAppended>(mark)) streamed += p.text;
  EXPECT_EQ(streamed, "Hello world.");
  EXPECT_EQ(e.v().output.text(), "Hello world.");
  EXPECT_EQ(e.output.text(), "Hello world.");
  EXPECT_EQ(e.v().typed_job.streamed_pieces(), e.trace.all<ew::TextAppended>(mark).size());
  const std::string status = render_status_line(e.v());
  EXPECT_TRUE(
      std::regex_match(status, std::regex(R"(Done in (under 1 s|\d+ s) · \d+ tokens · \d+\.\d tok/s)")))
      << status;
  // The same request again is skipped: no job, the output stays.
  quick::translate_text(e.v());
  EXPECT_EQ(e.worker.text_jobs, 1u);
  EXPECT_EQ(e.v().output.text(), "Hello world.");
}

TEST(TypedText, CancelStopsWithinOneDecode) {
  Engine e("view-long");
  const std::string text = words(40);
  e.source.type(text);
  quick::translate_text(e.v());
  const std::uint64_t job = *e.v().typed_job.job();
  ASSERT_TRUE(e.main.pump_until([&] { return e.v().typed_job.streamed_pieces() >= 2; }));
  std::size_t emitted_at_stop = 0;
  {
    std::lock_guard lock(e.trace.mutex);
    stop_text_job(e.v());
    for (const auto& ev : e.trace.events)
      if (auto* p = std::get_if<ew::TextAppended>(&ev); p && p->epoch == job) ++emitted_at_stop;
  }
  EXPECT_EQ(render_status_line(e.v()), "Translation stopped");
  ASSERT_TRUE(e.main.pump_until([&] {
    for (const auto& t : e.trace.all<ew::Translated>())
      if (t.epoch == job) return true;
    return false;
  }));
  std::size_t emitted = 0;
  for (const auto& p : e.trace.all<ew::TextAppended>())
    if (p.epoch == job) ++emitted;
  EXPECT_LE(emitted, emitted_at_stop + 1);  // at most the decode that was running
  for (const auto& t : e.trace.all<ew::Translated>()) {
    if (t.epoch == job) {
      EXPECT_EQ(t.result.stop, StopReason::of(StopReason::Kind::Cancelled));
    }
  }
  EXPECT_EQ(render_status_line(e.v()), "Translation stopped");  // the old job's end changes nothing
  // After Stop the same text is sent again.
  quick::translate_text(e.v());
  EXPECT_EQ(e.worker.text_jobs, 2u);
}

TEST(TypedText, RepetitionIsCutWithTheNotice) {
  Engine e("view-loop");
  e.source.type("Count for me.");
  quick::translate_text(e.v());
  ASSERT_TRUE(e.main.pump_until([&] { return e.idle(); }));
  EXPECT_TRUE(e.v().output.text().starts_with("Start:")) << e.v().output.text();
  EXPECT_NE(e.v().output.text().find(" [translation cut off here: it kept repeating]"), std::string::npos)
      << e.v().output.text();
  ASSERT_FALSE(e.v().output.cut_passages().empty());
  const std::string status = render_status_line(e.v());
  EXPECT_NE(status.find("passage(s) kept repeating and were cut (click to show)"), std::string::npos)
      << status;
  EXPECT_EQ(e.output.text(), e.v().output.text());
}

TEST(TypedText, LongTextIsChunkedAndTheChunksCoverTheSource) {
  auto s = test_settings();
  s.document.chunk_tokens = 64;
  Engine e("view-hello", s);
  std::string text = "\n  ";
  for (int i = 0; i < 24; ++i)
    text += "Paragraph number " + std::to_string(i) + " holds a few words of text.\n\n";
  text += "The end.";
  // The status line is read each time the view asks the window to redraw: the worker may
  // finish several chunks between two batches of its events, but each chunk's start is drawn.
  bool saw_step = false;
  auto watch = e.v().subscribe([&] {
    if (const auto* t = std::get_if<status::Translating>(&e.v().status);
        t && t->multi_chunk && t->step >= 2) {
      saw_step = saw_step ||
                 render_status_line(e.v()).find(" (" + std::to_string(t->step) + "/") != std::string::npos;
    }
  });
  e.source.type(text);
  quick::translate_text(e.v());
  ASSERT_TRUE(e.main.pump_until([&] { return e.idle(); }));
  EXPECT_TRUE(saw_step);
  const auto& chunks = e.v().output.chunk_ranges();
  ASSERT_GT(chunks.size(), 2u);
  const std::string_view src = text;
  auto blank = [](std::string_view t) { return t.find_first_not_of(" \n") == std::string_view::npos; };
  EXPECT_TRUE(blank(src.substr(0, chunks.front().source_start)));
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::uint64_t gap_end = i + 1 < chunks.size() ? chunks[i + 1].source_start : src.size();
    EXPECT_TRUE(blank(src.substr(chunks[i].source_end, gap_end - chunks[i].source_end)));
    if (i > 0) {
      EXPECT_GE(chunks[i].output_start, chunks[i - 1].output_start);
    }
  }
  EXPECT_EQ(chunks.back().source_end, src.size());
  std::string want = "\n  ";
  for (int i = 0; i < 25; ++i) want += i < 24 ? "Hello world.\n\n" : "Hello world.";
  EXPECT_EQ(e.v().output.text(), want);
}

TEST(TypedText, WorkerEventsOfAnOlderJobAreStale) {
  Engine e("view-long");
  const std::string text = words(30);
  e.source.type(text);
  quick::translate_text(e.v());
  const std::uint64_t first = *e.v().typed_job.job();
  e.source.type(text + "more");
  quick::translate_text(e.v());  // a new request replaces the running one
  const std::uint64_t second = *e.v().typed_job.job();
  ASSERT_NE(first, second);
  ASSERT_TRUE(e.main.pump_until([&] { return e.v().typed_job.streamed_pieces() >= 1; }));
  stop_text_job(e.v());
  ASSERT_TRUE(e.main.pump_until([&] {
    std::size_t ended = 0;
    for (const auto& t : e.trace.all<ew::Translated>())
      ended += (t.epoch == first || t.epoch == second) ? 1 : 0;
    return ended == 2;
  }));
  // The output holds only pieces of the second job.
  std::string second_text;
  for (const auto& p : e.trace.all<ew::TextAppended>())
    if (p.epoch == second) second_text += p.text;
  EXPECT_TRUE(second_text.starts_with(e.v().output.text()));
}

TEST(TypedText, ABrokenModelFileFailsToLoadWithItsMessage) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tolvane-view-broken-" + std::to_string(::getpid()) + ".gguf");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("GG", f);
    std::fclose(f);
  }
  Engine e(path.string(), test_settings(), false);
  EXPECT_TRUE(render_status_line(e.v()).starts_with("Loading model…"));
  ASSERT_TRUE(e.main.pump_until([&] { return e.v().load_failure.has_value(); }));
  const auto failed = e.trace.all<ew::LoadFailed>();
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_EQ(failed[0].kind, engine::LoadFailureKind::InvalidFile);
  EXPECT_EQ(render_status_line(e.v()), "Error: Model file verification failed");
  EXPECT_EQ(e.v().load_failure->message, failed[0].message);
  EXPECT_FALSE(e.v().model_life.loaded());
  EXPECT_EQ(e.v().model_life.pending_loads(), 0u);
  // Typed text waits: nothing is sent to a worker without a model.
  e.type("Hello.");
  e.main.advance(600ms);
  EXPECT_EQ(e.worker.text_jobs, 0u);
  std::filesystem::remove(path);
}

// ---- Files translated end to end ------------------------------------------------------------

#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/ucnv.h>

#include <fstream>
#include <sstream>

#include "app/files/file_view.hpp"
#include "app/files/model_check.hpp"
#include "app/files/tab_input.hpp"
#include "app/files/texts.hpp"
#include "files/pdf/worker/client.hpp"

namespace {

namespace tf = tolvane::files;

using TempFolder = tolvane_test::TempDir;
using tolvane_test::read_file;

std::string to_shift_jis(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(utf8.size() * 2 + 8, '\0');
  const int32_t n = ucnv_convert("Shift_JIS", "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                 utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

const std::string kJapanese =
    "これは日本語で書かれた短い文章です。ファイルの翻訳がうまく動くかどうかを確かめています。\r\n"
    "二行目の文章もあります。\r\n";

// Opens the file and waits for the read.
void open_and_wait(Engine& e, const std::filesystem::path& p) {
  tf::open_file(e.v().files_context(), p);
  ASSERT_TRUE(e.main.pump_until([&] { return !e.v().files_context().file_view.io_busy; }));
}

// Translates the loaded file and waits for the result.
void translate_and_wait(Engine& e) {
  tf::translate_file(e.v().files_context());
  ASSERT_TRUE(e.v().files_context().run.document_run().has_value());
  ASSERT_TRUE(e.v().files_context().file_view.progress.has_value());
  ASSERT_TRUE(e.main.pump_until([&] { return !e.v().files_context().run.document_run() && !e.v().files_context().run.assembling(); }));
}

void save_and_wait(Engine& e, bool save_as = false) {
  tf::save_result(e.v().files_context(), save_as);
  ASSERT_TRUE(e.main.pump_until([&] { return !e.v().files_context().file_view.io_busy; }));
}

std::string notice_key(const tf::FileNotice& n) {
  const auto* m = std::get_if<tf::notice::Message>(&n);
  return m ? m->key : "";
}

}  // namespace

TEST(FileTranslation, ShiftJisTextIsTranslatedAndSavedBesideItsSource) {
  Engine e("view-hello");
  TempFolder dir("tolvane-file-sjis");
  const auto source = dir.path() / "memo.txt";
  const std::string bytes = to_shift_jis(kJapanese);
  std::ofstream(source, std::ios::binary) << bytes;
  open_and_wait(e, source);
  auto& fv = e.v().files_context().file_view;
  ASSERT_TRUE(fv.loaded) << tf::model_requirement_text(fv.notice);
  ASSERT_NE(fv.loaded->document.text(), nullptr);
  EXPECT_EQ(fv.loaded->document.text()->encoding, "Shift_JIS");
  EXPECT_EQ(fv.document_language, "ja");
  EXPECT_TRUE(fv.looks_japanese);

  tf::translate_file(e.v().files_context());
  ASSERT_TRUE(e.v().files_context().run.document_run().has_value());
  ASSERT_TRUE(fv.progress.has_value());
  EXPECT_EQ(fv.target, "en");
  // The ticker refreshes the estimate once a second while the run is active.
  e.main.advance(1000ms);
  if (e.v().files_context().run.document_run()) {
    ASSERT_TRUE(fv.progress && fv.progress->estimate);
    EXPECT_FALSE(tf::eta_text(*fv.progress->estimate).empty());
  }
  ASSERT_TRUE(e.main.pump_until([&] { return !e.v().files_context().run.document_run(); }));
  ASSERT_TRUE(fv.result.has_value()) << tf::model_requirement_text(fv.notice);
  EXPECT_TRUE(fv.result->has_changes);
  EXPECT_DOUBLE_EQ(fv.progress->fraction, 1.0);
  EXPECT_TRUE(tf::has_unsaved_result(e.v().files_context()));
  EXPECT_FALSE(tf::confirm_close(e.v().files_context()));  // a quit asks first

  save_and_wait(e);
  ASSERT_EQ(fv.saved_path, dir.path() / "memo.en.txt") << tf::model_requirement_text(fv.notice);
  const std::string written = read_file(dir.path() / "memo.en.txt");
  EXPECT_EQ(written, "Hello world.\r\nHello world.\r\n");  // UTF-8, with the source's line endings
  EXPECT_TRUE(std::holds_alternative<tf::notice::Saved>(fv.notice));
  EXPECT_TRUE(tf::confirm_close(e.v().files_context()));
  // Saving again writes a further copy and never replaces the first.
  save_and_wait(e);
  EXPECT_EQ(fv.saved_path, dir.path() / "memo.en (2).txt");
  EXPECT_EQ(read_file(dir.path() / "memo.en.txt"), written);
  EXPECT_EQ(read_file(source), bytes);
}

TEST(FileTranslation, MarkdownIsTranslatedPerSegmentAndKeepsItsStructure) {
  Engine e("view-hello");
  TempFolder dir("tolvane-file-md");
  const auto source = dir.path() / "guide.md";
  std::ofstream(source, std::ios::binary) << "# 日本語の見出しです\n\n"
                                          << kJapanese << "\n- 箇条書きの項目です。\n";
  open_and_wait(e, source);
  auto& fv = e.v().files_context().file_view;
  ASSERT_TRUE(fv.loaded) << tf::model_requirement_text(fv.notice);
  ASSERT_NE(fv.loaded->document.markdown(), nullptr);
  EXPECT_EQ(fv.document_language, "ja");
  translate_and_wait(e);
  ASSERT_TRUE(fv.result.has_value()) << tf::model_requirement_text(fv.notice);
  EXPECT_TRUE(fv.result->has_changes);
  ASSERT_TRUE(fv.progress);
  EXPECT_EQ(fv.progress->units, fv.loaded->document.markdown()->segments.size());
  EXPECT_EQ(fv.units_done, fv.progress->units);
  save_and_wait(e);
  ASSERT_EQ(fv.saved_path, dir.path() / "guide.en.md") << tf::model_requirement_text(fv.notice);
  const std::string out = read_file(dir.path() / "guide.en.md");
  EXPECT_TRUE(out.starts_with("# ")) << out;
  EXPECT_NE(out.find("\n- "), std::string::npos) << out;
  EXPECT_NE(out.find("Hello world."), std::string::npos) << out;
  // Save as… to the same path is refused and leaves the file as it is.
  struct Panels : tolvane::ports::FilePanels {
    std::filesystem::path answer;
    void choose_paths(const tolvane::ports::OpenPanelRequest&,
                      std::function<void(tolvane::ports::OpenPanelAnswer)>) override {}
    void choose_save_path(const std::filesystem::path&, std::optional<std::string>,
                          std::function<void(tolvane::ports::SavePanelAnswer)> reply) override {
      reply(tolvane::ports::panel::Path{answer});
    }
  } panels;
  panels.answer = dir.path() / "guide.en.md";
  e.v().files_context().ports.file_panels = &panels;
  save_and_wait(e, true);
  EXPECT_EQ(notice_key(fv.notice), "files.destination_exists");
  EXPECT_EQ(read_file(dir.path() / "guide.en.md"), out);
  e.v().files_context().ports.file_panels = nullptr;
}

// The superuser writes into read-only folders: the save is then made by a child process that
// has given up its rights.
std::string save_key_as_nobody(const tf::LoadedFile& file, const tf::TranslatedContent& content) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string key = "setuid";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const auto written =
          tf::write_translated_document(file.path, file.document, content, "en", std::nullopt);
      key = written ? "saved" : notice_key(tf::error_text(written.error(), true));
    }
    [[maybe_unused]] const auto n = ::write(fds[1], key.data(), key.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string key;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    key.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return key;
}

TEST(FileTranslation, ReadOnlyFolderGivesThePermissionNotice) {
  Engine e("view-hello");
  TempFolder dir("tolvane-file-ro");
  ::chmod(dir.path().c_str(), 0755);
  const auto source = dir.path() / "memo.txt";
  std::ofstream(source) << kJapanese;
  ::chmod(source.c_str(), 0644);
  open_and_wait(e, source);
  translate_and_wait(e);
  auto& fv = e.v().files_context().file_view;
  ASSERT_TRUE(fv.result);
  ::chmod(dir.path().c_str(), 0555);
  if (::geteuid() == 0) {
    EXPECT_EQ(save_key_as_nobody(*fv.loaded, fv.result->content), "files.source_folder_permission");
  } else {
    save_and_wait(e);
    EXPECT_EQ(notice_key(fv.notice), "files.source_folder_permission");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "memo.en.txt"));
}

#include "app/files/batch_panel.hpp"

namespace {

std::vector<std::string> row_names(const TranslatorView& v) {
  std::vector<std::string> out;
  for (const auto& j : v.files_context().batch.jobs) out.push_back(j.path.filename().string());
  return out;
}

}  // namespace

TEST(FileBatch, MixedFolderIsListedTranslatedInTurnAndSummed) {
  Engine e("view-hello");
  TempFolder dir("tolvane-file-batch");
  const auto& d = dir.path();
  std::ofstream(d / "a2.txt") << kJapanese;
  std::ofstream(d / "a10.md") << "# 日本語の見出しです\n\n" << kJapanese;
  std::ofstream(d / "a2.en.txt") << "Already translated.";  // a likely translation of a2.txt
  std::ofstream(d / ".hidden.txt") << kJapanese;
  std::ofstream(d / "empty.txt");
  std::ofstream(d / "image.png") << "png";
  std::filesystem::create_symlink(d / "missing-target.txt", d / "broken.txt");
  std::ofstream(d / "large.txt") << std::string(5 * 1024 * 1024, 'a');
  std::filesystem::create_directories(d / "sub");
  std::ofstream(d / "sub" / "deep.txt") << kJapanese;

  tf::add_paths(e.v().files_context(), {d});
  ASSERT_TRUE(e.main.pump_until([&] { return !e.v().files_context().batch.listing; }));
  auto& b = e.v().files_context().batch;
  // Natural order, hidden, empty, unsupported and nested files left out.
  EXPECT_EQ(row_names(e.v()), (std::vector<std::string>{"a2.txt", "a10.md", "broken.txt", "large.txt"}));
  EXPECT_EQ(b.skip_summary, (tf::BatchSkipSummary{1, 0, 0}));
  EXPECT_EQ(tf::skip_summary_text(b.skip_summary).front(),
            "Likely translations skipped: 1. Select any files you need individually.");
  ASSERT_TRUE(std::holds_alternative<tf::job_state::Failed>(b.jobs[2].state));  // unreadable
  EXPECT_EQ(notice_key(std::get<tf::job_state::Failed>(b.jobs[2].state).notice), "files.open_failed");
  EXPECT_EQ(tf::progress_text(e.v().files_context()), "Waiting: 3 of 4\u3000Failed: 1");
  // The same folder again adds nothing twice.
  tf::add_paths(e.v().files_context(), {d});
  ASSERT_TRUE(e.main.pump_until([&] { return !e.v().files_context().batch.listing; }));
  EXPECT_EQ(b.jobs.size(), 4u);
  EXPECT_EQ(b.skip_summary.duplicates, 4u);

  tf::batch_panel::translate_rows(e.v().files_context());  // with rows, Translate Now starts the batch
  ASSERT_TRUE(e.v().files_context().run.batch_running());
  ASSERT_TRUE(b.settings);
  EXPECT_EQ(b.settings->target, "en");
  // A change of target while the batch runs does not reach its jobs.
  e.v().settings.target_language = appdata::settings::FixedTarget{"fr"};
  ASSERT_TRUE(e.main.pump_until([&] { return b.running_job && e.v().files_context().run.document_run(); }));
  EXPECT_NE(tf::progress_text(e.v().files_context()).find("File 1 of 4"), std::string::npos) << tf::progress_text(e.v().files_context());
  ASSERT_TRUE(e.main.pump_until([&] { return !e.v().files_context().run.batch_running(); }, 120s));

  EXPECT_TRUE(std::filesystem::exists(d / "a2.en (2).txt"));  // a2.en.txt was there already
  EXPECT_TRUE(std::filesystem::exists(d / "a10.en.md"));
  EXPECT_FALSE(std::filesystem::exists(d / "a10.fr.md"));
  ASSERT_TRUE(std::holds_alternative<tf::job_state::Saved>(b.jobs[0].state));
  ASSERT_TRUE(std::holds_alternative<tf::job_state::Saved>(b.jobs[1].state));
  ASSERT_TRUE(std::holds_alternative<tf::job_state::Failed>(b.jobs[3].state));
  EXPECT_EQ(notice_key(std::get<tf::job_state::Failed>(b.jobs[3].state).notice), "files.too_large");
  EXPECT_EQ(tf::progress_text(e.v().files_context()), "Saved 2 of 4 files.\u3000Failed: 2");
  // No write probe is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(d))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tolvane-batch-write-check-")) << entry.path();
}

TEST(FileBatch, StopAllStopsTheRunningAndWaitingRows) {
  Engine e("view-long");
  TempFolder dir("tolvane-file-stop");
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) std::ofstream(dir.path() / name) << kJapanese;
  tf::add_paths(e.v().files_context(), {dir.path()});
  ASSERT_TRUE(e.main.pump_until([&] { return !e.v().files_context().batch.listing; }));
  tf::batch_panel::start_batch(e.v().files_context());
  ASSERT_TRUE(e.main.pump_until([&] { return e.v().files_context().run.document_run().has_value(); }));
  tf::batch_panel::stop_jobs(e.v().files_context(), false, 0);
  ASSERT_TRUE(e.main.pump_until([&] { return !e.v().files_context().run.batch_running(); }, 120s));
  for (const auto& j : e.v().files_context().batch.jobs) EXPECT_TRUE(std::holds_alternative<tf::job_state::Stopped>(j.state));
  EXPECT_EQ(tf::progress_text(e.v().files_context()), "Saved 0 of 3 files.\u3000Stopped: 3");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "one.en.txt"));
}

TEST(FileBatch, WriteProbeLeavesNothingAndReportsAFolderItCannotUse) {
  TempFolder dir("tolvane-file-probe");
  EXPECT_EQ(tf::probe_output_folder(dir.path() / "a.txt"), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  const auto missing = tf::probe_output_folder(dir.path() / "no-such-folder" / "a.txt");
  ASSERT_TRUE(missing);
  EXPECT_EQ(notice_key(*missing), "files.batch_folder_failed");
  EXPECT_FALSE(std::get<tf::notice::Message>(*missing).detail.value_or("").empty());
}

namespace {

// A PDF written by ghostscript from PostScript lines, one paragraph each, on one page.
std::filesystem::path ghostscript_pdf(const std::filesystem::path& dir, const std::string& name,
                                      const std::vector<std::string>& lines) {
  std::string ps = "%!PS\n/Helvetica findfont 12 scalefont setfont\n";
  int y = 720;
  for (const auto& line : lines) {
    ps += "72 " + std::to_string(y) + " moveto (" + line + ") show\n";
    y -= 60;
  }
  ps += "showpage\n";
  const auto ps_path = dir / (name + ".ps");
  const auto pdf = dir / (name + ".pdf");
  std::ofstream(ps_path) << ps;
  const std::string command = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile='" +
                              pdf.native() + "' '" + ps_path.native() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::filesystem::remove(ps_path);
  return pdf;
}

const std::vector<std::string> kFrenchLines = {
    "Le renard brun rapide saute par-dessus le chien paresseux dans le jardin.",
    "Les enfants jouent dehors pendant que leurs parents preparent le repas du soir.",
    "Nous avons visite le musee et la bibliotheque de la ville la semaine derniere."};

// Writes the three French paragraphs as a PDF in the folder and opens it.
void open_french_pdf(Engine& e, const TempFolder& dir) {
  setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  const auto source = ghostscript_pdf(dir.path(), "notes", kFrenchLines);
  ASSERT_FALSE(source.empty());
  open_and_wait(e, source);
  ASSERT_TRUE(e.v().files_context().file_view.loaded) << tf::model_requirement_text(e.v().files_context().file_view.notice);
  ASSERT_NE(e.v().files_context().file_view.loaded->document.pdf(), nullptr);
}

}  // namespace

namespace {

// The number of pages pdfinfo finds in the file, or -1 when it cannot open it.
int pdfinfo_pages(const std::filesystem::path& pdf) {
  FILE* pipe = ::popen(("pdfinfo '" + pdf.native() + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string out(4096, '\0');
  out.resize(std::fread(out.data(), 1, out.size(), pipe));
  if (::pclose(pipe) != 0) return -1;
  const auto at = out.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

}  // namespace

TEST(FileTranslation, PdfIsTranslatedPerParagraphAndSavedAsABilingualPdf) {
  Engine e("view-hello");
  TempFolder dir("tolvane-file-pdf");
  open_french_pdf(e, dir);
  auto& fv = e.v().files_context().file_view;
  EXPECT_EQ(fv.loaded->pdf_choice, tf::PdfOutputChoice::Bilingual);
  EXPECT_EQ(fv.loaded->document.pdf()->units.size(), 3u);
  EXPECT_EQ(fv.document_language, "fr");
  EXPECT_TRUE(tf::is_none(fv.requirement)) << tf::model_requirement_text(fv.requirement);

  translate_and_wait(e);
  ASSERT_TRUE(fv.result) << tf::model_requirement_text(fv.notice);
  ASSERT_EQ(fv.progress->units, 3u);
  // The worker reviews the translations; the save writes the bilingual PDF.
  ASSERT_TRUE(std::holds_alternative<tf::content::PdfTargets>(fv.result->content));
  EXPECT_FALSE(fv.result->summary.pdf_text_output);
  EXPECT_TRUE(fv.result->has_changes);
  save_and_wait(e);
  ASSERT_EQ(fv.saved_path, dir.path() / "notes.en.pdf") << tf::model_requirement_text(fv.notice);
  // The source page followed by its translation page.
  EXPECT_EQ(pdfinfo_pages(dir.path() / "notes.en.pdf"), 2);
  save_and_wait(e);
  EXPECT_EQ(fv.saved_path, dir.path() / "notes.en (2).pdf");
}

// The external PDF engine became ready while a translated PDF waits to be saved: the result
// stays; "Choose a format for retranslation" drops it and reads the PDF again for the output
// now in force.
TEST(FileTranslation, ChoosingTheFormatAgainReadsThePdfForTheOutputInForce) {
  Engine e("view-hello");
  TempFolder dir("tolvane-file-pdf-format-again");
  open_french_pdf(e, dir);
  auto& tab = e.v().files_context();
  auto& fv = tab.file_view;
  translate_and_wait(e);
  ASSERT_TRUE(fv.result) << tf::model_requirement_text(fv.notice);
  e.v().settings.pdf_babeldoc = true;
  tab.babeldoc_status = babeldoc::BabeldocStatus{babeldoc::BabeldocStatus::Ready, {}};
  ASSERT_EQ(fv.loaded->pdf_choice, tf::PdfOutputChoice::Bilingual);
  tf::tab_input::click(tab, "reset-pdf-format");
  EXPECT_FALSE(fv.result.has_value());
  EXPECT_TRUE(fv.io_busy) << "the PDF is read again";
  ASSERT_TRUE(e.main.pump_until([&] { return !fv.io_busy; }));
  ASSERT_TRUE(fv.loaded) << tf::model_requirement_text(fv.notice);
  EXPECT_EQ(fv.loaded->pdf_choice, tf::PdfOutputChoice::Babeldoc);
}

// The worker's review of a finished PDF run, and what its save answers, with the real worker.
TEST(FileTranslation, PdfReviewIsAppliedForItsRunOnlyAndTheSaveWritesThePdf) {
  Engine e("view-hello");
  TempFolder dir("tolvane-file-pdf-review");
  open_french_pdf(e, dir);
  auto& v = e.v();
  auto& fv = v.files_context().file_view;
  auto pdf = std::get<::files::SourceDocument::Pdf>(fv.loaded->document.value);
  const std::vector<std::optional<std::string>> texts = {"The quick brown fox.", std::nullopt,
                                                         "We visited the museum."};
  // A review for a run that no longer holds the engine is dropped; the worker answers in turn,
  // so the stale answer arrives first and the running run's answer becomes its result.
  v.files_context().run.start_document_run(41);
  tf::review_pdf_translation(v.files_context(), 40, {"Stale.", "Stale.", "Stale."}, "en", pdf);
  tf::review_pdf_translation(v.files_context(), 41, texts, "en", pdf);
  ASSERT_TRUE(e.main.pump_until([&] { return !v.files_context().run.document_run(); }));
  ASSERT_TRUE(fv.result) << tf::model_requirement_text(fv.notice);
  const auto* targets = std::get_if<tf::content::PdfTargets>(&fv.result->content);
  ASSERT_NE(targets, nullptr);
  EXPECT_EQ(*targets->targets, texts);
  EXPECT_EQ(fv.result->summary.kept_paragraphs, 1u);
  EXPECT_TRUE(fv.result->has_changes);
  // Too few translations are refused before the worker is asked.
  v.files_context().run.start_document_run(42);
  tf::review_pdf_translation(v.files_context(), 42, {std::string("one")}, "en", pdf);
  ASSERT_TRUE(e.main.pump_until([&] { return !v.files_context().run.document_run(); }));
  EXPECT_EQ(notice_key(fv.notice), "files.translation_failed");
  // The save writes the reviewed translations as a bilingual PDF beside the source.
  const auto written = tf::write_translated_document(fv.loaded->path, fv.loaded->document, fv.result->content,
                                                     "en", std::nullopt);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(written->first, dir.path() / "notes.en.pdf");
  EXPECT_EQ(pdfinfo_pages(dir.path() / "notes.en.pdf"), 2);
}

TEST(FileTranslation, PdfReadForTheLayoutOutputIsSavedInItsLayoutWithPageSummaries) {
  auto settings = test_settings();
  settings.pdf_layout = true;
  Engine e("view-hello", settings);
  TempFolder dir("tolvane-file-pdf-layout-save");
  open_french_pdf(e, dir);
  auto& fv = e.v().files_context().file_view;
  EXPECT_EQ(fv.loaded->pdf_choice, tf::PdfOutputChoice::Layout);
  translate_and_wait(e);
  ASSERT_TRUE(fv.result) << tf::model_requirement_text(fv.notice);
  ASSERT_TRUE(std::holds_alternative<tf::content::PdfTargets>(fv.result->content));
  save_and_wait(e);
  ASSERT_EQ(fv.saved_path, dir.path() / "notes.en.layout.pdf") << tf::model_requirement_text(fv.notice);
  const auto* saved = std::get_if<tf::notice::Saved>(&fv.notice);
  ASSERT_NE(saved, nullptr);
  ASSERT_TRUE(saved->pdf.has_value());
  // Ghostscript leaves the standard Helvetica out of the file, so its text cannot be erased: the
  // page shows its source, and its three translations follow on a page of their own.
  EXPECT_EQ(saved->pdf->source_pages, 1u);
  EXPECT_EQ(saved->pdf->bilingual_pages, 1u);
  EXPECT_EQ(saved->pdf->added_pages, 1u);
  EXPECT_EQ(saved->pdf->paragraphs_saved, 3u);
  EXPECT_FALSE(saved->pdf->layout_fallback);
  EXPECT_EQ(pdfinfo_pages(dir.path() / "notes.en.layout.pdf"), 2);
}

TEST(FileTranslation, PdfReadForTheLayoutOutputNamesTheOutputThatCanBeMade) {
  auto settings = test_settings();
  settings.pdf_layout = true;
  Engine e("view-hello", settings);
  TempFolder dir("tolvane-file-pdf-layout");
  open_french_pdf(e, dir);
  auto& fv = e.v().files_context().file_view;
  EXPECT_EQ(fv.loaded->pdf_choice, tf::PdfOutputChoice::Layout);
  // Arabic has PDF output but cannot be laid out in place: only bilingual pages can be made.
  e.v().settings.target_language = appdata::settings::FixedTarget{"ar"};
  tf::translate_file(e.v().files_context());
  EXPECT_FALSE(e.v().files_context().run.document_run().has_value());
  EXPECT_EQ(notice_key(fv.requirement), "files.pdf_sheet_only");

  // Into a language no PDF can be written in, the translation is saved as text.
  e.v().settings.target_language = appdata::settings::FixedTarget{"he"};
  translate_and_wait(e);
  EXPECT_TRUE(tf::is_none(fv.requirement)) << tf::model_requirement_text(fv.requirement);
  ASSERT_TRUE(fv.result) << tf::model_requirement_text(fv.notice);
  ASSERT_TRUE(std::holds_alternative<tf::content::PdfText>(fv.result->content));
  EXPECT_TRUE(fv.result->summary.pdf_text_output);
  save_and_wait(e);
  ASSERT_EQ(fv.saved_path, dir.path() / "notes.he.txt") << tf::model_requirement_text(fv.notice);
  EXPECT_EQ(read_file(dir.path() / "notes.he.txt"), "Hello world.\n\nHello world.\n\nHello world.");
}

// ---- Word and PowerPoint documents through the real worker -----------------------------------

#include "files/office/core/anchors.hpp"
#include "files/office/loader.hpp"

namespace {

// The paragraph texts of a package as the loader reads them.
std::vector<std::string> office_texts(const std::filesystem::path& p, files::office::OfficeKind kind) {
  std::vector<std::string> out;
  auto loaded = files::office::load_office_file(p, kind);
  EXPECT_TRUE(loaded.has_value()) << p;
  if (!loaded) return out;
  for (const auto& part : loaded->document->parts)
    for (const auto& paragraph : part.paragraphs)
      out.push_back(files::office::joined_piece_text(paragraph.pieces));
  return out;
}

}  // namespace

namespace {

// Ends the running document run of a recording worker with a translation for every unit.
void finish_recorded_run(Harness& h, std::string_view translation) {
  auto& v = h.v();
  ASSERT_TRUE(v.files_context().run.document_run());
  const std::uint64_t epoch = *v.files_context().run.document_run();
  const auto* job = std::get_if<ew::TranslateDocument>(&h.worker.jobs.back());
  ASSERT_NE(job, nullptr);
  std::vector<ew::WorkerEvent> events;
  for (std::size_t i = 0; i < job->document.units.size(); ++i)
    events.push_back(ew::UnitTranslated{
        i, {engine::document::UnitOutcome::Kind::Translation, std::string(translation), false}, epoch});
  events.push_back(ew::Translated{{}, epoch});
  apply_worker_events(v, std::move(events));
  // A PDF's run ends once its worker has reviewed the translations and its output is saved.
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().run.is_document_run(epoch); }, 60s));
}

// Spanish, which Hy-MT2 translates into English, and PLaMo's files are for the others.
const std::vector<std::string> kSpanishLines = {
    "El rapido zorro marron salta sobre el perro perezoso en el jardin de la casa.",
    "Los ninos juegan afuera mientras sus padres preparan la cena para toda la familia.",
    "Visitamos el museo y la biblioteca de la ciudad durante la semana pasada con amigos."};

const engine::models::CatalogEntry* catalogue_entry(std::string_view family, std::string_view size) {
  for (const auto* e : engine::models::builtin_catalog())
    if (e->family == family && e->size == size) return e;
  return nullptr;
}

// A view over recording ports with the automatic model choice, 16 GiB of memory and the given
// catalogue files installed, translating into English.
std::unique_ptr<Harness> automatic_harness(std::vector<const engine::models::CatalogEntry*> installed) {
  setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  auto settings = test_settings();
  settings.license_accepted = true;
  settings.target_language = appdata::settings::FixedTarget{"en"};
  auto h = std::make_unique<Harness>(settings);
  for (const auto* e : installed) h->files.installed.insert(std::string(e->file_name));
  h->v().devices = std::vector<engine::llama::InferenceDevice>{
      {"cpu", "", "", 0, 17'179'869'184, 17'179'869'184, engine::llama::DeviceKind::Cpu}};
  h->v().languages.automatic = true;
  return h;
}

}  // namespace

class OfficeFileTranslation : public testing::TestWithParam<const char*> {};

TEST_P(OfficeFileTranslation, IsTranslatedAndSavedAsAPackage) {
  Engine e("view-hello");
  TempFolder dir(std::string("tolvane-file-office-") + GetParam());
  const std::filesystem::path fixture = std::filesystem::path(VIEW_OFFICE_DOCUMENTS) / GetParam();
  const auto source = dir.path() / ("deck" + fixture.extension().string());
  std::filesystem::copy_file(fixture, source);
  const auto kind =
      fixture.extension() == ".pptx" ? files::office::OfficeKind::Pptx : files::office::OfficeKind::Docx;
  const auto before = office_texts(source, kind);
  ASSERT_FALSE(before.empty());

  open_and_wait(e, source);
  auto& fv = e.v().files_context().file_view;
  ASSERT_TRUE(fv.loaded) << tf::model_requirement_text(fv.notice);
  ASSERT_NE(fv.loaded->document.office(), nullptr);
  translate_and_wait(e);
  ASSERT_TRUE(fv.result.has_value()) << tf::model_requirement_text(fv.notice);
  EXPECT_TRUE(fv.result->has_changes);
  ASSERT_TRUE(std::holds_alternative<tf::content::Office>(fv.result->content));

  save_and_wait(e);
  ASSERT_TRUE(fv.saved_path.has_value()) << tf::model_requirement_text(fv.notice);
  EXPECT_EQ(fv.saved_path->extension(), fixture.extension());
  EXPECT_EQ(fv.saved_path->parent_path(), dir.path());
  // The saved package loads again with as many paragraphs, some of them the model's answer.
  const auto after = office_texts(*fv.saved_path, kind);
  ASSERT_EQ(after.size(), before.size());
  std::size_t answered = 0;
  for (const auto& t : after) answered += t == "Hello world." ? 1 : 0;
  EXPECT_GT(answered, 0u);
  EXPECT_EQ(office_texts(source, kind), before);  // the source stays as it was
}

INSTANTIATE_TEST_SUITE_P(Documents, OfficeFileTranslation, testing::Values("writer.docx", "impress.pptx"),
                         [](const auto& info) { return std::string(info.param).substr(0, 6); });
// With the automatic model choice every file is read once before the batch translates: the rows
// are ordered by the model they need (the loaded one first), a file that changed since fails
// and goes to the end, and a job that needs another model waits until that model is loaded.
TEST(FileBatch, AutomaticBatchIsPreparedOrderedByModelAndWaitsForTheModelItNeeds) {
  const auto* hy7 = catalogue_entry("hy-mt2", "7b");
  const engine::models::CatalogEntry* plamo = nullptr;
  for (const auto* e : engine::models::builtin_catalog())
    if (e->family != "hy-mt2" && e->family != "index-translate" && e->size == "2b") plamo = e;
  ASSERT_TRUE(hy7 && plamo);
  auto harness = automatic_harness({hy7, plamo});
  Harness& h = *harness;
  auto& v = h.v();
  v.model_choice.choose(tolvane::view::ModelChoice::catalog(*hy7));
  v.model_life.ready(v.model_choice.current().value_or(ModelChoice::file("/models/test.gguf")));

  TempFolder dir("tolvane-file-auto-batch");
  // Digits only: no language is found, which Hy-MT2 needs; PLaMo translates it.
  ASSERT_FALSE(ghostscript_pdf(dir.path(), "a-numbers", {"1234 5678 9012 3456", "7890 1234"}).empty());
  std::ofstream(dir.path() / "b-broken.pdf") << "%PDF-1.7 not really";
  ASSERT_FALSE(ghostscript_pdf(dir.path(), "c-spanish", kSpanishLines).empty());
  ASSERT_FALSE(ghostscript_pdf(dir.path(), "d-spanish", kSpanishLines).empty());
  ASSERT_FALSE(ghostscript_pdf(dir.path(), "e-spanish", kSpanishLines).empty());
  tf::add_paths(v.files_context(), {dir.path()});
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().batch.listing; }));
  ASSERT_EQ(row_names(v), (std::vector<std::string>{"a-numbers.pdf", "b-broken.pdf", "c-spanish.pdf",
                                                    "d-spanish.pdf", "e-spanish.pdf"}));

  tf::batch_panel::translate_rows(v.files_context());
  ASSERT_TRUE(v.files_context().batch.preparing);
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().batch.preparing; }, 120s));
  // Hy-MT2 7B is loaded: its files first; then PLaMo's; the unreadable file failed at once.
  EXPECT_EQ(row_names(v), (std::vector<std::string>{"c-spanish.pdf", "d-spanish.pdf", "e-spanish.pdf",
                                                    "a-numbers.pdf", "b-broken.pdf"}));
  auto& b = v.files_context().batch;
  ASSERT_TRUE(std::holds_alternative<tf::job_state::Failed>(b.jobs[4].state));
  ASSERT_EQ(b.prepared_jobs.size(), 4u);  // every readable file
  EXPECT_EQ(b.prepared_jobs.at(b.jobs[3].id).pass.model, plamo);
  EXPECT_EQ(b.prepared_jobs.at(b.jobs[1].id).pass.model, hy7);
  // The second Spanish file changes before its turn.
  b.prepared_jobs.at(b.jobs[1].id).check.document_language = "de";

  ASSERT_TRUE(h.main.pump_until([&] { return v.files_context().run.document_run().has_value(); }, 60s));
  EXPECT_EQ(v.files_context().file_view.target, "en");
  finish_recorded_run(h, "The text in English.");
  ASSERT_TRUE(h.main.pump_until([&] { return v.files_context().run.document_run().has_value(); }, 60s));
  // d-spanish failed and moved to the end; e-spanish runs now.
  EXPECT_EQ(row_names(v), (std::vector<std::string>{"c-spanish.pdf", "e-spanish.pdf", "a-numbers.pdf",
                                                    "b-broken.pdf", "d-spanish.pdf"}));
  ASSERT_TRUE(std::holds_alternative<tf::job_state::Failed>(b.jobs[4].state));
  EXPECT_EQ(notice_key(std::get<tf::job_state::Failed>(b.jobs[4].state).notice),
            "files.batch_source_changed");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "c-spanish.en.pdf"));
  finish_recorded_run(h, "The text in English.");

  // The numbers file needs PLaMo: its run waits while PLaMo loads.
  ASSERT_TRUE(h.main.pump_until([&] { return v.files_context().run.waiting_batch_job().has_value(); }, 60s));
  EXPECT_FALSE(v.files_context().run.document_run());
  ASSERT_TRUE(v.model_choice.chosen() && v.model_choice.entry() == plamo);
  EXPECT_TRUE(std::holds_alternative<tf::job_state::Running>(b.jobs[2].state));
  apply_worker_events(v, {ew::Loaded{}});
  ASSERT_TRUE(v.files_context().run.document_run()) << tf::progress_text(v.files_context());
  EXPECT_FALSE(v.files_context().run.waiting_batch_job());
  finish_recorded_run(h, "1234 5678 in English.");
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().run.batch_running(); }, 60s));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "e-spanish.en.pdf"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "a-numbers.en.pdf"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "d-spanish.en.pdf"));
  EXPECT_EQ(tf::progress_text(v.files_context()), "Saved 3 of 5 files.\u3000Failed: 2");
}

namespace {

// Two PDFs of `lines` in `dir`, listed and started as a batch; returns once the first job
// waits for the model it needs.
void start_batch_of_two(Harness& h, const TempFolder& dir, const std::vector<std::string>& lines) {
  auto& v = h.v();
  ASSERT_FALSE(ghostscript_pdf(dir.path(), "a", lines).empty());
  ASSERT_FALSE(ghostscript_pdf(dir.path(), "b", lines).empty());
  tf::add_paths(v.files_context(), {dir.path()});
  ASSERT_TRUE(h.main.pump_until([&] { return !v.files_context().batch.listing; }));
  tf::batch_panel::start_batch(v.files_context());
  ASSERT_TRUE(h.main.pump_until([&] { return v.files_context().run.waiting_batch_job().has_value(); }, 120s));
}

}  // namespace

// A job whose model fails to load fails, and the batch stops with the waiting rows unchanged.
TEST(FileBatch, AModelThatFailsToLoadStopsTheBatch) {
  const auto* hy7 = catalogue_entry("hy-mt2", "7b");
  ASSERT_NE(hy7, nullptr);
  auto harness = automatic_harness({hy7});
  Harness& h = *harness;
  auto& v = h.v();
  TempFolder dir("tolvane-file-batch-load");
  ASSERT_NO_FATAL_FAILURE(start_batch_of_two(h, dir, kFrenchLines));
  apply_worker_events(v, {ew::LoadFailed{"the file is damaged"}});
  EXPECT_FALSE(v.files_context().run.batch_running());
  EXPECT_TRUE(v.files_context().batch.engine_stopped);
  const auto& failed = std::get<tf::job_state::Failed>(v.files_context().batch.jobs[0].state).notice;
  EXPECT_EQ(notice_key(failed), "files.translation_failed");
  EXPECT_EQ(std::get<tf::notice::Message>(failed).detail, "the file is damaged");
  EXPECT_TRUE(std::holds_alternative<tf::job_state::Waiting>(v.files_context().batch.jobs[1].state));
}

// A job whose model fails to load while the model in use before can be restored: that model
// loads again, and the job that waited fails with the notice instead of running for ever.
namespace {

// The automatic harness with Hy-MT2 7B and PLaMo 2B installed and PLaMo loaded.
std::unique_ptr<Harness> plamo_loaded_harness() {
  auto harness = automatic_harness({&catalog_entry("Hy-MT2-7B-Q4_K_M.gguf"),
                                    &catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf")});
  select_model(harness->v(), ModelChoice::catalog(catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf")));
  apply_worker_events(harness->v(), {ew::Loaded{}});
  return harness;
}

}  // namespace

TEST(FileBatch, AFailedLoadThatRestoresThePreviousModelFailsTheWaitingJob) {
  const auto* hy7 = &catalog_entry("Hy-MT2-7B-Q4_K_M.gguf");
  const auto* plamo = &catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf");
  auto harness = plamo_loaded_harness();
  Harness& h = *harness;
  auto& v = h.v();
  ASSERT_TRUE(v.model_life.loaded());
  TempFolder dir("tolvane-file-batch-restore");
  ASSERT_NO_FATAL_FAILURE(start_batch_of_two(h, dir, kSpanishLines));
  ASSERT_EQ(v.model_choice.entry(), hy7);
  apply_worker_events(v, {ew::LoadFailed{"the file is damaged"}});
  EXPECT_EQ(v.model_choice.entry(), plamo) << "the model in use before is loaded again";
  apply_worker_events(v, {ew::Loaded{}});
  EXPECT_TRUE(v.model_life.loaded());
  EXPECT_FALSE(v.files_context().run.batch_running());
  EXPECT_FALSE(v.files_context().run.waiting_batch_job());
  const auto* failed = std::get_if<tf::job_state::Failed>(&v.files_context().batch.jobs[0].state);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(notice_key(failed->notice), "files.translation_failed");
  EXPECT_EQ(std::get<tf::notice::Message>(failed->notice).detail, v.model_records.notice);
  EXPECT_TRUE(v.model_records.notice && v.model_records.notice->starts_with("Couldn't load")) << *v.model_records.notice;
  EXPECT_TRUE(std::holds_alternative<tf::job_state::Waiting>(v.files_context().batch.jobs[1].state));
  EXPECT_EQ(tolvane::view::render_status_line(v), tf::progress_text(v.files_context()));
}

// A file whose run waits for the model it needs starts once that model is ready, and that is
// all the load starts: the typed text that waited for a model does not run beside it.
TEST(FileTranslation, AFileWaitingForItsModelIsTheOnlyWorkTheLoadStarts) {
  const auto* hy7 = &catalog_entry("Hy-MT2-7B-Q4_K_M.gguf");
  auto harness = plamo_loaded_harness();
  Harness& h = *harness;
  auto& v = h.v();
  ASSERT_TRUE(v.model_life.loaded());
  TempFolder dir("tolvane-file-waits-for-model");
  const auto pdf = ghostscript_pdf(dir.path(), "spanish", kSpanishLines);
  ASSERT_FALSE(pdf.empty());
  tf::add_paths(v.files_context(), {pdf});
  auto& fv = v.files_context().file_view;
  ASSERT_TRUE(h.main.pump_until([&] { return fv.loaded.has_value() && !fv.io_busy; }, 120s));
  tf::translate_file(v.files_context());
  ASSERT_TRUE(fv.waiting_request.has_value()) << tf::model_requirement_text(fv.requirement);
  ASSERT_EQ(v.model_choice.entry(), hy7);
  // Text typed meanwhile waits for a model too.
  h.source.set_text("Good morning");
  v.typed_job.set_translate_when_ready(true);
  h.worker.jobs.clear();
  apply_worker_events(v, {ew::Loaded{}});
  ASSERT_TRUE(v.model_life.loaded());
  EXPECT_TRUE(v.files_context().run.document_run().has_value());
  std::size_t documents = 0, texts = 0;
  for (const auto& job : h.worker.jobs) {
    documents += std::holds_alternative<ew::TranslateDocument>(job) ? 1 : 0;
    texts += std::holds_alternative<ew::TranslateText>(job) ? 1 : 0;
  }
  EXPECT_EQ(documents, 1u);
  EXPECT_EQ(texts, 0u);
}

TEST(WorkbookFileTranslation, IsTranslatedAndSavedAsAWorkbook) {
  Engine e("view-hello");
  TempFolder dir("tolvane-file-workbook");
  const auto source = dir.path() / "book.xlsx";
  const auto script = dir.path() / "make.py";
  std::ofstream(script) << "import sys, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\n"
                           "ws['A1'] = 'Bonjour'\nws['A2'] = 4\nws['B1'] = '=A2*2'\nws['C1'] = 'Salut'\n"
                           "ws['D1'] = 'Clé'\nws['E1'] = '=LEN(D1)'\nwb.save(sys.argv[1])\n";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script.string() + "' '" + source.string() + "'").c_str()), 0);
  const auto before = office_texts(source, files::office::OfficeKind::Xlsx);
  ASSERT_EQ(before, (std::vector<std::string>{"Bonjour", "Salut"}));

  open_and_wait(e, source);
  auto& fv = e.v().files_context().file_view;
  ASSERT_TRUE(fv.loaded) << tf::model_requirement_text(fv.notice);
  translate_and_wait(e);
  ASSERT_TRUE(fv.result.has_value()) << tf::model_requirement_text(fv.notice);
  ASSERT_TRUE(std::holds_alternative<tf::content::Office>(fv.result->content));
  save_and_wait(e);
  ASSERT_TRUE(fv.saved_path.has_value()) << tf::model_requirement_text(fv.notice);
  EXPECT_EQ(fv.saved_path->extension(), ".xlsx");
  // The saved workbook: its text cells answered, the cell a formula reads and the formulas as they were.
  const auto check = dir.path() / "check.py";
  std::ofstream(check) << "import sys, openpyxl\nws = openpyxl.load_workbook(sys.argv[1]).active\n"
                          "print([ws[c].value for c in ('A1', 'A2', 'B1', 'C1', 'D1', 'E1')])\n";
  const std::string command = "/usr/bin/python3 '" + check.string() + "' '" + fv.saved_path->string() +
                              "' > '" + (dir.path() / "values.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(dir.path() / "values.txt"),
            "['Hello world.', 4, '=A2*2', 'Hello world.', 'Clé', '=LEN(D1)']\n");
  EXPECT_EQ(office_texts(source, files::office::OfficeKind::Xlsx), before);
}

// The model menu switches models with the real worker: a PLaMo file of the models folder
// loads; an HY-MT2 file that fails its verification brings the PLaMo model back with a note.
TEST(ModelMenuSwitch, LoadsTheNewModelAndRestoresThePreviousOneWhenItFails) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("tolvane-view-menu-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto& plamo = catalog_entry("plamo-3-translate-2b-Q4_K_M.gguf");
  const auto& hy = catalog_entry("Hy-MT2-7B-Q4_K_M.gguf");
  for (const auto* e : {&plamo, &hy})
    std::filesystem::copy_file(model_path("view-hello"), folder / std::string(e->file_name),
                               std::filesystem::copy_options::overwrite_existing);
  auto s = test_settings();
  s.models_dir = folder;
  s.license_accepted = true;
  Engine e("view-hello", s);
  TranslatorView& v = e.v();
  e.files.installed = {std::string(plamo.file_name), std::string(hy.file_name)};

  v.open_model_menu(true);
  model_menu_click(v, "plamo-3-translate-2b-Q4_K_M");
  EXPECT_FALSE(v.model_menu_open());
  ASSERT_TRUE(e.main.pump_until([&] {
    return v.model_life.loaded() && v.model_choice.chosen() && v.model_choice.entry() == &plamo;
  })) << render_status_line(v);
  EXPECT_EQ(render_status_line(v), "Ready");
  EXPECT_EQ(v.settings.model, std::optional<std::string>("plamo-3-translate-2b-Q4_K_M"));
  const auto menu = render_model_menu(v, 1000);
  const auto line =
      std::find_if(menu.begin(), menu.end(), [](const Element& x) { return x.id == "model-menu-current"; });
  ASSERT_NE(line, menu.end());
  EXPECT_EQ(line->label, "PLaMo 2B");

  const std::size_t mark = e.trace.mark();
  model_menu_click(v, std::string(engine::models::model_id(hy)));
  ASSERT_TRUE(e.main.pump_until([&] { return v.model_records.notice.has_value() && v.model_life.loaded(); }))
      << render_status_line(v);
  // The worker refused the file, and the PLaMo model is back in use.
  const auto failed = e.trace.all<ew::LoadFailed>(mark);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].kind, engine::LoadFailureKind::InvalidFile);
  ASSERT_TRUE(v.model_choice.current());
  EXPECT_EQ(v.model_choice.entry(), &plamo);
  EXPECT_FALSE(v.load_failure);
  EXPECT_EQ(*v.model_records.notice, "Couldn't load Hy-MT2 7B · Q4_K_M. Restored 2B · Q4_K_M.");
  EXPECT_EQ(render_status_line(v), "Ready");
  // The Models window marks the refused file for a new download.
  const auto record = v.models_panel.load_failures.find(engine::models::model_id(hy));
  ASSERT_NE(record, v.models_panel.load_failures.end());
  EXPECT_TRUE(record->second.download_again);
  EXPECT_EQ(record->second.message, "Model file verification failed");
  // Typed text goes to the restored model.
  e.type("Good morning.");
  e.main.advance(500ms);
  ASSERT_TRUE(e.main.pump_until([&] { return e.idle() && !v.output.text().empty(); }));
  EXPECT_EQ(v.output.text(), "Hello world.");
  std::filesystem::remove_all(folder);
}
