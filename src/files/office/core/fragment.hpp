#pragma once

// Operations on XML fragments that all Office rewriting shares: parts are
// changed by replacing byte ranges of their text as loaded, never by writing
// a tree back, so these read a slice with exact positions and build the few
// bytes that replace it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/office/core/paragraph.hpp"
#include "files/office_error.hpp"

namespace files::office {

// The result of find_element_range.
struct ElementRange {
  enum class Kind : std::uint8_t { NotFound, Empty, Element };
  Kind kind = Kind::NotFound;
  std::size_t start = 0;          // Empty: the tag's start
  std::size_t content_start = 0;  // Element: just after the start tag
  std::size_t content_end = 0;    // Element: just before the matching end tag
  std::size_t end = 0;            // after the empty tag or the end tag

  friend bool operator==(const ElementRange&, const ElementRange&) = default;
};

// The leading element of the fragment when its qualified name is `name`
// (white space before it passed over); only the leading element is looked at.
std::expected<ElementRange, OfficeError> find_element_range(std::string_view fragment, std::string_view name);

// An attribute pair: qualified name and value.
using AttributePair = std::pair<std::string, std::string>;

// The tag's attributes in order with raw values; `Xml` for a malformed or repeated attribute.
std::expected<std::vector<AttributePair>, OfficeError> collect_attributes_of(std::string_view attribute_text);

// Appends ` name="value"` with the value as given.
void push_attribute(std::string& tag, const AttributePair& pair);
// Appends ` name="value"` with a value read from source markup: a double
// quotation mark inside a value that was single-quoted is written as "&quot;".
void push_source_attribute(std::string& tag, const AttributePair& pair, char quote);
// Appends ` name="value"` with the value escaped.
void push_escaped_attribute(std::string& tag, const AttributePair& pair);

// "&", "<", ">", double and single quotation marks as the five predefined
// entities; the text itself when it holds none of them.
std::string_view escape_xml_text(std::string_view text, std::string& storage);
std::string escape_xml_text(std::string_view text);

// An underscore, "x" or "X", four hexadecimal digits and an underscore anywhere in the text.
bool has_hex_char_escape(std::string_view text);

// Whether every byte of the text is ASCII (no right-to-left letter, no
// character that decomposes).
bool is_ascii_text(std::string_view text);

// Whether the text holds a character that XML cannot hold: U+0000-U+0008,
// U+000B, U+000C, U+000E-U+001F, U+FFFE or U+FFFF (ill-formed UTF-8 too).
bool contains_invalid_xml_char(std::string_view text);

}  // namespace files::office

namespace files::office::xml {

// The length of the name of a first tag that holds no attribute ("<w:t>",
// "<w:rPr/>"): an ASCII name of letters, digits, "_", ":", "." and "-" that
// starts with a letter or "_", right before ">" or "/>". Zero for any other
// fragment, which the reader must then answer.
std::size_t bare_tag_name_length(std::string_view fragment);

// One direct child of a fragment.
struct ChildElement {
  std::string name;  // qualified name, ill-formed UTF-8 replaced
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const ChildElement&, const ChildElement&) = default;
};

// The top-level elements of the inner XML of one element, in document order.
std::expected<std::vector<ChildElement>, OfficeError> list_child_elements(std::string_view fragment);

}  // namespace files::office::xml

namespace files::office::layout {

// The fragment with its first tag written anew: attributes named by a pair
// dropped, the pairs appended in order with their values as given (not
// escaped), one space before each attribute, double quotation marks.
std::expected<std::string, OfficeError> rewrite_start_tag(std::string_view fragment,
                                                          const std::vector<AttributePair>& pairs);

// The tag's attributes in order with raw values (see collect_attributes_of);
// `tag` is the whole tag ("<name ...>").
std::expected<std::vector<AttributePair>, OfficeError> collect_attributes(std::string_view tag);

using files::office::push_attribute;

}  // namespace files::office::layout

namespace files::office::direction {

// The runs of a paragraph, a used flag for each and the next position to look at.
struct RunCursor {
  const std::vector<OfficeRun>* runs = nullptr;
  std::vector<std::uint8_t> used;
  std::size_t position = 0;
};

// Moves to just past the next unused run (when `non_text_only`, the next
// unused non-text item or link run); false, with the position at the end, when there is none.
// Only tests call this: they check the cursor's steps on their own.
bool advance_run_cursor(RunCursor& cursor, bool non_text_only);

}  // namespace files::office::direction
