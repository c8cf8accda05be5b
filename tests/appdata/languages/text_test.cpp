/*
 * Checks is_white_space and trim against ICU. reference_trim is a slow second implementation that
 * decodes the text from the front, and trim has to give the same result on fixed cases and on
 * 20000 generated strings, many with broken UTF-8.
 */
#include "appdata/languages_text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <random>
#include <string>
#include <string_view>

namespace text = appdata::languages::text;

namespace {

// Trimming by reading every character from the start and asking ICU about each.
std::string_view reference_trim(std::string_view s) {
  // next_code_point moves pos past the character it reads, so the character's start is saved
  // first. start is set once, while end moves after every character that is not white space; inner
  // white space is therefore kept.
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  std::size_t end = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    if (!u_isUWhiteSpace(static_cast<UChar32>(text::next_code_point(s, pos)))) {
      if (start == std::string_view::npos) start = at;
      end = pos;
    }
  }
  if (start == std::string_view::npos) return {};
  return s.substr(start, end - start);
}

TEST(LanguageText, WhiteSpaceIsIcusWhiteSpace) {
  for (char32_t c = 0; c < 0x3100; ++c)
    EXPECT_EQ(text::is_white_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(LanguageText, TrimCases) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Broken sequences count as text: they must survive whole and must not swallow the space beside
  // them.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  Unit price ", "Unit price"},
      {"\xE3\x80\x80Quote\xE3\x80\x80", "Quote"},           // ideographic spaces
      {"\xC2\xA0 a \xC2\xA0", "a"},                          // no-break spaces
      {"a\xE3\x80\x80 b ", "a\xE3\x80\x80 b"},               // inner white space stays
      {" \x1F ", "\x1F"},                                    // a control that is not white space
      {" \xE5\x8D\x98\xE4\xBD\x8D  ", "\xE5\x8D\x98\xE4\xBD\x8D"},
      {" \xE3\x80 ", "\xE3\x80"},                            // a cut-off sequence
      {"x\xC2", "x\xC2"},                                    // a lone lead byte at the end
      {"\x80 ", "\x80"},                                     // a lone trail byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim(c.in), c.out) << c.in;
    EXPECT_EQ(text::trim(c.in), reference_trim(c.in)) << c.in;
  }
}

TEST(LanguageText, TrimAgreesWithReadingEveryCharacter) {
  // Some pieces are parts of characters that can join up: "\xE3\x80" followed by "\x80" forms an
  // ideographic space, which must then be trimmed.
  const std::string_view pieces[] = {" ",    "\t",           "\n", "a",        "Z",        "\xC2\xA0",
                                     "\xE3\x80\x80", "\xE2\x80\xA8", "\xC2", "\x80", "\xE5\x8D\x98",
                                     "\xF0\x9F\x98\x80", "\xE3\x80", "\x1C", "\xC2\x85"};
  // The fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    // Zero to seven pieces, so the empty string occurs too.
    const int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(text::trim(s), reference_trim(s)) << s;
  }
}

}  // namespace
