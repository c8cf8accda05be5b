#pragma once

// Byte-range primitives over a part's text: the direct children of an
// element with absolute offsets, attributes read by local name, and the edit
// list that rewriting builds. Names are compared by local name; namespaces
// are not resolved.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/markdown/text_edit.hpp"
#include "files/office/core/xml.hpp"
#include "files/office_error.hpp"

namespace files::office::tree {

// One direct child element; offsets are absolute in the whole part text.
struct TreeElement {
  std::string name;  // local name
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t inner_start = 0;
  std::size_t inner_end = 0;

  friend bool operator==(const TreeElement&, const TreeElement&) = default;
};

// The children of the element that the range [start, end) of `text` begins
// with (or of the first element of the whole part). The range must lie on
// character boundaries with start <= end <= text size.
std::expected<std::vector<TreeElement>, OfficeError> child_elements(std::string_view text, std::size_t start,
                                                                    std::size_t end);

// The raw value of the first attribute of the range's first tag whose local
// name is `local_name`; nothing when absent, not UTF-8, or the range does not
// begin with a tag.
std::optional<std::string_view> element_attribute(std::string_view text, std::size_t start, std::size_t end,
                                                  std::string_view local_name);

// A length attribute in twentieths of a point, in points.
struct TwipsValue {
  enum class State : std::uint8_t { Absent, Points, NotANumber };
  State state = State::Absent;
  double points = 0;
};
// A decimal floating-point number (sign, digits, fraction, exponent); nothing for any other text.
std::optional<double> parse_decimal(std::string_view value);

TwipsValue twips_attribute_points(std::string_view text, std::size_t start, std::size_t end,
                                  std::string_view local_name);

}  // namespace files::office::tree

namespace files::office {

// The raw value of the first attribute of a tag already read whose local name is `local_name`.
std::optional<std::string_view> start_tag_attribute(const xml::Event& tag, std::string_view local_name);

// Whether some attribute with that local name has exactly this raw value.
bool tag_has_attribute_value(const xml::Event& tag, std::string_view local_name, std::string_view value);

// Appends the edit to the list.
void push_text_edit(std::vector<TextEdit>& edits, TextEdit edit);

// The text with the edits applied, in one pass into a new buffer. The edits
// are sorted by start and do not overlap (insertions at one offset come out
// in their order). Errors: `Translation` for edits that overlap or reach past
// the text, which would otherwise write one over the other.
std::expected<std::string, OfficeError> apply_text_edits(std::string_view text, const std::vector<TextEdit>& sorted);

}  // namespace files::office
