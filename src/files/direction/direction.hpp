#pragma once

// Writing direction of translated text: whether a text is mostly right to
// left, the web and e-mail addresses that always stay left to right, and the
// cutting of a run text into stretches of one direction each.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace files::direction {

enum class TextDirection : std::uint8_t { LeftToRight, RightToLeft };

struct DirectionSegment {
  std::size_t start = 0;  // byte offsets into the text, end exclusive
  std::size_t end = 0;
  TextDirection direction = TextDirection::LeftToRight;

  friend bool operator==(const DirectionSegment&, const DirectionSegment&) = default;
};

struct LinkSpan {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const LinkSpan&, const LinkSpan&) = default;
};

// Hebrew, Arabic, Syriac, Thaana, N'Ko and the other scripts of U+0590-U+08FF,
// their presentation forms, and the historic right-to-left blocks.
bool is_rtl_char(char32_t c);
// Whether the text holds any right-to-left character.
bool has_rtl_char(std::string_view text);
// The four target codes written right to left: "ar", "fa", "he", "ur", exactly.
bool is_rtl_target(std::string_view code);
// An ASCII letter, or a character from U+00AA on with the Alphabetic property.
bool is_letter(char32_t c);

// More than half of the text's words that hold a letter also hold a right-to-left character.
bool is_mostly_rtl_text(std::string_view text);

// The web and e-mail addresses of the text, in order, trailing punctuation trimmed.
std::vector<LinkSpan> find_link_spans(std::string_view text);

// Contiguous segments over the whole text, neighbours of different directions;
// neutral characters take their neighbours' direction when both agree, else
// the target's.
std::vector<DirectionSegment> direction_segments(std::string_view text, bool rtl_target);

}  // namespace files::direction
