/*
 * Walks a shared-strings part and ties each string item to the cells that show it. The walk
 * reports an element when it ends, so the text of an item's children is gathered in a buffer
 * before the item itself arrives and the root comes last. Items are numbered from 0 in document
 * order, and that number joins header classes, recorded offsets and cell uses. There are two ways
 * to fill a SharedStringsPass: index_shared_strings followed by place_shared_strings, which walks
 * once, or read_shared_strings, which walks the part again when the index is not complete. Both
 * must select text, count items and report errors alike.
 */
#include "files/office/spreadsheet/shared_strings.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

#include "appdata/languages_text.hpp"
#include "files/office/core/xml.hpp"

namespace files::office::spreadsheet {

namespace text = appdata::languages::text;

std::uint8_t unit_header_class(std::string_view value) {
  const std::string_view trimmed = text::trim(value);
  // The limit is in bytes and equals the longest key, "unit of measure", at 15, so a longer header
  // added below needs a higher limit.
  if (trimmed.size() > 15) return kNoHeaderClass;  // longer than every header below
  const std::string key = ascii_lowercase(trimmed);
  if (key == "uom" || key == "unit" || key == "units" || key == "\xE5\x8D\x98\xE4\xBD\x8D" ||
      key == "unit of measure") {
    return 0;
  }
  if (key == "unit price") return 1;
  if (key == "quote") return 2;
  return kNoHeaderClass;
}

// "A-12" and "B2" pass; "12.5" fails for want of a marker, since '.' and '/' are allowed but do
// not count as one, and "abc1" fails because lower-case letters do not count either. An empty
// value gives false.
bool looks_like_code(std::string_view value) {
  if (value.size() > 40) return false;
  bool digit = false;
  bool marker = false;
  for (const char c : value) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool is_digit = c >= '0' && c <= '9';
    if (!lower && !upper && !is_digit && c != '-' && c != '.' && c != '/' && c != '_') return false;
    digit = digit || is_digit;
    marker = marker || upper || c == '-' || c == '_';
  }
  return digit && marker;
}

bool has_letters(std::string_view value) {
  bool alphabetic = false;
  for (std::size_t pos = 0; pos < value.size() && !alphabetic;) {
    if (const auto c = xml::next_char(value, pos)) alphabetic = text::is_alphabetic(*c);
  }
  if (!alphabetic) return false;
  const std::string_view trimmed = text::trim(value);
  // ASCII text is its own NFKC form, and a code is at most 40 ASCII bytes.
  if (std::all_of(trimmed.begin(), trimmed.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return !looks_like_code(trimmed);
  // Normalising comes before the code test so that full-width letters and digits are judged as
  // their ASCII forms. If ICU fails, the trimmed text is tested as it stands; it holds a non-ASCII
  // byte, so it is no code and the result is true.
  std::string normalised(trimmed);
  UErrorCode status = U_ZERO_ERROR;
  const auto* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_SUCCESS(status) && nfkc != nullptr) {
    const auto out = nfkc->normalize(icu::UnicodeString::fromUTF8(normalised), status);
    if (U_SUCCESS(status)) {
      normalised.clear();
      out.toUTF8String(normalised);
    }
  }
  return !looks_like_code(normalised);
}

namespace {

// Position 0 of the open elements is the root; the size test keeps a shallow element from reading
// past the end.
bool under(std::span<const WalkElement> open, std::size_t at, std::string_view local) {
  return open.size() > at && open[at].is(local);
}

}  // namespace

std::expected<SharedStringsIndex, OfficeError> index_shared_strings(std::string_view part) {
  static_assert(kLargePartLimit <= 0xFFFFFFFFu, "offsets are recorded in 32 bits");
  SharedStringsIndex out;
  out.complete = part.size() <= kLargePartLimit;
  std::uint64_t index = 0;
  std::uint8_t current = kNoHeaderClass;
  std::string buffer;
  auto walked = walk_spreadsheet_part(
      part,
      [&](std::span<const WalkElement> open, std::size_t depth,
          const WalkElement& element) -> std::expected<void, OfficeError> {
        if (depth == 0) {
          // The root ends the walk: the second pass's checks of it are kept for later.
          if (!element.is("sst")) {
            // The walk still succeeds here, so the header classes stay usable;
            // place_shared_strings reports the stored error later.
            out.second_pass_error = OfficeError::Xml;
            return {};
          }
          auto unique = attribute_value(element, "uniqueCount");
          if (!unique) {
            out.second_pass_error = unique.error();
          } else if (*unique) {
            out.layout.start_tag = std::pair{element.tag_start, element.content_start};
          }
          return {};
        }
        const bool direct_text = depth == 2 && element.is("t") && under(open, 1, "si");
        if (direct_text) {
          auto value = text_between(part, element.content_start, element.content_end);
          if (!value) return std::unexpected(value.error());
          // A later direct text element overwrites the class of an earlier one. Text inside runs
          // never sets it, so a header split into runs has no class.
          current = unit_header_class(*value);
        }
        if (direct_text || (depth == 3 && element.is("t") && under(open, 1, "si") && under(open, 2, "r"))) {
          if (out.complete) append_element_text(buffer, element, part);
        } else if (depth == 1 && element.is("si") && under(open, 0, "sst")) {
          // Only classified items are stored, so an index missing from the map means
          // kNoHeaderClass. The reset keeps the class from leaking into the next item.
          if (current != kNoHeaderClass) out.classes[index] = current;
          current = kNoHeaderClass;
          if (out.complete && out.items.size() < SharedStringsIndex::kMaxItems) {
            out.items.push_back({static_cast<std::uint32_t>(element.tag_start),
                                 static_cast<std::uint32_t>(element.content_start),
                                 static_cast<std::uint32_t>(element.end), has_letters(buffer)});
          } else if (out.complete) {
            // One item over the limit drops the whole list, as a partial one would make later
            // items look absent. The walk goes on for the classes and the layout.
            out.complete = false;
            out.items = {};
          }
          buffer.clear();
          ++index;
          // Ends up after the last item, and stays 0 when there are none.
          out.layout.append_offset = element.end;
        }
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  out.layout.item_count = index;
  return out;
}

std::expected<std::map<std::uint64_t, std::uint8_t>, OfficeError> classify_shared_strings(
    std::string_view part) {
  auto index = index_shared_strings(part);
  if (!index) return std::unexpected(index.error());
  return std::move(index->classes);
}

std::expected<void, OfficeError> place_shared_strings(const SharedStringsIndex& index, SharedStringsPass& pass) {
  // Checked before anything is moved, so a failure here leaves the pass untouched.
  if (index.second_pass_error) return std::unexpected(*index.second_pass_error);
  SharedStringUses unplaced;
  pass.placed.reserve(pass.uses.size());
  for (auto& [item, use] : pass.uses) {
    // With 3 items recorded, a use of index 3 has no item and stays in the pass's uses.
    if (item >= index.items.size()) {
      unplaced.try_emplace(item, std::move(use));
      continue;
    }
    const SharedStringsIndex::Item& at = index.items[item];
    // Counts cells, not strings: 2 taken and 1 kept add 3. This must precede the move below, which
    // empties the use.
    if (at.letters) pass.letter_cells += use.uses.size() + use.kept_uses;
    pass.placed.insert_or_assign(at.content_start, PlacedUse{at.tag_start, at.end, std::move(use)});
  }
  pass.uses = std::move(unplaced);
  pass.layout = index.layout;
  return {};
}

std::expected<void, OfficeError> read_shared_strings(std::string_view part, SharedStringsPass& pass) {
  std::string buffer;
  std::uint64_t index = 0;
  auto walked = walk_spreadsheet_part(
      part,
      [&](std::span<const WalkElement> open, std::size_t depth,
          const WalkElement& element) -> std::expected<void, OfficeError> {
        if (depth == 0) {
          // The root is seen last, so by this error uses may already have moved into placed.
          if (!element.is("sst")) return std::unexpected(OfficeError::Xml);
          auto unique = attribute_value(element, "uniqueCount");
          if (!unique) return std::unexpected(unique.error());
          if (*unique) pass.layout.start_tag = std::pair{element.tag_start, element.content_start};
          return {};
        }
        if (element.is("t") && ((depth == 2 && under(open, 1, "si")) ||
                                (depth == 3 && under(open, 1, "si") && under(open, 2, "r")))) {
          append_element_text(buffer, element, part);
        } else if (depth == 1 && element.is("si") && under(open, 0, "sst")) {
          // Uses whose index no item reaches are left behind, as in place_shared_strings.
          if (auto found = pass.uses.take(index)) {
            SharedStringUse& use = *found;
            if (has_letters(buffer)) pass.letter_cells += use.uses.size() + use.kept_uses;
            pass.placed.insert_or_assign(element.content_start,
                                         PlacedUse{element.tag_start, element.end, std::move(use)});
          }
          buffer.clear();
          ++index;
          pass.layout.append_offset = element.end;
        }
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  pass.layout.item_count = index;
  return {};
}

}  // namespace files::office::spreadsheet
