/*
 * Checks the lookups that sit on the built-in family table: from a catalogue entry to its family,
 * from a family to its recommended file, and from a language pair to a yes or no. The tests
 * address families and their rows by position in families(), so reordering that table breaks them
 * even when its contents stay the same. Entries are fetched by file name through a small helper,
 * and changed copies of them probe sizes that the table lacks.
 */
#include <gtest/gtest.h>

#include "engine/models.hpp"

using namespace engine::models;

namespace {

const CatalogEntry& builtin(std::string_view file_name) {
  for (const auto& e : builtin_entries())
    if (e.file_name == file_name) return e;
  // Throwing makes a mistyped file name fail the test at once, instead of handing back a reference
  // to nothing.
  throw std::logic_error("no such entry");
}

// The subtraction gives a position because family_of returns a pointer into the families() array;
// null becomes -1, which no real position can equal.
std::ptrdiff_t family_index(const ModelFamilyInfo* f) { return f ? f - families().data() : -1; }

TEST(CatalogFamilies, DescriptorOfEntries) {
  struct Case {
    std::string_view file_name;
    std::ptrdiff_t family;
  } cases[] = {
      {"Index-Translate-9B.Q4_K_M.gguf", 0},  {"Hy-MT2-7B-Q4_K_M.gguf", 1},
      {"Index-Translate-2B.Q4_K_M.gguf", 2},  {"Hy-MT2-1.8B-Q4_K_M.gguf", 3},
      {"plamo-3-translate-31b-Q2_K.gguf", 4}, {"plamo-3-translate-8b-Q4_K_M.gguf", 5},
      {"plamo-3-translate-2b-Q2_K.gguf", 6},  {"plamo-3-translate-0.8b-Q4_0.gguf", 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(family_index(family_of(builtin(c.file_name))), c.family) << c.file_name;
  // This is a copy, so changing its size leaves the built-in table alone. With "4b" no family is
  // found and the flag is false, while "12b" still raises the flag.
  CatalogEntry four = builtin("plamo-3-translate-2b-Q4_K_M.gguf");
  four.size = "4b";
  EXPECT_EQ(family_of(four), nullptr);
  EXPECT_FALSE(family_flag(four));
  four.size = "12b";
  EXPECT_TRUE(family_flag(four));
}

TEST(CatalogFamilies, RecommendedFileAndLargeFlag) {
  const ModelFamilyInfo& plamo2 = families()[6];
  EXPECT_TRUE(matches_recommended_file(plamo2, builtin("plamo-3-translate-2b-Q4_K_M.gguf")));
  // Family and size are the same as in the line before, so the quantisation alone makes the
  // difference.
  EXPECT_FALSE(matches_recommended_file(plamo2, builtin("plamo-3-translate-2b-Q4_0.gguf")));
  EXPECT_TRUE(matches_recommended_file(families()[0], builtin("Index-Translate-9B.Q4_K_M.gguf")));
  for (const auto& e : builtin_entries()) {
    const bool large = e.size == "8b" || e.size == "31b" || e.size == "7b" || e.size == "9b";
    EXPECT_EQ(family_flag(e), large) << e.file_name;
  }
}

TEST(CatalogFamilies, SupportRows) {
  const LanguagePairSupport& predicate = families()[6].pairs[2];
  // An empty optional stands for a side left open. This row takes "ja(easy)" as a target but not
  // as a source, and refuses a language paired with itself.
  EXPECT_FALSE(supports_pair(predicate, "ja(easy)", std::nullopt));
  EXPECT_TRUE(supports_pair(predicate, "en", "ja(easy)"));
  EXPECT_FALSE(supports_pair(predicate, "en", "en"));
  EXPECT_TRUE(supports_pair(predicate, std::nullopt, std::nullopt));
  EXPECT_FALSE(supports_pair(predicate, "pt", "en"));
  const LanguagePairSupport& bench = families()[0].pairs[0];
  EXPECT_TRUE(supports_pair(bench, "en", "pt"));
  // Unlike the row above, which accepts two open sides, this one refuses an open target even for a
  // source it knows.
  EXPECT_FALSE(supports_pair(bench, "en", std::nullopt));
  EXPECT_FALSE(supports_pair(families()[6].pairs[0], "en", "pt"));
  EXPECT_EQ(families()[1].pairs.size(), 5u);
  std::size_t hy_pairs = 0;
  // Sums the rows, so a pair listed in two rows would count twice.
  for (const auto& row : families()[1].pairs) hy_pairs += row.pairs.size();
  EXPECT_EQ(hy_pairs, 48u);
}

TEST(CatalogFamilies, PairSupportQueries) {
  struct Case {
    std::optional<std::string_view> source, target;
    bool any;
  } any_cases[] = {
      {"en", "pt", true},
      {"pt", std::nullopt, false},
      {std::nullopt, "ja(easy)", true},
      {"ja", "fr", true},
      {"ja", "ja", false},
      {"pt", "ja", false},
      {std::nullopt, std::nullopt, true},
      {"ceb", "vi", true},
      {"en", "cs", true},
  };
  for (const auto& c : any_cases)
    EXPECT_EQ(family_supports_pair(c.source, c.target), c.any)
        << c.source.value_or("-") << " " << c.target.value_or("-");

  // This query is stricter than the one above: ja to fr passes there but fails here, with either
  // value of the flag.
  struct Pair {
    std::string_view source, target;
    bool both, want;
  } extended[] = {
      {"en", "it", false, true},     {"ja", "ko", false, true},       {"en", "ja", false, false},
      {"ja", "fr", false, false},    {"en", "zh-hant", false, false}, {"de", "es", false, true},
      {"ko", "zh-hans", true, true}, {"en", "ja", true, false},       {"en", "it", true, true},
      {"ja", "fr", true, false},
  };
  for (const auto& c : extended)
    EXPECT_EQ(is_pair_supported(c.source, c.target, c.both), c.want)
        << c.source << " " << c.target << " " << c.both;

  int count = 0;
  // Each bool adds 0 or 1, so 28 of the 48 listed pairs pass the stricter query.
  for (const auto& row : families()[1].pairs)
    for (const auto& p : row.pairs) count += is_pair_supported(p.source, p.target, false);
  EXPECT_EQ(count, 28);

  EXPECT_TRUE(supports_both_directions(families()[1].pairs, "ko", "zh-hans"));
  EXPECT_FALSE(supports_both_directions(families()[0].pairs, "ko", "zh-hans"));
}

TEST(CatalogFamilies, LicenceFlagsAndRanks) {
  for (std::size_t i = 0; i < families().size(); ++i) {
    const auto& f = families()[i];
    // Position 4 is the dividing line: families before it are open and carry no scores, those from
    // it on need an agreement and carry nine.
    EXPECT_EQ(f.open_licence, i < 4);
    EXPECT_EQ(f.needs_agreement, i >= 4);
    EXPECT_EQ(f.scores.size(), i >= 4 ? 9u : 0u);
  }
  EXPECT_EQ(families()[2].mode_ranks[1].extra, true);
  EXPECT_EQ(families()[6].setup_ranks[2], 5);
}

}  // namespace
