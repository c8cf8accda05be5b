#pragma once

// Word text boxes and fixed-height table rows: found at load with the edits
// that let a text box grow with its text, and checked after translation for
// text that may have outgrown its box.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "files/markdown/text_edit.hpp"
#include "files/office/core/fit_inputs.hpp"
#include "files/office/core/paragraph.hpp"
#include "files/office_error.hpp"

namespace files::office {

// A text box or exact-height table row; offsets into the part's XML.
struct WordFitBox {
  std::vector<TextEdit> edits;
  // The prepared replacement (start, end, text) of the box's VML text box start tag.
  std::optional<std::tuple<std::uint64_t, std::uint64_t, std::string>> text_box_tag;
  std::uint64_t start = 0;  // where the box's start tag begins
  std::uint64_t end = 0;    // where its end tag begins
  bool holds_table = false;
  bool has_text_box = false;
  bool wraps_text = false;
  bool behind_text = false;
  bool exact_height = false;
};

}  // namespace files::office

namespace files::office::word_fit {

// Whether plan_text_box_fit can find a box in the part: false only when none
// of the names and values a box needs occurs in its text, so that the plan of
// a part that reads as XML is then empty.
bool may_hold_fit_box(std::string_view part_xml);

// The boxes of one part in the order their elements close. Errors: `Xml`.
std::expected<std::vector<WordFitBox>, OfficeError> plan_text_box_fit(std::string_view part_xml);

// A box whose translated text may overflow.
struct WordFit {
  std::vector<TextEdit> edits;  // the box's grow edits when they may be applied
  std::uint64_t key = 0;        // the layout key of the paragraph found
};

// Gives the paragraphs in a table or a text box of the part their layout key,
// their paragraph number.
void assign_layout_keys(std::vector<OfficeParagraph>& paragraphs, const std::vector<WordFitBox>& boxes);

// Whether a translated paragraph of the box may have outgrown its source.
std::optional<WordFit> check_fit(const WordFitBox& box, const std::vector<OfficeParagraph>& paragraphs,
                                 const PreparedTexts& translations);

// One entry of the overflow count.
struct FitItem {
  std::string part_name;
  std::uint64_t key = 0;

  friend bool operator==(const FitItem&, const FitItem&) = default;
};

// Sorts by part name (bytes) then key, stably, by insertion.
void sort_fit_items(std::vector<FitItem>& items);

// The number of distinct items after sorting.
std::size_t count_fit_items(std::vector<FitItem> items);

}  // namespace files::office::word_fit
