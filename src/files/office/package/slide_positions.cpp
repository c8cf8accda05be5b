/*
 * Numbers the slides in the order the presentation lists them and records which slides show each
 * slide, chart, diagram data or notes part. slide_targets first maps relationship ids to slide
 * parts; slide_positions then walks the slide list, looks up each id there and follows the slide's
 * own relationships. part_order_key turns the result into a key that places parts beside the slide
 * where they first appear.
 */
#include "files/office/package/slide_positions.hpp"

#include <unordered_map>

#include "files/office/core/xml.hpp"
#include "files/office/package/relationships.hpp"

namespace files::office::package {

namespace {

std::unexpected<OfficeError> xml_error() { return std::unexpected(OfficeError(OfficeError::Xml)); }

// Relationship id to resolved slide part, from the presentation's relationships.
std::expected<std::unordered_map<std::string, std::string>, OfficeError> slide_targets(std::string_view rels) {
  std::unordered_map<std::string, std::string> out;
  xml::Reader reader(rels);
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::Doctype) return xml_error();
    if (e->kind == xml::EventKind::End) return out;
    if (!e->is_tag() || e->local_name() != "Relationship") continue;
    std::map<std::string, std::string, std::less<>> attributes;
    auto cursor = e->attributes();
    while (auto a = cursor.next()) {
      if (!*a) return xml_error();
      auto value = xml::unescape((*a)->value);
      if (!value) return xml_error();
      attributes[std::string((*a)->name)] = std::move(*value);
    }
    auto get = [&](std::string_view name) -> const std::string* {
      const auto it = attributes.find(name);
      return it == attributes.end() ? nullptr : &it->second;
    };
    if (const auto* mode = get("TargetMode"); mode != nullptr && *mode == "External") continue;
    const auto* type = get("Type");
    const auto* id = get("Id");
    const auto* target = get("Target");
    // The slash in the suffix keeps out types that end in "/notesSlide", "/slideLayout" or
    // "/slideMaster".
    if (type == nullptr || !type->ends_with("/slide") || id == nullptr || target == nullptr) continue;
    auto resolved = resolve_target("ppt/presentation.xml", *target);
    if (!resolved) return std::unexpected(resolved.error());
    // A repeated id keeps the last slide given for it.
    out[*id] = std::move(*resolved);
  }
}

}  // namespace

std::expected<SlidePositions, OfficeError> slide_positions(const OpenPackage& package) {
  SlidePositions positions;
  auto rels = read_package_part(package, "ppt/_rels/presentation.xml.rels");
  if (!rels) return std::unexpected(rels.error());
  if (!*rels) return positions;
  auto targets = slide_targets(**rels);
  if (!targets) return std::unexpected(targets.error());
  auto presentation = read_package_part(package, "ppt/presentation.xml");
  if (!presentation) return std::unexpected(presentation.error());
  if (!*presentation) return positions;
  xml::Reader reader(**presentation);
  std::uint64_t ordinal = 0;
  while (true) {
    auto e = reader.next();
    if (!e || e->kind == xml::EventKind::Doctype) return xml_error();
    if (e->kind == xml::EventKind::End) return positions;
    if (!e->is_tag() || e->local_name() != "sldId") continue;
    // Counted before the id is looked up, so a list item that leads to no slide still uses up a
    // number and later slides keep theirs.
    const std::uint64_t k = ++ordinal;
    auto cursor = e->attributes();
    while (auto a = cursor.next()) {
      if (!*a) return xml_error();
      // The element can carry a plain "id" as well as a prefixed one such as "r:id"; only the
      // prefixed one names a relationship.
      if ((*a)->local_name() != "id" || (*a)->name.find(':') == std::string_view::npos) continue;
      auto id = xml::unescape((*a)->value);
      if (!id) return xml_error();
      const auto found = targets->find(*id);
      if (found == targets->end()) continue;
      const std::string& slide = found->second;
      // Assigned, not appended: a slide listed twice keeps its last ordinal.
      positions[slide] = {k};
      for (const std::string_view type : {"chart", "diagramData"}) {
        auto linked = read_relationships(package, slide, type);
        if (!linked) return std::unexpected(linked.error());
        for (const auto& r : *linked) {
          auto& list = positions[r.target];
          // Ordinals only grow, so looking at the last one is enough to avoid repeats. A chart
          // linked twice from slide 2 and once from slide 5 gets {2, 5}.
          if (list.empty() || list.back() != k) list.push_back(k);
        }
      }
      auto notes = inheritance::find_relationship(package, slide, "notesSlide", std::nullopt);
      if (!notes) return std::unexpected(notes.error());
      if (*notes) positions[**notes] = {k};
    }
  }
}

// A chart first shown on slide 2 gets {2, 1, name}, which falls after the slide {2, 0, ...} and
// before its notes {2, 2, ...}, and all three come before slide 3. Parts shown on no slide sort
// last. The key holds a view of `name`, which must outlive it.
PartOrderKey part_order_key(std::string_view name, const SlidePositions& positions) {
  std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
  if (const auto it = positions.find(name); it != positions.end() && !it->second.empty()) first = it->second.front();
  const std::uint8_t group = name.starts_with("ppt/slides/") ? 0 : name.starts_with("ppt/notesSlides/") ? 2 : 1;
  return {first, group, name};
}

}  // namespace files::office::package
