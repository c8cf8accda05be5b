/*
 * Builds a WorkbookStructure by passing one object through a chain of readers, each relying on
 * what earlier ones left in it. Entry names come first, since the pivot caches and several risks
 * are derived from them. The workbook's relationships must be loaded before its part is read,
 * because sheets are found through them; name scopes and worksheet relationships then need the
 * finished sheet lists. The first error ends the chain and the half-filled object is dropped,
 * while doubtful content is only noted in the index's risks.
 */
#include "files/office/spreadsheet/structure.hpp"

#include <utility>

namespace files::office::spreadsheet {

namespace {

// Leaves the whole map in `map` for read_workbook, which looks up each sheet's id there. A second
// shared strings relationship is refused, as `shared_strings` can hold one target.
std::expected<void, OfficeError> workbook_relationships(const package::OpenPackage& package,
                                                        WorkbookStructure& out, RelationshipMap& map) {
  auto read = read_relationships(package, "xl/workbook.xml");
  if (!read) return std::unexpected(read.error());
  map = std::move(*read);
  for (const auto& [id, relationship] : map) {
    if (relationship.type.ends_with("/sharedStrings")) {
      if (out.shared_strings) return std::unexpected(OfficeError::Package);
      out.shared_strings = relationship.target;
    } else if (relationship.type.ends_with("/connections")) {
      out.index.risks.emplace("external_connection");
    }
  }
  return {};
}

void defined_name_scopes(WorkbookStructure& out) {
  const auto& positions = out.workbook.by_position;
  for (const auto& name : out.workbook.names) {
    // The scope index counts every sheet, not just worksheets. With positions {"data", ""}, index
    // 0 files the name under "data", while 1 (not a worksheet) and 2 (past the end) raise the
    // risk.
    if (!name.scoped) {
      out.index.defined_names.insert({std::nullopt, name.name});
    } else if (name.scope_index < positions.size() && !positions[name.scope_index].empty()) {
      out.index.defined_names.insert({positions[name.scope_index], name.name});
    } else {
      out.index.risks.emplace("unresolved_name_scope");
    }
  }
}

std::expected<void, OfficeError> worksheet_relationships(const package::OpenPackage& package,
                                                         WorkbookStructure& out) {
  for (const auto& sheet : out.workbook.sheets) {
    auto map = read_relationships(package, sheet.part);
    if (!map) return std::unexpected(map.error());
    // Added before the relationships are looked at, so a sheet without tables still gets an empty
    // list and `table_parts[i]` stays in step with `sheets[i]`.
    auto& tables = out.table_parts.emplace_back();
    for (const auto& [id, relationship] : *map) {
      const std::string& type = relationship.type;
      if (type.ends_with("/table")) {
        tables.push_back(relationship.target);
      } else if (type.ends_with("/queryTable")) {
        out.index.risks.emplace("external_query");
      } else if (type.ends_with("/pivotTable")) {
        // A pivot table counts as unresolved only when the package has no pivot cache part at all,
        // so `pivot_caches` must be filled before this runs.
        if (out.pivot_caches.empty()) out.index.risks.emplace("unresolved_pivot_source");
      } else if (type.ends_with("/comments")) {
        out.comment_parts[relationship.target] = false;
      } else if (type.ends_with("/threadedComment")) {
        out.comment_parts[relationship.target] = true;
      }
    }
  }
  return {};
}

}  // namespace

std::expected<WorkbookStructure, OfficeError> read_workbook_structure(const package::OpenPackage& package) {
  WorkbookStructure out;
  auto types = read_xml_part(package, "[Content_Types].xml");
  if (!types) return std::unexpected(types.error());
  // A plain search of the raw text: either word anywhere in it refuses the file, before the other
  // parts are read.
  if (types->find("macroEnabled") != std::string::npos || types->find("vbaProject") != std::string::npos) {
    return std::unexpected(OfficeError::Package);
  }
  EntryIterator names(package);
  while (const auto name = next_entry_name(names)) {
    out.entry_names.emplace_back(*name);
    index_entry_name(out.charts, out.index.risks, *name);
  }
  if (auto read = read_content_types(*types, out.charts, out.index.risks); !read) {
    return std::unexpected(read.error());
  }
  out.pivot_caches = pivot_cache_parts(out.entry_names);
  if (has_query_table_parts(out.entry_names)) out.index.risks.emplace("external_query");
  if (has_signature_parts(out.entry_names)) out.index.risks.emplace("signature");
  if (!external_link_parts(out.entry_names).empty()) out.index.risks.emplace("external_link");

  RelationshipMap relationships;
  if (auto read = workbook_relationships(package, out, relationships); !read)
    return std::unexpected(read.error());
  auto text = read_xml_part(package, "xl/workbook.xml");
  if (!text) return std::unexpected(text.error());
  auto workbook = read_workbook(*text, relationships, out.index.risks, out.part_texts);
  if (!workbook) return std::unexpected(workbook.error());
  out.workbook = std::move(*workbook);
  // Needs both the names and the positions, so it can run only once the workbook part has been
  // moved in.
  defined_name_scopes(out);
  if (auto read = worksheet_relationships(package, out); !read) return std::unexpected(read.error());
  return out;
}

}  // namespace files::office::spreadsheet
