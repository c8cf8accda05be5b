/*
 * Runs the work folder functions against a real file system and checks what they leave behind:
 * names, modes, locks, contents and error kinds. Each test starts with an empty temporary folder
 * holding a work folder of mode 0700, in which run folders are then made. A run folder moves
 * through creation, staging of the input, checks on the output and removal, either by an explicit
 * call, by its destructor or by the clean-up of stale runs. The helpers from support.hpp build the
 * awkward states, some of them through shell commands.
 */
#include "babeldoc/workdir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace babeldoc;
using namespace babeldoc::workdir;
using namespace babeldoc_test;

// The work folder lies inside tmp_, whose destructor clears whatever a test leaves. A RunFolder
// local to a test body is destroyed before the fixture, so its own removal still finds the work
// folder in place.
class Workdir : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = tmp_.path() / "babeldoc-work";
    ASSERT_EQ(::mkdir(work_.c_str(), 0700), 0);
  }
  // Hands the folder to the test by move. ASSERT cannot be used in a function that returns a
  // value, so a failure is recorded with EXPECT and an empty RunFolder comes back.
  RunFolder create() {
    auto made = create_run_folder(work_);
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : RunFolder{};
  }
  TempDir tmp_;
  fs::path work_;
};

TEST_F(Workdir, RandomHexGivesTwoLowercaseDigitsPerByte) {
  auto hex = random_hex(16);
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->size(), 32u);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second draw must differ; two equal values of 128 random bits are not a realistic chance.
  EXPECT_NE(*hex, *random_hex(16));
}

TEST_F(Workdir, CreatesALockedMarkedPrivateRunFolderAndRemovesIt) {
  fs::path path;
  {
    RunFolder run = create();
    path = run.path;
    EXPECT_TRUE(is_run_folder_name(run.name));
    // 13 characters of "babeldoc-run-" plus 16 hex digits make 29.
    EXPECT_EQ(run.name.size(), 29u);
    EXPECT_EQ(path.parent_path(), work_);
    EXPECT_TRUE(run.locked);
    EXPECT_EQ(mode_of(path), 0700u);
    EXPECT_EQ(mode_of(path / "out"), 0700u);
    EXPECT_EQ(mode_of(path / "engine"), 0700u);
    EXPECT_EQ(mode_of(path / ".tolvane-run"), 0600u);
    EXPECT_EQ(fs::file_size(path / ".tolvane-run"), 0u);
    // The lock is held: another descriptor of the folder cannot take it.
    const int other = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    // flock belongs to the open file description, not to the process, so a second open of the same
    // folder conflicts even from here.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    // Nested content makes the removal work through a tree instead of the two empty subfolders.
    write_file(path / "engine" / "scratch", "x");
    fs::create_directories(path / "engine" / "deep" / "deeper");
    ASSERT_TRUE(remove_run_folder(run));
    EXPECT_TRUE(run.removed);
    EXPECT_FALSE(fs::exists(path));
  }
  // Dropping an unremoved folder removes it too.
  {
    RunFolder run = create();
    path = run.path;
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(Workdir, AWorkFolderThatIsNotPrivateIsRefused) {
  struct Case {
    const char* what;
    std::string setup;
  } cases[] = {
      {"group write", "chmod 0770 '" + work_.native() + "'"},
      {"other owner", "chown 4321 '" + work_.native() + "'"},
      {"extended ACL", "setfacl -m u:4321:rx '" + work_.native() + "'"},
      // Entries every run folder made in it would carry.
      {"default ACL", "setfacl -d -m u:4321:rwx '" + work_.native() + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the previous case: mode, owner, then the extended (-b) and default (-k) ACL entries.
    sh("chmod 0700 '" + work_.native() + "'; chown 0 '" + work_.native() + "'; setfacl -b -k '" + work_.native() + "'");
    // Has the name, marker, subfolders and modes that let a stale run be removed, so its survival
    // below is due to the state of the work folder. From the second case on it already exists,
    // which create_directories accepts.
    const fs::path stale = work_ / "babeldoc-run-00112233445566aa";
    fs::create_directories(stale / "out");
    fs::create_directories(stale / "engine");
    write_file(stale / ".tolvane-run", "");
    sh("chmod 0700 '" + stale.native() + "' '" + (stale / "out").native() + "' '" + (stale / "engine").native() + "'");
    // Applied last, because folders made after a default ACL is set would inherit its entries. The
    // assertion also stops the test where the change cannot be made, for instance chown without
    // root.
    ASSERT_EQ(sh(c.setup), 0);
    auto made = create_run_folder(work_);
    ASSERT_FALSE(made);
    EXPECT_TRUE(std::holds_alternative<NotPrivate>(made.error()));
    auto cleaned = remove_stale_runs(work_);
    ASSERT_FALSE(cleaned);
    EXPECT_EQ(cleaned.error(), IoErrorKind::PermissionDenied);
    EXPECT_TRUE(fs::exists(stale));
  }
}

TEST_F(Workdir, StagingCopiesThePrivateInputAlsoWithAProtectiveFlag) {
  RunFolder run = create();
  const fs::path input = tmp_.path() / "paper.pdf";
  const std::string bytes = "%PDF-1.4\n" + std::string(20000, 'x');
  write_file(input, bytes);
  ::chmod(input.c_str(), 0644);
  auto staged = stage_input(run, appdata::UniqueFd(::open(input.c_str(), O_RDONLY)));
  ASSERT_TRUE(staged);
  EXPECT_EQ(*staged, run.path / "engine" / "input.pdf");
  EXPECT_EQ(read_file(*staged), bytes);
  // The source has mode 0644; the copy does not take it over.
  EXPECT_EQ(mode_of(*staged), 0600u);

  // With the immutable flag (where the file system has it) the input is copied byte by byte.
  RunFolder second = create();
  if (sh("chattr +i '" + input.native() + "' 2>/dev/null") != 0) GTEST_SKIP() << "no immutable flag here";
  auto copied = stage_input(second, appdata::UniqueFd(::open(input.c_str(), O_RDONLY)));
  // Cleared before the assertions, since a failing one leaves the test at once and an immutable
  // file cannot be deleted.
  sh("chattr -i '" + input.native() + "'");
  ASSERT_TRUE(copied);
  EXPECT_EQ(read_file(*copied), bytes);
  EXPECT_EQ(mode_of(*copied), 0600u);
}

TEST_F(Workdir, OutputFileCheckAcceptsOnlyAPdfDirectlyInOut) {
  RunFolder run = create();
  const fs::path out = run.path / "out";
  // The extension may be in upper case, but a bare ".pdf" has no name before it and
  // "paper.pdf.txt" ends in something else.
  for (const char* name : {"paper.PDF", "a.pdf", ".pdf", "paper.pdf.txt"}) write_file(out / name, "%PDF");
  fs::create_directories(out / "sub");
  write_file(out / "sub" / "b.pdf", "%PDF");
  fs::create_symlink(out / "a.pdf", out / "link.pdf");
  EXPECT_TRUE(output_file_ok(out / "paper.PDF", run));
  EXPECT_TRUE(output_file_ok(out / "a.pdf", run));
  EXPECT_FALSE(output_file_ok(out / ".pdf", run));
  EXPECT_FALSE(output_file_ok(out / "paper.pdf.txt", run));
  EXPECT_FALSE(output_file_ok(out / "sub" / "b.pdf", run));
  EXPECT_FALSE(output_file_ok(out / "link.pdf", run));
  EXPECT_FALSE(output_file_ok(out / "missing.pdf", run));
  EXPECT_FALSE(output_file_ok(tmp_.path() / "a.pdf", run));
  EXPECT_FALSE(output_file_ok("a.pdf", run));

  auto fd = open_output(run, out / "a.pdf");
  ASSERT_TRUE(fd);
  // The link itself is refused, although its target was opened just above.
  EXPECT_EQ(open_output(run, out / "link.pdf").error(), IoErrorKind::FilesystemLoop);
  EXPECT_EQ(open_output(run, out / "sub").error(), IoErrorKind::InvalidInput);
  EXPECT_EQ(open_output(run, "/").error(), IoErrorKind::NotFound);

  // A symbolic link in place of "out" fails the check.
  fs::rename(out, run.path / "out.real");
  // The path out/a.pdf still reaches the same file through the link, so the check has to look at
  // "out" itself.
  fs::create_directory_symlink(run.path / "out.real", out);
  EXPECT_FALSE(output_file_ok(out / "a.pdf", run));
}

TEST_F(Workdir, StartUpCleanUpRemovesOnlyUnusedRunFoldersOfItsOwn) {
  // Modes are set with chmod because create_directories leaves them to the umask.
  auto make = [&](const std::string& name, unsigned mode, bool marker, bool extra) {
    const fs::path p = work_ / name;
    fs::create_directories(p / "out");
    fs::create_directories(p / "engine");
    if (marker) write_file(p / ".tolvane-run", "");
    if (extra) write_file(p / "notes.txt", "mine");
    ::chmod((p / "out").c_str(), 0700);
    ::chmod((p / "engine").c_str(), 0700);
    ::chmod(p.c_str(), mode);
    return p;
  };
  // The baseline that must go. The next four each depart from it in one point: mode, upper-case
  // digits in the name, a foreign file, no marker.
  const fs::path marked = make("babeldoc-run-0123456789abcdef", 0700, true, false);
  // A leftover inside "out" does not protect the folder, unlike notes.txt at its top level.
  write_file(marked / "out" / "left.pdf", "%PDF");
  const fs::path open_mode = make("babeldoc-run-1123456789abcdef", 0755, true, false);
  const fs::path upper = make("babeldoc-run-0123456789ABCDEF", 0700, true, false);
  const fs::path extra = make("babeldoc-run-2123456789abcdef", 0700, true, true);
  const fs::path unmarked = make("babeldoc-run-3123456789abcdef", 0700, false, false);
  const fs::path other = work_ / "keep-me";
  fs::create_directories(other);
  // A live run: its lock is held.
  RunFolder live = create();

  ASSERT_TRUE(remove_stale_runs(work_));
  EXPECT_FALSE(fs::exists(marked));
  EXPECT_TRUE(fs::exists(open_mode));
  EXPECT_TRUE(fs::exists(upper));
  EXPECT_TRUE(fs::exists(extra));
  EXPECT_TRUE(fs::exists(unmarked));  // made after the last boot
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(live.path));

  // Once the run has ended its folder's lock is free; a marked folder goes at the next start.
  const fs::path live_path = live.path;
  live.removed = true;  // as if the application had ended before removing it
  // The assignment drops the old descriptor and with it the lock, while the removed flag keeps the
  // folder on disk.
  live = RunFolder{};
  ASSERT_TRUE(fs::exists(live_path));
  ASSERT_TRUE(remove_stale_runs(work_));
  EXPECT_FALSE(fs::exists(live_path));
  // A work folder that does not exist counts as nothing to clean.
  EXPECT_TRUE(remove_stale_runs(work_ / "missing"));
}

TEST_F(Workdir, BootTimeComesFromProcStat) {
  auto boot = boot_time();
  ASSERT_TRUE(boot);
  // The bounds pin the unit to seconds since the epoch: an uptime in seconds would need over 31
  // years to pass the lower one, and milliseconds would break the upper one.
  EXPECT_GT(*boot, 1'000'000'000);
  EXPECT_LE(*boot, static_cast<long long>(::time(nullptr)));
}

}  // namespace
