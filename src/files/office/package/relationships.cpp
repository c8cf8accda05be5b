/*
 * Finds the parts that a package part links to: derives the name of its ".rels" part, parses that
 * text and turns the matching targets into part names. read_relationships chains the other steps,
 * and find_relationship picks one result from its list. Absence and failure stay apart: a part
 * without relationships gives an empty list, while malformed XML or a target that climbs above the
 * package root gives an error. Results are not kept between calls.
 */
#include "files/office/package/relationships.hpp"

#include "files/office/core/xml.hpp"
#include "files/text.hpp"

namespace files::office {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

}  // namespace

std::optional<std::string> relationships_part_name(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string name(part.substr(0, slash));
  name += "/_rels/";
  name += part.substr(slash + 1);
  name += ".rels";
  return name;
}

// For source "ppt/slides/slide1.xml" and target "../charts/chart1.xml" the segments start as ppt
// and slides; ".." removes slides, and the result is "ppt/charts/chart1.xml". An empty target
// gives the source's folder, and "/" gives an empty name rather than an error.
std::expected<std::string, OfficeError> resolve_target(std::string_view source_part, std::string_view target) {
  std::vector<std::string_view> segments;
  auto split_into = [&](std::string_view path, bool climb) -> bool {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) slash = path.size();
      const std::string_view seg = path.substr(start, slash - start);
      start = slash + 1;
      if (seg.empty() || seg == ".") continue;
      if (climb && seg == "..") {
        if (segments.empty()) return false;
        segments.pop_back();
        continue;
      }
      segments.push_back(seg);
    }
    return true;
  };
  if (!target.starts_with('/')) {
    const std::size_t slash = source_part.rfind('/');
    // With `climb` off the split cannot fail, so its result is ignored; a ".." in the source
    // folder stays a plain segment.
    if (slash != std::string_view::npos) split_into(source_part.substr(0, slash), false);
  }
  if (!split_into(target, true)) return std::unexpected(OfficeError(OfficeError::Package));
  std::string out;
  for (const auto seg : segments) {
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  return out;
}

std::expected<std::vector<RawRelationship>, OfficeError> parse_relationships(std::string_view text) {
  std::vector<RawRelationship> out;
  xml::Reader reader(text, {.merge_references = true});
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::Doctype) return xml_error();
    if (e->kind == xml::EventKind::End) break;
    if (!e->is_tag() || e->local_name() != "Relationship") continue;
    std::optional<std::string_view> mode, type, target, id;
    auto cursor = e->attributes();
    while (auto a = cursor.next()) {
      if (!*a) return xml_error();
      const auto& attr = **a;
      // The first attribute of each name wins over repeats; names are compared whole, so a
      // prefixed one does not count.
      if (attr.name == "TargetMode" && !mode) mode = attr.value;
      if (attr.name == "Type" && !type) type = attr.value;
      if (attr.name == "Target" && !target) target = attr.value;
      if (attr.name == "Id" && !id) id = attr.value;
    }
    // An element without a type or a target is passed over, not an error.
    if (!type || !target) continue;
    RawRelationship r;
    r.external = mode && *mode == "External";
    r.type = std::string(*type);
    r.target = std::string(*target);
    r.id = id ? xml::text_lossy(*id) : std::string();
    out.push_back(std::move(r));
  }
  return out;
}

std::expected<std::vector<PartRelationship>, OfficeError> read_relationships(const package::OpenPackage& package,
                                                                             std::string_view part,
                                                                             std::string_view type_name) {
  std::vector<PartRelationship> out;
  const auto rels_name = relationships_part_name(part);
  if (!rels_name) return out;
  auto text = read_package_part(package, *rels_name);
  if (!text) return std::unexpected(text.error());
  if (!*text) return out;
  auto raw = parse_relationships(**text);
  if (!raw) return std::unexpected(raw.error());
  for (auto& r : *raw) {
    if (r.external) continue;
    const std::string_view type = r.type;
    // The size test comes first so that the index of the byte before the suffix cannot wrap. For
    // "chart", a type ending in "/chart" passes and one ending in "/flowchart" does not.
    if (type.size() <= type_name.size() || !type.ends_with(type_name) ||
        type[type.size() - type_name.size() - 1] != '/') {
      continue;
    }
    // Tested after the filters, so ill-formed bytes fail the read only for an internal
    // relationship of the wanted type.
    if (!text::is_valid_utf8(r.target)) return xml_error();
    auto resolved = resolve_target(part, r.target);
    if (!resolved) return std::unexpected(resolved.error());
    out.push_back(PartRelationship{std::move(r.id), std::move(*resolved)});
  }
  return out;
}

}  // namespace files::office

namespace files::office::inheritance {

std::expected<std::optional<std::string>, OfficeError> find_relationship(const package::OpenPackage& package,
                                                                         std::string_view part,
                                                                         std::string_view type_name,
                                                                         std::optional<std::string_view> id) {
  // The whole list is resolved before the search, so a bad target in a later relationship of this
  // type fails the call even when an earlier one matches.
  auto list = read_relationships(package, part, type_name);
  if (!list) return std::unexpected(list.error());
  for (auto& r : *list) {
    if (!id || r.id == *id) return std::optional<std::string>(std::move(r.target));
  }
  return std::optional<std::string>{};
}

}  // namespace files::office::inheritance
