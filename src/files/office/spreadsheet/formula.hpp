#pragma once

// The formula scan: one formula text read token by token, every cell and
// range it can read recorded in the workbook index with the reason that
// keeps its text, and a risk code for whatever it cannot follow. The
// formula itself is never changed.

#include <optional>
#include <string_view>

#include "files/office/spreadsheet/references.hpp"

namespace files::office::spreadsheet::formula {

// `sheet` is the formula's own sheet in normalised form, or none.
void scan_formula(WorkbookIndex& index, std::optional<std::string_view> sheet, std::string_view formula,
                  const FormulaOrigin& origin, ReferenceKind kind);

// The offset of the ']' that closes the '[' at `open`, or none: brackets
// counted, an apostrophe making the next character literal.
std::optional<std::size_t> bracket_end(std::string_view text, std::size_t open);

// Whether the function name (upper-cased, prefixes removed) may be followed.
bool allowed_function(std::string_view name);

}  // namespace files::office::spreadsheet::formula
