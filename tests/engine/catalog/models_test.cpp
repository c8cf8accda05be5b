/*
 * Covers the model catalogue from its built-in table to the files on disk. The fixture owns a
 * Catalogue into which discovered entries are put, and a snapshot of it shows how they merge with
 * the built-in ones and in what order. Other tests read the built-in table directly, or write
 * small files to a temporary folder and ask for the state of a model or for the default model.
 * Positions such as 4 and 17 refer to the table order, which the first test pins.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "engine/catalog/test_support.hpp"
#include "engine/discovery.hpp"
#include "engine/models.hpp"

using namespace engine::models;
using catalog_test::TempDir;

namespace {

// Every test has a catalogue of its own, with no discovered entry at first.
class CatalogTest : public ::testing::Test {
 protected:
  // Turns a discovered file into a catalogue entry and registers it. The returned pointer is the
  // one stored, so a test can look for it in a snapshot by address.
  const CatalogEntry* add_discovered(std::string size, std::string quant) {
    const CatalogEntry* e =
        entry_from_discovered(catalog_test::discovered_entry(std::move(size), std::move(quant)));
    catalogue.put(e);
    return e;
  }
  // Keeps the snapshot's order, which the sorting test depends on.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const CatalogEntry* e : catalogue.snapshot()) out.emplace_back(model_id(*e));
    return out;
  }
  Catalogue catalogue;
};

TEST_F(CatalogTest, WithoutDiscoveredEntriesTheCatalogueIsTheBuiltInTableInOrder) {
  const auto catalog = builtin_catalog();
  const auto table = builtin_entries();
  // A failed ASSERT leaves the test, so the fixed positions used below are not read from a shorter
  // list.
  ASSERT_EQ(catalog.size(), 18u);
  // Comparing addresses shows that the catalogue points into the table instead of holding copies.
  for (std::size_t i = 0; i < catalog.size(); ++i) EXPECT_EQ(catalog[i], &table[i]) << i;
  EXPECT_EQ(model_id(*catalog[4]), "plamo-3-translate-2b-Q4_K_M");
  // This entry has an explicit id, which is returned as it stands; entry 4 above has none, so its
  // id comes from the file name.
  EXPECT_EQ(model_id(*catalog[17]),
            "indexteam/index-translate-9b/q4_k_m@645939fbab839a656f1bc39975a872bc8ad749f8");
}

TEST_F(CatalogTest, BuiltInTableKeepsItsPinnedValues) {
  const auto table = builtin_entries();
  std::uint64_t total = 0;
  for (const auto& e : table) {
    // Only the lengths are checked: 40 characters for the revision and 64 for a SHA-256 written in
    // hexadecimal.
    EXPECT_EQ(e.revision.size(), 40u);
    EXPECT_EQ(e.sha256.size(), 64u);
    EXPECT_EQ(e.id.has_value(), e.format != PromptFormat::PlamoPfml);
    total += e.bytes;
  }
  EXPECT_EQ(table[11].bytes, 19526593952u);
  EXPECT_EQ(table[16].file_name, "Index-Translate-2B.Q4_K_M.gguf");
  // The sum catches a changed byte count in any single entry. It does not fit in 32 bits, and the
  // ull on the first term makes the whole addition unsigned and 64 bits wide.
  EXPECT_EQ(total, 573126848ull + 547543232 + 486385856 + 410138816 + 1807203040 + 1698577120 + 1495886560 +
                       1225612000 + 5280445728 + 4310218016 + 3450746144 + 19526593952 + 15863131552 +
                       12609924512 + 1133080448 + 4624648896 + 1312164352 + 5780090304);
}

TEST_F(CatalogTest, DiscoveredFileReplacesBuiltInEntryOfTheSameId) {
  const CatalogEntry* d = add_discovered("2b", "Q4_K_M");
  const auto catalog = catalogue.snapshot();
  // The count stays at 18 and the new entry takes slot 4, so a matching id replaces the built-in
  // entry and adds none.
  ASSERT_EQ(catalog.size(), 18u);
  EXPECT_EQ(catalog[4], d);
  EXPECT_EQ(catalogue.find("plamo-3-translate-2b-Q4_K_M"), d);
  EXPECT_NE(find_entry("plamo-3-translate-2b-Q4_K_M"), d);  // the application catalogue is another one
  // Compares values, not addresses: the discovered entry has a made-up revision and a size of 42
  // bytes.
  EXPECT_NE(*d, builtin_entries()[4]);
}

TEST_F(CatalogTest, DiscoveredFilesAreSortedByFamilySizeAndQuantisation) {
  // The entries go in out of order on purpose. In the result sizes rise, and within 2b the order
  // runs from BF16 through Q5_K_M and Q2_K to IQ4_XS, which comes last.
  add_discovered("2b", "Q5_K_M");
  add_discovered("4b", "Q4_K_M");
  add_discovered("2b", "IQ4_XS");
  add_discovered("2b", "BF16");
  const std::vector<std::string> want = {
      "plamo-3-translate-0.8b-Q4_K_M", "plamo-3-translate-0.8b-Q4_0",  "plamo-3-translate-0.8b-Q3_K_M",
      "plamo-3-translate-0.8b-Q2_K",   "plamo-3-translate-2b-BF16",    "plamo-3-translate-2b-Q5_K_M",
      "plamo-3-translate-2b-Q4_K_M",   "plamo-3-translate-2b-Q4_0",    "plamo-3-translate-2b-Q3_K_M",
      "plamo-3-translate-2b-Q2_K",     "plamo-3-translate-2b-IQ4_XS",  "plamo-3-translate-4b-Q4_K_M",
      "plamo-3-translate-8b-Q4_K_M",   "plamo-3-translate-8b-Q3_K_M",  "plamo-3-translate-8b-Q2_K",
      "plamo-3-translate-31b-Q4_K_M",  "plamo-3-translate-31b-Q3_K_M", "plamo-3-translate-31b-Q2_K",
  };
  auto got = ids();
  // The four extra entries belong to the other families and follow the PLaMo ones; they are cut
  // off before the comparison.
  ASSERT_EQ(got.size(), want.size() + 4);
  got.resize(want.size());
  EXPECT_EQ(got, want);
}

TEST_F(CatalogTest, ModelIdAndSizeLabels) {
  // The ending ".gguf" is removed once and only in lower case: "x.gguf.gguf" keeps one ending, and
  // "model.GGUF" stays whole.
  struct Case {
    std::string_view file_name;
    std::string_view id;
  } cases[] = {
      {"plamo-3-translate-2b-Q4_K_M.gguf", "plamo-3-translate-2b-Q4_K_M"},
      {".gguf", ""},
      {"model.GGUF", "model.GGUF"},
      {"gguf", "gguf"},
      {"x.gguf.gguf", "x.gguf"},
  };
  for (const auto& c : cases) {
    // A fresh entry has no explicit id, so model_id has to work from the file name.
    CatalogEntry e;
    e.file_name = c.file_name;
    EXPECT_EQ(model_id(e), c.id) << c.file_name;
  }
  // Trailing letters b or B are dropped, even two of them as in "2bB", and the rest must be a
  // number as a whole: "2.5.1b" gives 0, not 2.5.
  struct Size {
    std::string_view label;
    float value;
  } sizes[] = {{"0.8b", 0.8f}, {"1.8b", 1.8f}, {"31B", 31.0f},   {"2bB", 2.0f}, {"b", 0.0f},
               {"", 0.0f},     {"x2b", 0.0f},  {"2.5.1b", 0.0f}, {"7", 7.0f}};
  for (const auto& s : sizes) EXPECT_EQ(parameter_billions(s.label), s.value) << s.label;
  EXPECT_EQ(quant_preference("BF16"), 0u);
  EXPECT_EQ(quant_preference("Q2_K"), 12u);
  // The lookup is case-sensitive, so the lower-case name is unknown and ranks 13, just after Q2_K
  // with 12. A lower number is preferred.
  EXPECT_EQ(quant_preference("q4_k_m"), 13u);
}

TEST_F(CatalogTest, LabelsUseTitleOrUpperCasedSize) {
  const auto table = builtin_entries();
  // The first entry has a title and shows it; the next two have none and show their size in upper
  // case.
  EXPECT_EQ(fmt_model_label(table[14]), "Hy-MT2 1.8B \u00b7 Q4_K_M");
  EXPECT_EQ(fmt_model_label(table[4]), "2B \u00b7 Q4_K_M");
  EXPECT_EQ(fmt_model_label(table[0]), "0.8B \u00b7 Q4_K_M");
}

TEST_F(CatalogTest, FileStateTable) {
  using K = ModelFileState::Kind;
  // The entry expects 100 bytes. A file of 50 bytes is Invalid when the entry has an id and
  // Outdated when it has none. An empty file is likewise Invalid with an id, but without one it
  // counts as absent, so a partial file of 7 bytes then gives Partial with 7. A complete model
  // hides its partial file.
  struct Case {
    const char* name;
    bool with_id;
    int model_size;    // -1 none, -2 a folder
    int partial_size;  // -1 none
    ModelFileState want;
  } cases[] = {
      {"nothing", false, -1, -1, {K::Missing, {}}},
      {"exact size", false, 100, -1, {K::Downloaded, {}}},
      {"exact size with partial", false, 100, 7, {K::Downloaded, {}}},
      {"other size, no id", false, 50, -1, {K::Outdated, {}}},
      {"other size, no id, partial", false, 50, 7, {K::Outdated, 7}},
      {"other size, id", true, 50, -1, {K::Invalid, {}}},
      {"empty file, id, partial", true, 0, 7, {K::Invalid, 7}},
      {"empty file, no id, partial", false, 0, 7, {K::Partial, 7}},
      {"empty file, no id", false, 0, -1, {K::Missing, {}}},
      {"empty partial only", false, -1, 0, {K::Missing, {}}},
      {"partial only", true, -1, 9, {K::Partial, 9}},
      {"a folder named like the model", false, -2, -1, {K::Missing, {}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string content(100, 'x');
    CatalogEntry e =
        c.with_id ? catalog_test::id_entry("m.gguf", content) : catalog_test::plamo_entry("m.gguf", content);
    if (c.model_size == -2) std::filesystem::create_directory(dir / "m.gguf");
    else if (c.model_size >= 0) catalog_test::write_file(dir / "m.gguf", std::string(c.model_size, 'x'));
    // The partial file's name contains part of the entry's checksum, so the entry must exist
    // before this file can be written.
    if (c.partial_size >= 0)
      catalog_test::write_file(dir / part_file_name(e), std::string(c.partial_size, 'p'));
    EXPECT_EQ(file_state(dir.path(), e), c.want) << c.name << ": " << file_state(dir.path(), e).debug();
  }
}

TEST_F(CatalogTest, PartialNameCarriesTwelveDigitsOfTheChecksum) {
  const auto table = builtin_entries();
  EXPECT_EQ(part_file_name(table[4]), "plamo-3-translate-2b-Q4_K_M.gguf.1ffd9073afcc.part");
  CatalogEntry odd = table[4];
  odd.sha256 = "abcdefghijk\u00e9zz";  // twelve bytes would split the two-byte character
  // Eleven letters fill bytes 1 to 11 and the accented one takes bytes 12 and 13. A cut after
  // twelve would leave half a character, so the whole checksum is used.
  EXPECT_EQ(part_file_name(odd), "plamo-3-translate-2b-Q4_K_M.gguf.abcdefghijk\u00e9zz.part");
}

TEST_F(CatalogTest, DefaultModelPrefersTheTwoBillionFileThenAnyUsablePlamoFile) {
  TempDir dir;
  EXPECT_EQ(default_model(dir.path()), nullptr);
  // Only a HY-MT2 file: never the default.
  catalog_test::write_file(dir / "Hy-MT2-1.8B-Q4_K_M.gguf", "not the real size");
  EXPECT_EQ(default_model(dir.path()), nullptr);
  // An 8B file of another revision (another size) is usable.
  catalog_test::write_file(dir / "plamo-3-translate-8b-Q2_K.gguf", "older revision");
  const CatalogEntry* d = default_model(dir.path());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(model_id(*d), "plamo-3-translate-8b-Q2_K");
  // The 8B file is still there, so this shows that the 2B file wins by preference and not for lack
  // of another.
  catalog_test::write_file(dir / "plamo-3-translate-2b-Q4_K_M.gguf", "older revision");
  d = default_model(dir.path());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(model_id(*d), "plamo-3-translate-2b-Q4_K_M");
}

TEST_F(CatalogTest, DebugFormsForLogLines) {
  using K = ModelFileState::Kind;
  // The outer parentheses keep the preprocessor from splitting the braces at their comma into two
  // macro arguments.
  EXPECT_EQ((ModelFileState{K::Partial, 5}).debug(), "Partial(5)");
  EXPECT_EQ((ModelFileState{K::Outdated, {}}).debug(), "Outdated { partial: None }");
  EXPECT_EQ((ModelFileState{K::Invalid, 3}).debug(), "Invalid { partial: Some(3) }");
  // The kinds compare by their order of declaration, so reordering the enum would change these
  // results.
  EXPECT_LT(K::Downloaded, K::Outdated);
  EXPECT_LT(K::Invalid, K::Partial);
}

}  // namespace
