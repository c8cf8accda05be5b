/*
 * Walks the workbook part once and collects its worksheets and defined names. read_workbook sets
 * up a WorkbookReader and hands each element of the walk to it; the reader checks the root, then
 * passes sheets and defined names to their own handlers. Sheets are resolved through the
 * relationship map, and each one also takes a slot in `by_position`, which scope indexes count in.
 * Any handler's error stops the read and no contents are returned.
 */
#include "files/office/spreadsheet/workbook.hpp"

#include <limits>
#include <set>
#include <utility>

#include "appdata/languages_text.hpp"
#include "files/office/core/xml.hpp"

namespace files::office::spreadsheet {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Accepts decimal digits with one optional leading plus: "+3" gives 3, while "", "+" and "-1" are
// errors.
std::expected<std::uint64_t, OfficeError> parse_sheet_index(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::unexpected(OfficeError::Xml);
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(OfficeError::Xml);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. At 1844674407370955161 a next digit of 5
    // gives exactly kMax and passes; a 6 lowers the bound to 1844674407370955160 and fails.
    if (value > (kMax - digit) / 10) return std::unexpected(OfficeError::Xml);
    value = value * 10 + digit;
  }
  return value;
}

// The first prefixed attribute whose local part is "id".
std::expected<std::string, OfficeError> relationship_id(const WalkElement& element) {
  xml::AttributeCursor cursor(element.attribute_text);
  while (auto attribute = cursor.next()) {
    if (!*attribute) return std::unexpected(OfficeError::Xml);
    const std::string_view name = (*attribute)->name;
    const auto colon = name.find(':');
    // An unprefixed "id" is passed over, and whatever prefix is used is accepted without looking
    // up its namespace.
    if (colon == std::string_view::npos || name.substr(colon + 1) != "id") continue;
    auto value = xml::unescape((*attribute)->value);
    if (!value) return std::unexpected(OfficeError::Xml);
    return std::move(*value);
  }
  return std::unexpected(OfficeError::Xml);
}

// Holds references to the caller's map, risks and records, so it must not outlive the call. The
// two sets exist only to catch duplicates during the walk.
struct WorkbookReader {
  std::string_view text;
  const RelationshipMap& relationships;
  RiskSet& risks;
  std::vector<PartTextRecord>& part_texts;
  WorkbookContents contents;
  std::set<std::string, std::less<>> names_taken;
  std::set<std::string, std::less<>> parts_taken;

  std::expected<void, OfficeError> defined_name(const WalkElement& element) {
    auto name = attribute_value(element, "name");
    if (!name) return std::unexpected(name.error());
    if (!*name) return std::unexpected(OfficeError::Xml);
    // Compared before lower-casing, so the match is exact in case. These names are left out before
    // their scope is parsed, so a bad localSheetId on one of them is no error.
    if (**name == "_xlnm.Print_Area" || **name == "_xlnm.Print_Titles" || **name == "_xlnm._FilterDatabase") {
      return {};
    }
    DefinedName record;
    record.name = name_lowercase(**name);
    auto scope = attribute_value(element, "localSheetId");
    if (!scope) return std::unexpected(scope.error());
    if (*scope) {
      auto index = parse_sheet_index(**scope);
      if (!index) return std::unexpected(index.error());
      record.scoped = true;
      record.scope_index = *index;
    }
    // The offsets count from the start of the walked part, so `text` has to be that same string.
    auto formula = text_between(text, element.content_start, element.content_end);
    if (!formula) return std::unexpected(formula.error());
    record.formula = std::move(*formula);
    contents.names.push_back(std::move(record));
    return {};
  }

  // Every path that succeeds adds exactly one entry to `by_position`, whatever the sheet's type.
  // For worksheet "Data", a chartsheet and worksheet "Sum" it becomes {"data", "", "sum"}: scope
  // index 2 means "sum", though that is `sheets[1]`. Skipping the empty entry would shift the
  // scope of later names.
  std::expected<void, OfficeError> sheet(const WalkElement& element) {
    auto id = relationship_id(element);
    if (!id) return std::unexpected(id.error());
    const auto found = relationships.find(*id);
    if (found == relationships.end()) return std::unexpected(OfficeError::Package);
    const Relationship& relationship = found->second;
    if (relationship.type.ends_with("/worksheet")) {
      auto name = attribute_value(element, "name");
      if (!name) return std::unexpected(name.error());
      if (!*name) return std::unexpected(OfficeError::Xml);
      std::string lower = name_lowercase(**name);
      // Names are compared lower-cased, so "Data" and "DATA" clash. Two sheets that point to one
      // part are refused as well, which keeps each part to a single entry in `sheets`.
      if (set_contains(names_taken, lower) || set_contains(parts_taken, relationship.target)) {
        return std::unexpected(OfficeError::Package);
      }
      auto state = attribute_value(element, "state");
      if (!state) return std::unexpected(state.error());
      // A missing state, or any other value, counts as visible.
      const bool hidden = *state && (**state == "hidden" || **state == "veryHidden");
      names_taken.insert(lower);
      parts_taken.insert(relationship.target);
      contents.by_position.push_back(lower);
      // `lower` is moved from here, so the copies above have to be made first.
      contents.sheets.push_back(SheetEntry{std::move(lower), relationship.target, hidden});
    } else if (relationship.type.ends_with("/chartsheet")) {
      contents.by_position.emplace_back();
      part_texts.push_back(PartTextRecord{relationship.target, {}, 1});
    } else {
      contents.by_position.emplace_back();
      risks.emplace("unsupported_sheet_type");
    }
    return {};
  }

  std::expected<void, OfficeError> element(std::span<const WalkElement> open, std::size_t depth,
                                           const WalkElement& element) {
    if (depth == 0) {
      if (!element.is("workbook")) return std::unexpected(OfficeError::Xml);
      return {};
    }
    if (!element.in_namespace) return {};
    if (element.local() == "definedName") return defined_name(element);
    // Only a sheet directly inside "sheets" counts; one found elsewhere would add a false
    // position.
    if (element.local() == "sheet" && open.back().is("sheets")) return sheet(element);
    return {};
  }
};

}  // namespace

std::string name_lowercase(std::string_view text) { return appdata::languages::text::lower(text); }

std::expected<WorkbookContents, OfficeError> read_workbook(std::string_view text,
                                                           const RelationshipMap& relationships,
                                                           RiskSet& risks,
                                                           std::vector<PartTextRecord>& part_texts) {
  // The values are matched to the members by order, so a member added or moved in WorkbookReader
  // must be followed here.
  WorkbookReader reader{text, relationships, risks, part_texts, {}, {}, {}};
  auto walked = walk_spreadsheet_part(
      text, [&](std::span<const WalkElement> open, std::size_t depth, const WalkElement& element) {
        return reader.element(open, depth, element);
      });
  // Risks and part records added before the error stay in the caller's containers.
  if (!walked) return std::unexpected(walked.error());
  return std::move(reader.contents);
}

}  // namespace files::office::spreadsheet
