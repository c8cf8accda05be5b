#pragma once

// Line analysis of a page's positioned text chunks (y growing downwards): the
// chunks grouped into lines, every chunk and line marked as formula or not,
// and each line's character count, representative size and style. Also the
// word tokens and word classes that decide between prose and mathematics, and
// the obstacle rectangles of an in-place page record.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/pdf/layout/text.hpp"

namespace files::pdf::layout {

// One token of a line text: a word (a slice of the text) or one CJK letter.
struct WordToken {
  enum class Kind : std::uint8_t { Word, CjkMark };
  Kind kind = Kind::Word;
  std::string_view text;  // empty for a CjkMark
  friend bool operator==(const WordToken&, const WordToken&) = default;
};

enum class WordClass : std::uint8_t {
  Ordinary = 0,   // counts as prose
  NoLetters = 1,  // empty, or without any letter
  Technical = 2,  // letters mixed with other characters, a function name, a unit, a chemical-style word
  Ambiguous = 3,  // one letter, no lower-case letter, or two letters starting upper-case
};

// Takes the chunks in page order and moves each into exactly one line; the
// lines come out in the order they were started. Only a chunk's `formula`
// flag may change.
std::vector<LayoutLine> analyze_lines(std::vector<TextChunk> chunks);

std::vector<WordToken> tokenize_words(std::string_view text);
WordClass word_class(std::string_view word);
// The text without any layout white space (U+0085 stays).
std::string strip_whitespace(std::string_view text);
// The first character is upper-case (ASCII A-Z or Unicode Uppercase); false when empty.
bool starts_uppercase(std::string_view text);
// A size written with one decimal, to the nearest tenth of its exact value;
// a value exactly halfway (x.25, x.75) goes away from zero.
std::string size_key(double size);

// A rectangle of the in-place page record: minimum and maximum along x, then along y.
struct RegionRect {
  double x_min = 0;
  double x_max = 0;
  double y_min = 0;
  double y_max = 0;
  friend bool operator==(const RegionRect&, const RegionRect&) = default;
};

// The five lists of an in-place page record that its obstacle regions come from.
struct PageRegionRecord {
  std::vector<RegionRect> regions;
  std::vector<std::uint64_t> excluded_objects;  // ids of page objects that are not obstacles
  std::vector<std::pair<std::uint64_t, RegionRect>> objects;
  std::vector<RegionRect> rule_boxes;
  std::vector<RegionRect> extra_rects;
};

// The regions, the objects not excluded (all when none is), the rule boxes and
// the extra rectangles, in that order, without those under one square point
// (each side counted as at least 0.1).
std::vector<RegionRect> prepare_page_regions(const PageRegionRecord& page);

}  // namespace files::pdf::layout
