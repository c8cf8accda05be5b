// Replacing a profile file in one step.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <set>

#include "appdata/atomic_write.hpp"
#include "appdata/support/file_size_limit.hpp"
#include "appdata/support/temp_profile.hpp"

using appdata::replace_file;
using tolvane_test::mode_of;
using tolvane_test::read_file;
using tolvane_test::write_file;

namespace {

// Gives each test a folder of its own, so that names() can be compared with the complete list of
// expected entries. A temporary left behind then fails the test whatever it is called.
class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvane-write-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    // Directory order is unspecified, so the names go into a sorted set. The iterator also returns
    // names that begin with a dot, which matters for the ".tolvane-" prefix used below.
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.insert(e.path().filename());
    return out;
  }
  std::filesystem::path dir_;
};

TEST_F(AtomicWrite, ReplacesTheFileWithAPrivateOneAndLeavesNoTemporary) {
  const auto file = dir_ / "catalog.json";
  write_file(file, "old");
  ::chmod(file.c_str(), 0644);
  // Names a fixed-name writer would have used are in the way; a unique name is not.
  std::filesystem::create_directory(dir_ / "catalog.json.tmp");
  // With no umask the private mode has to come from the writer itself. The old file was 0644, so
  // 0600 afterwards also shows that the mode is not taken over from the file replaced.
  const mode_t previous = ::umask(0);
  auto written = replace_file(file, "new text");
  ::umask(previous);
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(read_file(file), "new text");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names(), (std::set<std::string>{"catalog.json", "catalog.json.tmp"}));
  // A new file is made the same way.
  ASSERT_TRUE(replace_file(dir_ / "fresh.json", ""));
  EXPECT_EQ(read_file(dir_ / "fresh.json"), "");
  EXPECT_EQ(mode_of(dir_ / "fresh.json"), 0600u);
}

TEST_F(AtomicWrite, TheTemporaryPrefixIsTheCallersChoice) {
  const auto file = dir_ / "settings.json";
  ASSERT_TRUE(replace_file(file, "{}", "other.tmp."));
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_EQ(names(), std::set<std::string>{"settings.json"});
}

TEST_F(AtomicWrite, AFailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  const auto file = dir_ / "catalog.json";
  write_file(file, "[]");
  std::expected<void, appdata::WriteError> written;
  {
    // The limit is far below the 4096 bytes written, so the failure comes while the temporary is
    // being filled and before the old file is touched. The limit object is destroyed at the
    // closing brace, ahead of the checks.
    tolvane_test::FileSizeLimit limit(16);
    written = replace_file(file, std::string(4096, 'x'));
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "File too large");
  EXPECT_EQ(read_file(file), "[]");
  EXPECT_EQ(names(), std::set<std::string>{"catalog.json"});
}

TEST_F(AtomicWrite, AFailedRenameRemovesTheTemporary) {
  // A folder with an entry stands where the file should go.
  const auto file = dir_ / "stamp.json";
  // rename() cannot put a plain file over a directory and reports EISDIR, so this failure comes
  // after the temporary has been written in full.
  std::filesystem::create_directory(file);
  write_file(file / "inside", "kept");
  auto written = replace_file(file, "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Is a directory");
  EXPECT_EQ(read_file(file / "inside"), "kept");
  EXPECT_EQ(names(), std::set<std::string>{"stamp.json"});
}

TEST_F(AtomicWrite, AMissingFolderIsAnError) {
  auto written = replace_file(dir_ / "missing" / "file.json", "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "No such file or directory");
}

TEST_F(AtomicWrite, NeverReplaceKeepsWhatAppearedAtTheName) {
  const auto file = dir_ / "report.de.txt";
  write_file(file, "theirs");
  appdata::AtomicWrite how;
  how.placement = appdata::Placement::NeverReplace;
  how.temporary_prefix = ".tolvane-";
  auto written = appdata::write_atomically(file, "ours", how);
  ASSERT_FALSE(written);
  // Place tells the caller that only the last step, taking the final name, failed. The err beside
  // it keeps the plain errno value, so a taken name can be told from other failures.
  EXPECT_EQ(written.error().step, appdata::WriteStep::Place);
  EXPECT_EQ(written.error().err, EEXIST);
  EXPECT_EQ(read_file(file), "theirs");
  EXPECT_EQ(names(), std::set<std::string>{"report.de.txt"});
  // A dangling link holds the name as well.
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "link.txt");
  // A test for existence that follows links would call this name free, since the target is
  // missing. The write has to fail and must not create the target through the link either.
  EXPECT_FALSE(appdata::write_atomically(dir_ / "link.txt", "ours", how));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
}

TEST_F(AtomicWrite, TheFileGetsExactlyTheModeAskedFor) {
  appdata::AtomicWrite how;
  how.placement = appdata::Placement::NeverReplace;
  how.temporary_prefix = ".tolvane-";
  // This mask would cut 0644 down to 0600 if the mode were only passed to open(). Mode 0 is the
  // other extreme: the text must be written although nobody is granted access to the finished
  // file.
  const mode_t previous = ::umask(077);
  how.mode = 0644;
  auto wide = appdata::write_atomically(dir_ / "wide.txt", "a", how);
  how.mode = 0;
  auto none = appdata::write_atomically(dir_ / "none.txt", "b", how);
  ::umask(previous);
  ASSERT_TRUE(wide);
  ASSERT_TRUE(none);
  EXPECT_EQ(mode_of(dir_ / "wide.txt"), 0644u);
  EXPECT_EQ(mode_of(dir_ / "none.txt"), 0u);
  EXPECT_EQ(names(), (std::set<std::string>{"none.txt", "wide.txt"}));
}

TEST_F(AtomicWrite, MovingWithoutReplacingRefusesATakenName) {
  write_file(dir_ / "a", "first");
  write_file(dir_ / "b", "second");
  // The result is the error number itself, 0 for success, rather than -1 with errno. The refused
  // move leaves "a" where it was, which the second move relies on.
  EXPECT_EQ(appdata::move_without_replacing(AT_FDCWD, (dir_ / "a").c_str(), AT_FDCWD, (dir_ / "b").c_str()),
            EEXIST);
  EXPECT_EQ(read_file(dir_ / "b"), "second");
  EXPECT_EQ(appdata::move_without_replacing(AT_FDCWD, (dir_ / "a").c_str(), AT_FDCWD, (dir_ / "c").c_str()),
            0);
  EXPECT_EQ(names(), (std::set<std::string>{"b", "c"}));
  EXPECT_EQ(read_file(dir_ / "c"), "first");
}

}  // namespace
