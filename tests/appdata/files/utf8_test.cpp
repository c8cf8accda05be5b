// The application's UTF-8 validator, decoder and encoder.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

using appdata::utf8::Fault;

struct DecodeCase {
  std::string bytes;
  char32_t value;
  std::size_t length;
  Fault fault;
};

// Decodes the case's bytes from their start with the decoder given and compares.
void expect_decodes(const DecodeCase& c, appdata::utf8::Decoded (*decoder)(std::string_view, std::size_t)) {
  const appdata::utf8::Decoded d = decoder(c.bytes, 0);
  const std::string what = testing::PrintToString(c.bytes);
  EXPECT_EQ(d.value, c.value) << what;
  EXPECT_EQ(d.length, c.length) << what;
  EXPECT_EQ(d.fault, c.fault) << what;
}

TEST(Utf8, DecodeTellsTheValueTheLengthAndWhatIsWrong) {
  const DecodeCase cases[] = {
      {"A", U'A', 1, Fault::none},
      {std::string(1, '\0'), 0, 1, Fault::none},
      {"\x7F", 0x7F, 1, Fault::none},
      {"\xC2\x80", 0x80, 2, Fault::none},            // the first two-byte character
      {"\xDF\xBF", 0x7FF, 2, Fault::none},           // the last
      {"\xE0\xA0\x80", 0x800, 3, Fault::none},       // the first three-byte character
      {"\xED\x9F\xBF", 0xD7FF, 3, Fault::none},      // just below the surrogates
      {"\xEE\x80\x80", 0xE000, 3, Fault::none},      // just above them
      {"\xEF\xBF\xBF", 0xFFFF, 3, Fault::none},
      {"\xF0\x90\x80\x80", 0x10000, 4, Fault::none},  // the first four-byte character
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, Fault::none},  // the last character
      {"\xC3\xA9rest", 0xE9, 2, Fault::none},         // what follows is not read
      // Overlong forms: the right shape, a value with a shorter form.
      {"\xC0\x80", 0, 2, Fault::overlong},
      {"\xC1\xBF", 0x7F, 2, Fault::overlong},
      {"\xE0\x80\xAF", 0x2F, 3, Fault::overlong},
      {"\xE0\x9F\xBF", 0x7FF, 3, Fault::overlong},
      {"\xF0\x80\x80\xA0", 0x20, 4, Fault::overlong},
      {"\xF0\x8F\xBF\xBF", 0xFFFF, 4, Fault::overlong},
      // Surrogates, alone or as a pair written the way UTF-16 holds them.
      {"\xED\xA0\x80", 0xD800, 3, Fault::surrogate},
      {"\xED\xBF\xBF\xED\xB0\x80", 0xDFFF, 3, Fault::surrogate},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", 0x110000, 4, Fault::beyond_unicode},
      {"\xF7\xBF\xBF\xBF", 0x1FFFFF, 4, Fault::beyond_unicode},
      // Stray bytes: continuation bytes and bytes from F8 on begin nothing.
      {"\x80", 0x80, 1, Fault::stray_byte},
      {"\xBF\x80", 0xBF, 1, Fault::stray_byte},
      {"\xF8\x88\x80\x80\x80", 0xF8, 1, Fault::stray_byte},
      {"\xFF", 0xFF, 1, Fault::stray_byte},
      // Cut off by the end of the text.
      {"\xC3", 0xC3, 1, Fault::cut_off},
      {"\xE2\x82", 0xE2, 1, Fault::cut_off},
      {"\xF0\x9F\x98", 0xF0, 1, Fault::cut_off},
      // A byte the sequence needs is not a continuation byte: the length the lead byte
      // announces, and the low six bits of every byte.
      {"\xC3" "A", (0x03 << 6) | 0x01, 2, Fault::broken},
      {"\xE2x\xAC", (0x2 << 12) | (0x38 << 6) | 0x2C, 3, Fault::broken},
      {"\xF0\x9F\x98\xC3", (0x1F << 12) | (0x18 << 6) | 0x03, 4, Fault::broken},
  };
  for (const auto& c : cases) {
    expect_decodes(c, appdata::utf8::decode);
    const appdata::utf8::Decoded d = appdata::utf8::decode(c.bytes, 0);
    const std::string what = testing::PrintToString(c.bytes);
    EXPECT_EQ(d.well_formed(), c.fault == Fault::none) << what;
    EXPECT_EQ(d.well_shaped(), c.fault == Fault::none || c.fault == Fault::overlong ||
                                   c.fault == Fault::surrogate || c.fault == Fault::beyond_unicode)
        << what;
    // The strict decoder takes exactly the well-formed characters, and the validator agrees.
    std::size_t pos = 0;
    const std::optional<char32_t> strict = appdata::utf8::next_char(c.bytes, pos);
    EXPECT_EQ(strict.has_value(), d.well_formed()) << what;
    EXPECT_EQ(pos, d.well_formed() ? c.length : 1) << what;
    EXPECT_EQ(appdata::utf8::is_valid(std::string_view(c.bytes).substr(0, c.length)), d.well_formed()) << what;
  }
}

TEST(Utf8, DecodeReadsFromThePositionItIsGiven) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::vector<char32_t> seen;
  for (std::size_t pos = 0; pos < text.size();) {
    const appdata::utf8::Decoded d = appdata::utf8::decode(text, pos);
    ASSERT_TRUE(d.well_formed()) << pos;
    seen.push_back(d.value);
    pos += d.length;
  }
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}));
  // A sequence cut off by the end of the text is cut off wherever it begins.
  EXPECT_EQ(appdata::utf8::decode(text, text.size() - 2).fault, appdata::utf8::Fault::stray_byte);
  EXPECT_EQ(appdata::utf8::decode(std::string_view(text).substr(0, text.size() - 1), 6).fault,
            appdata::utf8::Fault::cut_off);
}

TEST(Utf8, WideLeadReadsBytesFromF8OnAsFourByteLeads) {
  const DecodeCase cases[] = {
      {"\xF8\x80\x80\xA0", 0x20, 4, Fault::overlong},       // F8 carries the bits of F0
      {"\xF9\x80\x80\x80", 0x40000, 4, Fault::none},        // F9 those of F1
      {"\xFF\xBF\xBF\xBF", 0x1FFFFF, 4, Fault::beyond_unicode},
      {"\xFC\x80\x80", 0xFC, 1, Fault::cut_off},
      {"\xF8\x80x\x80", (0x38 << 6), 4, Fault::broken},
      {"\x80", 0x80, 1, Fault::stray_byte},                   // continuation bytes still begin nothing
      {"\xE2\x82\xAC", 0x20AC, 3, Fault::none},              // and the rest reads as decode reads it
  };
  for (const auto& c : cases) expect_decodes(c, appdata::utf8::decode_wide_lead);
}

TEST(Utf8, ContinuationBytesAreThoseFrom80ToBF) {
  for (int b = 0; b < 256; ++b) {
    const bool expected = b >= 0x80 && b <= 0xBF;
    EXPECT_EQ(appdata::utf8::is_continuation(static_cast<unsigned char>(b)), expected) << b;
    EXPECT_EQ(appdata::utf8::is_continuation(static_cast<char>(b)), expected) << b;
  }
}

}  // namespace
