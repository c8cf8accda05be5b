// The page helpers' byte coding: what is written reads back the same, in the
// bytes the records have always had, and what the bytes do not hold is refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/pdf/reading/record_coding.hpp"

namespace files::pdf::record_coding {
namespace {

// Pins the record byte format from three sides: a round trip through Writer and Reader, the exact
// bytes written, and the inputs Reader turns down. The bytes carry no field names or type tags in
// the layouts checked here, so a reader has to ask for the fields in the order they were written.
// Reads report failure by returning false, which lets a whole record be read as one && chain.
TEST(RecordCoding, EachFieldReadsBackFromItsBytes) {
  Writer w;
  w.put<std::uint8_t>(7);
  w.put<std::uint32_t>(0x01020304);
  w.put(-2.5f);
  w.put(1e300);
  w.flag(true);
  w.flag(false);
  w.count(3);
  w.text("Straße");
  w.short_text("ab");
  // The lone 0xFF is not valid UTF-8, yet it must survive: texts takes any bytes, while text
  // refuses them.
  w.texts({"one", "", "t\xffo"});
  const std::string bytes = w.take();

  Reader r(bytes);
  std::uint8_t u8 = 0;
  std::uint32_t u32 = 0;
  float f = 0;
  double d = 0;
  // Each flag starts as the opposite of what was written, so a read that leaves its output
  // untouched fails the test.
  bool yes = false, no = true;
  std::size_t n = 0;
  std::string text, short_text;
  std::vector<std::string> texts;
  ASSERT_TRUE(r.get(u8) && r.get(u32) && r.get(f) && r.get(d) && r.flag(yes) && r.flag(no) && r.count(n, 1) &&
              r.text(text) && r.short_text(short_text, 2) && r.texts(texts));
  // Nothing may be left over, so the reads together consumed exactly what was written.
  EXPECT_TRUE(r.done());
  EXPECT_EQ(u8, 7);
  EXPECT_EQ(u32, 0x01020304u);
  EXPECT_EQ(f, -2.5f);
  EXPECT_EQ(d, 1e300);
  EXPECT_TRUE(yes);
  EXPECT_FALSE(no);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(text, "Straße");
  EXPECT_EQ(short_text, "ab");
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "", "t\xffo"}));
}

TEST(RecordCoding, TextsHaveTheirLengthsBeforeThem) {
  Writer w;
  w.text("ab");
  w.short_text("ab");
  // Numbers go low byte first: 8 length bytes + 2, then 4 + 2, make 16. The explicit size keeps
  // the literal from ending at its first zero byte.
  EXPECT_EQ(w.take(), std::string("\x02\0\0\0\0\0\0\0ab\x02\0\0\0ab", 16));
  std::string sink;
  put_short_text(sink, "xyz");
  put<std::uint16_t>(sink, 0x0102);
  EXPECT_EQ(sink, std::string("\x03\0\0\0xyz\x02\x01", 9));
}

TEST(RecordCoding, WhatTheBytesDoNotHoldIsRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    bool (*read)(Reader&);
  };
  const Case cases[] = {
      {"a number cut short", std::string("\x01\x02", 2),
       [](Reader& r) {
         std::uint32_t v = 0;
         return r.get(v);
       }},
      {"a flag other than 0 or 1", std::string("\x02", 1),
       [](Reader& r) {
         bool v = false;
         return r.flag(v);
       }},
      {"a count past the bytes left", std::string("\x05\0\0\0\0\0\0\0abcd", 12),
       [](Reader& r) {
         std::string t;
         return r.bytes(t);
       }},
      {"a text that is not UTF-8", std::string("\x01\0\0\0\0\0\0\0\xff", 9),
       [](Reader& r) {
         std::string t;
         return r.text(t);
       }},
      {"a short text over its limit", std::string("\x03\0\0\0abc", 7),
       [](Reader& r) {
         std::string t;
         // All three bytes are present, so only the limit of 2 can refuse this.
         return r.short_text(t, 2);
       }},
      {"a short text cut short", std::string("\x03\0\0\0ab", 6),
       [](Reader& r) {
         std::string t;
         // Here the limit of 8 admits the length 3, but only two bytes follow it.
         return r.short_text(t, 8);
       }},
      {"raw bytes cut short", std::string("abc", 3),
       [](Reader& r) {
         char out[4];
         return r.raw(out, 4);
       }},
  };
  for (const Case& c : cases) {
    Reader r(c.bytes);
    EXPECT_FALSE(c.read(r)) << c.name;
  }
  // A text of any bytes is taken as it comes.
  const std::string one_byte("\x01\0\0\0\0\0\0\0\xff", 9);
  Reader any(one_byte);
  std::string t;
  EXPECT_TRUE(any.bytes(t));
  EXPECT_EQ(t, "\xff");
}

}  // namespace
}  // namespace files::pdf::record_coding
