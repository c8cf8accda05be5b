// Glossary lines: separators, comments, blank lines and line ends.

#include <gtest/gtest.h>

#include "appdata/glossary.hpp"

namespace {

using appdata::glossary::entries_from_settings;
using appdata::glossary::GlossaryEntry;
using Entries = std::vector<GlossaryEntry>;

struct Case {
  const char* text;
  Entries expected;
};

// The leftmost separator splits the line and later ones belong to the value: "a→b=c" gives "a" and
// "b=c". At the same place "=>" wins over "=", so "a=>b" does not give ">b". Blanks around a line
// go first, which is why leading tabs do not count as separators. A line with an empty side yields
// nothing, and repeated terms are kept in order.
TEST(Glossary, LinesAsTermPairs) {
  const Case cases[] = {
      {"assignee = responsable", {{"assignee", "responsable"}}},
      {"a=>b", {{"a", "b"}}},
      {"a => b", {{"a", "b"}}},
      {"東京 → Tokyo", {{"東京", "Tokyo"}}},
      {"a→b=c", {{"a", "b=c"}}},
      {"x = y => z", {{"x", "y => z"}}},
      {"k\tv = w", {{"k", "v = w"}}},
      {"k = v\tw", {{"k", "v\tw"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a =", {}},
      {"= b", {}},
      {"=>", {}},
      {"no separator here", {}},
      {"  # comment = skipped", {}},
      {"#a=b", {}},
      {"a # b = c", {{"a # b", "c"}}},
      {"", {}},
      {"\n\n  \n", {}},
      {"a=b\r\nc=d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a=b\nc=d", {{"a", "b"}, {"c", "d"}}},
      {"a=1\na=2", {{"a", "1"}, {"a", "2"}}},
      {"\u3000用語\u3000=\u3000term\u3000", {{"用語", "term"}}},
      {"\xC2\xA0nb = sp\xC2\xA0", {{"nb", "sp"}}},
      {"\t\tlead = tab", {{"lead", "tab"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entries_from_settings(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(Glossary, ParseConsumesLinesUntilAPair) {
  // parse() moves this view past what it has read. The first call skips three lines, takes "a = b"
  // with its line end, and leaves "c = d" for the next.
  std::string_view rest = "# heading\n\nbad line\na = b\nc = d";
  auto first = appdata::glossary::parse(rest);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (GlossaryEntry{"a", "b"}));
  EXPECT_EQ(rest, "c = d");
  EXPECT_EQ(appdata::glossary::parse(rest), (GlossaryEntry{"c", "d"}));
  EXPECT_EQ(appdata::glossary::parse(rest), std::nullopt);
}

}  // namespace
