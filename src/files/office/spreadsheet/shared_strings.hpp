#pragma once

// The shared strings of a workbook (xl/sharedStrings.xml): which strings head
// unit and price columns, and the pass that ties the cells that show a string
// to its item, with the layout the rewrite needs to append new strings.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/office/spreadsheet/flat_map.hpp"
#include "files/office/spreadsheet/package.hpp"
#include "files/office_error.hpp"

namespace files::office::spreadsheet {

inline constexpr std::uint8_t kNoHeaderClass = 255;

// 0 unit of measure, 1 unit price, 2 quote, 255 none.
std::uint8_t unit_header_class(std::string_view text);
// At most 40 bytes of ASCII letters, digits and "-./_", with a digit and an
// upper-case letter, '-' or '_'.
bool looks_like_code(std::string_view text);
// An alphabetic character, in a text that does not look like a code once
// trimmed and NFKC-normalised.
bool has_letters(std::string_view text);

// One taken cell that shows a shared string: its sheet and its value's offsets.
struct StringCellUse {
  std::uint64_t sheet = 0;
  std::uint64_t value_start = 0;
  std::uint64_t value_end = 0;
  friend bool operator==(const StringCellUse&, const StringCellUse&) = default;
};

// The cells that show one shared string.
struct SharedStringUse {
  std::vector<StringCellUse> uses;  // taken cells
  std::uint64_t kept_uses = 0;
  std::uint64_t unit_column_uses = 0;
  std::uint64_t quote_uses = 0;
};

// A string's use tied to its item.
struct PlacedUse {
  std::uint64_t tag_start = 0;  // the item's start tag
  std::uint64_t end = 0;        // after the item's end tag
  SharedStringUse use;
};

// Where the rewrite appends new items.
struct SharedStringsLayout {
  std::uint64_t item_count = 0;
  std::uint64_t append_offset = 0;
  // The root start tag ("<" to the end of the tag), when it has "uniqueCount".
  std::optional<std::pair<std::uint64_t, std::uint64_t>> start_tag;
};

// The class of every item whose direct text is a column header.
// Only tests call this: they check the header classes of a shared-strings part on its own.
std::expected<std::map<std::uint64_t, std::uint8_t>, OfficeError> classify_shared_strings(
    std::string_view text);

using SharedStringUses = FlatMap<std::uint64_t, SharedStringUse>;  // by item index

struct SharedStringsPass {
  SharedStringUses uses;                     // emptied as items are met
  FlatMap<std::uint64_t, PlacedUse> placed;  // by the item's content start
  SharedStringsLayout layout;
  std::uint64_t letter_cells = 0;
};

// The second pass over the part: moves each item's use into `placed` and
// records the layout.
std::expected<void, OfficeError> read_shared_strings(std::string_view text, SharedStringsPass& pass);

// What one walk over the part learns before the cells are read: the header
// classes, the layout, and each item's offsets and whether its text has
// letters, from which the uses are placed later without a second walk.
struct SharedStringsIndex {
  struct Item {
    std::uint32_t tag_start = 0;
    std::uint32_t content_start = 0;
    std::uint32_t end = 0;
    bool letters = false;
  };
  // Items are recorded up to this many; a part with more is read again by read_shared_strings.
  static constexpr std::size_t kMaxItems = 2'097'152;

  std::map<std::uint64_t, std::uint8_t> classes;
  std::vector<Item> items;
  bool complete = true;  // every item is recorded
  SharedStringsLayout layout;
  std::optional<OfficeError> second_pass_error;  // what read_shared_strings fails with
};

// classify_shared_strings and, for a part within kLargePartLimit, what
// read_shared_strings needs of the part, in one walk; the errors of classify_shared_strings.
std::expected<SharedStringsIndex, OfficeError> index_shared_strings(std::string_view text);

// read_shared_strings over the recorded items: the same placed uses, layout,
// letter count and errors. The index must be complete.
std::expected<void, OfficeError> place_shared_strings(const SharedStringsIndex& index, SharedStringsPass& pass);

}  // namespace files::office::spreadsheet
