// Saving. A translated file where the file system refuses it: past the process's file-size
// limit ("ulimit -f"), on a full volume, on a read-only one. Each save ends in its error on the
// Files tab with the translation kept, so that the next try saves it; the program goes on, and
// no temporary file is left beside the source. And the glossary, typed key by key: written to
// settings.json once the typing pauses, and never beyond what the next start reads back.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QClipboard>
#include <set>

#include "journey.hpp"
#include "support/small_volume.hpp"

namespace tolvane_journey {
namespace {

using tolvane_test::SmallVolume;

constexpr std::string_view kCannotWriteBeside =
    "Could not write to the source folder. Use Save as… to choose another folder.";

// The soft limit on the size of the files this process writes, for the object's life.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    if (set_) ::setrlimit(RLIMIT_FSIZE, &saved_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

class SavingJourney : public Journey {
 protected:
  // A Markdown note: a line to translate and a code block of about `code_bytes` bytes, which
  // the translation keeps as it is.
  static fs::path write_note(const fs::path& folder, std::size_t code_bytes) {
    std::string code;
    while (code.size() < code_bytes) code += "let value = compute(41) + 1;\n";
    const fs::path note = folder / "note.md";
    std::ofstream(note, std::ios::binary) << "# Notes\n\nGood morning\n\n```\n" << code << "```\n";
    return note;
  }
  // The program started on the note and the note translated into German.
  void translate(const fs::path& note) {
    write_settings(R"({"first_run_setup_pending": false, "target_language": "de"})");
    start(test_model("journey-de"), {note.string()});
    ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
    click("translate-file");
    ASSERT_NE(await("save-file", true), nullptr) << files_tab();
  }
  bool saving() const { return translator()->view().files_context().file_view.io_busy; }
  std::optional<fs::path> saved_path() const { return translator()->view().files_context().file_view.saved_path; }
  // What the Files tab's notice says ("" when none is shown).
  std::string notice() const {
    const auto shown = tolvane::files::render_file_view(translator()->view().files_context());
    const auto* box = shown.find("file-notice");
    return box && box->visible ? box->label : std::string();
  }
  // Save clicked; the notice once the save has ended.
  std::string save() {
    click("save-file");
    EXPECT_TRUE(wait_for([this] { return !saving(); })) << files_tab();
    return notice();
  }
  // Save as… clicked and answered with `path`.
  std::string save_as(const fs::path& path) {
    click("save-file-as");
    answer_file_panel("save-panel", path);
    EXPECT_TRUE(wait_for([this] { return !saving(); })) << files_tab();
    return notice();
  }
  // Every name in the folder, hidden ones too.
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }
};

TEST_F(SavingJourney, ASavePastTheFileSizeLimitFailsAndTheNextTrySavesIt) {
  const fs::path note = write_note(files(), 256 * 1024);
  translate(note);
  ASSERT_LT(log().size(), 64u * 1024) << "the log would reach the limit";
  {
    // The translation (some 256 KiB) is larger than the limit; the log stays below it.
    FileSizeLimit limit(128 * 1024);
    ASSERT_TRUE(limit.set());
    EXPECT_EQ(save(), kCannotWriteBeside) << files_tab();
    EXPECT_EQ(names_in(files()), std::set<std::string>{"note.md"});
    EXPECT_FALSE(saved_path());
  }
  EXPECT_EQ(save(), "") << files_tab();
  ASSERT_EQ(saved_path(), files() / "note.de.md") << files_tab();
  const std::string saved = read_text(files() / "note.de.md");
  EXPECT_GT(saved.size(), 256u * 1024);
  EXPECT_NE(saved.find("Guten Morgen."), std::string::npos);
  EXPECT_EQ(names_in(files()), (std::set<std::string>{"note.de.md", "note.md"}));
}

TEST_F(SavingJourney, ASaveOntoAFullVolumeFailsAndTheNextTrySavesIt) {
  const fs::path folder = files() / "small";
  SmallVolume volume(folder, "512k");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path note = write_note(folder, 64 * 1024);
  // The rest of the volume taken but for 16 KiB, less than the translation needs.
  struct statvfs space {};
  ASSERT_EQ(::statvfs(folder.c_str(), &space), 0);
  const std::uint64_t free_bytes = std::uint64_t{space.f_bavail} * space.f_frsize;
  ASSERT_GT(free_bytes, 16u * 1024);
  std::ofstream(folder / "filler", std::ios::binary) << std::string(free_bytes - 16 * 1024, 'x');
  translate(note);

  EXPECT_EQ(save(), kCannotWriteBeside) << files_tab();
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"filler", "note.md"}));
  EXPECT_FALSE(saved_path());

  fs::remove(folder / "filler");
  EXPECT_EQ(save(), "") << files_tab();
  ASSERT_EQ(saved_path(), folder / "note.de.md") << files_tab();
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"note.de.md", "note.md"}));
}

TEST_F(SavingJourney, ASaveOntoAReadOnlyVolumeFailsAndSaveAsSavesItElsewhere) {
  const fs::path folder = files() / "small";
  SmallVolume volume(folder, "1m");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path note = write_note(folder, 4 * 1024);
  translate(note);
  ASSERT_TRUE(volume.make_read_only());

  EXPECT_EQ(save(), kCannotWriteBeside) << files_tab();
  EXPECT_EQ(names_in(folder), std::set<std::string>{"note.md"});
  EXPECT_EQ(save_as(folder / "copy.md"), "Could not save the translation. Check the destination and try again.")
      << files_tab();
  EXPECT_EQ(names_in(folder), std::set<std::string>{"note.md"});

  EXPECT_EQ(save_as(files() / "copy.md"), "") << files_tab();
  ASSERT_EQ(saved_path(), files() / "copy.md") << files_tab();
  EXPECT_NE(read_text(files() / "copy.md").find("Guten Morgen."), std::string::npos);
}

class GlossaryJourney : public Journey {
 protected:
  fs::path settings_file() const { return profile() / "settings.json"; }
  // The settings file's inode: each write puts a new file in its place.
  ino_t settings_inode() const {
    struct stat st {};
    return ::stat(settings_file().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string glossary_on_disk() const {
    const nlohmann::json saved = settings_on_disk();
    return saved.contains("glossary") ? saved["glossary"].get<std::string>() : std::string();
  }
  // The program started (again, over the same profile) with a model, so that the options show.
  void start_with_model(bool again = false) {
    if (again) restart(test_model("journey-de"));
    else start(test_model("journey-de"));
    ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();
  }
  void open_options() {
    if (!shown("glossary-input")) click("options");
    ASSERT_NE(await("glossary-input", true), nullptr);
  }
};

TEST_F(GlossaryJourney, TheGlossaryIsWrittenOnceTheTypingPauses) {
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de"})");
  start_with_model();
  open_options();
  const ino_t before = settings_inode();
  ASSERT_NE(before, 0u);
  // Key by key, and the context beside it: nothing is written while the keys come.
  type("glossary-input", "Katze = cat");
  type("context-input", "A note about pets.");
  EXPECT_EQ(settings_inode(), before);
  EXPECT_EQ(glossary_on_disk(), "");
  // Then once.
  ASSERT_TRUE(wait_for([this] { return glossary_on_disk() == "Katze = cat"; }, std::chrono::seconds(10)))
      << read_text(settings_file());
  const ino_t written = settings_inode();
  EXPECT_NE(written, before);
  ASSERT_FALSE(wait_for([this, written] { return settings_inode() != written; }, std::chrono::seconds(2)));
  start_with_model(true);
  open_options();
  EXPECT_EQ(text_of("glossary-input"), "Katze = cat");
}

TEST_F(GlossaryJourney, AGlossaryTypedJustBeforeQuittingIsKept) {
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de"})");
  start_with_model();
  open_options();
  type("glossary-input", "Hund = dog");
  start_with_model(true);
  EXPECT_EQ(glossary_on_disk(), "Hund = dog");
  open_options();
  EXPECT_EQ(text_of("glossary-input"), "Hund = dog");
}

// A paste that would make settings.json larger than the next start reads is refused in the
// glossary with a message; the settings stay as they were, and come back after a restart.
TEST_F(GlossaryJourney, AGlossaryTheSettingsFileCannotHoldIsRefusedWhereItIsPasted) {
  write_settings(R"({"first_run_setup_pending": false, "ui_language": "de", "theme": "dark",
                     "target_language": "ja"})");
  start_with_model();
  open_options();
  type("glossary-input", "Katze = cat");
  ASSERT_TRUE(wait_for([this] { return glossary_on_disk() == "Katze = cat"; }, std::chrono::seconds(10)));
  EXPECT_FALSE(shown("glossary-too-long"));

  std::string terms;
  while (terms.size() < 1100 * 1024) terms += "\nassignee = Bearbeiter";
  QApplication::clipboard()->setText(QString::fromStdString(terms));
  press("glossary-input", Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(text_of("glossary-input"), "Katze = cat");
  ASSERT_TRUE(shown("glossary-too-long"));
  EXPECT_EQ(text_of("glossary-too-long"),
            "Das Glossar kann nicht über etwa 1 MB hinaus wachsen. Diese Änderung wurde nicht übernommen.");
  // The next change that fits is taken, and the message goes.
  press("glossary-input", Qt::Key_Return, Qt::NoModifier, "\r");
  type("glossary-input", "Hund = dog");
  EXPECT_FALSE(shown("glossary-too-long"));
  ASSERT_TRUE(wait_for([this] { return glossary_on_disk() == "Katze = cat\nHund = dog"; },
                       std::chrono::seconds(10)));

  start_with_model(true);
  EXPECT_FALSE(fs::exists(profile() / "settings.json.invalid"));
  const nlohmann::json saved = settings_on_disk();
  EXPECT_EQ(saved["ui_language"], "de");
  EXPECT_EQ(saved["theme"], "dark");
  EXPECT_EQ(saved["target_language"], "ja");
  open_options();
  EXPECT_EQ(text_of("glossary-input"), "Katze = cat\nHund = dog");
}

}  // namespace
}  // namespace tolvane_journey
