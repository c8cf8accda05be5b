// Text strings: UTF-16BE and UTF-8 with their marks, PDFDocEncoding, and the
// reverse mapping used for passwords.
#include <gtest/gtest.h>

#include "folivar/text_string.hpp"
#include "folivar/utf8.hpp"

using namespace folivar;

// Runs tables of byte strings through the text decoder, its reverse mapping and the UTF-8 sequence
// reader, comparing results and errors exactly. The decoder picks an encoding from the leading
// mark and reads bytes without a complete mark as PDFDocEncoding. The reverse mapping is then
// checked against that decoder, byte by byte.
TEST(FolivarTextString, Decoding) {
  struct Case {
    // Inputs holding zero bytes pass an explicit length, because construction from a bare literal
    // would stop at the first zero. The surrogate pair D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600, which is F0 9F 98 80 in UTF-8.
    std::string bytes;
    std::optional<std::string> text;  // none: TextStringDecode
  } cases[] = {
      {std::string("\xFE\xFF\x00\x41\x00", 5), "A"},  // odd last byte ignored
      {"\xFE\xFF", ""},
      {"\xEF\xBB\xBF", ""},
      {std::string("\xFE\xFF\xD8\x00", 4), std::nullopt},  // lone high surrogate
      {std::string("\xFE\xFF\xDC\x00", 4), std::nullopt},  // lone low surrogate
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
      {std::string("\xFE\xFF\xFE\xFF\x00\x00", 6),
       std::string("\xEF\xBB\xBF\0", 4)},  // a second mark and U+0000 stay
      {"\xEF\xBB\xBF\xC3\x28", std::nullopt},
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "caf\xC3\xA9"},
      {"\xEF\xBB", "\xC3\xAF\xC2\xBB"},
      {std::string("\xFF\xFE\x41\x00", 4),
       "\xC3\xBF\xC3\xBE"
       "A"},
      {"\x18\x80\xA0", "\xCB\x98\xE2\x80\xA2\xE2\x82\xAC"},
      {std::string("\x00\x7F\x9F\xAD", 4), ""},
      {"", ""},
      {"A", "A"},
      {"\t\n\r", "\t\n\r"},
  };
  for (auto& c : cases) {
    // The way a string was written in the file must not affect its text, so each case runs in both
    // formats.
    for (StringFormat f : {StringFormat::Literal, StringFormat::Hexadecimal}) {
      auto r = object::decode_text_string(Object::string(c.bytes, f));
      if (c.text) {
        ASSERT_TRUE(r) << c.bytes;
        EXPECT_EQ(*r, *c.text);
      } else {
        ASSERT_FALSE(r) << c.bytes;
        EXPECT_EQ(r.error(), Error::text_string_decode());
        EXPECT_EQ(r.error().message(), "decoding text string failed");
      }
    }
  }
}

TEST(FolivarTextString, NotAString) {
  // The decoder gets no document to look things up in, so a reference is a type error like the
  // integer.
  EXPECT_EQ(object::decode_text_string(Object::integer(3)).error(), Error::object_type("String", "Integer"));
  EXPECT_EQ(object::decode_text_string(Object::reference(4, 0)).error(),
            Error::object_type("String", "Reference"));
}

TEST(FolivarTextString, PdfDocTableAndReverseMapping) {
  const auto& t = text_string::pdfdoc_table();
  int defined = 0;
  // Zero marks a byte without a character, so 24 of the 256 entries are undefined.
  for (auto u : t) defined += u != 0;
  EXPECT_EQ(defined, 232);
  EXPECT_EQ(text_string::to_pdfdoc("Ab\xE2\x82\xAC"), "Ab\xA0");
  // A character that has no PDFDocEncoding byte is dropped without an error, so the result can be
  // shorter than the input or empty.
  EXPECT_EQ(text_string::to_pdfdoc("\xE4\xB8\x80"), "");        // U+4E00
  EXPECT_EQ(text_string::to_pdfdoc("\xF0\x9F\x98\x80x"), "x");  // outside the BMP
  // Every defined byte maps back to itself.
  for (int b = 0; b < 256; ++b) {
    if (!t[b]) continue;
    // A single byte cannot hold a whole mark, so this takes the PDFDocEncoding path. The round
    // trip also proves that no two defined bytes share a character.
    std::string text = *object::decode_text_string(Object::string(std::string(1, static_cast<char>(b))));
    EXPECT_EQ(text_string::to_pdfdoc(text), std::string(1, static_cast<char>(b))) << b;
  }
}

TEST(FolivarUtf8, SequenceAtTellsTheAnnouncedLengthAndWhetherItIsACharacter) {
  const struct {
    std::string bytes;
    // The length the first byte calls for, even if the sequence turns out invalid: E2 82 announces
    // 3 with two bytes present. It is 0 when the byte cannot start a sequence.
    std::size_t announced;
    bool valid;
    char32_t value;
  } cases[] = {
      {"A", 1, true, U'A'},
      {"\xC2\x80", 2, true, 0x80},
      {"\xE0\xA0\x80", 3, true, 0x800},
      {"\xEF\xBF\xBF", 3, true, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, true, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, true, 0x10FFFF},
      {"\xC0\x80", 2, false, 0},           // overlong
      {"\xE0\x9F\xBF", 3, false, 0},       // overlong
      {"\xF0\x8F\xBF\xBF", 4, false, 0},   // overlong
      {"\xED\xA0\x80", 3, false, 0},       // a surrogate
      {"\xF4\x90\x80\x80", 4, false, 0},   // above U+10FFFF
      {"\xF7\xBF\xBF\xBF", 4, false, 0},
      {"\x80", 0, false, 0},                // a stray continuation byte
      {"\xF8\x88\x80\x80\x80", 0, false, 0},
      {"\xE2\x82", 3, false, 0},            // cut off by the end
      {"\xE2x\xAC", 3, false, 0},           // broken by a byte that does not continue it
  };
  for (const auto& c : cases) {
    const utf8::Sequence seq = utf8::sequence_at(c.bytes, 0);
    EXPECT_EQ(seq.announced, c.announced) << testing::PrintToString(c.bytes);
    EXPECT_EQ(seq.valid, c.valid) << testing::PrintToString(c.bytes);
    // The value is compared for valid sequences only; the zeros in the other rows are fillers.
    if (c.valid) {
      EXPECT_EQ(seq.value, c.value) << testing::PrintToString(c.bytes);
    }
  }
}
