/*
 * Checks the pattern wrapper on short strings: what counts as white space, how groups and names
 * are reported, and what a failed search looks like. Match positions are byte offsets into UTF-8.
 * A search that hits the match limit or gets invalid UTF-8 gives no match and leaves a log line,
 * which the last two tests read back through take_log_lines().
 */
#include <string>

#include <gtest/gtest.h>

#include "files/regex.hpp"
#include "test_log.hpp"

namespace {

using files::regex::Pattern;

TEST(FilesCoreRegex, WhiteSpaceIsExactlyUnicodeWhiteSpace) {
  const Pattern space("a\\sb");
  for (std::string_view s : {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000",
                             "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"}) {
    EXPECT_TRUE(space.find("a" + std::string(s) + "b").has_value()) << s;
  }
  for (std::string_view s : {"\u180E", "\u200B", "\uFEFF", "x"}) {
    EXPECT_FALSE(space.find("a" + std::string(s) + "b").has_value()) << s;
  }
  const Pattern not_space("[^\\s]+");
  auto m = not_space.find("  ab\u200Bc\u3000d");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->start(), 2u);
  // Two spaces, then "ab" (2 bytes), U+200B (3) and "c" (1) end the match at byte 8, before
  // U+3000.
  EXPECT_EQ(m->end(), 2u + 2 + 3 + 1);
}

TEST(FilesCoreRegex, RewriteKeepsEscapesAndClasses) {
  using files::regex::with_unicode_white_space;
  // The pattern is an escaped backslash followed by a plain "s", so nothing is replaced.
  EXPECT_EQ(with_unicode_white_space("\\\\s"), "\\\\s");
  // A "]" placed first is a member of the class, so the \s after it is still inside.
  EXPECT_EQ(with_unicode_white_space("[]\\s]"),
            std::string("[]") + std::string(files::regex::kWhiteSpaceClass) + "]");
  EXPECT_EQ(with_unicode_white_space("\\d\\S"), "\\d\\S");
}

TEST(FilesCoreRegex, GroupsAndNames) {
  const Pattern p("(?P<word>[a-z]+)(\\d)?");
  auto all = p.find_all("ab1 cd");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].str("ab1 cd", 1), "ab");
  EXPECT_TRUE(all[0].matched(2));
  EXPECT_FALSE(all[1].matched(2));
  EXPECT_EQ(p.group_number("word"), 1);
  EXPECT_EQ(p.group_number("none"), -1);
  const Pattern caseless("jpy", Pattern::Caseless);
  EXPECT_TRUE(caseless.find("JPY").has_value());
  EXPECT_TRUE(caseless.matches_whole("Jpy"));
  EXPECT_FALSE(caseless.matches_whole("Jpy "));
}

TEST(FilesCoreRegex, LimitHitCountsAsNoMatchAndIsLogged) {
  // Drops lines logged by earlier tests, so the count below is this search's own.
  files_test::take_log_lines();
  const Pattern runaway("(a+)+$");
  const std::string text = std::string(40, 'a') + "!";
  EXPECT_FALSE(runaway.find(text).has_value());
  const auto lines = files_test::take_log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("match limit"), std::string::npos) << lines[0];
}

TEST(FilesCoreRegex, InvalidUtf8IsNoMatch) {
  files_test::take_log_lines();
  const Pattern p("a");
  EXPECT_FALSE(p.find("\xFF"
                      "a")
                   .has_value());
  EXPECT_EQ(files_test::take_log_lines().size(), 1u);
}

}  // namespace
