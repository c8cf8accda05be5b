/*
 * Checks which model is picked from the settings and the files present in a folder. The fixture
 * makes an empty temporary folder for each test and looks up four catalogue entries; the tests
 * then create files under the entries' names and compare the returned pointers with those entries.
 * Settings and folder change between calls within one test, so each expectation depends on the
 * steps before it.
 */
#include "app/lang/model_in_use.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace tl = tolvane::lang;
namespace models = engine::models;
using appdata::settings::Settings;

namespace {

class LangModelInUse : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes running side by side out of each other's
    // folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("lang-model-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    for (const auto* e : models::builtin_catalog()) {
      // The null check keeps the first entry of each format, whatever the catalogue's order.
      if (!hy_ && e->format == models::PromptFormat::HyMt2) hy_ = e;
      if (!index_ && e->format == models::PromptFormat::IndexTranslate) index_ = e;
    }
    plamo_default_ = models::find_entry("plamo-3-translate-2b-Q4_K_M");
    plamo_other_ = models::find_entry("plamo-3-translate-8b-Q4_K_M");
    // A failure here skips the test body, so no test dereferences a null entry; TearDown still
    // runs.
    ASSERT_TRUE(hy_ && index_ && plamo_default_ && plamo_other_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A sparse file of the entry's exact size: the state Downloaded without writing gigabytes.
  void download(const models::CatalogEntry& e) {
    const auto path = folder_ / std::string(e.file_name);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(e.bytes)), 0);
    ::close(fd);
  }
  // One byte under the part name: a download that has begun but not finished.
  void partial(const models::CatalogEntry& e) {
    const auto path = folder_ / models::part_file_name(e);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  }
  static std::string id(const models::CatalogEntry& e) { return std::string(models::model_id(e)); }

  std::filesystem::path folder_;
  const models::CatalogEntry* hy_ = nullptr;
  const models::CatalogEntry* index_ = nullptr;
  const models::CatalogEntry* plamo_default_ = nullptr;
  const models::CatalogEntry* plamo_other_ = nullptr;
};

TEST_F(LangModelInUse, OpenModelWithoutAcceptedTerms) {
  download(*hy_);
  Settings s;
  EXPECT_EQ(tl::usable_chosen_model(s, folder_), nullptr);
  EXPECT_EQ(tl::model_in_use(s, folder_), hy_);
  // A fixed choice turns off the fallback that found hy_ one line above, though its file is still
  // there.
  s.model_fixed = true;
  EXPECT_EQ(tl::model_in_use(s, folder_), nullptr);
}

TEST_F(LangModelInUse, ChosenPlamoModel) {
  download(*plamo_default_);
  partial(*plamo_other_);
  Settings s;
  s.model = id(*plamo_other_);
  EXPECT_EQ(tl::model_in_use(s, folder_), nullptr) << "terms not accepted, file partial";
  s.license_accepted = true;
  // The chosen file is still partial, so accepting the terms makes the downloaded default entry
  // the answer.
  EXPECT_EQ(tl::model_in_use(s, folder_), plamo_default_);
  download(*plamo_other_);
  EXPECT_EQ(tl::model_in_use(s, folder_), plamo_other_);
  s.license_accepted = false;
  EXPECT_EQ(tl::model_in_use(s, folder_), plamo_other_) << "a downloaded PLaMo model is kept";
}

TEST_F(LangModelInUse, UnknownChosenModelAndFixedChoice) {
  download(*plamo_default_);
  Settings s;
  s.model = "no-such-model";
  s.license_accepted = true;
  // An unknown id does not end in null: the downloaded PLaMo default takes its place.
  EXPECT_EQ(tl::usable_chosen_model(s, folder_), plamo_default_);
  EXPECT_EQ(tl::model_in_use(s, folder_), plamo_default_);
  // Fixed choice with nothing usable: none, even with another entry ready.
  Settings fixed;
  fixed.model = id(*plamo_other_);
  fixed.model_fixed = true;
  fixed.license_accepted = false;
  download(*index_);
  EXPECT_EQ(tl::model_in_use(fixed, folder_), nullptr);
}

TEST_F(LangModelInUse, ChosenOpenModelPresent) {
  download(*index_);
  Settings s;
  s.model = id(*index_);
  EXPECT_EQ(tl::usable_chosen_model(s, folder_), index_);
  // This check is given no folder, so it cannot depend on which files were downloaded.
  EXPECT_TRUE(tl::is_usable_entry(*index_, s));
  EXPECT_FALSE(tl::is_usable_entry(*plamo_default_, s));
}

TEST(LangMoveEntryLast, ReplacesEntriesOfTheSameFile) {
  models::CatalogEntry a, b, a2, a3;
  a.file_name = "a.gguf";
  b.file_name = "b.gguf";
  a2.file_name = "a.gguf";
  a2.size = "second";
  a3.file_name = "a.gguf";
  a3.size = "third";
  std::vector<const models::CatalogEntry*> list{&a, &b, &a2};
  // Both a and a2 carry the file name of a3, so {a, b, a2} becomes {b, a3}.
  tl::move_entry_last(list, &a3);
  EXPECT_EQ(list, (std::vector<const models::CatalogEntry*>{&b, &a3}));
}

}  // namespace
