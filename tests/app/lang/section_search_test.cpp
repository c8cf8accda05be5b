// The search step of the sectioned select lists: the sections with matching rows, one per call.

#include "app/lang/section_search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tl = tolvane::lang;

namespace {

using Row = tl::CodeChoice;
using Section = std::vector<Row>;

Row language(std::string_view code) { return tl::language_choice_item(code, code); }

// Every section match the step yields for the query, collected as the selects collect them.
std::vector<tl::SectionMatches> collect(const std::vector<Section>& sections, std::string query) {
  tl::SectionSearch<std::optional<std::string_view>> search{sections, 0, std::move(query)};
  std::vector<tl::SectionMatches> out;
  while (auto found = tl::next_matching_section(search)) out.push_back(std::move(*found));
  return out;
}

}  // namespace

namespace tolvane::lang {
void PrintTo(const SectionMatches& m, std::ostream* out) {
  *out << "section " << m.section << " rows";
  for (std::size_t p : m.positions) *out << " " << p;
}
}  // namespace tolvane::lang

TEST(SectionSearch, YieldsOnlySectionsWithMatchesAsATable) {
  // Suggested, frequent and other languages, as the target list holds them; one empty section.
  const std::vector<Section> sections = {
      {language("de"), language("fr")},
      {},
      {language("es")},
      {language("ja"), language("en"), language("ja(easy)")},
  };
  using M = std::vector<tl::SectionMatches>;
  struct Case {
    const char* name;
    std::string query;
    M expected;
  };
  const std::vector<Case> cases = {
      {"matches only in the last section: one result with its index", "ja", M{{3, {0, 2}}}},
      {"an empty query: every row of every non-empty section", "", M{{0, {0, 1}}, {2, {0}}, {3, {0, 1, 2}}}},
      {"trimmed and lower-cased; a code finds its row only", "  DE ", M{{0, {0}}}},
      {"a name that is no code matches by search text", "span", M{{2, {0}}}},
      {"matches in several sections, each with its own positions", "an",
       M{{0, {0, 1}}, {2, {0}}, {3, {0, 2}}}},
      {"a code finds its own row, not every name holding it", "en", M{{3, {1}}}},
      {"a native name; the easy-Japanese row has its code alone", "日本", M{{3, {0}}}},
      {"nothing matches: nothing is yielded", "zzz", M{}},
  };
  for (const Case& c : cases) EXPECT_EQ(collect(sections, c.query), c.expected) << c.name;
}

TEST(SectionSearch, EachCallContinuesAfterTheSectionItYielded) {
  const std::vector<Section> sections = {
      {language("fr")}, {language("de")}, {language("fr"), language("it")}};
  tl::SectionSearch<std::optional<std::string_view>> search{sections, 0, "fr"};
  auto first = tl::next_matching_section(search);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (tl::SectionMatches{0, {0}}));
  EXPECT_EQ(search.next, 1u);
  EXPECT_EQ(search.sections.size(), 2u);
  // The second section has no match: the step moves on to the third in the same call.
  auto second = tl::next_matching_section(search);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (tl::SectionMatches{2, {0}}));
  EXPECT_FALSE(tl::next_matching_section(search));
  EXPECT_FALSE(tl::next_matching_section(search)) << "an ended search stays ended";
}
