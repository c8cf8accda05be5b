#pragma once

// Direction properties of Word and PowerPoint XML: one property element put
// into "w:pPr", "w:rPr" or "w:tblPr" at its schema place, and the column
// order of the tables of a rewritten part set for the target language.

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/package/package.hpp"
#include "files/office_error.hpp"

namespace files::office::direction {

inline constexpr std::array<std::string_view, 19> PPR_ORDER = {
    "w:pStyle",      "w:keepNext",     "w:keepLines",     "w:pageBreakBefore",
    "w:framePr",     "w:widowControl", "w:numPr",         "w:suppressLineNumbers",
    "w:pBdr",        "w:shd",          "w:tabs",          "w:suppressAutoHyphens",
    "w:kinsoku",     "w:wordWrap",     "w:overflowPunct", "w:topLinePunct",
    "w:autoSpaceDE", "w:autoSpaceDN",  "w:bidi"};
inline constexpr std::array<std::string_view, 36> RPR_ORDER = {
    "w:rStyle",  "w:rFonts",    "w:b",       "w:bCs",        "w:i",        "w:iCs",
    "w:caps",    "w:smallCaps", "w:strike",  "w:dstrike",    "w:outline",  "w:shadow",
    "w:emboss",  "w:imprint",   "w:noProof", "w:snapToGrid", "w:vanish",   "w:webHidden",
    "w:color",   "w:spacing",   "w:w",       "w:kern",       "w:position", "w:sz",
    "w:szCs",    "w:highlight", "w:u",       "w:effect",     "w:bdr",      "w:shd",
    "w:fitText", "w:vertAlign", "w:rtl",     "w:cs",         "w:em",       "w:lang"};
inline constexpr std::array<std::string_view, 4> TBLPR_ORDER = {"w:tblStyle", "w:tblpPr", "w:tblOverlap",
                                                                "w:bidiVisual"};

// The raw value of the first attribute of the tag with exactly this qualified
// name; attributes that cannot be read are passed over.
std::optional<std::string_view> raw_attribute(std::string_view tag, std::string_view name);

// The inner XML of a properties element with `element` in place of the first
// child called `name`, or inserted before the first child that the order puts
// after it (or that the order does not list). Errors: `Xml`.
std::expected<std::string, OfficeError> insert_property_in_order(std::string_view properties,
                                                                 std::string_view name,
                                                                 std::string_view element,
                                                                 std::span<const std::string_view> order);

// Offsets of the "<w:tblPr" (Word) or "<a:tblPr" start tags of the text, in
// order, leaving out the recorded old properties of tracked changes.
std::vector<std::size_t> find_table_properties(std::string_view text, bool word);

// The new text of a rewritten part with its tables made right to left for a
// right-to-left target, or, for another target, those whose source text was
// mostly right to left made left to right. With `offsets`, each offset into
// `new_text` (ascending, none past its end) moves to the same place in the
// result, as layout::move_offsets moves it. Errors: `Xml`.
// Only tests call this: they check the table direction rewrite on a part of their own.
std::expected<std::string, OfficeError> apply_table_direction(std::string_view loaded, std::string new_text,
                                                              OfficeKind kind, std::string_view target,
                                                              std::vector<std::size_t>* offsets = nullptr);

// apply_table_direction in two steps: what the loaded part decides (every
// table for a right-to-left target; otherwise, table by table in order,
// whether its text is mostly right to left), which needs nothing of the new
// text, and the changes it makes to the new text.
struct TableDirections {
  bool rtl = false;
  std::vector<bool> flags;
};
TableDirections table_directions(std::string_view loaded, OfficeKind kind, std::string_view target);
std::expected<std::string, OfficeError> apply_table_directions(const TableDirections& directions,
                                                               std::string new_text, OfficeKind kind,
                                                               std::vector<std::size_t>* offsets = nullptr);
// Whether apply_table_directions gives every text back as it is: a
// left-to-right target, and no table written right to left.
bool changes_no_table(const TableDirections& directions);

}  // namespace files::office::direction
