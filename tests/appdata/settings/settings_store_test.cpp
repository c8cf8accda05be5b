// Loading and saving settings.json in a real profile folder.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appdata/settings.hpp"
#include "appdata/support/fixed_languages.hpp"
#include "appdata/support/temp_profile.hpp"

namespace {

using namespace appdata::settings;
using ::testing::HasSubstr;
using tolvane_test::mode_of;
using tolvane_test::read_file;
using tolvane_test::write_file;

// The tests put a file, folder or pipe at file(), call load() or save() on the real disk, and then
// look at the returned record, the log and what remains in the profile folder. Invalid content
// ends up at invalid(), a neighbour of the settings file. The profile folder does not exist at
// first, so a test that places a file itself has to create the folder before.
class SettingsStore : public tolvane_test::TempProfile {
 protected:
  std::filesystem::path file() const { return profile() / "settings.json"; }
  std::filesystem::path invalid() const { return profile() / "settings.json.invalid"; }

  // Loads with the log captured from standard error.
  Settings load_logged(std::string& log) {
    ::testing::internal::CaptureStderr();
    // The capture must end before the function returns, because GoogleTest allows only one capture
    // of standard error at a time. The log is replaced on each call, so a check sees only the
    // messages of its own load.
    Settings s = load();
    log = ::testing::internal::GetCapturedStderr();
    return s;
  }
};

TEST_F(SettingsStore, MissingFileGivesTheDefaultRecordSilently) {
  std::string log;
  Settings s = load_logged(log);
  EXPECT_EQ(s, default_settings());
  EXPECT_TRUE(s.first_run_setup_pending);
  EXPECT_EQ(log, "");
  // Loading alone creates nothing; the folder first appears with a save.
  EXPECT_FALSE(std::filesystem::exists(profile()));
}

TEST_F(SettingsStore, ByteOrderMarkedUtf8FileLoads) {
  std::filesystem::create_directories(profile());
  // One byte order mark is removed before parsing. read_settings would refuse the same bytes, so
  // this step belongs to the loading.
  write_file(file(), "\xEF\xBB\xBF{\"ui_scale\": 125}");
  std::string log;
  EXPECT_EQ(load_logged(log).ui_scale, 125);
  EXPECT_EQ(log, "");
  EXPECT_TRUE(std::filesystem::exists(file()));
}

struct InvalidCase {
  const char* name;
  // A std::string with an explicit length, since the UTF-16 case contains NUL bytes that would cut
  // off a plain C string.
  std::string bytes;
  const char* problem;
};

TEST_F(SettingsStore, InvalidFilesAreMovedAsideAndLogged) {
  // Each case reaches a different check. With "second mark" one mark is removed and the other is
  // left for the parser, which finds no value there. In "broken utf8" the index counts bytes from
  // 0: the quoted key fills 1 to 10, the colon is 11, the space 12, the opening quote 13, the
  // letter a 14, so the bad byte is 15.
  const InvalidCase cases[] = {
      {"utf16", std::string("\xFF\xFE{\0}\0", 6),
       "not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"empty", "", "unexpected end of input"},
      {"duplicate", "{\"model\": \"a\", \"model\": \"b\"}", "duplicate field `model`"},
      {"second mark", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "expected value"},
      {"bad theme", "{\"theme\": \"blue\"}", "unknown variant"},
      {"broken utf8", "{\"glossary\": \"a\xC3(\"}",
       "not UTF-8: invalid utf-8 sequence of 1 bytes from index 15"},
      {"nul in models_dir", "{\"models_dir\": \"/home/u/models\\u0000/etc\"}",
       "invalid value: path contains a NUL byte"},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(profile());
    // An older file of that name must be replaced, not block the move; only the latest invalid
    // file is kept.
    write_file(invalid(), "older invalid file");
    write_file(file(), c.bytes);
    std::string log;
    Settings s = load_logged(log);
    EXPECT_EQ(s, default_settings());
    // An invalid file counts like a missing one, so setup is pending again. A valid file that
    // merely lacks the key would give false.
    EXPECT_TRUE(s.first_run_setup_pending);
    EXPECT_FALSE(std::filesystem::exists(file()));
    // The bytes are kept exactly as they were, so the user can still repair the file by hand.
    EXPECT_EQ(read_file(invalid()), c.bytes);
    EXPECT_THAT(log, HasSubstr("] ignoring invalid settings in " + file().string() + ": "));
    EXPECT_THAT(log, HasSubstr(c.problem));
    EXPECT_THAT(log, HasSubstr("; kept as " + invalid().string() + "\n"));
  }
}

// A settings file the user left readable by others, found invalid while the program runs, is
// kept aside as private as the settings; a profile folder found open to others when the
// settings are saved is made private.
TEST_F(SettingsStore, WhatLoadAndSaveFindOpenToOthersIsMadePrivate) {
  std::filesystem::create_directories(profile());
  // A lone brace is an unfinished document, which makes load() move the file aside.
  write_file(file(), "{");
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  std::string log;
  load_logged(log);
  EXPECT_EQ(mode_of(invalid()), 0600u);
  ASSERT_EQ(::chmod(profile().c_str(), 0777), 0);
  ::testing::internal::CaptureStderr();
  // create_private_dir accepts an existing folder with the mode it has, so saving needs a step of
  // its own to narrow 0777 to 0700.
  EXPECT_TRUE(save(default_settings()));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(mode_of(profile()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(SettingsStore, FileFarLargerThanAnyRealOneIsMovedAsideUnparsed) {
  // A valid document of 50 MB: one long array under an unknown key.
  std::string huge = "{\"ui_scale\": 125, \"padding\": [";
  while (huge.size() < 50u << 20) huge += "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,";
  // The last 0 follows the trailing comma of the loop, which keeps the document valid. The refusal
  // can therefore only come from the size.
  huge += "0]}";
  std::filesystem::create_directories(profile());
  write_file(file(), huge);
  std::string log;
  Settings s = load_logged(log);
  EXPECT_EQ(s, default_settings());
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The whole file is moved, not just the part up to the limit.
  EXPECT_EQ(std::filesystem::file_size(invalid()), huge.size());
  EXPECT_THAT(log, HasSubstr("ignoring invalid settings in " + file().string() +
                             ": the file is larger than 1048576 bytes; kept as " + invalid().string()));
}

TEST_F(SettingsStore, FileOfExactlyTheLimitStillLoads) {
  std::string text = "{\"ui_scale\": 125, \"padding\": \"";
  // The 2 leaves room for the closing quote and brace, so the prefix, the filler and the end add
  // up to exactly 1048576 bytes.
  text += std::string((1u << 20) - text.size() - 2, 'x') + "\"}";
  ASSERT_EQ(text.size(), 1u << 20);
  std::filesystem::create_directories(profile());
  write_file(file(), text);
  std::string log;
  EXPECT_EQ(load_logged(log).ui_scale, 125);
  EXPECT_EQ(log, "");
  // A trailing space is valid JSON, so this file is refused for its one extra byte alone.
  write_file(file(), text + " ");
  EXPECT_EQ(load_logged(log), default_settings());
  EXPECT_THAT(log, HasSubstr("the file is larger than 1048576 bytes"));
}

TEST_F(SettingsStore, UnreadableSettingsPathIsLoggedAndLeftInPlace) {
  // A folder stands at the file's own path. This is a failure to read and not invalid content, so
  // nothing is moved aside.
  std::filesystem::create_directories(file());
  std::string log;
  EXPECT_EQ(load_logged(log), default_settings());
  EXPECT_THAT(log, HasSubstr("cannot read the settings in " + file().string() + ": Is a directory"));
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(SettingsStore, FifoInPlaceOfTheFileGivesTheDefaultsAtOnce) {
  // Nobody writes to it: a blocking open would hold the start-up.
  std::filesystem::create_directories(profile());
  // Opening a pipe for reading normally waits until a writer appears. The load has to return
  // without one and report the path as an invalid argument.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  std::string log;
  EXPECT_EQ(load_logged(log), default_settings());
  EXPECT_THAT(log, HasSubstr("cannot read the settings in " + file().string() + ": Invalid argument"));
}

TEST_F(SettingsStore, SaveWritesThePrivateFileAndLoadReadsItBack) {
  ::umask(022);
  Settings s = default_settings();
  s.glossary = "a = b";
  s.theme = ThemeSetting::Light;
  // Saving writes an unset flag as true or false, so it is set here; otherwise the record loaded
  // below would differ from s.
  s.target_auto = true;
  save(s);
  EXPECT_EQ(read_file(file()), settings_json(s).value());
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(profile()), 0700u);
  // Only the profile folder itself is private; its parent has the usual mode under umask 022.
  EXPECT_EQ(mode_of(profile().parent_path()), 0755u);
  EXPECT_EQ(load(), s);
  // Nothing but the settings file is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(profile()))
    names.push_back(entry.path().filename());
  // A temporary file left over from saving would show up in this list.
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsStore, SavedFileIsPrivateEvenBesideAnOpenTemporaryName) {
  std::filesystem::create_directories(profile());
  // The file at this name is readable by others, and so is the old settings file below. Neither
  // mode may carry over to the newly saved file.
  write_file(profile() / "settings.json.tmp", "x");
  ::chmod((profile() / "settings.json.tmp").c_str(), 0644);
  write_file(file(), "{}");
  ::chmod(file().c_str(), 0644);
  save(default_settings());
  EXPECT_EQ(mode_of(file()), 0600u);
  // The expected record has target_auto set because the save stored it, although the default
  // record leaves it unset.
  EXPECT_EQ(load(), [] {
    Settings s = default_settings();
    s.target_auto = true;
    return s;
  }());
}

TEST_F(SettingsStore, SaveFailureIsLoggedAndWritesNothing) {
  std::filesystem::create_directories(profile().parent_path());
  // A regular file takes the place of the profile folder, so creating the folder fails before any
  // settings are written.
  write_file(profile(), "a file where the profile folder belongs");
  ::testing::internal::CaptureStderr();
  const auto saved = save(default_settings());
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(saved);  // the caller learns of it too
  EXPECT_EQ(saved.error().text, "File exists");
  EXPECT_THAT(log, HasSubstr("] failed to save settings to " + file().string() + ": File exists\n"));
  EXPECT_EQ(read_file(profile()), "a file where the profile folder belongs");

  ::testing::internal::CaptureStderr();
  Settings s = default_settings();
  s.models_dir = std::filesystem::path("/models/\xFE");
  // The obstacle is removed so that the second failure can only come from the path that is not
  // UTF-8. The text is refused before a settings file appears.
  std::filesystem::remove(profile());
  save(s);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("failed to save settings to " + file().string() +
                             ": path contains invalid UTF-8 characters"));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// A record whose file the next start would refuse is not written: the file written before stays,
// and with it every setting.
TEST_F(SettingsStore, ARecordLargerThanLoadReadsIsNotWritten) {
  Settings kept = default_settings();
  kept.ui_scale = 150;
  ASSERT_TRUE(save(kept));
  Settings s = kept;
  // The glossary alone is as long as the limit of 1048576 bytes, so the other keys push the text
  // past it.
  s.glossary = std::string(1u << 20, 'g');
  EXPECT_FALSE(fits_settings_file(s));
  ::testing::internal::CaptureStderr();
  const auto saved = save(s);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(saved);
  EXPECT_THAT(log, HasSubstr("failed to save settings to " + file().string() + ": the settings take "));
  EXPECT_THAT(log, HasSubstr("more than the 1048576 bytes that are read back"));
  std::string load_log;
  // The refused save left the earlier file untouched, which the scale of 150 shows.
  EXPECT_EQ(load_logged(load_log).ui_scale, 150);
  EXPECT_EQ(load_log, "");

  // The largest glossary that fits is written and read back.
  s.glossary.resize(s.glossary.size() - (settings_json(s)->size() - kMaxSettingsBytes));
  // Each g takes one byte in the text, so cutting the glossary by the excess lands exactly on the
  // limit: a text 900 bytes too long loses 900 letters. The limit itself is still allowed, for
  // saving and loading alike.
  EXPECT_TRUE(fits_settings_file(s));
  ASSERT_TRUE(save(s));
  EXPECT_EQ(std::filesystem::file_size(file()), kMaxSettingsBytes);
  EXPECT_EQ(load_logged(load_log).glossary, s.glossary);
  EXPECT_EQ(load_log, "");
}

// Records whose texts differ in length, so that a torn file could not pass for one of them.
std::vector<Settings> distinct_records() {
  std::vector<Settings> records;
  for (int i = 0; i < 4; ++i) {
    Settings s = default_settings();
    // The glossaries are 50000, 100000, 150000 and 200000 bytes of a, b, c and d, long enough that
    // a write in place could be seen half done.
    s.glossary = std::string(static_cast<std::size_t>(50000 * (i + 1)), static_cast<char>('a' + i));
    s.ui_scale = static_cast<std::uint16_t>(100 + i);
    // Set so that a loaded record compares equal to the one saved; an unset flag would come back
    // as true.
    s.target_auto = true;
    records.push_back(s);
  }
  return records;
}

TEST_F(SettingsStore, ConcurrentSavesNeverLeaveATornFile) {
  std::vector<Settings> records = distinct_records();
  // The first save runs before the threads start, so the reader finds a complete file from its
  // first pass.
  save(records[0]);
  std::set<std::string> texts;
  for (const Settings& s : records) texts.insert(settings_json(s).value());
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      std::string content = read_file(file());
      // The reader looks at the file while it is being replaced. Each look must give one whole
      // text, old or new, never a mixture or a part.
      if (!texts.contains(content)) ++torn;
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // The offset w makes each writer start with a different record, so saves that run at the
      // same time compete with different texts. In all there are 100 saves.
      for (int i = 0; i < 25; ++i) save(records[static_cast<std::size_t>((w + i) % 4)]);
    });
  }
  for (auto& t : writers) t.join();
  // The flag is set only after the writers have ended, so the reader covers all of their work;
  // joining the reader before this line would wait forever.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // Without a single read the count of torn files would be zero for no good reason.
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(texts.contains(read_file(file())));
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(profile())) {
    (void)entry;
    ++entries;
  }
  // Only settings.json remains, so each of the competing saves has cleared away its temporary
  // file.
  EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsStore, ProcessKilledWhileSavingLeavesACompleteFile) {
  std::vector<Settings> records = distinct_records();
  save(records[0]);
  std::set<std::string> texts;
  for (const Settings& s : records) texts.insert(settings_json(s).value());
  // The kill comes after 20, 27, 34, 41 and 48 milliseconds, so the rounds interrupt the saving at
  // different points. Each round starts from whatever file the previous one left.
  for (int round = 0; round < 5; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no end, so the child never returns into the test framework; it stops only
      // when it is killed.
      for (int i = 0;; ++i) save(records[static_cast<std::size_t>(i % 4)]);
    }
    ::usleep(static_cast<useconds_t>(20000 + 7000 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child has been waited for by now, so nothing can still change the file between this
    // check and the load.
    EXPECT_TRUE(texts.contains(read_file(file()))) << "round " << round;
    std::string log;
    Settings loaded = load_logged(log);
    // An empty log shows that the file was accepted as it stood and not moved aside.
    EXPECT_EQ(log, "");
    EXPECT_NE(std::find(records.begin(), records.end(), loaded), records.end());
  }
}

}  // namespace

namespace {

using namespace appdata::settings;
using tolvane_test::mode_of;
using tolvane_test::read_file;
using tolvane_test::write_file;

// Tests the functions directly, with paths under root_, instead of through load() and save().
class PrivateFile : public tolvane_test::TempProfile {};

TEST_F(PrivateFile, CreatesTruncatesAndTightens) {
  std::filesystem::path path = root_ / "private";
  EXPECT_TRUE(write_private_file(path, "first text"));
  EXPECT_EQ(mode_of(path), 0600u);
  ::chmod(path.c_str(), 0644);
  // The second text is shorter on purpose: without truncation the file would read "secondtext".
  // The mode must be narrowed explicitly as well, because the mode given when opening a file
  // counts only when the file is created.
  EXPECT_TRUE(write_private_file(path, "second"));
  EXPECT_EQ(read_file(path), "second");
  EXPECT_EQ(mode_of(path), 0600u);
  // The parent folder is not created on the way; the caller has to provide it.
  EXPECT_FALSE(write_private_file(root_ / "missing/private", "x"));
}

TEST_F(PrivateFile, PreviewModeSwitchesOffTheAutomaticFeatures) {
  Settings s = default_settings();
  s.double_copy = true;
  s.resident = true;
  Settings unchanged = s;
  apply_preview_mode(s);
  // Outside preview mode the call must change nothing.
  EXPECT_EQ(s, unchanged);
  ::setenv("TOLVANE_LOCAL_PREVIEW", "1", 1);
  apply_preview_mode(s);
  // This one is on by default, while the other two were switched on above, so all three checks see
  // a real change.
  EXPECT_FALSE(s.check_updates);
  EXPECT_FALSE(s.double_copy);
  EXPECT_FALSE(s.resident);
}

}  // namespace
