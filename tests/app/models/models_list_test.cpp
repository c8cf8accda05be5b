/*
 * Tests how the models panel turns a catalogue, the files on disk and the download records into
 * rows, headers and buttons, and how downloads run against a loopback hub. ModelsPanel is the
 * shared state: the tests set it directly or let PanelDownloads fill it, and build_panel() and
 * build_row() turn it into what is shown. File states are read on another thread, so a first build
 * only asks for them; after wait_idle() and apply(), or pump() where PanelDownloads owns the
 * states, a second build shows them. Download events also reach the panel only through pump(), so
 * the download tests keep pumping until a condition holds.
 */
#include <gtest/gtest.h>

#include <map>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/i18n/i18n.hpp"
#include "app/models/catalog_cache.hpp"
#include "app/models/models_list.hpp"
#include "app/models/panel_downloads.hpp"
#include "appdata/applog.hpp"
#include "engine/catalog/fake_hub.hpp"
#include "engine/catalog/test_support.hpp"

using namespace tolvane::models;
using catalog_test::TempDir;
using engine::models::CatalogEntry;
namespace em = engine::models;

namespace {

// Flattens headers and rows into one list of strings, so that a single comparison checks which
// items are there, their order and which header a row stands under.
std::vector<std::string> shown(const PanelView& view) {
  std::vector<std::string> out;
  for (const auto& item : view.list)
    out.push_back(item.header ? "group:" + item.header->group : item.row.element_id);
  return out;
}

// Joins id and label as "id=label", so one comparison covers the order, the ids and the wording.
// The labels are translated, so the expected strings hold only under the "en" locale.
std::vector<std::string> buttons(const ModelRow& row) {
  std::vector<std::string> out;
  for (const auto& b : row.buttons) out.push_back(b.element_id + "=" + b.label);
  return out;
}

// Returns null when no entry has the id. Several tests dereference the result at once, so the ids
// they pass must exist in the builtin catalogue.
const CatalogEntry* by_id(std::span<const CatalogEntry* const> catalog, std::string_view id) {
  for (const CatalogEntry* e : catalog)
    if (em::model_id(*e) == id) return e;
  return nullptr;
}

// Panel, catalogue and file states without any downloader: tests write files and panel fields by
// hand and look at what is built from them. Each test gets a new fixture, so nothing carries over
// from one test to the next.
class ModelsList : public ::testing::Test {
 protected:
  // The expected labels and sizes are English, hence the locale. The folder has to exist as well,
  // since the panel shows no list for a configured folder that is missing.
  void SetUp() override {
    tolvane::i18n::set_current_locale("en");
    panel.folder = dir / "models";
    std::filesystem::create_directories(panel.folder);
  }
  // The list once the file states it asks for have been read in the background.
  PanelView view(const std::filesystem::path& default_folder) {
    (void)build_panel(panel, catalog, states, default_folder);
    // The order matters: wait_idle() lets the reading thread finish, and only then does apply()
    // have all the results to take over. Without both, the second build would still show the files
    // as missing.
    states.wait_idle();
    states.apply();
    return build_panel(panel, catalog, states, default_folder);
  }
  // Passes the panel's own folder as the default one, so no "default-folder" button appears unless
  // a test names another default.
  PanelView view() { return view(panel.folder); }
  // The same two-pass reading as view(), for a single entry. It also works for an entry that is
  // not in the catalogue, such as a changed copy.
  ModelRow row_of(const CatalogEntry& e) {
    (void)build_row(panel, e, states);
    states.wait_idle();
    states.apply();
    return build_row(panel, e, states);
  }
  // Creates an empty file and stretches it to the wanted size, so a size can be tested without
  // writing that many bytes. Clearing the states makes the next build read the file again even if
  // its size and time look the same as before.
  void put_file(const CatalogEntry& e, std::uint64_t size) {
    std::filesystem::path p = panel.folder / std::string(e.file_name);
    catalog_test::write_file(p, "");
    std::filesystem::resize_file(p, size);
    states.clear();
  }

  // Members are destroyed in reverse order, so states goes first, before the catalogue and the
  // folder its readings refer to.
  TempDir dir;
  ModelsPanel panel;
  em::Catalogue catalogue;
  // Has to stay below catalogue, because its initialiser calls snapshot() on it.
  std::vector<const CatalogEntry*> catalog = catalogue.snapshot();
  FileStates states;
};

// Ids of this form end in the revision after the "@", so they must match the builtin entries
// exactly: a changed revision there makes by_id() return null here.
constexpr const char* kHy7 = "tencent/hy-mt2-7b/q4_k_m@ab8472660ac61fac25f1af43fac2599d52a8a775";
constexpr const char* kIdx2 = "indexteam/index-translate-2b/q4_k_m@3a0eca6ce931d88d00614d427ab3ed8ff0743902";
constexpr const char* kIdx9 = "indexteam/index-translate-9b/q4_k_m@645939fbab839a656f1bc39975a872bc8ad749f8";
// The entry the lists leave out while nothing of it is on disk: it is absent from the default list
// and from the details view, until a partial download brings it in.
constexpr const char* kFallback = "tencent/hy-mt2-1.8b/q4_k_m@a0c709d9fac510f2c807aa3af52872340dc37a4a";

std::string row(std::string_view id) { return "row-" + std::string(id); }

// With an empty folder and no active model, a size is represented by its Q4_K_M file. The 0.8b and
// 31b sizes do not appear here, though the details view has headers for them.
TEST_F(ModelsList, DefaultListShowsOneRowPerSizeInOrder) {
  EXPECT_EQ(shown(view()),
            (std::vector<std::string>{row(kHy7), row(kIdx2), row(kIdx9), row("plamo-3-translate-2b-Q4_K_M"),
                                      row("plamo-3-translate-8b-Q4_K_M")}));
}

// All cases use the same panel and folder, so the loop empties the folder and sets the active
// model anew for each one.
TEST_F(ModelsList, InstalledFilesDecideTheRowOfTheirSize) {
  struct Case {
    const char* name;
    // The size of 10 bytes is not the entry's real size. These entries have no explicit id, so
    // such a file still counts as installed and can stand for its size.
    std::vector<std::pair<std::string, std::uint64_t>> files;  // model id, size
    const char* active;
    std::vector<std::string> expected;
  };
  // In the last case both Q3_K_M and Q4_0 of the 2b size are installed and Q4_0 is active, so the
  // 2b row is Q4_0. The row keeps its place between the 9b and 8b rows whichever file stands for
  // the size.
  const std::vector<Case> cases = {
      {"a PLaMo 0.8B file of any quantisation brings its size in",
       {{"plamo-3-translate-0.8b-Q2_K", 10}},
       nullptr,
       {row(kHy7), row(kIdx2), row(kIdx9), row("plamo-3-translate-0.8b-Q2_K"),
        row("plamo-3-translate-2b-Q4_K_M"), row("plamo-3-translate-8b-Q4_K_M")}},
      {"an installed file of a size stands for it",
       {{"plamo-3-translate-2b-Q3_K_M", 10}},
       nullptr,
       {row(kHy7), row(kIdx2), row(kIdx9), row("plamo-3-translate-2b-Q3_K_M"),
        row("plamo-3-translate-8b-Q4_K_M")}},
      {"the active file wins over another installed one",
       {{"plamo-3-translate-2b-Q3_K_M", 10}, {"plamo-3-translate-2b-Q4_0", 10}},
       "plamo-3-translate-2b-Q4_0",
       {row(kHy7), row(kIdx2), row(kIdx9), row("plamo-3-translate-2b-Q4_0"),
        row("plamo-3-translate-8b-Q4_K_M")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the files of the case before; otherwise a leftover Q2_K file would keep the 0.8b
    // row in the following cases.
    std::filesystem::remove_all(panel.folder);
    std::filesystem::create_directories(panel.folder);
    for (const auto& [id, size] : c.files) {
      ASSERT_NE(by_id(catalog, id), nullptr) << id;
      put_file(*by_id(catalog, id), size);
    }
    // Set in every case, also to null, so that an active model chosen by one case cannot decide
    // the row in another.
    panel.active = c.active ? by_id(catalog, c.active) : nullptr;
    EXPECT_EQ(shown(view()), c.expected);
  }
}

// The details view's headers name the model: PLaMo's with the family and the size, the others
// with their title and the line of verified pairs.
TEST_F(ModelsList, DetailsHeadersNameTheFamilyAndTheVerifiedPairs) {
  panel.details = true;
  std::map<std::string, std::pair<std::string, std::string>> headers;
  // view() returns a temporary, and binding the loop to its list member keeps the whole view alive
  // until the loop ends.
  for (const auto& item : view().list)
    if (item.header) headers[item.header->group] = {item.header->title, item.header->line};
  // operator[] adds an empty pair for a group that has no header, so a missing group fails the
  // comparison with an empty title instead of stopping the test.
  EXPECT_EQ(headers["plamo-3-translate-0.8b"].first, "PLaMo 0.8B");
  EXPECT_EQ(headers["plamo-3-translate-2b"].first, "PLaMo 2B");
  EXPECT_EQ(headers["plamo-3-translate-2b"].second, "Fast, with good quality for everyday use.");
  EXPECT_EQ(headers["plamo-3-translate-31b"].first, "PLaMo 31B");
  EXPECT_EQ(headers["hy-mt2-7b"].first, "Hy-MT2 7B");
  EXPECT_EQ(headers["index-translate-9b"].first, "Index-Translate 9B");
  for (const char* group : {"hy-mt2-7b", "index-translate-2b", "index-translate-9b"}) {
    const std::string& line = headers[group].second;
    SCOPED_TRACE(group);
    // Groups by source, "Source → Target, Target", joined by " · ".
    EXPECT_TRUE(line.starts_with("English → ")) << line;
    EXPECT_NE(line.find("Japanese"), std::string::npos) << line;
    // The first arrow must have a space on both sides. In "English → …" the spaced arrow is found
    // at byte 7 and the bare arrow at byte 8, so 7 equals 8 - 1. A line without an arrow would
    // fail, since npos is not npos - 1.
    EXPECT_EQ(line.find(" → "), line.find("→") - 1);
  }
}

TEST_F(ModelsList, DetailsListEverySizeUnderHeadersButNotTheAbsentFallback) {
  panel.details = true;
  const auto list = shown(view());
  EXPECT_EQ(std::count(list.begin(), list.end(), row(kFallback)), 0);
  EXPECT_EQ(list.front(), "group:hy-mt2-7b");
  for (const char* group :
       {"group:plamo-3-translate-0.8b", "group:plamo-3-translate-31b", "group:index-translate-9b"})
    EXPECT_EQ(std::count(list.begin(), list.end(), group), 1) << group;
  // Each group's rows follow its header, the Q4_K_M file first.
  const auto header = std::find(list.begin(), list.end(), "group:plamo-3-translate-2b");
  // Stops the test here when the header is missing, because the next check dereferences the item
  // after it.
  ASSERT_NE(header, list.end());
  EXPECT_EQ(*(header + 1), row("plamo-3-translate-2b-Q4_K_M"));
  // A partial download of the fallback lists it.
  const CatalogEntry& fallback = *by_id(catalog, kFallback);
  // Three bytes are enough: what brings the row in is that a partial file exists under the name
  // belonging to this entry, not how much of it has arrived.
  catalog_test::write_file(engine::download::part_path(panel.folder, fallback), "abc");
  // The file was not written through put_file(), so the cached states are dropped by hand.
  states.clear();
  const auto again = shown(view());
  EXPECT_EQ(std::count(again.begin(), again.end(), row(kFallback)), 1);
}

// The blocks run in order on one panel and build on each other. The agreement given after the
// first block, and the active model and details mode set near the end, stay in force for the
// blocks that follow.
TEST_F(ModelsList, RowStatusAndButtons) {
  const CatalogEntry& plamo2 = *by_id(catalog, "plamo-3-translate-2b-Q4_K_M");
  const CatalogEntry& hy7 = *by_id(catalog, kHy7);
  const std::string pid = "plamo-3-translate-2b-Q4_K_M";
  const std::string hid = kHy7;
  {
    SCOPED_TRACE("missing PLaMo without the agreement");
    const ModelRow r = row_of(plamo2);
    EXPECT_EQ(r.status.kind, RowStatus::Kind::Empty);
    // Without the agreement the download button keeps its id and only its label changes, so "Agree
    // and download" and "Retry" below are the same button with other words.
    EXPECT_EQ(buttons(r), (std::vector<std::string>{"download-" + pid + "=Agree and download"}));
    EXPECT_EQ(r.title, "PLaMo 2B");
  }
  // A newly made panel counted as not agreed in the block above. From here on the callback answers
  // yes.
  panel.licence_agreed = [] { return true; };
  {
    SCOPED_TRACE("a download failure");
    // Failures and running downloads are both keyed by model id. The raw text is kept here and the
    // row puts "Failed: " in front of it.
    panel.failures[hid] = {"network error: reset", engine::download::FailureClass::Network};
    const ModelRow r = row_of(hy7);
    EXPECT_EQ(r.status.kind, RowStatus::Kind::Failure);
    EXPECT_EQ(r.status.text, "Failed: network error: reset");
    EXPECT_EQ(buttons(r), (std::vector<std::string>{"download-" + hid + "=Retry"}));
  }
  {
    SCOPED_TRACE("a running download hides the failure");
    // The failure from the block above is still in the panel, which is what shows that a running
    // download comes first. 500,000,000 of 2,000,000,000 bytes is 25%, and with both rates at 0
    // the text holds only the percentage and the sizes.
    panel.downloads[hid] =
        DownloadRecord{.done = 500'000'000, .total = 2'000'000'000, .rate = 0, .estimate_rate = 0};
    const ModelRow r = row_of(hy7);
    EXPECT_EQ(r.status.kind, RowStatus::Kind::Progress);
    EXPECT_EQ(r.status.element_id, "progress-" + hid);
    EXPECT_FLOAT_EQ(r.status.percent, 25.0f);
    EXPECT_EQ(r.status.text, "25% · 500 MB / 2.00 GB");
    EXPECT_EQ(buttons(r), (std::vector<std::string>{"cancel-" + hid + "=Cancel"}));
    // The last block looks at this entry again and expects the state of its file, so neither
    // record may remain.
    panel.downloads.clear();
    panel.failures.clear();
  }
  {
    SCOPED_TRACE("a partial file");
    // Works on a copy with a round size, since the catalogue's entry is const. The id does not
    // depend on the size, so the buttons still carry the id of the real entry.
    CatalogEntry big = plamo2;
    big.bytes = 1'000'000'000;
    const auto part = engine::download::part_path(panel.folder, big);
    catalog_test::write_file(part, "");
    // 333,500,000 of 1,000,000,000 bytes is 33.35%, shown as 33%.
    std::filesystem::resize_file(part, 333'500'000);
    states.clear();
    const ModelRow r = row_of(big);
    EXPECT_EQ(r.status.kind, RowStatus::Kind::Paused);
    EXPECT_EQ(r.status.text, "Paused at 33%");
    EXPECT_EQ(buttons(r),
              (std::vector<std::string>{"resume-" + pid + "=Resume", "delete-" + pid + "=Delete"}));
    // The next block expects only the installed file of this model, so the partial has to be gone.
    std::filesystem::remove(part);
  }
  {
    SCOPED_TRACE("an installed file, in use and not");
    put_file(plamo2, 5);  // another size, no explicit id: an older file
    ModelRow r = row_of(plamo2);
    EXPECT_EQ(r.status.kind, RowStatus::Kind::Installed);
    EXPECT_EQ(buttons(r), (std::vector<std::string>{"update-" + pid + "=Update", "use-" + pid + "=Use",
                                                    "delete-" + pid + "=Delete"}));
    // For the model in use the "Use" button goes away, as there is nothing left to switch to.
    // "Delete" stays.
    panel.active = &plamo2;
    r = row_of(plamo2);
    EXPECT_TRUE(r.in_use && r.status.in_use);
    EXPECT_EQ(buttons(r),
              (std::vector<std::string>{"update-" + pid + "=Update", "delete-" + pid + "=Delete"}));
    // "Unload" is offered for the active model only in the details view. The title there shrinks
    // to the quantisation, because the group's header already names the model.
    panel.details = true;
    r = row_of(plamo2);
    EXPECT_EQ(buttons(r), (std::vector<std::string>{"update-" + pid + "=Update", "unload-" + pid + "=Unload",
                                                    "delete-" + pid + "=Delete"}));
    EXPECT_EQ(r.title, "Q4_K_M");
  }
  {
    SCOPED_TRACE("a file of the wrong size for an entry with an id");
    // The same 5 bytes gave an installed, updatable row for the entry above. This one has an
    // explicit id, so its size must match exactly, and the row offers a new download in place of
    // an update.
    put_file(hy7, 5);
    const ModelRow r = row_of(hy7);
    EXPECT_EQ(r.status.text, "Model file size does not match");
    EXPECT_EQ(buttons(r),
              (std::vector<std::string>{"repair-" + hid + "=Redownload", "delete-" + hid + "=Delete"}));
  }
}

TEST(ModelLabels, Sizes) {
  tolvane::i18n::set_current_locale("en");
  // The unit is chosen from the byte count before rounding, so 999,999,999 stays in MB and rounds
  // up to "1000 MB". Whole megabytes round halves to the even number: 2.5 gives 2 and 3.5 gives 4.
  // From 1,000,000,000 bytes on there are two decimals in GB.
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0 MB"},
                                                         {2'500'000, "2 MB"},
                                                         {3'500'000, "4 MB"},
                                                         {999'999'999, "1000 MB"},
                                                         {1'000'000'000, "1.00 GB"},
                                                         {1'234'567'890, "1.23 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
  // The locale outlasts this test, so "en" is set again after the check of the German decimal
  // comma.
  tolvane::i18n::set_current_locale("de");
  EXPECT_NE(format_size(1'234'567'890).find("1,23"), std::string::npos);
  tolvane::i18n::set_current_locale("en");
  // The total comes first and the bytes on disk second.
  EXPECT_EQ(paused_label(1'000'000'000, 333'500'000), "Paused at 33%");
  // A partial file larger than the entry's size is not capped at 100%: 150 of 100 bytes gives
  // 150%.
  EXPECT_EQ(paused_label(100, 150), "Paused at 150%");
}

// The file states are read on a thread of their own and reach the interface thread through
// apply(); the reading is cached against the size and time of the file and its partial file.
// A models folder and the entry whose files the file-state tests change.
class FileStatesOf : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(folder); }
  TempDir dir;
  const std::filesystem::path folder = dir / "models";
  // Picked by its position in the builtin table, here and in the download tests. They need an
  // entry whose file size must match exactly, as the Invalid state below shows, so a reordered
  // table can break them.
  const CatalogEntry& hy = em::builtin_entries()[14];
  // This path and the next are made from folder and hy, so both must be declared above them.
  const std::filesystem::path file = folder / std::string(hy.file_name);
  const std::filesystem::path part = engine::download::part_path(folder, hy);
};

TEST_F(FileStatesOf, AreReadInTheBackgroundAndAgainOnlyWhenAFileChanges) {
  using Kind = em::ModelFileState::Kind;
  // Guards readers, which the reading thread appends to and the test thread counts. Both are
  // declared before states, so they still exist while states is being destroyed.
  std::mutex lock;
  std::vector<std::thread::id> readers;
  std::atomic<int> ready{0};
  // The first callback is the wake-up for the owner. The second replaces the reading itself: it
  // notes the thread it runs on and then reads the real state, so the test can count readings
  // without changing their results.
  FileStates states([&] { ++ready; },
                    [&](const std::filesystem::path& f, const CatalogEntry& e) {
                      {
                        std::lock_guard guard(lock);
                        readers.push_back(std::this_thread::get_id());
                      }
                      return em::file_state(f, e);
                    });
  auto reads = [&] {
    std::lock_guard guard(lock);
    return readers.size();
  };
  catalog_test::write_file(file, "");
  // A file of zeros with the right length is enough to be Downloaded: this state comes from the
  // size and not from a checksum.
  std::filesystem::resize_file(file, hy.bytes);

  // Asking shows the last known state (none yet) and leaves the reading to the other thread.
  EXPECT_EQ(states.get(folder, hy).kind, Kind::Missing);
  states.wait_idle();
  ASSERT_EQ(reads(), 1u);
  // readers is used without the lock here: wait_idle() has returned and no other reading has been
  // asked for yet.
  EXPECT_NE(readers.front(), std::this_thread::get_id());
  EXPECT_EQ(ready.load(), 1);
  EXPECT_EQ(states.get(folder, hy).kind, Kind::Missing) << "not shown before it is applied";
  // apply() returns true only when it changes a shown state, which is how the owner learns that it
  // has to draw again.
  EXPECT_TRUE(states.apply());
  EXPECT_EQ(states.get(folder, hy).kind, Kind::Downloaded);

  struct Case {
    const char* name;
    std::function<void()> change;
    // Separate from shown_change, because a file can be read again and give the same state, in
    // which case apply() returns false.
    bool read_again;
    bool shown_change;
    em::ModelFileState shown;
  };
  // The cases run in order, each on the files and states the one before left. The size falls one
  // byte short and becomes Invalid; the older time is read but stays Invalid; the partial adds its
  // 5 bytes; removing the model file leaves {Partial, 5}. The cleared cache gives no shown change,
  // so clear() forces a new reading but keeps the last state to compare with.
  const std::vector<Case> cases = {
      {"nothing changed: the cached state stands", [] {}, false, false, {Kind::Downloaded, std::nullopt}},
      {"a new size is read again",
       [&] { std::filesystem::resize_file(file, hy.bytes - 1); },
       true,
       true,
       {Kind::Invalid, std::nullopt}},
      {"a new modification time alone is read again",
       [&] {
         std::filesystem::last_write_time(file,
                                          std::filesystem::last_write_time(file) - std::chrono::hours(1));
       },
       true,
       false,
       {Kind::Invalid, std::nullopt}},
      {"a partial file beside it is read again",
       [&] { catalog_test::write_file(part, "12345"); },
       true,
       true,
       {Kind::Invalid, 5}},
      {"a cleared cache reads again though nothing changed",
       [&] { states.clear(); },
       true,
       false,
       {Kind::Invalid, 5}},
      {"the model file gone leaves the partial",
       [&] { std::filesystem::remove(file); },
       true,
       true,
       {Kind::Partial, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = reads();
    // The change alone starts nothing. It is the next get() that compares the files with the
    // cached reading and asks for a new one, while still returning the old state.
    c.change();
    (void)states.get(folder, hy);
    states.wait_idle();
    EXPECT_EQ(reads() > before, c.read_again);
    EXPECT_EQ(states.apply(), c.shown_change);
    // This get() runs against unchanged files, so it adds no reading that the next case could
    // count as its own.
    EXPECT_EQ(states.get(folder, hy), c.shown);
  }
  // Another folder has no last known state of its own yet.
  EXPECT_EQ(states.get(dir / "other", hy).kind, Kind::Missing);
}

// A file that grows all the time (a running download) is read again at each look, but the
// window is woken for new readings at most ten times a second, not as fast as they are read.
TEST_F(FileStatesOf, AGrowingFileWakesTheOwnerAtMostTenTimesASecond) {
  using Kind = em::ModelFileState::Kind;
  // Both are counted in callbacks while the test thread looks at them in its loop, so they have to
  // be atomic.
  std::atomic<int> ready{0}, reads{0};
  FileStates states([&] { ++ready; },
                    [&](const std::filesystem::path& f, const CatalogEntry& e) {
                      ++reads;
                      return em::file_state(f, e);
                    });
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t size = 0;
  // The file grows until the owner was woken a few times and the readings are ahead of the
  // wakes by more than the one wake still to come; however slowly this machine runs, within
  // a generous limit.
  const auto limit = start + std::chrono::seconds(60);
  // With three wakes, for example, the loop goes on until there are at least five readings. The
  // time limit ends it in any case, so a reader that never wakes the owner fails the checks below
  // and does not hang the test.
  while ((ready.load() < 3 || reads.load() < ready.load() + 2) && std::chrono::steady_clock::now() < limit) {
    // Each pass writes one byte more, so the size always differs from the last reading, even where
    // two writes get the same file time.
    catalog_test::write_file(part, std::string(++size, 'x'));
    (void)states.get(folder, hy);
    // Far shorter than the 100 ms between wakes, so that several readings can fall into one
    // interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  states.wait_idle();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GT(reads.load(), ready.load());
  EXPECT_GE(ready.load(), 1);
  // The extra one is the first wake, which comes without a wait: 250 ms allow 250 / 100 + 1 = 3
  // wakes, at about 0, 100 and 200 ms.
  EXPECT_LE(ready.load(), elapsed.count() / 100 + 1)
      << reads.load() << " readings in " << elapsed.count() << " ms";
  // Nothing is lost: the last reading is the one shown.
  EXPECT_TRUE(states.apply());
  // size is the length written in the last pass, so a dropped final reading would show a smaller
  // number.
  EXPECT_EQ(states.get(folder, hy), (em::ModelFileState{Kind::Partial, size}));
}

// Readings reach the panel the way download events do: the owner's notify, then pump().
TEST(FileStates, ReadingsOfThePanelArriveThroughItsNotifyAndPump) {
  TempDir dir;
  ModelsPanel panel;
  panel.folder = dir / "models";
  std::filesystem::create_directories(panel.folder);
  const CatalogEntry& hy = em::builtin_entries()[14];
  catalog_test::write_file(panel.folder / std::string(hy.file_name), "");
  // The size must be exactly the entry's, or the row would not end up as Installed.
  std::filesystem::resize_file(panel.folder / std::string(hy.file_name), hy.bytes);
  std::atomic<int> notified{0};
  // PanelDownloads has file states of its own and passes their wake-up on to this notify. The
  // counter is atomic because the call can come from the reading thread.
  PanelDownloads downloads(panel, [&] { ++notified; });
  // The file is already complete, but this first build only asks for the reading and has nothing
  // to show yet.
  EXPECT_EQ(build_row(panel, hy, downloads.file_states()).status.kind, RowStatus::Kind::Empty);
  downloads.file_states().wait_idle();
  EXPECT_EQ(notified.load(), 1);
  EXPECT_TRUE(downloads.pump());
  EXPECT_EQ(build_row(panel, hy, downloads.file_states()).status.kind, RowStatus::Kind::Installed);
  // The row built just before found its state in the cache, so no new reading is waiting and
  // pump() has nothing to report.
  EXPECT_FALSE(downloads.pump());
}

// A new folder drops what the panel knew of the old one but not the running downloads.
TEST(ModelsFolderPanel, ResetForAFolderKeepsOnlyTheProgress) {
  ModelsPanel panel;
  panel.folder = "/srv/a";
  // Every field is filled first, so that an empty one after the reset shows that it was cleared
  // and not merely never set.
  panel.downloads["plamo-3-translate-2b-Q4_K_M"] = DownloadRecord{10, 100};
  panel.failures["x"] = DownloadFailure{"cut", engine::download::FailureClass::Network};
  panel.load_failures["y"] = LoadFailureRecord{5, 6, true, "Model file verification failed"};
  panel.use_when_downloaded = "plamo-3-translate-2b-Q4_K_M";
  panel.folder_error = "portal gone";
  reset_for_folder(panel, "/srv/b");
  EXPECT_EQ(panel.folder, std::filesystem::path("/srv/b"));
  EXPECT_TRUE(panel.failures.empty());
  EXPECT_TRUE(panel.load_failures.empty());
  EXPECT_FALSE(panel.use_when_downloaded);
  EXPECT_FALSE(panel.folder_error);
  // Stops before begin() is dereferenced on an empty map. The record must survive because its
  // download goes on and still reports under the same id.
  ASSERT_EQ(panel.downloads.size(), 1u);
  EXPECT_EQ(panel.downloads.begin()->second.done, 10u);
}

TEST(ModelsFolderPanel, FolderPickerAnswers) {
  tolvane::i18n::set_current_locale("en");
  TempDir dir;
  const auto log = dir / "app.log";
  // Opened before any answer is applied, so that the line logged for the failed picker ends up in
  // a file the test can read.
  appdata::applog::open_log_file(log);
  using Paths = std::vector<std::filesystem::path>;
  struct Case {
    const char* name;
    // Holds one of three things: an error text, no value when the dialog was dismissed, or the
    // list of chosen paths, which may be empty.
    FolderPickerAnswer answer;
    std::optional<std::filesystem::path> chosen;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"dismissed: nothing", std::nullopt, std::nullopt, std::nullopt},
      {"no path chosen: nothing", Paths{}, std::nullopt, std::nullopt},
      {"three paths: the first", Paths{"/srv/one", "/srv/two", "/srv/three"}, "/srv/one", std::nullopt},
      {"a failure is kept for the window", std::unexpected(std::string("portal gone")), std::nullopt,
       "portal gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelsPanel panel;
    // The chosen folder is only returned. A dismissed dialog and an empty list give the same
    // result: no folder and no error.
    EXPECT_EQ(apply_folder_picker_result(panel, c.answer), c.chosen);
    EXPECT_EQ(panel.folder_error, c.error);
  }
  ModelsPanel panel;
  (void)apply_folder_picker_result(panel, std::unexpected(std::string("portal gone")));
  // The panel keeps the bare error text, and the sentence around it is added when the view is
  // built. An empty catalogue will do, since only the folder error matters here.
  EXPECT_EQ(build_panel(panel, {}, FileStates{}, panel.folder).folder_error,
            std::optional<std::string>("Could not use this folder: portal gone"));
  // Closed before the file is read, so that the logged line has been written out.
  appdata::applog::close_log_file();
  EXPECT_NE(catalog_test::read_file(log).find("the folder picker failed: portal gone"), std::string::npos);
}

TEST_F(ModelsList, FolderAndCatalogueSection) {
  panel.details = true;
  // Marks disabled buttons with "(off)", so that one comparison covers the order and the enabled
  // state.
  auto ids = [](const PanelView& v) {
    std::vector<std::string> out;
    for (const auto& b : v.buttons) out.push_back(b.element_id + (b.enabled ? "" : "(off)"));
    return out;
  };
  EXPECT_EQ(ids(view()),
            (std::vector<std::string>{"model-details", "open-folder", "change-folder", "refresh-catalog"}));
  EXPECT_EQ(view().details.back(), "");
  panel.catalog_status.kind = CatalogCheckStatus::Kind::Checking;
  // The id belongs to no catalogue entry: any running download is enough to switch off the buttons
  // that would move the folder away from under it.
  panel.downloads["x"] = {};
  // Another default folder makes the "default-folder" button appear. It is disabled together with
  // "change-folder", and "refresh-catalog" is gone.
  const PanelView other = view(dir / "elsewhere");
  EXPECT_EQ(ids(other), (std::vector<std::string>{"model-details", "open-folder", "change-folder(off)",
                                                  "default-folder(off)"}));
  EXPECT_EQ(other.details.back(), "Checking for new model files…");
  // A configured folder that is gone hides the list.
  panel.downloads.clear();
  // Never created, so the view reports the folder as missing, and the first button asks for it to
  // be selected again.
  panel.folder = dir / "gone";
  const PanelView missing = view(dir / "elsewhere");
  EXPECT_TRUE(missing.folder_missing);
  EXPECT_TRUE(missing.list.empty());
  EXPECT_EQ(ids(missing).front(), "select-missing-folder");
}

TEST(CatalogWriter, WritesOnlyAfterASuccessfulCheck) {
  TempDir dir;
  // The "profile" folder does not exist yet, so the writer has to create it.
  const auto path = dir / "profile" / "catalog.json";
  // The second argument performs the check and its result is both written and returned. A check
  // that finds nothing is still a success and writes an empty list.
  auto ok = write_catalog_cache(path, [] { return CatalogResult{}; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(catalog_test::read_file(path), "[]");
  // 64 characters, the length of a SHA-256 digest in hex. The entry must survive being written and
  // parsed, as the comparison below requires.
  const auto found = catalog_test::discovered_entry("2b", "Q6_K", std::string(64, 'b'));
  ok = write_catalog_cache(path, [&] { return CatalogResult{std::vector{found}}; });
  EXPECT_EQ(engine::discovery::parse_catalog(catalog_test::read_file(path)), std::vector{found});
  const auto failed = write_catalog_cache(path, [] {
    return CatalogResult{std::unexpected(
        engine::discovery::DiscoveryError{engine::discovery::DiscoveryError::Kind::Network, "down"})};
  });
  EXPECT_FALSE(failed);
  // The failed check left the file of the last successful one untouched.
  EXPECT_EQ(engine::discovery::parse_catalog(catalog_test::read_file(path)), std::vector{found});

  ModelsPanel panel;
  em::Catalogue catalogue;
  // ok now holds the result with one entry. Applying it to a fresh catalogue counts one update;
  // applying the same result again finds nothing new and gives UpToDate. A failed check leaves a
  // message for the panel.
  apply_catalog_check(panel, catalogue, ok);
  EXPECT_EQ(panel.catalog_status.kind, CatalogCheckStatus::Kind::Updated);
  EXPECT_EQ(panel.catalog_status.count, 1u);
  apply_catalog_check(panel, catalogue, ok);
  EXPECT_EQ(panel.catalog_status.kind, CatalogCheckStatus::Kind::UpToDate);
  apply_catalog_check(panel, catalogue, failed);
  EXPECT_EQ(panel.catalog_status.kind, CatalogCheckStatus::Kind::Failed);
  EXPECT_FALSE(panel.catalog_status.message.empty());
}

// ---- Downloads against the loopback hub

// A row once the file states it asks for have been read and taken by the pump.
ModelRow settled_row(const ModelsPanel& panel, const CatalogEntry& e, PanelDownloads& downloads) {
  (void)build_row(panel, e, downloads.file_states());
  downloads.file_states().wait_idle();
  // Takes the place of apply() here. It also delivers any download events that are waiting, so the
  // second build can show newer progress as well as the file state.
  downloads.pump();
  return build_row(panel, e, downloads.file_states());
}

// The path the hub is asked for. It contains the revision, so two revisions of the same file can
// be served with different bodies at once.
std::string resolve_target(const CatalogEntry& e) {
  return "/" + std::string(e.repo) + "/resolve/" + std::string(e.revision) + "/" + std::string(e.file_name);
}

// Runs real downloads from the fake hub into a temporary folder. Nothing reaches panel by itself:
// a test has to pump downloads, through pump_until() or directly, before it looks at a result.
class PanelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    hub.use_in_process();
    panel.folder = dir / "models";
    const CatalogEntry e = catalog_test::id_entry("Hy-MT2-1.8B-Q4_K_M.gguf", content);
    // The builtin entry gives the names and the family, while digest and size are replaced by
    // those of the small test body. Otherwise the finished file would fail its verification.
    hy = engine::models::builtin_entries()[14];  // keeps its family
    hy.sha256 = e.sha256;
    hy.bytes = e.bytes;
    id = std::string(em::model_id(hy));
  }
  // Pumps before it asks done(), so the condition sees the latest events. It gives up after 1200
  // rounds of 50 ms, about a minute, and returns false, so callers have to check the result.
  template <typename F>
  bool pump_until(F done) {
    for (int i = 0; i < 1200; ++i) {
      downloads.pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Starts a download that stops sending after 200,000 bytes; true once they are written.
  bool start_stalled_download() {
    hub.serve_file(resolve_target(hy), content, catalog_test::FileFault::Stall, 200000);
    downloads.act(RowAction::Download, hy);
    const auto part = engine::download::part_path(panel.folder, hy);
    return pump_until([&] {
      std::error_code ec;
      // With an error code, file_size() gives a value that never equals 200000 while the file does
      // not exist, and it does not throw. The panel's record is awaited too, since the bytes can
      // be on disk before their event is pumped.
      return std::filesystem::file_size(part, ec) == 200000 && panel.downloads.contains(id);
    });
  }

  catalog_test::FakeHub hub;
  TempDir dir;
  ModelsPanel panel;
  // Works on the panel above it, so it must be declared after panel. Being destroyed earlier, it
  // is gone before panel, dir and hub.
  PanelDownloads downloads{panel};
  // 3 * 1024 * 1024 + 333 = 3,146,061 bytes, the total that the short-body failure text below
  // names. It is well above the 200,000 bytes after which a stalled download stops.
  const std::string content = catalog_test::synthetic_bytes(3 * 1024 * 1024 + 333, 11);
  CatalogEntry hy;
  std::string id;
};

TEST_F(PanelDownload, DownloadShowsProgressAndFinishes) {
  // The 20 ms slow the hub down, so that the 50 ms pump rounds can catch the download while it is
  // still running.
  hub.serve_file(resolve_target(hy), content, catalog_test::FileFault::None, 0,
                 std::chrono::milliseconds(20));
  downloads.act(RowAction::Download, hy);
  std::vector<std::uint64_t> seen;
  ASSERT_TRUE(pump_until([&] {
    if (auto it = panel.downloads.find(id); it != panel.downloads.end()) seen.push_back(it->second.done);
    // Waits for both: the download is no longer active and the panel has dropped its record.
    return !downloads.active_downloads()->contains(id) && !panel.downloads.contains(id);
  }));
  // Catches a loop that ended before any progress was seen, which would make the order check below
  // pass on an empty list.
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_FALSE(panel.failures.contains(id));
  EXPECT_EQ(catalog_test::read_file(panel.folder / std::string(hy.file_name)), content);
  const ModelRow r = settled_row(panel, hy, downloads);
  EXPECT_EQ(r.status.kind, RowStatus::Kind::Installed);
}

TEST_F(PanelDownload, DeleteDuringADownloadStopsItAndRemovesEverything) {
  const auto part = engine::download::part_path(panel.folder, hy);
  ASSERT_TRUE(start_stalled_download());
  // The partial file is on disk, but a running download comes before it: the row shows progress
  // and not a paused file.
  EXPECT_EQ(settled_row(panel, hy, downloads).status.kind, RowStatus::Kind::Progress);
  downloads.act(RowAction::Delete, hy);
  // The interface thread does not wait: the deletion is done when the cancelled download's
  // last event is pumped.
  EXPECT_TRUE(downloads.removal_waiting(id));
  // The record goes at once so the row stops showing progress, while the file waits for the
  // download to end.
  EXPECT_FALSE(panel.downloads.contains(id));
  // The hub is still stalling here, so the cancelled download has to end without receiving another
  // byte.
  ASSERT_TRUE(pump_until([&] { return !downloads.removal_waiting(id); }));
  EXPECT_FALSE(downloads.active_downloads()->contains(id));
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_FALSE(panel.downloads.contains(id));
  hub.release_stalls();
  downloads.pump();  // nothing more comes of the cancelled download
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_FALSE(panel.failures.contains(id));
  EXPECT_EQ(settled_row(panel, hy, downloads).status.kind, RowStatus::Kind::Empty);
}

TEST_F(PanelDownload, FailedDownloadIsShownWithItsText) {
  hub.serve_file(resolve_target(hy), content, catalog_test::FileFault::NotFound);
  downloads.act(RowAction::Download, hy);
  ASSERT_TRUE(pump_until([&] { return panel.failures.contains(id); }));
  EXPECT_EQ(panel.failures[id].kind, engine::download::FailureClass::Network);
  const ModelRow r = settled_row(panel, hy, downloads);
  EXPECT_EQ(r.status.kind, RowStatus::Kind::Failure);
  EXPECT_EQ(r.buttons.front().label, "Retry");
}

TEST_F(PanelDownload, StalePartialsOfARunningDownloadStay) {
  const auto part = engine::download::part_path(panel.folder, hy);
  ASSERT_TRUE(start_stalled_download());
  // An older revision's partial beside the running download's.
  const auto stale = panel.folder / (std::string(hy.file_name) + ".000000000000.part");
  catalog_test::write_file(stale, "old");
  const std::vector<const CatalogEntry*> list{&hy};
  // While the entry's download runs, the clean-up leaves all its partials alone, the stale one
  // included.
  downloads.remove_stale_partial_downloads(list);
  EXPECT_TRUE(std::filesystem::exists(part));
  EXPECT_TRUE(std::filesystem::exists(stale));
  downloads.act(RowAction::Cancel, hy);
  hub.release_stalls();
  ASSERT_TRUE(pump_until([&] { return !downloads.active_downloads()->contains(id); }));
  // Now only the stale file goes. The entry's own partial stays, so that a later download can
  // resume from it.
  downloads.remove_stale_partial_downloads(list);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(part));
}

}  // namespace

namespace {

TEST(ModelLabels, VerifiedPairGroups) {
  em::Catalogue catalogue;
  const auto catalog = catalogue.snapshot();
  const auto* index = by_id(catalog, kIdx2);
  const auto* hy = by_id(catalog, kHy7);
  const auto* plamo = by_id(catalog, "plamo-3-translate-2b-Q4_K_M");
  // The three pointers are dereferenced below, so a missing entry has to end the test here.
  ASSERT_TRUE(index && hy && plamo);
  const auto groups = verified_pair_groups(*index);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].source, "en");
  EXPECT_EQ(groups[0].targets.size(), 10u);
  std::size_t pairs = 0;
  // Groups are made by source language, so the number of pairs is the sum of the targets over all
  // groups.
  for (const auto& g : verified_pair_groups(*hy)) pairs += g.targets.size();
  EXPECT_EQ(pairs, 24u);
  EXPECT_TRUE(verified_pair_groups(*plamo).empty());
}

}  // namespace

// A newer revision of a PLaMo file (a discovered entry with its own id) starts downloading
// while the older revision's download still runs: the new thread's clean-up of older partial
// files leaves the running one alone.
TEST_F(PanelDownload, ANewerRevisionsDownloadLeavesTheRunningPartialAlone) {
  // Entries of this family ask for an agreement before they are downloaded, so it is given before
  // act() is called.
  panel.licence_agreed = [] { return true; };
  const std::string older_content = catalog_test::synthetic_bytes(3 * 1024 * 1024 + 333, 13);
  const std::string newer_content = catalog_test::synthetic_bytes(3 * 1024 * 1024 + 333, 12);
  const CatalogEntry older = catalog_test::plamo_entry("plamo-3-translate-2b-Q4_K_M.gguf", older_content);
  CatalogEntry newer = catalog_test::plamo_entry("plamo-3-translate-2b-Q4_K_M.gguf", newer_content);
  const std::string revision(40, '2');
  const std::string newer_id = "pfnet/plamo-3-translate-2b/q4_k_m@" + revision;
  newer.revision = revision;
  // The explicit id keeps the two downloads apart in the maps keyed by model id, although both
  // entries have the same file name.
  newer.id = newer_id;
  const std::string older_id(em::model_id(older));
  const auto older_part = engine::download::part_path(panel.folder, older);
  const auto newer_part = engine::download::part_path(panel.folder, newer);
  // Preconditions of the test: with a shared partial path or a shared id, the two downloads could
  // not be told apart.
  ASSERT_NE(newer_part, older_part);
  ASSERT_NE(older_id, newer_id);
  const auto written = [&](const std::filesystem::path& p) {
    return pump_until([&] {
      std::error_code ec;
      return std::filesystem::file_size(p, ec) == 200000;
    });
  };
  // Both bodies stall after 200,000 bytes, so the older download is certain to be still running
  // when the newer one starts.
  hub.serve_file(resolve_target(older), older_content, catalog_test::FileFault::Stall, 200000);
  downloads.act(RowAction::Download, older);
  ASSERT_TRUE(written(older_part));
  hub.serve_file(resolve_target(newer), newer_content, catalog_test::FileFault::Stall, 200000);
  downloads.act(RowAction::Download, newer);
  ASSERT_TRUE(written(newer_part));
  std::error_code ec;
  // The exact size shows that the older partial was neither removed nor started afresh.
  EXPECT_EQ(std::filesystem::file_size(older_part, ec), 200000u);
  EXPECT_TRUE(downloads.active_downloads()->contains(older_id));
  downloads.act(RowAction::Cancel, older);
  downloads.act(RowAction::Cancel, newer);
  hub.release_stalls();
  ASSERT_TRUE(pump_until([&] {
    return !downloads.active_downloads()->contains(older_id) &&
           !downloads.active_downloads()->contains(newer_id);
  }));
  // Once nothing runs, the older revision's partial is stale for the newer one.
  downloads.remove_stale_partial_downloads(std::vector<const CatalogEntry*>{&newer});
  EXPECT_FALSE(std::filesystem::exists(older_part));
  EXPECT_TRUE(std::filesystem::exists(newer_part));
}

// Every way a download can fail, against the loopback hub and the real download thread: the
// failure text kept for the log, the failure class kept with it and what the row says: the
// error's text, or words of its own where that text is the server's status or two digests.
TEST_F(PanelDownload, EachFailureTextAndClass) {
  struct Case {
    const char* name;
    catalog_test::FileFault fault;
    bool wrong_bytes;     // same length, other bytes: the checksum does not match
    bool folder_blocked;  // the models folder cannot be made
    // Only the beginning is compared, because the rest can vary, such as the digest that was
    // received or the details of a network error.
    std::string text;     // how the failure text begins
    engine::download::FailureClass kind;
    std::string row;  // the row's text; empty: "Failed: " and the failure text
  };
  // The short body ends ten bytes early: 3,146,051 of the 3,146,061 bytes of content. It is
  // reported with these counts, whereas a body cut off before its announced length is a network
  // error.
  const std::vector<Case> cases = {
      {"not on the hub", catalog_test::FileFault::NotFound, false, false, "unexpected HTTP status 404",
       engine::download::FailureClass::Network, "The file could not be found on the server."},
      {"the body ends before its length", catalog_test::FileFault::CutBody, false, false,
       "network error: ", engine::download::FailureClass::Network, ""},
      {"a short body", catalog_test::FileFault::ShortBody, false, false,
       "download ended early (3146051 of 3146061 bytes)", engine::download::FailureClass::Network, ""},
      {"other bytes of the same length", catalog_test::FileFault::None, true, false,
       "checksum mismatch (expected " + std::string(hy.sha256) + ", got ", engine::download::FailureClass::Verification,
       "The file arrived damaged. Retry to download it again."},
      {"the models folder cannot be made", catalog_test::FileFault::None, false, true,
       "file error: Not a directory", engine::download::FailureClass::Storage, ""},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that no partial file left by one case is resumed by the next.
    TempDir case_dir;
    if (c.folder_blocked) {
      // An ordinary file stands where the parent folder would be, so creating "models" below it
      // fails with "Not a directory".
      catalog_test::write_file(case_dir / "blocked", "a file, not a folder");
      panel.folder = case_dir / "blocked" / "models";
    } else {
      panel.folder = case_dir / "models";
    }
    // The loop below waits for a failure under the same id, so one left from the last case would
    // end the wait too early.
    panel.failures.clear();
    std::string served = content;
    // XOR with a value other than zero always changes the byte. The length stays the same, so only
    // the checksum can reveal the difference.
    if (c.wrong_bytes) served[served.size() / 2] ^= 0x55;
    hub.serve_file(resolve_target(hy), served, c.fault);
    downloads.act(RowAction::Download, hy);
    ASSERT_TRUE(pump_until([&] { return panel.failures.contains(id); })) << c.name;
    EXPECT_TRUE(panel.failures[id].text.starts_with(c.text)) << c.name << ": " << panel.failures[id].text;
    EXPECT_EQ(panel.failures[id].kind, c.kind) << c.name;
    const ModelRow r = settled_row(panel, hy, downloads);
    EXPECT_EQ(r.status.kind, RowStatus::Kind::Failure) << c.name;
    EXPECT_EQ(r.status.text, c.row.empty() ? "Failed: " + panel.failures[id].text : c.row) << c.name;
    // The failure can be shown before the download has left the active set. Waiting here keeps it
    // from running into the next case or past the life of case_dir.
    ASSERT_TRUE(pump_until([&] { return !downloads.active_downloads()->contains(id); }));
  }
}

// A run that ended in the middle of a download (the process was killed) left its partial
// file; the next run's panel shows it as paused and its download asks the hub only for the
// rest.
TEST_F(PanelDownload, APartialFileLeftByAnEndedRunIsResumed) {
  const auto part = engine::download::part_path(panel.folder, hy);
  ASSERT_TRUE(start_stalled_download());
  {
    // What the killed run leaves: the partial file as it was written, and nothing else.
    const std::string written = catalog_test::read_file(part);
    ASSERT_EQ(written.size(), 200000u);
    downloads.act(RowAction::Cancel, hy);
    hub.release_stalls();
    ASSERT_TRUE(pump_until([&] { return !downloads.active_downloads()->contains(id); }));
    catalog_test::write_file(part, written);
  }
  // A second panel with its own downloader shares nothing with the first but the folder, so the
  // paused state can come only from the file on disk.
  ModelsPanel next;
  next.folder = panel.folder;
  PanelDownloads restarted{next};
  const ModelRow paused = settled_row(next, hy, restarted);
  EXPECT_EQ(paused.status.kind, RowStatus::Kind::Paused);
  ASSERT_FALSE(paused.buttons.empty());
  EXPECT_EQ(paused.buttons.front().action, RowAction::Resume);

  // Drops the request of the stalled download, so that the ones recorded from here on belong to
  // the resumed one.
  hub.clear_requests();
  hub.serve_file(resolve_target(hy), content, catalog_test::FileFault::None);
  restarted.act(RowAction::Resume, hy);
  bool done = false;
  // A loop of its own, because pump_until() pumps the fixture's downloader and not the restarted
  // one.
  for (int i = 0; i < 1200 && !done; ++i) {
    restarted.pump();
    done = !restarted.active_downloads()->contains(id) && !next.downloads.contains(id);
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(done);
  EXPECT_FALSE(next.failures.contains(id));
  EXPECT_EQ(catalog_test::read_file(next.folder / std::string(hy.file_name)), content);
  const auto requests = hub.requests_for(resolve_target(hy));
  ASSERT_FALSE(requests.empty());
  // The 200,000 bytes on disk are offsets 0 to 199,999, so the request has to start at 200000.
  EXPECT_EQ(requests.back().header("range"), std::optional<std::string>("bytes=200000-"));
  EXPECT_EQ(settled_row(next, hy, restarted).status.kind, RowStatus::Kind::Installed);
}

// The catalogue check finds a newer PLaMo 2B file: the installed older file's row offers the
// update, and the update downloads the new file from the hub and installs it in place.
TEST_F(PanelDownload, ANewerRevisionFoundByTheCheckIsDownloadedAndInstalled) {
  panel.licence_agreed = [] { return true; };
  const std::string old_content = "an older revision of the file";
  const std::string new_content = catalog_test::synthetic_bytes(2 * 1024 * 1024 + 77, 21);
  auto found = catalog_test::discovered_entry("2b", "Q4_K_M", catalog_test::sha256_hex(new_content),
                                              "2099-01-01T00:00:00Z");
  // Must be the length of the body the hub will serve, as a download that ends at another length
  // fails.
  found.bytes = new_content.size();
  em::Catalogue catalogue;
  const CatalogResult result{std::vector{found}};
  apply_catalog_check(panel, catalogue, result);
  ASSERT_EQ(panel.catalog_status.kind, CatalogCheckStatus::Kind::Updated);
  // Looked up by the id without a revision: the found entry has taken the place of the builtin
  // one. The size check below confirms that this is the new entry.
  const CatalogEntry* newer = catalogue.find("plamo-3-translate-2b-Q4_K_M");
  ASSERT_NE(newer, nullptr);
  EXPECT_EQ(newer->bytes, new_content.size());
  std::filesystem::create_directories(panel.folder);
  // Its length differs from the new entry's. Without an explicit id that means an older installed
  // file, which is what makes the row offer the update.
  catalog_test::write_file(panel.folder / std::string(newer->file_name), old_content);

  const ModelRow before = settled_row(panel, *newer, downloads);
  const auto update = std::find_if(before.buttons.begin(), before.buttons.end(),
                                   [](const RowButton& b) { return b.action == RowAction::Update; });
  ASSERT_NE(update, before.buttons.end());

  hub.serve_file(resolve_target(*newer), new_content, catalog_test::FileFault::None);
  downloads.act(RowAction::Update, *newer);
  const std::string newer_id(em::model_id(*newer));
  ASSERT_TRUE(pump_until([&] {
    return !downloads.active_downloads()->contains(newer_id) && !panel.downloads.contains(newer_id);
  }));
  EXPECT_FALSE(panel.failures.contains(newer_id));
  // The new revision has the same file name, so it replaces the old file and leaves no second copy
  // beside it.
  EXPECT_EQ(catalog_test::read_file(panel.folder / std::string(newer->file_name)), new_content);
  EXPECT_EQ(settled_row(panel, *newer, downloads).status.kind, RowStatus::Kind::Installed);
}

// A damaged file is deleted before it is downloaded again: while the new copy arrives, the
// damaged one is no longer there to be used.
TEST_F(PanelDownload, RepairDeletesTheDamagedFileBeforeItDownloadsAgain) {
  std::filesystem::create_directories(panel.folder);
  const auto model = panel.folder / std::string(hy.file_name);
  // The right length with the wrong bytes: damage that the file's size alone does not show.
  catalog_test::write_file(model, std::string(content.size(), 'x'));
  // The stall holds the download in the middle, so the test can look at the folder while the new
  // copy is still incomplete.
  hub.serve_file(resolve_target(hy), content, catalog_test::FileFault::Stall, 200000);
  downloads.act(RowAction::Repair, hy);
  const auto part = engine::download::part_path(panel.folder, hy);
  ASSERT_TRUE(pump_until([&] {
    std::error_code ec;
    return std::filesystem::file_size(part, ec) == 200000 && panel.downloads.contains(id);
  }));
  EXPECT_FALSE(std::filesystem::exists(model));
  // Ends the stalled download and waits for it, so that it is no longer running when the fixture
  // is taken down.
  downloads.act(RowAction::Cancel, hy);
  hub.release_stalls();
  EXPECT_TRUE(pump_until([&] { return !downloads.active_downloads()->contains(id); }));
}
