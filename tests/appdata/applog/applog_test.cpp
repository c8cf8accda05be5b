// The application log: line form, rotation at start, permissions and failure lines.

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appdata/applog.hpp"
#include "appdata/settings.hpp"
#include "appdata/support/temp_profile.hpp"

namespace {

using namespace appdata::applog;
using ::testing::HasSubstr;
using tolvane_test::mode_of;
using tolvane_test::read_file;
using tolvane_test::write_file;
namespace fs = std::filesystem;

// The lambda runs during static initialisation, so the profile paths are set up before any test
// body, and also before LocationsAreRedacted changes HOME.
const bool kFixed = [] {
  appdata::settings::init_profile_paths();
  return true;
}();

class AppLog : public tolvane_test::TempProfile {
 protected:
  // The open log is state of the whole process. It is closed before the base class takes the
  // temporary profile down, and so that the next test starts without a log file, which
  // LinesBeforeOpeningGoToStandardErrorOnly depends on.
  void TearDown() override {
    close_log_file();
    TempProfile::TearDown();
  }
  fs::path log_path() const { return profile() / "app.log"; }
  fs::path previous() const { return profile() / "app.log.1"; }
};

// Splits at newlines without keeping them. A final newline adds no empty entry, a last line
// without one still counts, and empty text gives an empty list.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A log line is a bracketed local form of date and time with milliseconds, a space and the text,
// which is group 1. The prefix is always 26 characters long.
const std::regex kLine(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] (.*))");

TEST_F(AppLog, LinesBeforeOpeningGoToStandardErrorOnly) {
  ::testing::internal::CaptureStderr();
  write_line("before the log");
  open_log_file(log_path());
  write_line("after the log");
  std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> err_lines = lines_of(err);
  // Standard error gets both lines, the file only the second: what was written before opening is
  // not added later.
  ASSERT_EQ(err_lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err_lines[0], m, kLine)) << err_lines[0];
  EXPECT_EQ(m[1], "before the log");
  std::vector<std::string> file_lines = lines_of(read_file(log_path()));
  ASSERT_EQ(file_lines.size(), 1u);
  ASSERT_TRUE(std::regex_match(file_lines[0], m, kLine)) << file_lines[0];
  EXPECT_EQ(m[1], "after the log");
  EXPECT_EQ(mode_of(log_path()), 0600u);
  EXPECT_EQ(mode_of(profile()), 0700u);
}

TEST_F(AppLog, RotationHappensOnlyAboveOneMebibyte) {
  struct Case {
    std::size_t size;
    bool rotated;
  };
  // 1048576 is 1024 * 1024. A log of exactly that size stays, and one byte more rotates it.
  for (Case c : {Case{1048576, false}, Case{1048577, true}, Case{0, false}}) {
    SCOPED_TRACE(c.size);
    fs::create_directories(profile());
    // Written anew in each round, because a rotation replaces the older generation and the next
    // case needs it back.
    write_file(previous(), "older generation");
    write_file(log_path(), std::string(c.size, 'x'));
    open_log_file(log_path());
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(previous()), c.size);
      EXPECT_EQ(fs::file_size(log_path()), 0u);
    } else {
      EXPECT_EQ(read_file(previous()), "older generation");
      EXPECT_EQ(fs::file_size(log_path()), c.size);
    }
    ::testing::internal::CaptureStderr();
    write_line("appended");
    (void)::testing::internal::GetCapturedStderr();
    // 35 is the length of one line: 26 for the time prefix, 8 for "appended" and 1 for the
    // newline. It is added to 0 after a rotation and to the old size otherwise, so opening
    // appends.
    EXPECT_EQ(fs::file_size(log_path()), (c.rotated ? 0 : c.size) + 35);
    // The next round rewrites both files, so the log must not stay open across rounds.
    close_log_file();
  }
}

TEST_F(AppLog, OpeningTightensBothGenerations) {
  fs::create_directories(profile());
  // Two bytes are far below the rotation limit, so both files keep their places and only their
  // modes change.
  write_file(log_path(), "x\n");
  write_file(previous(), "y\n");
  ::chmod(log_path().c_str(), 0644);
  ::chmod(previous().c_str(), 0644);
  open_log_file(log_path());
  EXPECT_EQ(mode_of(log_path()), 0600u);
  EXPECT_EQ(mode_of(previous()), 0600u);
  EXPECT_EQ(read_file(log_path()), "x\n");
}

TEST_F(AppLog, UnopenableLogIsReportedAndTheOldFileStays) {
  // This first log stays open. The second open fails on a folder and must not close or replace it,
  // which the line written afterwards shows.
  open_log_file(log_path());
  fs::path folder = profile() / "a-folder";
  fs::create_directories(folder);
  ::testing::internal::CaptureStderr();
  open_log_file(folder);
  write_line("still logged");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("cannot open log file " + folder.string() + ": Is a directory\n"));
  EXPECT_THAT(read_file(log_path()), HasSubstr("] still logged\n"));
}

TEST_F(AppLog, LinesFromManyThreadsStayWhole) {
  open_log_file(log_path());
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  // 8 threads with 200 lines each give the 1600 expected below. Each thread repeats its own
  // letter, so a mixed line can be recognised.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) write_line(std::string(100, static_cast<char>('a' + t)));
    });
  }
  // All threads must have ended before the file is read, or lines could still be missing.
  for (auto& t : threads) t.join();
  (void)::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines = lines_of(read_file(log_path()));
  ASSERT_EQ(lines.size(), 1600u);
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine));
    std::string body = m[1];
    // A whole line is 100 copies of its first letter; text from another thread would change the
    // length or the letters.
    EXPECT_EQ(body, std::string(100, body[0]));
  }
}

TEST_F(AppLog, RestrictAccess) {
  fs::path folder = root_ / "folder";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  fs::path open_file = root_ / "open";
  write_file(open_file, "x");
  ::chmod(open_file.c_str(), 0644);
  fs::path read_only = root_ / "read-only";
  write_file(read_only, "x");
  ::chmod(read_only.c_str(), 0400);
  fs::path link = root_ / "link";
  fs::create_symlink(open_file, link);

  // nullopt means no failure. Access of group and others is taken away and nothing is added: 0755
  // becomes 0700 and 0644 becomes 0600, while 0400 stays 0400.
  EXPECT_EQ(restrict_access(folder), std::nullopt);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(restrict_access(read_only), std::nullopt);
  EXPECT_EQ(mode_of(read_only), 0400u);
  // Must come before open_file itself is restricted: the target still being 0644 shows that the
  // link was not followed.
  EXPECT_EQ(restrict_access(link), std::nullopt);
  EXPECT_EQ(mode_of(open_file), 0644u);
  EXPECT_EQ(restrict_access(open_file), std::nullopt);
  EXPECT_EQ(mode_of(open_file), 0600u);
  // A missing path is no failure, but a path below a plain file is one, as the last check shows.
  EXPECT_EQ(restrict_access(root_ / "missing"), std::nullopt);
  write_file(root_ / "plain", "x");
  EXPECT_NE(restrict_access(root_ / "plain/below"), std::nullopt);
}

TEST_F(AppLog, StartUpPassTightensTheProfile) {
  fs::create_directories(profile());
  ::chmod(profile().c_str(), 0755);
  for (const char* name : {"settings.json", "settings.json.tmp", "settings.json.invalid"}) {
    write_file(profile() / name, "{}");
    ::chmod((profile() / name).c_str(), 0644);
  }
  ::testing::internal::CaptureStderr();
  restrict_profile_access();
  // Failures would be reported on standard error, so empty output means that each step succeeded.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(mode_of(profile()), 0700u);
  for (const char* name : {"settings.json", "settings.json.tmp", "settings.json.invalid"}) {
    EXPECT_EQ(mode_of(profile() / name), 0600u) << name;
  }
}

TEST_F(AppLog, LocationsAreRedacted) {
  ::setenv("HOME", "/opt/me", 1);
  struct Case {
    const char* location;
    const char* redacted;
  };
  // The home folder becomes "~" and the rest of the path stays. A Windows path keeps its drive
  // letter, a bare home folder leaves just "~", and /opt/me is recognised only through HOME, set
  // above.
  for (Case c :
       {Case{"C:\\Users\\bob\\src\\x.rs:1:2", "C:~\\src\\x.rs:1:2"},
        Case{"/Users/ann/src/main.rs:3:7", "~/src/main.rs:3:7"},
        Case{"/home/bob/work/a.cpp:10:1", "~/work/a.cpp:10:1"}, Case{"/home/bob", "~"},
        Case{"/opt/me/src/a.cpp:1:1", "~/src/a.cpp:1:1"}, Case{"/usr/src/a.cpp:1:1", "/usr/src/a.cpp:1:1"}}) {
    EXPECT_EQ(redact_location(c.location), c.redacted) << c.location;
  }
  ::setenv("HOME", "/", 1);
  // With HOME as "/" nothing may be shortened, since every absolute path starts with it.
  EXPECT_EQ(redact_location("/usr/a.cpp:1:1"), "/usr/a.cpp:1:1");
}

TEST_F(AppLog, PanicMessages) {
  // Taking the value by copy turns the literal into a const char*, so the four calls cover a C
  // string, a std::string, a standard exception and a type with no text.
  auto payload = [](auto value) { return std::make_exception_ptr(value); };
  EXPECT_EQ(panic_message(payload("static text")), "static text");
  EXPECT_EQ(panic_message(payload(std::string("owned"))), "owned");
  EXPECT_EQ(panic_message(payload(std::runtime_error("failed"))), "failed");
  EXPECT_EQ(panic_message(payload(42)), "non-string payload");
}

TEST_F(AppLog, PanicIsLoggedOnceAndRepeatedOnStandardError) {
  open_log_file(log_path());
  // Each call uses a new thread, because the name belongs to the thread and would otherwise carry
  // over. A null name leaves it unnamed, and the join ensures the message is complete before the
  // capture is read.
  auto panic_on = [](const char* name) {
    ::testing::internal::CaptureStderr();
    std::thread t([name] {
      if (name != nullptr) set_thread_name(name);
      write_panic(PanicInfo{"/home/bob/src/worker.cpp", 12, 5, "boom"});
    });
    t.join();
    return ::testing::internal::GetCapturedStderr();
  };
  std::string err = panic_on(nullptr);
  std::vector<std::string> lines = lines_of(err);
  // Standard error gets the message twice, first as a log line with its time and then bare. The
  // file gets only the log line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "panic in thread '<unnamed>' at ~/src/worker.cpp:12:5: boom");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kLine));
  EXPECT_EQ(m[1], lines[1]);
  EXPECT_EQ(lines_of(read_file(log_path())).size(), 1u);

  err = panic_on("download plamo-3-translate-2b");
  EXPECT_THAT(err, HasSubstr("panic in thread 'download plamo-3-translate-2b' at"));
  ::testing::internal::CaptureStderr();
  // Runs on the test's own thread, which was given no name here and is still reported as "main".
  write_panic(PanicInfo::at("on main"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("panic in thread 'main' at "));
}

TEST(AppLogDeathTest, UncaughtFailureIsReportedByTheHook) {
  // The block runs in a child process, so neither the hook nor the crash touches the other tests.
  // GoogleTest runs suites whose names end in DeathTest first.
  EXPECT_DEATH(
      {
        install_panic_hook();
        std::thread t([] {
          set_thread_name("worker");
          // An exception that leaves a thread function calls std::terminate, so join() never
          // returns normally. The pattern leaves the location open and checks only the thread name
          // and the message.
          throw std::runtime_error("nothing caught this");
        });
        t.join();
      },
      "panic in thread 'worker' at .*: nothing caught this");
}

}  // namespace
