// The application's UTF-8 validator, decoder and encoder.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "appdata/utf8.hpp"

namespace {

TEST(Utf8, ValidPrefixAndTheFirstError) {
  const struct {
    std::string bytes;
    std::size_t valid, error_len;
  } cases[] = {
      {"", 0, 0},
      {"plain", 5, 0},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 9, 0},  // é € 😀
      {"a\x80", 1, 1},                                 // a stray continuation byte
      {"a\xC0\x80", 1, 1},                             // overlong forms never begin a character
      {"\xE0\x80\x80", 0, 1},                          // overlong three-byte form
      {"\xED\xA0\x80", 0, 1},                          // a surrogate
      {"\xF4\x90\x80\x80", 0, 1},                      // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 1},
      {"\xE2\x82x", 0, 2},       // the third byte breaks the character
      {"ok\xE2\x82", 2, 0},      // cut off at the end
      {"ok\xF0\x9F\x98", 2, 0},  // cut off at the end
  };
  for (const auto& c : cases) {
    std::size_t error_len = 99;
    EXPECT_EQ(appdata::utf8::valid_prefix(c.bytes, error_len), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(error_len, c.error_len) << testing::PrintToString(c.bytes);
    EXPECT_EQ(appdata::utf8::is_valid(c.bytes), c.valid == c.bytes.size());
  }
}

TEST(Utf8, EncodesEveryLength) {
  std::string out;
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) appdata::utf8::append(out, c);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_TRUE(appdata::utf8::is_valid(out));
}

TEST(Utf8, DecodesOneCharacterAndStepsOneByteOverAnIllFormedOne) {
  const struct {
    std::string bytes;
    std::optional<char32_t> c;
    std::size_t next;
  } cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\x80", std::nullopt, 1},              // a stray continuation byte
      {"\xC0\x80", std::nullopt, 1},          // overlong
      {"\xED\xA0\x80", std::nullopt, 1},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 1},  // above U+10FFFF
      {"\xE2\x82", std::nullopt, 1},          // cut off at the end
      {"\xE2x\xAC", std::nullopt, 1},         // a byte that is not a continuation
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(appdata::utf8::next_char(c.bytes, pos), c.c) << testing::PrintToString(c.bytes);
    EXPECT_EQ(pos, c.next) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
