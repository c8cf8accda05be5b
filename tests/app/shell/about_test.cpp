/*
 * Checks where the notices file is looked up and whether reveal and open requests reach the
 * platform object or an xdg-open command. Both tests build a scratch tree in the temp directory,
 * with the process id in its name to keep parallel runs apart, and delete it at the end. The
 * second one also changes environment variables, which hold for the whole process, so it resets
 * them before it finishes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/shell/about.hpp"

namespace tolvane::shell {
namespace {

namespace fs = std::filesystem;

// Keeps each request as a verb and its target in call order, so a test can tell what reached the
// platform from what went to the external command.
class Recording : public PlatformRequests {
 public:
  void open_url(const std::string& address) override { calls.push_back("url " + address); }
  void reveal_path(const fs::path& path) override { calls.push_back("reveal " + path.string()); }
  void open_path(const fs::path& path) override { calls.push_back("open " + path.string()); }
  std::vector<std::string> calls;
};

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(About, NoticesFileOnlyAsARegularFileBesideTheProgram) {
  fs::path root = fs::temp_directory_path() / ("tolvane-about-" + std::to_string(::getpid()));
  fs::create_directories(root / "bin" / "resources");
  fs::path executable = root / "bin" / "tolvane";
  EXPECT_EQ(notices_path(executable), std::nullopt);
  fs::create_directories(root / "bin" / "resources" / "THIRD-PARTY-NOTICES.txt");  // a folder does not count
  EXPECT_EQ(notices_path(executable), std::nullopt);
  fs::remove(root / "bin" / "resources" / "THIRD-PARTY-NOTICES.txt");
  fs::create_directories(root / "share" / "tolvane");
  // The temporary stream dies at the end of this statement, which flushes and closes the file
  // before the lookup.
  std::ofstream(root / "share" / "tolvane" / "THIRD-PARTY-NOTICES.txt") << "notices";
  EXPECT_EQ(notices_path(executable), root / "share" / "tolvane" / "THIRD-PARTY-NOTICES.txt");
  EXPECT_EQ(notices_path(std::nullopt), std::nullopt);
  fs::remove_all(root);
}

TEST(About, PreviewModeUsesTheCommandLineOpener) {
  fs::path root = fs::temp_directory_path() / ("tolvane-preview-open-" + std::to_string(::getpid()));
  fs::create_directories(root);
  fs::path record = root / "called";
  {
    // The inner scope closes the script before anything runs it; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream script(root / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
  }
  fs::permissions(root / "xdg-open", fs::perms::owner_all);
  // Copied into a string, because the setenv below may invalidate the pointer getenv returned.
  std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (root.string() + ":" + old_path).c_str(), 1);

  Recording platform;
  {
    // The openers are waited for on the background threads, which end with their owner.
    common::Executor background;
    ::setenv("TOLVANE_LOCAL_PREVIEW", "true", 1);
    reveal_file(platform, background, "/var/log/app.log");
    EXPECT_EQ(platform.calls, std::vector<std::string>{"reveal /var/log/app.log"});

    ::setenv("TOLVANE_LOCAL_PREVIEW", "1", 1);
    reveal_file(platform, background, "/var/log/app.log");
    open_file(platform, background, "/opt/notices.txt");
    EXPECT_EQ(platform.calls.size(), 1u);
  }
  // Read only after the executor's scope has ended, when both openers have finished. They may run
  // in either order, so both are accepted. Revealing passes the parent folder /var/log, while
  // opening passes the file itself.
  std::string called = read(record);
  EXPECT_TRUE(called == "/var/log\n/opt/notices.txt\n" || called == "/opt/notices.txt\n/var/log\n") << called;

  ::unsetenv("TOLVANE_LOCAL_PREVIEW");
  ::setenv("PATH", old_path.c_str(), 1);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tolvane::shell
