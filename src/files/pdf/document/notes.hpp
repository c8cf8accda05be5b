#pragma once

// The fixed texts of translation pages in one label language: the page
// labels, the source page reference, the check note, the replacement of a
// passage that cannot be shown and the heading-reuse note. "{}" in a text is
// filled by plain replacement of every occurrence.

#include <string>
#include <string_view>

namespace files::pdf {

struct NoteTexts {
  std::string_view machine_translation;
  std::string_view supplementary_translation;
  std::string_view original_page;   // "{}": the page number
  std::string_view original_pages;  // "{}": the range
  std::string_view range_joiner;
  std::string_view check_original;
  std::string_view see_original;
  std::string_view same_heading;    // "{}": the page list
};

// The texts of the language code, compared byte for byte; English for any other code.
const NoteTexts& note_texts(std::string_view language);

// Every "{}" of the pattern replaced by the value.
std::string fill_placeholder(std::string_view pattern, std::string_view value);

}  // namespace files::pdf
