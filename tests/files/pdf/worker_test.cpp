// The real PDF worker: the application's executable with --pdf-worker.
#include "files/pdf/process/worker_main.hpp"

#include <dirent.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <zlib.h>

#include "files/pdf/document/text_document.hpp"
#include "files/pdf/export/export.hpp"
#include "files/pdf/process/layout_save.hpp"
#include "files/pdf/reading/page_split.hpp"
#include "files/pdf/worker/client.hpp"
#include "files/processors.hpp"
#include "files/source/document.hpp"
#include "pdf_tools.hpp"
#include "support/wait.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;
namespace w = worker;
using pdf_tools::private_dirty_kib;
using pdf_tools::RawWorker;

const std::string kTolvane = TOLVANE_EXECUTABLE;

class RealWorker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(pdf_tools::make_temp_dir("tolvane-worker"));
    text_pdf_ = new fs::path(pdf_tools::ghostscript_pdf(*dir_, "text", pdf_tools::kTextPostscript));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete text_pdf_;
  }
  static w::Request open(const fs::path& p, PdfOutputMode mode) { return w::OpenRequest{p.native(), mode}; }
  // Two Layout-mode Saves of `pdf`, whose largest page measures `page_area`,
  // through the worker against the export in this process.
  static void expect_saves_of_one_process(const fs::path& pdf, double page_area);
  // The soft value of one of the process's resource limits, as /proc shows it.
  static std::string soft_limit(pid_t pid, const std::string& name) {
    std::ifstream limits_file(fmt::format("/proc/{}/limits", pid));
    const std::string limits((std::istreambuf_iterator<char>(limits_file)), {});
    const auto at = limits.find(name);
    if (at == std::string::npos) return std::string();
    std::istringstream row(limits.substr(at + name.size()));
    std::string value;
    row >> value;
    return value;
  }
  static std::string proc_status(pid_t pid, const std::string& field) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(field + ":")) {
        std::string v = line.substr(field.size() + 1);
        v.erase(0, v.find_first_not_of(" \t"));
        return v;
      }
    }
    return {};
  }
  static fs::path* dir_;
  static fs::path* text_pdf_;
};
fs::path* RealWorker::dir_ = nullptr;
fs::path* RealWorker::text_pdf_ = nullptr;

TEST_F(RealWorker, OpensATextPdfIntoUnits) {
  ASSERT_FALSE(text_pdf_->empty());
  auto opened = w::spawn(kTolvane, *text_pdf_, PdfOutputMode::Bilingual);
  ASSERT_TRUE(opened) << opened.error().message();
  const std::vector<w::Unit> expected = {{"The quick brown fox jumps over the lazy dog and it ran.", 1},
                                         {"Another paragraph after a wide gap.", 1},
                                         {"Text of the second page.", 2}};
  EXPECT_EQ((*opened)->units, expected);

  const pid_t pid = (*opened)->client->pid();
  EXPECT_EQ(proc_status(pid, "NoNewPrivs"), "1");
  EXPECT_EQ(proc_status(pid, "Seccomp"), "2");
  auto soft = [pid](const std::string& name) { return soft_limit(pid, name); };
  EXPECT_EQ(soft("Max core file size"), "0");
  EXPECT_EQ(soft("Max file size"), "0");
  EXPECT_EQ(soft("Max open files"), std::to_string(sandbox::kDescriptorLimit));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The document's cap, less what its page helpers (none for a document this
  // small, else about one per spare processor) took of it.
  const unsigned cores = usable_processors();
  const std::size_t helpers = page_split::helpers_for(fs::file_size(*text_pdf_), cores > 1 ? cores - 1 : 0);
  EXPECT_EQ(helpers, 0u);
  EXPECT_EQ(soft("Max data size"), std::to_string(worker_data_limit(helpers)));
  EXPECT_EQ(worker_data_limit(helpers) + helpers * sandbox::kHelperDataLimit, sandbox::kDataLimit);
#endif

  w::Targets t{{std::string("Der schnelle Fuchs."), std::nullopt, std::string("Text der zweiten Seite.")},
               "de"};
  auto reviewed = w::request(**opened, w::ReviewRequest{t}, w::kReviewSeconds);
  ASSERT_TRUE(reviewed) << reviewed.error().message();
  const auto& review = std::get<w::Reviewed>(reviewed->response).review;
  EXPECT_EQ(review.targets, t.text);
  EXPECT_TRUE(review.has_changes);

  auto mismatched =
      w::request(**opened, w::ReviewRequest{w::Targets{{std::nullopt}, "de"}}, w::kReviewSeconds);
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().kind(), FileError::MismatchedResults);
  auto unsupported = w::request(**opened, w::SaveRequest{w::Targets{t.text, "he"}}, w::kSaveSeconds);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().pdf_error()->kind(), PdfError::UnsupportedLanguage);
  EXPECT_EQ((*opened)->client->pid(), pid);  // answers, not failures: the same worker serves on
}

// PostScript for a long report: a running header, a paragraph that runs on
// from page to page, and a page number at the foot of each page, in a font
// ghostscript leaves out (Helvetica) or one it embeds.
std::string long_report_postscript(int pages, const std::string& font = "Helvetica", int page_width = 612,
                                   int page_height = 792) {
  static const char* kWords[] = {"survey", "valley",  "river",   "harbour",
                                 "meadow", "lantern", "station", "garden"};
  std::string ps = fmt::format("%!PS\n<< /PageSize [{} {}] >> setpagedevice\n", page_width, page_height);
  unsigned state = 27;
  for (int page = 1; page <= pages; ++page) {
    ps += "/" + font + " findfont 9 scalefont setfont 72 750 moveto (Survey of the valley) show\n";
    ps += "/" + font + " findfont 11 scalefont setfont\n";
    for (int line = 0; line < 40; ++line) {
      std::string text;
      while (text.size() < 80) {
        state = state * 1103515245u + 12345u;
        if (!text.empty()) text += ' ';
        text += kWords[(state >> 16) % 8];
      }
      if (line % 10 == 9 && line != 39) text += ".";
      ps += fmt::format("72 {} moveto ({}) show\n", 720 - 15 * line, text);
    }
    ps +=
        fmt::format("/{} findfont 9 scalefont setfont 300 40 moveto (Page {}) show showpage\n", font, page);
  }
  return ps;
}

// The live processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z') out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

bool no_children_within(pid_t parent, std::chrono::seconds limit) {
  return tolvane_test::wait_until([parent] { return children_of(parent).empty(); }, limit);
}

TEST_F(RealWorker, ALongDocumentReadsAsInOneProcessAndLeavesNoProcess) {
  const fs::path pdf = pdf_tools::ghostscript_pdf(*dir_, "long-report", long_report_postscript(40));
  ASSERT_FALSE(pdf.empty());
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  auto here = open_for_translation(pdf);
  ::unsetenv("TOLVANE_PDFIUM_LIBRARY");
  ASSERT_TRUE(here) << here.error().message();
  ASSERT_EQ(here->pages.size(), 40u);
  ASSERT_GT(here->units.size(), 80u);

  // The lean worker executable beside the application serves the document;
  // its page helpers have ended once the units are in.
  auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Bilingual);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ((*opened)->units, here->units);
  const pid_t pid = (*opened)->client->pid();
  EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", pid)),
            fs::path(kTolvane).parent_path() / w::kWorkerExecutableName);
  EXPECT_TRUE(no_children_within(pid, std::chrono::seconds(5)));
  opened->reset();

  // In the TextOnly mode the worker ends after its answer; nothing it started
  // is left: this process adopts whatever would outlive it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto text_only = w::spawn(kTolvane, pdf, PdfOutputMode::TextOnly);
  ASSERT_TRUE(text_only) << text_only.error().message();
  EXPECT_EQ((*text_only)->units, here->units);
  EXPECT_TRUE(no_children_within(::getpid(), std::chrono::seconds(5)));
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(RealWorker, WithoutTheLeanWorkerTheApplicationServesAsItsOwnWorker) {
  EXPECT_EQ(w::worker_program(kTolvane),
            (fs::path(kTolvane).parent_path() / w::kWorkerExecutableName).native());
  // An application folder without the lean worker: the application itself is started with --pdf-worker.
  const fs::path folder = *dir_ / "bare";
  fs::create_directories(folder);
  fs::create_symlink(kTolvane, folder / "tolvane");
  const std::string program = (folder / "tolvane").native();
  EXPECT_EQ(w::worker_program(program), program);
  auto opened = w::spawn(program, *text_pdf_, PdfOutputMode::Bilingual);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ((*opened)->units.size(), 3u);
  EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", (*opened)->client->pid())), fs::path(kTolvane));
  // A lean worker that is no executable file is passed over.
  fs::create_directories(folder / w::kWorkerExecutableName);
  EXPECT_EQ(w::worker_program(program), program);
  fs::remove(folder / w::kWorkerExecutableName);
  pdf_tools::write_file(folder / w::kWorkerExecutableName, "#!/bin/false\n");
  fs::permissions(folder / w::kWorkerExecutableName, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(w::worker_program(program), program);
}

TEST_F(RealWorker, TheDocumentLoaderHoldsThePdfInItsWorker) {
  auto doc = load_pdf(kTolvane, *text_pdf_, PdfOutputMode::Bilingual);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_NE(doc->pdf(), nullptr);
  EXPECT_EQ(doc->pdf()->units.size(), 3u);
  EXPECT_EQ(doc->pdf()->mode, PdfOutputMode::Bilingual);
  ASSERT_TRUE(doc->pdf()->client);
  const pid_t pid = doc->pdf()->client->pid();
  doc = std::unexpected(FileError::Unsupported);  // releasing the document stops its worker
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(RealWorker, LayoutModeOpensWithTheBlocksOfEveryPageAndReviews) {
  auto opened = w::spawn(kTolvane, *text_pdf_, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  const auto& units = (*opened)->units;
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].text, "The quick brown fox jumps over the lazy dog and it ran.");
  EXPECT_EQ(units[0].page, 1u);
  EXPECT_EQ(units[1].text, "Another paragraph after a wide gap.");
  EXPECT_EQ(units[2].page, 2u);

  std::vector<std::optional<std::string>> texts{std::string("Der schnelle Fuchs."), std::string(" "),
                                                std::string("Text der zweiten Seite.")};
  auto reviewed = w::request(**opened, w::Request(w::ReviewRequest{w::Targets{texts, "de"}}), 60);
  ASSERT_TRUE(reviewed) << reviewed.error().message();
  const auto& review = std::get<w::Reviewed>(reviewed->response).review;
  EXPECT_TRUE(review.check_pdf);  // a blank translation on page 1
  EXPECT_FALSE(review.targets[1].has_value());
  EXPECT_TRUE(review.has_changes);
  // A Save for a language without in-place output names it.
  auto arabic = w::request(**opened, w::Request(w::SaveRequest{w::Targets{texts, "ar"}}), 60);
  ASSERT_FALSE(arabic);
  ASSERT_NE(arabic.error().pdf_error(), nullptr);
  EXPECT_EQ(arabic.error().pdf_error()->kind(), PdfError::TranslationPagesOnly);
}

// The review drops a translation that prints another amount, and one of a
// source holding right-to-left text, in both modes; the Layout mode counts a
// translation that gives the source again, cased and spaced otherwise, as no change.
TEST_F(RealWorker, BothModesReviewAmountsAndRightToLeftSources) {
  const fs::path ticket = pdf_tools::ghostscript_pdf(
      *dir_, "ticket",
      "%!PS\n/Helvetica findfont 12 scalefont setfont\n"
      "72 700 moveto (The ticket costs $100 for each adult person who comes to the show.) show showpage\n");
  ASSERT_FALSE(ticket.empty());
  ASSERT_TRUE(pdf_tools::libreoffice_text_pdf(
      *dir_, "hebrew", "The word \u05E9\u05DC\u05D5\u05DD means peace in Hebrew and it is said when people meet.\n"));
  const fs::path hebrew = *dir_ / "hebrew.pdf";
  // The line as poppler reads it, its embedding marks taken as spaces and its
  // spaces made one: the Hebrew word whole, in the order it is read.
  std::string read = pdf_tools::capture("pdftotext -enc UTF-8 '" + hebrew.native() + "' -").text;
  for (const std::string mark : {"\u202B", "\u202C"})
    for (std::size_t at; (at = read.find(mark)) != std::string::npos;) read.replace(at, mark.size(), " ");
  std::string line;
  std::istringstream words(read);
  for (std::string word; words >> word;) line += (line.empty() ? "" : " ") + word;
  ASSERT_NE(line.find("\u05E9\u05DC\u05D5\u05DD"), std::string::npos) << line;
  using Text = std::optional<std::string>;
  struct Case {
    const char* name;
    fs::path pdf;
    PdfOutputMode mode;
    std::string translation;
    std::string language;
    bool kept;
    bool has_changes;
    bool check_pdf;
  };
  const std::string yen = "そのショーに来る大人一人につき、チケットは900ドルです。";
  const std::string german = "Die Karte kostet 100 $ für jeden Erwachsenen, der zur Show kommt.";
  const std::string again = " the ticket costs $100 for each ADULT\nperson who comes to the show.  ";
  for (const Case& c : {
           Case{"another amount, Layout", ticket, PdfOutputMode::Layout, yen, "ja", false, false, true},
           Case{"another amount, Bilingual", ticket, PdfOutputMode::Bilingual, yen, "ja", false, false, true},
           Case{"the same amount, Layout", ticket, PdfOutputMode::Layout, german, "de", true, true, false},
           Case{"the same amount, Bilingual", ticket, PdfOutputMode::Bilingual, german, "de", true, true, false},
           Case{"the source again, Layout", ticket, PdfOutputMode::Layout, again, "de", true, false, false},
           Case{"a Hebrew word in the source, Layout", hebrew, PdfOutputMode::Layout,
                "Das Wort Schalom heißt Frieden.", "de", false, false, true},
           Case{"a Hebrew word in the source, Bilingual", hebrew, PdfOutputMode::Bilingual,
                "Das Wort Schalom heißt Frieden.", "de", false, false, true},
       }) {
    SCOPED_TRACE(c.name);
    auto opened = w::spawn(kTolvane, c.pdf, c.mode);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_EQ((*opened)->units.size(), 1u);
    if (c.pdf == hebrew && c.mode == PdfOutputMode::Layout) {
      EXPECT_EQ((*opened)->units[0].text, line);
    }
    const std::vector<Text> texts{c.translation};
    auto reviewed = w::request(**opened, w::ReviewRequest{w::Targets{texts, c.language}}, w::kReviewSeconds);
    ASSERT_TRUE(reviewed) << reviewed.error().message();
    const auto& review = std::get<w::Reviewed>(reviewed->response).review;
    EXPECT_EQ(review.targets, c.kept ? texts : std::vector<Text>{std::nullopt});
    EXPECT_EQ(review.has_changes, c.has_changes);
    EXPECT_EQ(review.check_pdf, c.check_pdf);
  }
}

// A Layout-mode Save in the sandboxed worker writes the translations in place
// and answers with a summary page by page.
TEST_F(RealWorker, LayoutModeSaveWritesInPlaceWithPageSummaries) {
  const fs::path pdf = pdf_tools::ghostscript_pdf(
      *dir_, "embedded",
      "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/NimbusSans-Regular findfont 12 scalefont setfont\n"
      "72 700 moveto (The harbour opens at six in the morning.) show showpage\nshowpage\n");
  ASSERT_FALSE(pdf.empty());
  auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_EQ((*opened)->units.size(), 1u);
  const std::vector<std::optional<std::string>> texts{std::string("Der Hafen öffnet um sechs Uhr.")};
  auto saved = w::request(**opened, w::Request(w::SaveRequest{w::Targets{texts, "de"}}), w::kSaveSeconds);
  ASSERT_TRUE(saved) << saved.error().message();
  const auto& reply = std::get<w::Saved>(saved->response);
  ASSERT_TRUE(reply.summary.has_value());
  EXPECT_FALSE(reply.summary->fallback);
  ASSERT_EQ(reply.summary->pages.size(), 2u);
  EXPECT_EQ(reply.summary->pages[0], (w::PageSummary{w::PageKind::Layout, 0, 1, 0, 0, 0, false}));
  EXPECT_EQ(reply.summary->pages[1], w::PageSummary{});
  ASSERT_TRUE(saved->pdf.has_value());
  const fs::path out = *dir_ / "embedded-out.pdf";
  pdf_tools::write_file(out, *saved->pdf);
  EXPECT_TRUE(pdf_tools::run("qpdf --check '" + out.native() + "' >/dev/null"));
  const std::string text = pdf_tools::capture("pdftotext '" + out.native() + "' -").text;
  EXPECT_NE(text.find("Der Hafen öffnet um sechs Uhr."), std::string::npos) << text;
  EXPECT_EQ(text.find("The harbour opens"), std::string::npos) << text;
}

// A page whose text the Save cannot replace says why: the eraser's note on
// the font it cannot read, the units it kept and the page's failed checks come
// with the summary (the application writes them to its log); a page rewritten
// in place has none.
TEST_F(RealWorker, LayoutModeSaveSaysWhyAPageKeptItsText) {
  const fs::path pdf = pdf_tools::ghostscript_pdf(
      *dir_, "standard-font",
      "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/Helvetica findfont 12 scalefont setfont\n"
      "72 700 moveto (The harbour opens at six in the morning.) show showpage\n"
      "/NimbusSans-Regular findfont 12 scalefont setfont\n"
      "72 700 moveto (The market closes at noon on Sundays.) show showpage\n");
  ASSERT_FALSE(pdf.empty());
  auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_EQ((*opened)->units.size(), 2u);
  const std::vector<std::optional<std::string>> texts{std::string("Der Hafen öffnet um sechs Uhr."),
                                                      std::string("Der Markt schließt sonntags mittags.")};
  auto saved = w::request(**opened, w::Request(w::SaveRequest{w::Targets{texts, "de"}}), w::kSaveSeconds);
  ASSERT_TRUE(saved) << saved.error().message();
  const auto& reply = std::get<w::Saved>(saved->response);
  ASSERT_TRUE(reply.summary.has_value());
  ASSERT_EQ(reply.summary->pages.size(), 2u);
  EXPECT_EQ(reply.summary->pages[0].kind, w::PageKind::Bilingual);
  EXPECT_EQ(reply.summary->pages[1].kind, w::PageKind::Layout);
  const auto& notes = reply.summary->notes;
  const auto noted = [&](std::string_view start) {
    return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) { return n.starts_with(start); });
  };
  EXPECT_TRUE(noted("page 1: unsupported font ")) << ::testing::PrintToString(notes);
  EXPECT_TRUE(noted("page 1: 1 paragraph kept as printed: ")) << ::testing::PrintToString(notes);
  EXPECT_TRUE(noted("page 1: shown as the original page (")) << ::testing::PrintToString(notes);
  EXPECT_FALSE(noted("page 2:")) << ::testing::PrintToString(notes);
}

bool has_thread_named(pid_t pid, std::string_view prefix);

// The status fields of every thread of a process, as /proc shows them.
using TaskStatus = std::map<std::string, std::string>;
std::vector<TaskStatus> task_statuses(pid_t pid) {
  std::vector<TaskStatus> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec))
    out.push_back(pdf_tools::status_fields(task.path() / "status"));
  return out;
}

// While a Layout document is open, the worker's page helpers wait for the
// Saves' jobs, having read nothing of the worker yet: each is confined
// already, and so is every thread of the worker, its parent watch included.
TEST_F(RealWorker, WhileALayoutDocumentIsOpenItsHelpersAndEveryWorkerThreadAreConfined) {
  const unsigned cores = usable_processors();
  const std::size_t started = layout_helpers_to_start(fs::file_size(*text_pdf_), cores > 1 ? cores - 1 : 0);
  auto opened = w::spawn(kTolvane, *text_pdf_, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  const pid_t worker = (*opened)->client->pid();
  const auto field = [](const TaskStatus& task, const std::string& name) {
    const auto it = task.find(name);
    return it == task.end() ? std::string() : it->second;
  };
  const auto confined = [&](const TaskStatus& task) {
    return field(task, "Seccomp") == "2" && field(task, "NoNewPrivs") == "1" &&
           field(task, "CapEff") == "0000000000000000";
  };
  const auto expect_all_confined = [&](pid_t pid, const std::string& what) {
    const auto tasks = task_statuses(pid);
    ASSERT_FALSE(tasks.empty()) << what;
    for (const auto& task : tasks)
      EXPECT_TRUE(confined(task)) << what << " thread " << field(task, "Name") << ": Seccomp "
                                  << field(task, "Seccomp") << ", NoNewPrivs " << field(task, "NoNewPrivs")
                                  << ", CapEff " << field(task, "CapEff");
  };
  expect_all_confined(worker, "worker");
  EXPECT_TRUE(has_thread_named(worker, "pdf-worker-par"));  // the parent is still watched
  const std::vector<pid_t> helpers = children_of(worker);
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  const auto area = largest_page_area(tolvane_test::read_file(*text_pdf_));
  ::unsetenv("TOLVANE_PDFIUM_LIBRARY");
  EXPECT_EQ(helpers.size(), layout_helpers_for(area, started));
  // A helper confines itself as soon as it is forked, beside the worker's own opening.
  EXPECT_TRUE(tolvane_test::wait_until([&] {
    for (const pid_t helper : helpers) {
      const auto tasks = task_statuses(helper);
      if (tasks.size() != 1 || !confined(tasks.front())) return false;
    }
    return true;
  }));
  for (const pid_t helper : helpers) {
    expect_all_confined(helper, "helper " + std::to_string(helper));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Not begun: one helper's cap, until it takes its share of the pool.
    EXPECT_EQ(soft_limit(helper, "Max data size"), std::to_string(sandbox::kHelperDataLimit));
#endif
  }
  // The threads the worker starts for a Save are confined as it is.
  const std::vector<std::optional<std::string>> texts{std::string("Der schnelle Fuchs."), std::nullopt,
                                                      std::string("Text der zweiten Seite.")};
  auto saved = w::request(**opened, w::Request(w::SaveRequest{w::Targets{texts, "de"}}), w::kSaveSeconds);
  ASSERT_TRUE(saved) << saved.error().message();
  expect_all_confined(worker, "worker after a Save");
}

// A worker started on fewer processors than the machine has (taskset, a
// container's cpuset) starts a Layout helper for each of those it may run on
// beside its own, not for each of the machine's.
TEST_F(RealWorker, ALayoutWorkerOnANarrowedMaskStartsHelpersForItsOwnProcessors) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 4) GTEST_SKIP() << "fewer than 4 processors to narrow from";
  const unsigned full = usable_processors();
  cpu_set_t three;
  CPU_ZERO(&three);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 3; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &three);
      ++taken;
    }
  }
  // The worker is started from this thread, whose mask it inherits.
  ASSERT_EQ(::sched_setaffinity(0, sizeof three, &three), 0);
  const unsigned narrowed = usable_processors();
  auto opened = w::spawn(kTolvane, *text_pdf_, PdfOutputMode::Layout);
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(narrowed, std::min(3u, full));
  ASSERT_TRUE(opened) << opened.error().message();
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  const auto area = largest_page_area(tolvane_test::read_file(*text_pdf_));
  ::unsetenv("TOLVANE_PDFIUM_LIBRARY");
  EXPECT_EQ(children_of((*opened)->client->pid()).size(),
            layout_helpers_for(area, layout_helpers_to_start(fs::file_size(*text_pdf_), narrowed - 1)));
  EXPECT_LE(children_of((*opened)->client->pid()).size(), 2u);
}

// However many helpers a worker starts, they and the worker together take
// the document's data cap, and the worker keeps at least 1.25 GiB of it.
TEST(WorkerDataLimits, HelpersShareWhatThreeWouldTake) {
  for (std::size_t started = 0; started <= kMaxLayoutHelpers; ++started) {
    EXPECT_EQ(worker_data_limit(started) + helper_data_pool(started), sandbox::kDataLimit) << started;
    EXPECT_GE(worker_data_limit(started), sandbox::kDataLimit - page_split::kMaxHelpers * sandbox::kHelperDataLimit)
        << started;
    for (std::size_t kept = 1; kept <= started; ++kept) {
      EXPECT_LE(kept * helper_data_limit(started, kept), helper_data_pool(started)) << started << " " << kept;
      EXPECT_LE(helper_data_limit(started, kept), sandbox::kHelperDataLimit) << started << " " << kept;
      EXPECT_EQ(helper_data_limit(started, kept) % page_split::kDataShareUnit, 0u);
    }
  }
  EXPECT_EQ(helper_data_limit(3, 3), sandbox::kHelperDataLimit);
  EXPECT_EQ(helper_data_limit(6, 6), sandbox::kHelperDataLimit / 2);
  EXPECT_EQ(helper_data_limit(14, 2), sandbox::kHelperDataLimit);
  EXPECT_EQ(helper_data_limit(1, 1), sandbox::kHelperDataLimit);
}

// A Layout-mode document keeps as many of its helpers as the pool gives each
// what its largest page needs: all of them for Letter pages, fewer for larger
// ones, none when one helper at its own cap could not hold a page.
TEST(WorkerDataLimits, DocumentsOfLargerPagesKeepFewerHelpers) {
  struct Case {
    const char* page;
    double width, height;
    std::size_t started, kept;
  };
  const Case cases[] = {
      {"Letter", 612, 792, 14, 14},     {"A5", 420, 595, 14, 14},       {"A4", 595, 842, 14, 13},
      {"Legal", 612, 1008, 14, 12},     {"tabloid", 792, 1224, 14, 9},  {"A3 landscape", 1191, 842, 14, 9},
      {"A3", 842, 1191, 14, 9},         {"A2", 1191, 1684, 14, 5},      {"A1", 1684, 2384, 14, 3},
      {"poster", 1728, 2592, 14, 3},    {"A0", 2384, 3370, 14, 0},      {"A3", 842, 1191, 6, 6},
      {"A2", 1191, 1684, 6, 5},         {"A3", 842, 1191, 3, 3},        {"A3", 842, 1191, 1, 1},
      {"Letter", 612, 792, 0, 0},
  };
  for (const Case& c : cases) {
    const double area = c.width * c.height;
    EXPECT_EQ(layout_helpers_for(area, c.started), c.kept) << c.page << " " << c.started;
    if (c.kept > 0) {
      EXPECT_GE(helper_data_limit(c.started, c.kept), layout_helper_need(area)) << c.page;
    }
  }
  // Pages of unknown size keep every helper.
  EXPECT_EQ(layout_helpers_for(std::nullopt, 14), 14u);
}

// A Layout worker starts a helper for each kLayoutBytesPerHelper of the
// document, at most one per spare processor, and the first few of them read
// its pages.
TEST(WorkerDataLimits, LayoutHelpersAreStartedForTheDocumentsSize) {
  struct Case {
    std::uint64_t bytes;
    unsigned spare, started, readers;
  };
  const Case cases[] = {
      {0, 14, 0, 0},
      {kLayoutBytesPerHelper - 1, 14, 0, 0},  // a page or two: the worker alone
      {kLayoutBytesPerHelper, 14, 1, 1},
      {5 * kLayoutBytesPerHelper + 100, 14, 5, page_split::kMaxHelpers},
      {std::uint64_t{32} << 20, 14, kMaxLayoutHelpers, page_split::kMaxHelpers},
      {std::uint64_t{32} << 20, 20, kMaxLayoutHelpers, page_split::kMaxHelpers},
      {std::uint64_t{32} << 20, 2, 2, 2},
      {std::uint64_t{32} << 20, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_helpers_to_start(c.bytes, c.spare), c.started) << c.bytes << " " << c.spare;
    EXPECT_EQ(layout_readers(c.started), c.readers) << c.started;
  }
}

TEST(WorkerDataLimits, TheLargestPageIsTheOneOfLargestArea) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-page-areas");
  // A Letter page, a tall narrow page and an A3 page turned a quarter.
  const fs::path pdf = pdf_tools::ghostscript_pdf(
      dir, "sizes",
      "%!PS\n<< /PageSize [612 792] >> setpagedevice showpage\n"
      "<< /PageSize [200 3000] >> setpagedevice showpage\n");
  ASSERT_FALSE(pdf.empty());
  const fs::path turned = dir / "turned.pdf";
  const fs::path a3 = pdf_tools::ghostscript_pdf(
      dir, "a3", "%!PS\n<< /PageSize [842 1191] >> setpagedevice showpage\n");
  ASSERT_FALSE(a3.empty());
  ASSERT_TRUE(pdf_tools::run("qpdf --empty --pages '" + pdf.native() + "' '" + a3.native() + "' -- '" +
                             turned.native() + ".tmp' && qpdf --rotate=+90:3 '" + turned.native() + ".tmp' '" +
                             turned.native() + "'"));
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  EXPECT_EQ(largest_page_area(tolvane_test::read_file(pdf)), 600000.0);
  EXPECT_EQ(largest_page_area(tolvane_test::read_file(turned)), 842.0 * 1191.0);
  EXPECT_EQ(largest_page_area("not a PDF"), std::nullopt);
  ::unsetenv("TOLVANE_PDFIUM_LIBRARY");
  fs::remove_all(dir);
}

// A long document's Layout-mode Save has its page checks split across the
// worker's page helpers, which stay after the Open for every Save: the output
// and its page summaries are those of the export in one process. Each helper
// kept holds its share of the helpers' data pool.
void RealWorker::expect_saves_of_one_process(const fs::path& pdf, double page_area) {
  // As many helpers as the document's size is worth, at most one per spare
  // processor; of those, as many as its page size lets the pool hold.
  const unsigned cores = usable_processors();
  const std::size_t started = layout_helpers_to_start(fs::file_size(pdf), cores > 1 ? cores - 1 : 0);
  const std::size_t helpers = layout_helpers_for(page_area, started);
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  auto here = inplace::open_layout_document(pdf);
  ASSERT_TRUE(here) << here.error().message();
  auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_EQ((*opened)->units.size(), here->units.size());
  EXPECT_EQ(children_of((*opened)->client->pid()).size(), helpers);
  for (const char* prefix : {"Übersetzt: ", "Zweite Fassung: "}) {
    std::vector<std::optional<std::string>> texts;
    for (const auto& u : here->units) texts.emplace_back(prefix + u.text);
    auto alone = export_::export_document(*here, texts, "de");
    ASSERT_TRUE(alone) << alone.error().message();
    auto saved = w::request(**opened, w::Request(w::SaveRequest{w::Targets{texts, "de"}}), w::kSaveSeconds);
    ASSERT_TRUE(saved) << saved.error().message();
    const auto& reply = std::get<w::Saved>(saved->response);
    ASSERT_TRUE(reply.summary && saved->pdf);
    EXPECT_EQ(*reply.summary, inplace::layout_summary(*alone)) << prefix;
    EXPECT_EQ(pdf_tools::without_file_identifier(*saved->pdf), pdf_tools::without_file_identifier(alone->pdf))
        << prefix;
    // No helper ran out of its share or failed otherwise.
    EXPECT_EQ(children_of((*opened)->client->pid()).size(), helpers) << prefix;
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The worker and its helpers together stay within the document's data cap:
  // each helper that took a part of the Saves holds its share, and one never
  // begun holds one helper's cap until it takes its share.
  EXPECT_EQ(soft_limit((*opened)->client->pid(), "Max data size"),
            std::to_string(worker_data_limit(started)));
  std::size_t sharing = 0;
  for (const pid_t helper : children_of((*opened)->client->pid())) {
    const std::string limit = soft_limit(helper, "Max data size");
    if (limit == std::to_string(helper_data_limit(started, helpers))) {
      ++sharing;
      continue;
    }
    EXPECT_EQ(limit, std::to_string(sandbox::kHelperDataLimit));
  }
  EXPECT_EQ(sharing > 0, helpers > 0);
#endif
  ::unsetenv("TOLVANE_PDFIUM_LIBRARY");
}

// The file identifier a save writes anew is masked whatever its strings hold: folivar's
// writer puts random bytes in literal strings, which may hold "]", "<", balanced
// parentheses left bare and escaped ones; other writers use hex strings and spaces.
TEST(FileIdentifierMask, TwoSavesThatDifferOnlyInTheirIdentifierAreAlike) {
  const auto tail = [](std::string_view id, std::string_view startxref = "917") {
    return fmt::format("%PDF-1.7\n1 0 obj\n<</Type/Catalog>>\nendobj\ntrailer\n<</Size 2/Root 1 0 R{}/Info 3 0 R>>"
                       "\nstartxref\n{}\n%%EOF\n",
                       id, startxref);
  };
  struct Case {
    const char* what;
    std::string first, second;
  };
  const std::vector<Case> cases{
      {"hex strings", "/ID[<0A1B2C><0A1B2C>]", "/ID[<FFEE00><9D8C7B>]"},
      {"a bracket in a literal string", "/ID[(ab]cd)(ab]cd)]", "/ID[(wx]yz)(qr]st)]"},
      {"escaped parentheses and a <", R"(/ID[(a\)<b)(a\)<b)])", R"(/ID[(c\(>d)(e<\)f)])"},
      {"balanced parentheses", "/ID[(a(b)c)(d)]", "/ID[(x(y]z)w)(v)]"},
      {"an escaped backslash before the close", R"(/ID[(ab\\)(]cd)])", R"(/ID[(ef\\)(gh)])"},
      {"spaces and a mixed array", "/ID [ <0A1B> (p]q) ]", "/ID [ <FF00> (r\\)s) ]"},
  };
  for (const Case& c : cases) {
    const std::string a = pdf_tools::without_file_identifier(tail(c.first));
    EXPECT_EQ(a, pdf_tools::without_file_identifier(tail(c.second))) << c.what;
    EXPECT_NE(a.find("R/ID[]/Info 3 0 R>>"), std::string::npos) << c.what << "\n" << a;
    // What lies around the identifier is still compared.
    EXPECT_NE(a, pdf_tools::without_file_identifier(tail(c.first, "918"))) << c.what;
  }
  // Bytes without an identifier, or with an array that never closes, are left as they are.
  for (const std::string& left : {tail(""), tail("/ID[(ab"), tail("/IDTree 4 0 R")})
    EXPECT_EQ(pdf_tools::without_file_identifier(left), left);
}

TEST_F(RealWorker, LayoutModeSavesWithPageHelpersAreThoseOfOneProcess) {
  const fs::path pdf =
      pdf_tools::ghostscript_pdf(*dir_, "long-layout", long_report_postscript(16, "NimbusSans-Regular"));
  ASSERT_FALSE(pdf.empty());
  // Enough bytes for several helpers, which read parts of its pages at the Open too.
  ASSERT_GE(fs::file_size(pdf), 4 * kLayoutBytesPerHelper);
  expect_saves_of_one_process(pdf, 612.0 * 792.0);
}

// A Save of the opened document in German, each unit's text after "Übersetzt: ".
std::expected<w::RequestOutcome, FileError> save_translated(w::OpenedPdf& opened) {
  std::vector<std::optional<std::string>> texts;
  for (const auto& u : opened.units) texts.emplace_back("Übersetzt: " + u.text);
  return w::request(opened, w::Request(w::SaveRequest{w::Targets{texts, "de"}}), w::kSaveSeconds);
}

// Between Saves, which may be a document's whole stay in the application
// apart, the helpers give back what their jobs took: the page images of a
// Save's checks (megabytes a page, which each job keeps from page to page)
// are not held by every idle helper.
TEST_F(RealWorker, AfterALayoutSaveItsHelpersHoldNoPageImages) {
  const fs::path pdf =
      pdf_tools::ghostscript_pdf(*dir_, "long-idle", long_report_postscript(16, "NimbusSans-Regular"));
  ASSERT_FALSE(pdf.empty());
  auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  const std::vector<pid_t> helpers = children_of((*opened)->client->pid());
  if (helpers.empty()) GTEST_SKIP() << "no page helpers on this machine";
  auto saved = save_translated(**opened);
  ASSERT_TRUE(saved) << saved.error().message();
  // One image of a Letter page at the line checks' scale is 7.4 MiB.
  for (const pid_t helper : helpers) EXPECT_LT(private_dirty_kib(helper), 4096u) << "helper " << helper;
}

// The worker of a layout document gives back what a Save freed: the
// characters of its pages and their records, read and compared on several
// threads, are not held by the worker for as long as the document stays open.
TEST_F(RealWorker, AfterALayoutSaveTheWorkerHoldsNoneOfItsCharacters) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators keep what is freed";
#endif
  const fs::path pdf =
      pdf_tools::ghostscript_pdf(*dir_, "long-worker-idle", long_report_postscript(40, "NimbusSans-Regular"));
  ASSERT_FALSE(pdf.empty());
  auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  const pid_t worker = (*opened)->client->pid();
  const std::uint64_t after_open = private_dirty_kib(worker);
  auto saved = save_translated(**opened);
  ASSERT_TRUE(saved) << saved.error().message();
  // Without giving them back, the worker kept 50 to 80 MiB more than after
  // the Open; the output that the document keeps for a Save again is far less.
  EXPECT_LT(private_dirty_kib(worker), after_open + 16 * 1024) << "after the Open " << after_open << " KiB";
}

// A3 pages: fewer helpers, each with a larger share, none of which runs out.
TEST_F(RealWorker, LayoutModeSavesOfLargePagesKeepFewerHelpersThatHoldThem) {
  const fs::path pdf = pdf_tools::ghostscript_pdf(
      *dir_, "long-a3", long_report_postscript(16, "NimbusSans-Regular", 842, 1191));
  ASSERT_FALSE(pdf.empty());
  expect_saves_of_one_process(pdf, 842.0 * 1191.0);
}

// Page helpers whose share of the pool is too small for a Save's jobs run
// out of memory in them and end; the worker takes their pages, as when a
// helper dies, and the output is the one of a single process. The Save runs
// in a fresh copy of this program, so that the helpers inherit no free memory
// of earlier tests.
TEST_F(RealWorker, HelpersThatRunOutOfTheirDataCapLeaveTheSaveUnchanged) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds set no data cap";
#endif
  const fs::path pdf =
      pdf_tools::ghostscript_pdf(*dir_, "short-of-memory", long_report_postscript(12, "NimbusSans-Regular"));
  ASSERT_FALSE(pdf.empty());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto save = [&pdf]() -> std::string {
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
    ::signal(SIGCHLD, SIG_IGN);
    auto here = inplace::open_layout_document(pdf);
    if (!here) return "open: " + here.error().message();
    std::vector<std::optional<std::string>> texts;
    for (const auto& u : here->units) texts.emplace_back("Übersetzt: " + u.text);
    // Four helpers, each with 6 MiB beyond what it inherits of this process:
    // enough to take a job, too little for PDFium and a page's images. They
    // start before this process saves alone, so that they inherit none of
    // the memory that Save frees.
    const std::uint64_t inherited = std::stoull(proc_status(::getpid(), "VmData")) << 10;
    page_split::PageHelpers helpers = page_split::PageHelpers::start(
        4,
        [] {
          const struct rlimit none { 0, 0 };
          return ::setrlimit(RLIMIT_CORE, &none) == 0;
        },
        [](std::string_view, page_split::PageRange) { return std::optional<std::vector<PageOutcome>>(); },
        inplace::layout_save_jobs(), 0u, 4 * (inherited + (std::uint64_t{6} << 20)));
    if (helpers.size() != 4) return "helpers not started";
    const auto pids = helpers.pids();
    auto alone = export_::export_document(*here, texts, "de");
    if (!alone) return "alone: " + alone.error().message();
    auto shared = export_::export_document(*here, texts, "de", &helpers);
    if (!shared) return "with helpers: " + shared.error().message();
    if (inplace::layout_summary(*shared) != inplace::layout_summary(*alone)) return "other page summaries";
    if (pdf_tools::without_file_identifier(shared->pdf) != pdf_tools::without_file_identifier(alone->pdf))
      return "other bytes";
    // Helpers took jobs and ran out (one may find in what it inherited the
    // memory its part needs).
    const auto gone = [&pids] {
      return std::count_if(pids.begin(), pids.end(), [](pid_t p) { return pdf_tools::process_gone(p); });
    };
    if (!tolvane_test::wait_until([&] { return gone() >= 2; }, std::chrono::seconds(5))) return "no helper ran out";
    return "same";
  };
  EXPECT_EXIT(
      {
        const std::string outcome = save();
        std::fprintf(stderr, "%s\n", outcome.c_str());
        std::_Exit(outcome == "same" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "same\n$");
}

// A page turned a quarter (its text reads sideways) gives no units; the Layout-mode Save
// of the empty list of texts succeeds, keeps the page as it is and notes why.
TEST_F(RealWorker, LayoutModeSaveOfADocumentWithoutUnitsKeepsItsPages) {
  const fs::path pdf = pdf_tools::ghostscript_pdf(
      *dir_, "to-turn",
      "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/NimbusSans-Regular findfont 12 scalefont setfont\n"
      "72 700 moveto (The harbour opens at six in the morning.) show showpage\n");
  ASSERT_FALSE(pdf.empty());
  const fs::path turned = *dir_ / "turned.pdf";
  ASSERT_TRUE(pdf_tools::run("qpdf --rotate=+90 '" + pdf.native() + "' '" + turned.native() + "'"));
  auto opened = w::spawn(kTolvane, turned, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE((*opened)->units.empty());
  auto saved = w::request(**opened, w::Request(w::SaveRequest{w::Targets{{}, "de"}}), w::kSaveSeconds);
  ASSERT_TRUE(saved) << saved.error().message();
  const auto& reply = std::get<w::Saved>(saved->response);
  ASSERT_TRUE(reply.summary.has_value());
  ASSERT_EQ(reply.summary->pages.size(), 1u);
  EXPECT_EQ(reply.summary->pages[0], w::PageSummary{});
  // The log and the review lines say why the page stands as printed.
  EXPECT_EQ(reply.summary->notes,
            std::vector<std::string>{"page 1: its text runs sideways on the turned page and was left as printed"});
  ASSERT_TRUE(saved->pdf.has_value());
  const fs::path out = *dir_ / "turned-out.pdf";
  pdf_tools::write_file(out, *saved->pdf);
  EXPECT_TRUE(pdf_tools::run("qpdf --check '" + out.native() + "' >/dev/null"));
  const std::string text = pdf_tools::capture("pdftotext '" + out.native() + "' -").text;
  EXPECT_NE(text.find("The harbour opens at six in the morning."), std::string::npos) << text;
  // One more text than units is still refused.
  auto extra = w::request(**opened, w::Request(w::SaveRequest{w::Targets{{std::string("x")}, "de"}}),
                          w::kSaveSeconds);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().kind(), FileError::MismatchedResults);
}

TEST_F(RealWorker, RetainedPartsAreFoundInsideTheWorker) {
  const fs::path annotated = pdf_tools::ghostscript_pdf(
      *dir_, "retained",
      "%!PS\n/Helvetica findfont 12 scalefont setfont 72 720 moveto (Text) show\n"
      "[ /Title (A title) /DOCINFO pdfmark\n"
      "[ /Rect [72 650 100 680] /Contents (A note) /Subtype /Text /ANN pdfmark\nshowpage\n");
  ASSERT_FALSE(annotated.empty());
  auto opened = w::spawn(kTolvane, annotated, PdfOutputMode::Bilingual);
  ASSERT_TRUE(opened) << opened.error().message();
  auto parts = w::retained_parts_of(**opened);
  ASSERT_TRUE(parts) << parts.error().message();
  EXPECT_EQ(*parts, (RetainedParts{0, false, true, false, false, true, false}));
  auto plain = w::spawn(kTolvane, *text_pdf_, PdfOutputMode::Bilingual);
  ASSERT_TRUE(plain);
  EXPECT_EQ(w::retained_parts_of(**plain), RetainedParts{});
}

TEST_F(RealWorker, KilledWorkerIsReplacedAndTheApplicationCarriesOn) {
  auto opened = w::spawn(kTolvane, *text_pdf_, PdfOutputMode::Bilingual);
  ASSERT_TRUE(opened);
  const pid_t first = (*opened)->client->pid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  w::Targets t{{std::nullopt, std::nullopt, std::nullopt}, "de"};
  auto direct = w::send_and_wait(*(*opened)->client, std::make_shared<const w::Request>(w::ReviewRequest{t}),
                                 w::kReviewSeconds);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind(), FileError::PdfWorker);
  auto retried = w::request(**opened, w::ReviewRequest{t}, w::kReviewSeconds);
  ASSERT_TRUE(retried) << retried.error().message();
  EXPECT_NE((*opened)->client->pid(), first);
}

TEST_F(RealWorker, TextOnlyAnswersOpenAndEndsEvenWithRequestsWaiting) {
  RawWorker worker(kTolvane);
  // Both requests go in one write, so that the Review waits in the pipe
  // before the worker can have answered the Open and ended.
  std::string frames;
  for (const w::Request& request :
       {w::Request(open(*text_pdf_, PdfOutputMode::TextOnly)), w::Request(w::ReviewRequest{w::Targets{{}, "de"}})}) {
    const std::string body = w::encode_request(request);
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frames.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    frames += body;
  }
  ASSERT_TRUE(worker.send_raw(frames));
  auto reply = worker.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<w::Opened>(std::get<w::Response>(*reply)).units.size(), 3u);
  EXPECT_TRUE(worker.output_ended());
  EXPECT_EQ(worker.wait_exit(), 0);
}

TEST_F(RealWorker, ProtocolViolationsAndEndsOfInput) {
  const std::string open_frame = w::encode_request(open(*text_pdf_, PdfOutputMode::Bilingual));
  auto framed = [](std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)} +
           std::string(body);
  };
  struct Case {
    std::string name;
    bool open_first;
    std::string then;
    int status;
  } cases[] = {
      {"first request is a Review", false, framed(w::encode_request(w::ReviewRequest{})), 1},
      {"input closed before any request", false, "", 1},
      {"input closed inside the first frame", false, framed(open_frame).substr(0, 10), 1},
      {"a second Open", true, framed(open_frame), 1},
      {"input closed inside a frame", true, framed(open_frame).substr(0, 7), 0},
      {"an empty frame", true, framed(""), 0},
      {"JSON cut short", true, framed(R"({"Review":{"text":[)"), 0},
      {"complete but wrong JSON", true, framed(R"({"Review":{"text":[1],"language":"de"}})"), 1},
      {"input closed between frames", true, "", 0},
  };
  for (const auto& c : cases) {
    RawWorker worker(kTolvane);
    if (c.open_first) {
      ASSERT_TRUE(worker.send_raw(framed(open_frame))) << c.name;
      auto reply = worker.reply();
      ASSERT_TRUE(reply && std::holds_alternative<w::Response>(*reply)) << c.name;
    }
    worker.send_raw(c.then);
    worker.close_input();
    EXPECT_TRUE(worker.output_ended()) << c.name;  // no reply
    EXPECT_EQ(worker.wait_exit(), c.status) << c.name;
  }
}

TEST_F(RealWorker, ExtraArgumentEndsWithoutStartingTheWorker) {
  RawWorker worker(kTolvane, {"--pdf-worker", "extra"});
  EXPECT_EQ(worker.wait_exit(), 1);
  EXPECT_TRUE(worker.output_ended());
}

TEST_F(RealWorker, MissingDocumentIsAnIoReply) {
  RawWorker worker(kTolvane);
  ASSERT_TRUE(worker.send(open(*dir_ / "missing.pdf", PdfOutputMode::Bilingual)));
  auto reply = worker.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<w::WorkerErrorKind>(*reply), w::WorkerErrorKind::Io);
  EXPECT_EQ(worker.wait_exit(), 0);
}

TEST_F(RealWorker, AFifoNamedLikeAPdfIsAnIoReplyAtOnce) {
  // Nobody ever writes to the FIFO: a blocking open would hold the worker.
  const fs::path fifo = *dir_ / "fifo.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RawWorker worker(kTolvane);
  ASSERT_TRUE(worker.send(open(fifo, PdfOutputMode::Bilingual)));
  auto reply = worker.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::get<w::WorkerErrorKind>(*reply), w::WorkerErrorKind::Io);
  EXPECT_EQ(worker.wait_exit(), 0);
}

// A page whose content stream inflates to 3 GiB of spaces: the worker answers
// that the document is over the limit instead of dying unexplained (the object
// library's decoding now stops the stream at its cap before PDFium reads the
// page; PDFium used to run out of the worker's data cap on it, which the
// worker answered the same way).
TEST_F(RealWorker, AWorkerOutOfMemoryAnswersLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds have no data cap";
#endif
  std::string deflated;
  {
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 1), Z_OK);
    const std::string head = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET\n";
    const std::string spaces(64u << 20, ' ');
    std::string out(1u << 20, '\0');
    const auto feed = [&](const std::string& in, int flush) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z.avail_in = static_cast<uInt>(in.size());
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        deflated.append(out.data(), out.size() - z.avail_out);
      } while (z.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    for (int i = 0; i < 48; ++i) feed(spaces, Z_NO_FLUSH);
    feed(std::string(), Z_FINISH);
    deflateEnd(&z);
  }
  const fs::path bomb = *dir_ / "content-bomb.pdf";
  pdf_tools::write_file(
      bomb,
      pdf_tools::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                            "5 0 R >> >> /Contents 4 0 R >>",
                            fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", deflated.size()) +
                                deflated + "\nendstream",
                            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
  auto opened = w::spawn(kTolvane, bomb, PdfOutputMode::TextOnly);
  ASSERT_FALSE(opened);
  ASSERT_NE(opened.error().pdf_error(), nullptr) << opened.error().message();
  EXPECT_EQ(opened.error().pdf_error()->kind(), PdfError::Limit);
}

// A page whose content stream is 1 GiB of zeros deflated twice (a file of a
// few kilobytes), opened in the Bilingual and in the Layout mode: the worker
// answers that the document is over the limit while the object library has
// decoded no more than the per-stream cap, and neither it nor any helper
// comes near its data cap (PDFium inflated the whole stream before, a worker
// of 1 GiB and more, the whole cap with 2 GiB).
TEST_F(RealWorker, ADoubleFlateBombIsRefusedBeforePdfiumInflatesIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds have no data cap and their own memory figures";
#endif
  const fs::path pdf = *dir_ / "double-flate.pdf";
  pdf_tools::write_file(pdf, pdf_tools::double_flate_page_pdf(1u << 30));
  for (const PdfOutputMode mode : {PdfOutputMode::Bilingual, PdfOutputMode::Layout}) {
    auto opened = w::spawn(kTolvane, pdf, mode);
    ASSERT_FALSE(opened);
    ASSERT_NE(opened.error().pdf_error(), nullptr) << opened.error().message();
    EXPECT_EQ(opened.error().pdf_error()->kind(), PdfError::Limit);
  }
  // The largest resident set of every process this test started and reaped: the workers and their
  // helpers (and ghostscript, for the suite's first file).
  struct rusage children {};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 256L * 1024) << "KiB";
}

TEST_F(RealWorker, InheritedDescriptorsAreClosed) {
  RawWorker worker(kTolvane, {"--pdf-worker"}, {5, 9});
  ASSERT_TRUE(worker.send(open(*text_pdf_, PdfOutputMode::Bilingual)));
  ASSERT_TRUE(worker.reply());
  std::set<std::string> fds;
  for (const auto& e : fs::directory_iterator(fmt::format("/proc/{}/fd", worker.pid()))) {
    fds.insert(e.path().filename().native());
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
}

// Whether one of the process's threads has a name that starts with `prefix`.
bool has_thread_named(pid_t pid, std::string_view prefix) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with(prefix)) return true;
  }
  return false;
}

TEST_F(RealWorker, EndsWhenItsParentDies) {
  // This process adopts the orphaned worker, so that the worker sees its parent change.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pid_pipe[2];
  int input[2];
  ASSERT_EQ(::pipe(pid_pipe), 0);
  ASSERT_EQ(::pipe(input), 0);  // kept open here: only the watchdog can end the worker
  const pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    const pid_t worker = ::fork();
    if (worker == 0) {
      ::dup2(input[0], 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      char flag[] = "--pdf-worker";
      char* args[] = {const_cast<char*>(kTolvane.c_str()), flag, nullptr};
      char* env[] = {nullptr};
      ::execve(kTolvane.c_str(), args, env);
      ::_exit(127);
    }
    (void)::write(pid_pipe[1], &worker, sizeof worker);
    ::pause();
    ::_exit(0);
  }
  pid_t worker = -1;
  ASSERT_EQ(::read(pid_pipe[0], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
  // The worker watches its parent once its watchdog thread runs.
  ASSERT_TRUE(tolvane_test::wait_until([worker] { return has_thread_named(worker, "pdf-worker-par"); }));
  ASSERT_EQ(::kill(middle, SIGKILL), 0);
  ::waitpid(middle, nullptr, 0);
  int status = 0;
  pid_t reaped = 0;
  tolvane_test::wait_until([&] { return (reaped = ::waitpid(worker, &status, WNOHANG)) != 0; });
  if (reaped != worker) ::kill(worker, SIGKILL);
  ASSERT_EQ(reaped, worker);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  ::close(input[0]);
  ::close(input[1]);
  ::close(pid_pipe[0]);
  ::close(pid_pipe[1]);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// What the sandbox takes away that the worker and its helpers never need, and what it leaves them.
constexpr const char* kTightened[] = {
    "clone-namespace", "prctl-other", "mprotect-wx", "mmap-wx", "capabilities",
    // no memory becomes executable, the document's bytes included
    "mprotect-rx", "mmap-rx", "pkey-mprotect-rx", "run-written-code", "mmap-document-exec",
    // no file's metadata by its path
    "stat-outside", "lstat-outside", "fstatat-outside", "fstatat-path-with-empty-flag", "statx-outside",
    "access-outside", "faccessat-outside", "readlink", "open-path-outside"};
constexpr const char* kKept[] = {"prctl-name", "mmap-rw", "fstat-document", "mmap-document-read"};

std::map<std::string, std::string> run_probe(const std::vector<std::string>& args) {
  // The probe lies apart from the application's resource folder.
  std::string command =
      fmt::format("TOLVANE_PDFIUM_LIBRARY='{}' {}", TOLVANE_PDFIUM_PATH, TOLVANE_SANDBOX_PROBE);
  for (const auto& a : args) command += " '" + a + "'";
  std::map<std::string, std::string> out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    const auto eq = s.find('=');
    if (eq != std::string::npos) out[s.substr(0, eq)] = s.substr(eq + 1);
  }
  ::pclose(p);
  return out;
}

TEST_F(RealWorker, SandboxHoldsAndTheDocumentStillOpens) {
  const fs::path outside = *dir_ / "outside.txt";
  pdf_tools::write_file(outside, "secret");
  auto r = run_probe({text_pdf_->native(), outside.native(), dir_->native()});
  EXPECT_EQ(r["confine"], "ok landlock=1 seccomp=1");
  for (const char* refused : {"read-outside", "write-new", "write-document", "socket-inet", "socket-unix",
                              "spawn", "fork", "exec"}) {
    EXPECT_EQ(r[refused], "refused") << refused;
  }
  EXPECT_EQ(r["thread"], "allowed");
  // Tightened where a PDF reader never needs more: refused once confined, allowed before.
  for (const char* tightened : kTightened) {
    EXPECT_EQ(r[tightened], "refused") << tightened;
    EXPECT_EQ(r[std::string("before-") + tightened], "allowed") << tightened;
  }
  for (const char* kept : kKept) {
    EXPECT_EQ(r[kept], "allowed") << kept;
    EXPECT_EQ(r[std::string("before-") + kept], "allowed") << kept;
  }
  EXPECT_EQ(r["stat-shadow"], "refused");
  EXPECT_EQ(r["open"], "ok units=3");
  EXPECT_FALSE(fs::exists(*dir_ / "written"));
}

TEST_F(RealWorker, PageHelpersAreConfinedBeforeTheyReadAPage) {
  const fs::path outside = *dir_ / "outside.txt";
  pdf_tools::write_file(outside, "secret");
  auto r = run_probe({text_pdf_->native(), outside.native(), dir_->native(), "helper"});
  // Waiting to be begun, it has read nothing yet and is confined already.
  EXPECT_EQ(r["waiting-seccomp"], "2");
  EXPECT_EQ(r["waiting-no-new-privs"], "1");
  EXPECT_EQ(r["waiting-cap-eff"], "0000000000000000");
  ASSERT_EQ(r["helper"], "part");
  EXPECT_EQ(r["seccomp"], "2");
  EXPECT_EQ(r["no-new-privs"], "1");
  EXPECT_EQ(r["file-size"], "0");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Each helper has the smaller data cap; one that runs out leaves its pages to the worker.
  EXPECT_EQ(r["data"], std::to_string(files::pdf::sandbox::kHelperDataLimit));
#endif
  for (const char* refused : {"read-outside", "write-new", "write-document", "socket-inet", "socket-unix",
                              "spawn", "fork", "exec"}) {
    EXPECT_EQ(r[refused], "refused") << refused;
  }
  EXPECT_EQ(r["thread"], "allowed");
  for (const char* tightened : kTightened) EXPECT_EQ(r[tightened], "refused") << tightened;
  for (const char* kept : kKept) EXPECT_EQ(r[kept], "allowed") << kept;
  EXPECT_EQ(r["stat-shadow"], "refused");
  EXPECT_EQ(r["read"].rfind("ok chars=", 0), 0u) << r["read"];
  EXPECT_FALSE(fs::exists(*dir_ / "written"));
}

TEST_F(RealWorker, KernelWithoutLandlockIsRefusedUnlessAllowed) {
  const fs::path outside = *dir_ / "outside.txt";
  pdf_tools::write_file(outside, "secret");
  auto refused = run_probe({text_pdf_->native(), outside.native(), dir_->native(), "no-landlock"});
  EXPECT_EQ(refused["confine"], "failed the kernel lacks Landlock");
  ::setenv("TOLVANE_PDF_UNCONFINED", "1", 1);
  auto allowed = run_probe({text_pdf_->native(), outside.native(), dir_->native(), "no-landlock"});
  ::unsetenv("TOLVANE_PDF_UNCONFINED");
  EXPECT_EQ(allowed["confine"], "ok landlock=0 seccomp=1");
  // Without Landlock the system-call filter alone refuses every open for writing.
  for (const char* refused : {"write-new", "write-document", "socket-inet", "socket-unix", "spawn", "exec"}) {
    EXPECT_EQ(allowed[refused], "refused") << refused;
  }
  EXPECT_FALSE(fs::exists(*dir_ / "written"));
  EXPECT_EQ(allowed["open"], "ok units=3");
  auto no_filter = run_probe({text_pdf_->native(), outside.native(), dir_->native(), "no-seccomp"});
  EXPECT_EQ(no_filter["confine"], "failed the kernel lacks seccomp");
}

TEST_F(RealWorker, ConfinementWaitsForAThreadThatIsEndingButNotForOneThatRuns) {
  // A joined thread still counts for a moment after its join returns; one
  // that keeps running would be left unconfined.
  const struct {
    const char* mode;
    const char* confine;
  } cases[] = {
      {"thread-ending", "ok"},
      {"thread-running", "failed 2 threads run (the sandbox would reach one)"},
  };
  const fs::path outside = *dir_ / "outside.txt";
  pdf_tools::write_file(outside, "secret");
  for (const auto& c : cases) {
    auto r = run_probe({text_pdf_->native(), outside.native(), dir_->native(), c.mode});
    EXPECT_EQ(r["confine"], c.confine) << c.mode;
  }
}

TEST(WorkerProfile, RulesInOrderAndOnlyForFilesThatExist) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-profile");
  const fs::path doc = dir / "doc.pdf";
  pdf_tools::write_file(doc, "%PDF-1.4");
  const fs::path noto = dir / "noto";
  fs::create_directories(noto);
  for (const char* name : {"NotoSans-Regular.ttf", "NotoSansThai-Regular.ttf", "NotoSans-Bold.ttf"}) {
    pdf_tools::write_file(noto / name, "font");
  }
  const fs::path lib = dir / "libpdfium.so";
  pdf_tools::write_file(lib, "library");
  fs::create_symlink(lib, dir / "link.so");
  ::setenv("TOLVANE_PDF_NOTO_DIR", noto.c_str(), 1);
  ::setenv("TOLVANE_PDFIUM_LIBRARY", (dir / "link.so").c_str(), 1);
  ::setenv("TOLVANE_PDF_FONT", (dir / "missing-cjk.ttf").c_str(), 1);
  const auto profile = worker_profile(doc, PdfOutputMode::Bilingual);
  ::unsetenv("TOLVANE_PDF_NOTO_DIR");
  ::unsetenv("TOLVANE_PDFIUM_LIBRARY");
  ::unsetenv("TOLVANE_PDF_FONT");
  std::vector<sandbox::Rule> expected = {
      {doc, false, false},
      {lib, true, false},  // the file the link points to
      {noto / "NotoSans-Regular.ttf", false, false},
      {noto / "NotoSansThai-Regular.ttf", false, false},
      {noto / "NotoSans-Bold.ttf", false, false},
      {fs::canonical("/usr/share/fonts"), false, true},
  };
  EXPECT_EQ(profile.rules, expected) << sandbox::describe(profile);
  fs::remove_all(dir);
}

TEST(WorkerProfile, PathsResolveThroughLinkedFoldersAndLinksAsTheSystemResolvesThem) {
  const fs::path dir = fs::canonical(pdf_tools::make_temp_dir("tolvane-profile"));
  const fs::path doc = dir / "doc.pdf";
  pdf_tools::write_file(doc, "%PDF-1.4");
  const fs::path real = dir / "deep" / "real";
  fs::create_directories(real);
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(real, dir / "linked");
  pdf_tools::write_file(real / "NotoSans-Regular.ttf", "font");
  pdf_tools::write_file(dir / "elsewhere" / "bold.ttf", "font");
  fs::create_symlink(dir / "elsewhere" / "bold.ttf", real / "NotoSans-Bold.ttf");
  fs::create_symlink(dir / "gone.ttf", real / "NotoSansThai-Regular.ttf");  // dangling
  pdf_tools::write_file(real / "libpdfium.so", "library");
  // ".." after a linked folder climbs from where the link points, not lexically.
  pdf_tools::write_file(dir / "deep" / "cjk.ttf", "font");
  pdf_tools::write_file(dir / "cjk.ttf", "font");
  ::setenv("TOLVANE_PDF_NOTO_DIR", (dir / "linked").c_str(), 1);
  ::setenv("TOLVANE_PDFIUM_LIBRARY", (dir / "linked" / "libpdfium.so").c_str(), 1);
  ::setenv("TOLVANE_PDF_FONT", (dir / "linked" / ".." / "cjk.ttf").c_str(), 1);
  const auto profile = worker_profile(doc, PdfOutputMode::Bilingual);
  ::unsetenv("TOLVANE_PDF_NOTO_DIR");
  ::unsetenv("TOLVANE_PDFIUM_LIBRARY");
  ::unsetenv("TOLVANE_PDF_FONT");
  const std::vector<sandbox::Rule> expected = {
      {doc, false, false},
      {real / "libpdfium.so", true, false},
      {dir / "deep" / "cjk.ttf", false, false},
      {real / "NotoSans-Regular.ttf", false, false},
      {dir / "elsewhere" / "bold.ttf", false, false},  // the file the link points to
      {fs::canonical("/usr/share/fonts"), false, true},
  };
  EXPECT_EQ(profile.rules, expected) << sandbox::describe(profile);
  fs::remove_all(dir);
}

// A manual's contents page, its entries set with leader dots and page
// numbers, made by LaTeX: the entries stay as printed in the Layout mode, and
// the log and the review lines say how many and why.
TEST_F(RealWorker, ContentsEntriesLeftAsPrintedAreNoted) {
  if (!pdf_tools::run("command -v pdflatex")) GTEST_SKIP() << "pdflatex is not installed";
  const fs::path dir = *dir_ / "contents";
  fs::create_directories(dir);
  std::string tex = "\\documentclass{article}\\begin{document}\\tableofcontents\\newpage\n";
  for (int n = 1; n <= 23; ++n)
    tex += fmt::format("\\subsection{{Part {0} of the manual}}The text of the part {0} of the manual.\n", n);
  tex += "\\end{document}\n";
  tolvane_test::write_file(dir / "manual.tex", tex);
  // The second run sets the contents the first one gathered.
  const std::string latex = "cd '" + dir.native() + "' && pdflatex -interaction=batchmode manual.tex";
  ASSERT_TRUE(pdf_tools::run(latex) && pdf_tools::run(latex));
  const fs::path pdf = dir / "manual.pdf";
  const std::string contents = pdf_tools::capture("pdftotext -f 1 -l 1 '" + pdf.native() + "' -").text;
  ASSERT_NE(contents.find("Part 23 of the manual"), std::string::npos) << contents;
  ASSERT_NE(contents.find(". . ."), std::string::npos) << contents;

  auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Layout);
  ASSERT_TRUE(opened) << opened.error().message();
  w::Targets t{{}, "de"};
  std::size_t on_contents = 0;
  for (const w::Unit& u : (*opened)->units) {
    t.text.push_back("Übersetzt: " + u.text);
    on_contents += u.page == 1;
  }
  EXPECT_EQ(on_contents, 1u);  // "Contents"
  auto saved = w::request(**opened, w::Request(w::SaveRequest{t}), w::kSaveSeconds);
  ASSERT_TRUE(saved) << saved.error().message();
  const auto& reply = std::get<w::Saved>(saved->response);
  ASSERT_TRUE(reply.summary.has_value());
  ASSERT_FALSE(reply.summary->pages.empty());
  EXPECT_EQ(reply.summary->pages[0].untranslated, 0u);
  std::vector<std::string> kept;
  for (const std::string& note : reply.summary->notes)
    if (note.starts_with("page 1: ") && note.find(" kept as printed: ") != std::string::npos) kept.push_back(note);
  ASSERT_EQ(kept.size(), 1u) << fmt::format("{}", fmt::join(reply.summary->notes, " | "));
  EXPECT_EQ(kept[0], "page 1: 23 paragraphs kept as printed: laid out as a table or a table of contents");
  // The entries are still on the page as printed.
  const fs::path out = dir / "manual-de.pdf";
  pdf_tools::write_file(out, saved->pdf.value_or(""));
  const std::string page = pdf_tools::capture("pdftotext -f 1 -l 1 '" + out.native() + "' -").text;
  EXPECT_NE(page.find("Part 23 of the manual"), std::string::npos) << page;
}

}  // namespace
}  // namespace files::pdf
