// Parsing packed tables, lookup with locale fallback, the locale in force and placeholders.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/i18n/i18n.hpp"

namespace {

using namespace tolvane::i18n;

// Runs rows of input and expected result through the parser, the fallback and the placeholder
// filling, and prints the row's input when one fails. The fallback is tried on a backend of its
// own over tiny tables, while the lookup tests ask the tables built into the program. One test
// switches the locale in force, which outlives a single call, so it puts the old value back at its
// end.
TEST(I18nParse, ReadsEntriesByByteLength) {
  struct Case {
    std::string packed;
    TextTable expected;
    // Bytes up to the end of the last whole entry, or 0 when the count itself cannot be read. In
    // "3;1,1;ab1,9;cd" the count takes 2 bytes, the lengths 4 and "ab" 2, so parsing stops at 8
    // and keeps the entry a.
    std::size_t consumed;
  };
  const std::vector<Case> cases = {
      {"2;1,1;ab1,2;cde", {{"a", "b"}, {"c", "de"}}, 15},
      {"0;", {}, 2},
      {"2;1,1;ab1,2;cdeNEXT", {{"a", "b"}, {"c", "de"}}, 15},              // stops after its own entries
      {"2;1,1;ab1,1;ac", {{"a", "c"}}, 14},                                // a repeated key replaces the text
      {"1;2,6;k.\xc3\xa9t\xc3\xa9!", {{"k.", "\xc3\xa9t\xc3\xa9!"}}, 14},  // lengths count bytes
      {"1;1,0;a", {{"a", ""}}, 7},
      {"3;1,1;ab1,9;cd", {{"a", "b"}}, 8},  // text runs past the end
      {"2;1,1;ab1x1;cd", {{"a", "b"}}, 8},  // malformed lengths
      {"x;1,1;ab", {}, 0},
      {"", {}, 0},
      {"99999999999999999999;", {}, 0},
  };
  for (const Case& c : cases) {
    // No row expects 12345, so a parser that leaves the output untouched fails even where 0 is
    // due.
    std::size_t consumed = 12345;
    EXPECT_EQ(parse_text_table(c.packed, &consumed), c.expected) << c.packed;
    EXPECT_EQ(consumed, c.consumed) << c.packed;
  }
}

// A small backend over hand-made tables, to show the fallback order.
class I18nFallback : public ::testing::Test {
 protected:
  // The gaps are deliberate: a key missing from one table shows which table is asked next. Lengths
  // must follow any edit, as in "7,5;", where a.three has 7 bytes and en-3a has 5.
  static constexpr PackedTable kTables[] = {
      {"de", "2;5,5;a.onede-1a5,5;a.twode-2a"},
      {"en", "3;5,5;a.oneen-1a7,5;a.threeen-3a5,5;a.twoen-2a"},
      {"pt-BR", "1;5,5;a.onebr-1a"},
      {"zh-Hant", "1;5,4;a.twohant"},
  };
  TextBackend backend{kTables};
};

TEST_F(I18nFallback, WalksTheLocaleTowardsEnglish) {
  struct Case {
    std::string_view locale;
    std::string_view key;
    std::optional<std::string_view> expected;
  };
  const std::vector<Case> cases = {
      {"de", "a.one", "de-1a"},
      {"de", "a.three", "en-3a"},         // missing in de: English
      {"de-CH", "a.two", "de-2a"},        // region dropped
      {"de-CH-x-foo", "a.two", "de-2a"},  // private-use pieces dropped
      {"de-x-foo", "a.one", "de-1a"},
      {"pt-BR", "a.one", "br-1a"},
      {"pt-BR", "a.two", "en-2a"},  // pt has no table: English
      {"zh-Hant", "a.two", "hant"},
      {"zh-Hant-TW", "a.two", "hant"},
      {"zh-Hant", "a.one", "en-1a"},  // zh has no table: English
      {"DE", "a.one", "en-1a"},       // codes are compared exactly
      {"", "a.one", "en-1a"},
      {"fr", "a.none", std::nullopt},
      {"en", "A.ONE", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backend.lookup(c.locale, c.key), c.expected) << c.locale << " " << c.key;
  }
  // Unlike lookup, table() does not fall back: "pt" gives null although "pt-BR" is registered.
  EXPECT_EQ(backend.table("pt"), nullptr);
  ASSERT_NE(backend.table("pt-BR"), nullptr);
}

TEST(I18nLookup, BuiltInTablesAnswerAndUnknownKeysShowThemselves) {
  EXPECT_EQ(translate("en", "about.log"), "Show log file");
  EXPECT_EQ(translate("de-AT", "app.title"), "Tolvane");
  EXPECT_EQ(translate("ja", "no.such_key"), std::nullopt);
  EXPECT_EQ(translate_key("en", std::string("time.under_second")), "under 1 s");
  // translate reports an unknown key as nullopt, while text_in returns the key itself, so the
  // interface has something to show.
  EXPECT_EQ(text_in("fr", "no.such_key"), "no.such_key");
  // Placeholders are filled in a key that stands in for its text, too.
  EXPECT_EQ(text_in("fr", "no.%{x}", {{"x", "filled"}}), "no.filled");
  EXPECT_EQ(text_in("en", "status.model_missing", {{"path", "/tmp/m.gguf"}}),
            "Model file not found: /tmp/m.gguf");
}

TEST(I18nLookup, TextFollowsTheLocaleInForce) {
  std::string before = current_locale();
  // Holds only while other tests in the same process restore the locale they change.
  EXPECT_EQ(before, "en");
  // A locale without a table is kept as given; the fallback happens at lookup.
  set_current_locale("xx-YY");
  EXPECT_EQ(current_locale(), "xx-YY");
  EXPECT_EQ(text("about.log"), "Show log file");  // falls back to English
  set_current_locale("ja");
  EXPECT_EQ(text("about.log"), std::string(*translate("ja", "about.log")));
  set_current_locale(before);
}

TEST(I18nFill, ReplacesNamedPlaceholders) {
  struct Case {
    std::string_view text;
    std::vector<Arg> args;
    std::string expected;
  };
  // In the row "%{a}%{b}", a inserts "%{b}" and b inserts "x". A second scan would turn the result
  // into "xx". %{Bad} stays although an argument of that name is passed.
  const std::vector<Case> cases = {
      {"Auto: %{first} or %{second}",
       {{"first", "Japanese"}, {"second", "English"}},
       "Auto: Japanese or English"},
      {"%{n} and %{n}", {{"n", 3}}, "3 and 3"},            // every occurrence
      {"%{a}%{b}", {{"a", "%{b}"}, {"b", "x"}}, "%{b}x"},  // values are not scanned again
      {"keep %{missing}", {{"other", "v"}}, "keep %{missing}"},
      {"100%{ and %{} and %{Bad}", {{"Bad", "v"}}, "100%{ and %{} and %{Bad}"},
      {"%{size} GB", {{"size", std::uint64_t{18446744073709551615u}}}, "18446744073709551615 GB"},
      {"%{count} files", {{"count", -2}}, "-2 files"},
      {"", {{"a", "b"}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill(c.text, c.args), c.expected) << c.text;
  }
}

}  // namespace
