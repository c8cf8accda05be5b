#include "app/ui/view/utf_offsets.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::ui {
namespace {

struct Case {
  std::string text;
  std::uint64_t byte_offset;
  std::uint64_t utf16;
};

TEST(UtfOffsets, ByteOffsetsAndUtf16PositionsMatch) {
  // "a" 1 byte, "é" 2, "日" 3, "😀" 4 bytes and 2 UTF-16 units, Hebrew "ש" 2.
  const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xD7\xA9";
  const Case cases[] = {
      {text, 0, 0}, {text, 1, 1}, {text, 3, 2}, {text, 6, 3}, {text, 10, 5}, {text, 12, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_position(c.text, c.byte_offset), c.utf16) << c.byte_offset;
    EXPECT_EQ(utf8_offset(c.text, c.utf16), c.byte_offset) << c.utf16;
  }
}

TEST(UtfOffsets, PositionsInsideACharacterFallBackToItsStart) {
  const std::string text = "x\xF0\x9F\x98\x80y";  // x, U+1F600, y
  EXPECT_EQ(utf16_position(text, 2), 1u);         // inside the emoji's bytes
  EXPECT_EQ(utf16_position(text, 4), 1u);
  EXPECT_EQ(utf8_offset(text, 2), 1u);  // between the surrogate halves
  EXPECT_EQ(utf8_offset(text, 3), 5u);
  EXPECT_EQ(utf16_position(text, 99), 4u);  // past the end
  EXPECT_EQ(utf8_offset(text, 99), text.size());
}

TEST(UtfOffsets, TruncatedSequenceAtTheEndNeverPassesTheText) {
  const std::string text = "ab\xE6\x97";  // a three-byte lead with one continuation byte
  EXPECT_EQ(utf8_offset(text, 10), text.size());
  EXPECT_EQ(utf16_position(text, text.size()), 2u);
}

}  // namespace
}  // namespace tolvane::ui
