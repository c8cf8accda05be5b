/*
 * Pins down how an output file is named beside its source and how it is put on disk without
 * harming what is already there. The naming tests call output_file_name on paths that need not
 * exist; the saving tests work in temporary folders and read the results back. write_to_free_name
 * joins both halves by raising the counter until a name is free, while write_atomically and
 * write_to_chosen_path keep to the destination they are given and fail when it is taken.
 * temporaries() is used after successes and refusals alike to see that no partial file stays
 * behind.
 */
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files/save.hpp"
#include "files/save_name.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using files::FileError;
using files_test::read_file;
using files_test::TempDir;
using files_test::write_file;

// A failure is recorded but does not end the test: the caller then gets an empty string, which its
// own comparison reports as well.
std::string name_of(const fs::path& source, std::string_view lang, bool layout, unsigned counter) {
  auto out = files::save_name::output_file_name(source, lang, layout, counter);
  EXPECT_TRUE(out.has_value()) << source;
  return out ? out->filename().string() : std::string();
}

TEST(FilesCoreOutputFileName, Table) {
  struct Case {
    const char* source;
    const char* lang;
    bool layout;
    unsigned counter;
    const char* expected;
  };
  // With the layout mark a PDF's extension comes out in lower case, without it the source's
  // spelling stays ("Scan.en.PDF"). For "he" and "ur" a PDF source gives a .txt name, whatever the
  // layout flag says. The leading dot of ".profile" starts no extension, so the language goes at
  // the end. Counter 1 is not written; from 2 on it stands before the extension.
  const Case cases[] = {
      {"notes.txt", "de", false, 1, "notes.de.txt"},
      {"notes.txt", "de", false, 3, "notes.de (3).txt"},
      {"Scan.PDF", "en", true, 1, "Scan.en.layout.pdf"},
      {"Scan.PDF", "he", true, 1, "Scan.he.txt"},
      {"Scan.PDF", "en", false, 1, "Scan.en.PDF"},
      {"report.pdf", "ja", true, 2, "report.ja.layout (2).pdf"},
      {"report.pdf", "ur", false, 1, "report.ur.txt"},
      {"README", "fr", false, 1, "README.fr"},
      {".profile", "fr", false, 1, ".profile.fr"},
      {"slides.pptx", "zh-hant", false, 1, "slides.zh-hant.pptx"},
      {"a.b.md", "pt-BR", false, 2, "a.b.pt-BR (2).md"},
      {"notes.txt", "ja", true, 1, "notes.ja.txt"},  // layout applies to PDF sources only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_of(c.source, c.lang, c.layout, c.counter), c.expected) << c.source << " " << c.lang;
  }
  // Text output (the text of a PDF's translations) is named as a text file, without the
  // layout mark, also for a target that PDF output supports.
  const Case text_cases[] = {
      {"paper.pdf", "de", false, 1, "paper.de.txt"},
      {"Scan.PDF", "en", true, 2, "Scan.en (2).txt"},
      {"report.pdf", "ur", true, 1, "report.ur.txt"},
      {"README", "fr", false, 1, "README.fr.txt"},
  };
  for (const auto& c : text_cases) {
    auto out = files::save_name::output_file_name(c.source, c.lang, c.layout, c.counter, true);
    ASSERT_TRUE(out.has_value()) << c.source;
    EXPECT_EQ(out->filename(), c.expected) << c.source << " " << c.lang;
  }
  auto beside = files::save_name::output_file_name("/srv/in/doc.md", "ko", false, 1);
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(*beside, fs::path("/srv/in/doc.ko.md"));
}

TEST(FilesCoreOutputFileName, LongStemsAreCutOnClusterBoundaries) {
  // 100 letters of 3 bytes each; the whole name must stay within 255 bytes.
  std::string stem;
  for (int i = 0; i < 100; ++i) stem += "語";
  const std::string name = name_of(stem + ".txt", "ja", false, 1);
  EXPECT_LE(name.size(), 255u);
  // 248 bytes are left for the stem, and 82 letters take 246 of them, so the name ends at 253
  // bytes: the two spare bytes cannot hold another letter.
  EXPECT_EQ(name.size(), 82 * 3 + 7u);  // (255 - 7) / 3 whole letters
  EXPECT_TRUE(name.ends_with(".ja.txt"));

  // "e" with a combining acute accent is one cluster of 3 bytes: never split.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "e\u0301";
  const std::string cut = name_of(accents + ".md", "de", false, 1);
  EXPECT_LE(cut.size(), 255u);
  // Takes off the 6 bytes of ".de.md" to leave the stem. Of the 249 bytes open to it, 83 clusters
  // of 3 bytes fill all.
  const std::string kept = cut.substr(0, cut.size() - 6);
  EXPECT_EQ(kept.size() % 3, 0u);
  EXPECT_TRUE(kept.ends_with("e\u0301"));
}

TEST(FilesCoreOutputFileName, NoHiddenNameAndTooLongSuffix) {
  // A single cluster larger than the room left: cutting would leave ".xx.txt".
  std::string cluster = "a";
  // One letter and 150 accents of 2 bytes make a single cluster of 301 bytes, more than the 248
  // left beside ".ja.txt". As a cluster is never split, nothing of the stem could stay.
  for (int i = 0; i < 150; ++i) cluster += "\u0301";
  auto hidden = files::save_name::output_file_name(cluster + ".txt", "ja", false, 1);
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error(), FileError::PathTooLong);

  // The extension alone is past 255 bytes, so no cut of the stem could make the name fit.
  const std::string ext(260, 'x');
  auto too_long = files::save_name::output_file_name("a." + ext, "ja", false, 1);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), FileError::PathTooLong);

  // A stem that is not UTF-8 is kept whole.
  const std::string raw(300, '\xFF');
  auto whole = files::save_name::output_file_name(raw + ".txt", "ja", false, 1);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->filename().native(), raw + ".ja.txt");
}

// Lists the names in a folder that start with the temporary files' prefix. The prefix has to match
// the one used when saving, or the checks for an empty list would pass whatever was left there.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tolvane-")) out.push_back(name);
  }
  return out;
}

mode_t current_umask() {
  // The mask can only be read by setting it, so it is replaced and put back at once. It belongs to
  // the whole process: a file created by another thread in between would get no permission bits.
  const mode_t m = ::umask(0777);
  ::umask(m);
  return m;
}

TEST(FilesCoreWriteAtomically, WritesWithUserFileMode) {
  TempDir dir;
  const fs::path source = dir / "notes.txt";
  write_file(source, "source");
  const fs::path dest = dir / "notes.de.txt";
  auto saved = files::save::write_atomically(source, dest, "übersetzt\n");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(read_file(dest), "übersetzt\n");
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // The saved file must look like one the user made in the usual way: with a mask of 022 that is
  // 0644. A private mode such as 0600 would fail here.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~current_umask());
  EXPECT_EQ(files::save::default_file_mode(), 0666 & ~current_umask());
  EXPECT_TRUE(temporaries(dir.path()).empty());

  // Empty output and a relative destination in the working folder.
  const fs::path previous = fs::current_path();
  // The working folder is shared by the whole process, so it has to be put back. That is why the
  // save below is checked with EXPECT_TRUE: a failing ASSERT_TRUE would return from the test
  // before the folder is restored.
  fs::current_path(dir.path());
  EXPECT_TRUE(files::save::write_atomically("notes.txt", "empty.txt", "").has_value());
  fs::current_path(previous);
  EXPECT_EQ(read_file(dir / "empty.txt"), "");
}

TEST(FilesCoreWriteAtomically, RefusesSourceAndExistingEntries) {
  TempDir dir;
  const fs::path source = dir / "a.txt";
  write_file(source, "keep");
  fs::create_symlink(source, dir / "link.txt");
  fs::create_symlink(dir / "nowhere", dir / "dangling.txt");
  write_file(dir / "taken.txt", "old");

  EXPECT_EQ(files::save::write_atomically(source, source, "x").error(), FileError::OriginalDestination);
  // The link exists and also leads to the source. OriginalDestination is expected, so the test for
  // the source comes before the one for a taken name, and it goes by the file reached, not by the
  // spelling of the path.
  EXPECT_EQ(files::save::write_atomically(source, dir / "link.txt", "x").error(),
            FileError::OriginalDestination);
  EXPECT_EQ(files::save::write_atomically(source, dir.path() / "." / "a.txt", "x").error(),
            FileError::OriginalDestination);
  EXPECT_EQ(files::save::write_atomically(source, dir / "taken.txt", "x").error(),
            FileError::DestinationExists);
  // A link to nothing still takes up its name. A check that follows links would see no file here,
  // so the link itself must count as an existing entry; the later check on "nowhere" shows that
  // nothing was written through it.
  EXPECT_EQ(files::save::write_atomically(source, dir / "dangling.txt", "x").error(),
            FileError::DestinationExists);
  EXPECT_EQ(read_file(source), "keep");
  EXPECT_EQ(read_file(dir / "taken.txt"), "old");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  EXPECT_EQ(files::save::write_atomically(source, dir / std::string(300, 'n'), "x").error(),
            FileError::PathTooLong);
  // The folder "no" is missing, which write_atomically reports as a plain I/O failure.
  // write_to_free_name turns the same condition into SourceFolder.
  auto missing = files::save::write_atomically(source, dir / "no" / "b.txt", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), FileError::Io);
  EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(FilesCoreWriteAtomically, ConcurrentSavesOneWins) {
  TempDir dir;
  const fs::path source = dir / "s.txt";
  write_file(source, "source");
  const fs::path dest = dir / "s.de.txt";
  constexpr int kWriters = 50;
  std::atomic<int> wins{0};
  std::atomic<int> exists{0};
  std::atomic<int> other{0};
  // Holds the writers back until all have been started, so that their saves overlap as much as
  // possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    // The number is captured by value because the loop changes its variable while the threads run;
    // the rest is shared by reference and outlives them, since they are joined below.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // A body of 64 KiB makes a partly written or mixed file show up in the size check at the
      // end.
      const std::string body = "writer " + std::to_string(i) + "\n" + std::string(64 * 1024, 'x');
      auto r = files::save::write_atomically(source, dest, body);
      if (r) {
        ++wins;
      } else if (r.error() == FileError::DestinationExists) {
        ++exists;
      } else {
        ++other;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
  // Losing the race is reported like finding the name taken beforehand, so each of the other 49
  // writers must see DestinationExists and no other error.
  EXPECT_EQ(exists.load(), kWriters - 1);
  EXPECT_EQ(other.load(), 0);
  const std::string saved = read_file(dest);
  EXPECT_TRUE(saved.starts_with("writer "));
  // The first line's length depends on which writer won, so the size is counted from its line
  // break: "writer 7" and the break are 9 bytes, then 65536 follow.
  EXPECT_EQ(saved.size(), saved.find('\n') + 1 + 64 * 1024);
  EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(FilesCoreWriteToFreeName, RaisesTheCounterAndStopsAtTheBound) {
  TempDir dir;
  const fs::path source = dir / "notes.txt";
  write_file(source, "s");
  // Takes the name that counter 1 gives, so the save has to move on to 2.
  write_file(dir / "notes.de.txt", "first");
  auto second = files::save::write_to_free_name(source, {"de"}, "zweite");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->filename(), "notes.de (2).txt");
  EXPECT_EQ(read_file(*second), "zweite");

  // Names 1 and 2 are taken by now. Filling 3 up to and including the bound leaves no free name
  // within it, and the next save must give up instead of trying further.
  for (unsigned n = 3; n <= files::save::kMaxNameAttempts; ++n) {
    write_file(dir / ("notes.de (" + std::to_string(n) + ").txt"), "");
  }
  auto none = files::save::write_to_free_name(source, {"de"}, "x");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), FileError::DestinationExists);
  EXPECT_TRUE(temporaries(dir.path()).empty());
}

// A PDF's translations as text beside the PDF: the text name, with the counter, and never the
// PDF's own name.
TEST(FilesCoreWriteToFreeName, TextOutputOfAPdfIsNamedAsText) {
  TempDir dir;
  const fs::path source = dir / "paper.pdf";
  write_file(source, "%PDF-1.4");
  auto first = files::save::write_to_free_name(source, {"de", true, true}, "Text");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->filename(), "paper.de.txt");
  // The first save left "paper.de.txt" in place, so the same request now gets counter 2 and the
  // earlier text is not replaced.
  auto second = files::save::write_to_free_name(source, {"de", true, true}, "Text 2");
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(second->filename(), "paper.de (2).txt");
  EXPECT_EQ(read_file(*second), "Text 2");
  EXPECT_EQ(read_file(source), "%PDF-1.4");
}

// A language code that would name a file elsewhere is refused before anything is written.
TEST(FilesCoreWriteToFreeName, RefusesALanguageCodeThatIsAPath) {
  TempDir dir;
  const fs::path source = dir / "notes.txt";
  write_file(source, "s");
  for (const char* language : {"", "../de", "de/x", "c:de", "de\\x"}) {
    auto saved = files::save::write_to_free_name(source, {language}, "x");
    ASSERT_FALSE(saved.has_value()) << language;
    EXPECT_EQ(saved.error(), FileError::Io) << language;
    // Ends the test before the pointer is followed: an error without I/O details would otherwise
    // crash the check below.
    ASSERT_NE(saved.error().io_error(), nullptr);
    EXPECT_EQ(saved.error().io_error()->kind, files::IoErrorKind::InvalidInput) << language;
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  // Counts every entry, not just names with the temporary prefix, so a file written under any name
  // in this folder is noticed. The one entry is the source.
  EXPECT_EQ(entries, 1u);
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "de"));
}

// A folder beside which nothing can be written is the source folder's failure, with the I/O
// error that caused it.
TEST(FilesCoreWriteToFreeName, AnIoFailureIsTheSourceFolders) {
  TempDir dir;
  // The folder "gone" is never created, so the write beside the source fails with NotFound, which
  // must stay readable inside the SourceFolder error.
  const fs::path source = dir / "gone" / "notes.txt";
  auto saved = files::save::write_to_free_name(source, {"de"}, "x");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), FileError::SourceFolder) << saved.error().message();
  ASSERT_NE(saved.error().io_error(), nullptr);
  EXPECT_EQ(saved.error().io_error()->kind, files::IoErrorKind::NotFound);
}

// A chosen path for text output gets ".txt" unless its name already ends so, in any case.
TEST(FilesCoreWriteToChosenPath, TextOutputEndsWithTxt) {
  TempDir dir;
  const fs::path source = dir / "paper.pdf";
  write_file(source, "%PDF-1.4");
  struct Case {
    const char* chosen;
    bool as_text;
    const char* written;
  };
  // The ending is added, not exchanged: "mine.pdf" becomes "mine.pdf.txt". Without text output the
  // chosen name is left as it is.
  const Case cases[] = {
      {"mine", true, "mine.txt"},
      {"mine.pdf", true, "mine.pdf.txt"},
      {"Notes.TXT", true, "Notes.TXT"},
      {"copy.pdf", false, "copy.pdf"},
  };
  for (const auto& c : cases) {
    // The chosen name doubles as the content, so reading the file back shows which case wrote it.
    auto saved = files::save::write_to_chosen_path(source, dir / c.chosen, c.as_text, c.chosen);
    ASSERT_TRUE(saved.has_value()) << c.chosen << ": " << saved.error().message();
    EXPECT_EQ(saved->filename(), c.written);
    EXPECT_EQ(read_file(*saved), c.chosen);
  }
  // The chosen path is never written over.
  auto again = files::save::write_to_chosen_path(source, dir / "copy.pdf", false, "y");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), FileError::DestinationExists);
  EXPECT_EQ(read_file(dir / "copy.pdf"), "copy.pdf");
}

}  // namespace
