/*
 * Reads the parts of a workbook package: it fetches them within a size limit, sorts entry names by
 * kind, walks their XML and resolves relationships. walk_part is the centre of the XML side: it
 * keeps a stack of open elements and calls a handler as each element closes, and the content type
 * and relationship readers are handlers on top of it. Errors travel back as OfficeError values,
 * and the first one ends the walk. The chart index has an order to keep: index_entry_name must
 * have seen the entry names before read_content_types looks parts up in it.
 */
#include "files/office/spreadsheet/package.hpp"

#include <array>
#include <utility>

#include "files/office/core/xml.hpp"

namespace files::office::spreadsheet {

namespace {

OfficeError xml_error() { return OfficeError::Xml; }

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::expected<zip::EntryReader, OfficeError> open_part(const package::OpenPackage& package,
                                                       std::string_view name) {
  const auto found = package::name_lookup(package, name);
  // A missing part is reported as an archive error, so callers that treat it as optional have to
  // look the name up first.
  if (!found) return std::unexpected(OfficeError::zip(ZipError{"specified file not found in archive", {}}));
  auto reader = package.archive.open_entry(*found);
  if (!reader) return std::unexpected(OfficeError::zip(reader.error()));
  return std::move(*reader);
}

// Reads until the entry is exhausted, testing the size before each append, so the text never grows
// beyond `limit`. A part of exactly `limit` bytes is accepted.
std::expected<std::string, OfficeError> read_part_limited(zip::EntryReader& reader, std::uint64_t limit) {
  std::string out;
  std::array<char, 8192> buffer;
  while (true) {
    auto got = reader.read(buffer);
    if (!got) {
      // The reader stops where the entry yields more than it declares.
      if (out.size() >= limit) return std::unexpected(OfficeError::SpreadsheetLimit);
      // Below the limit a failed read is a fault of the entry itself and is reported as such, not
      // as a size problem.
      return std::unexpected(package::entry_read_error(got.error()));
    }
    if (*got == 0) return out;
    if (out.size() + *got > limit) return std::unexpected(OfficeError::SpreadsheetLimit);
    out.append(buffer.data(), *got);
  }
}

std::expected<std::string, OfficeError> read_xml_part(const package::OpenPackage& package,
                                                      std::string_view name, std::uint64_t limit) {
  const auto found = package::name_lookup(package, name);
  // The declared size allows a refusal before anything is unpacked. It is only a first test:
  // read_part_limited still counts the bytes that really arrive.
  if (found && package.entry(*found).uncompressed_size > limit) {
    return std::unexpected(OfficeError::SpreadsheetLimit);
  }
  auto reader = open_part(package, name);
  if (!reader) return std::unexpected(reader.error());
  return read_part_limited(*reader, limit);
}

// Returns a view into the kept text or, when the part had to be read, into `owner`. The view is
// good only while that string is alive and unchanged, so one `owner` cannot serve two parts at
// once.
std::expected<std::string_view, OfficeError> read_xml_part(const package::OpenPackage& package,
                                                           std::string_view name, std::uint64_t limit,
                                                           const KeptPartTexts* kept, std::string& owner) {
  if (kept != nullptr) {
    if (const auto found = package::name_lookup(package, name)) {
      if (const auto text = kept->texts.find(*found); text != kept->texts.end()) {
        // Both sizes are held to the limit, so a kept part is refused under the same limit as one
        // read from the archive.
        if (package.entry(*found).uncompressed_size > limit || text->second.size() > limit)
          return std::unexpected(OfficeError::SpreadsheetLimit);
        return std::string_view(text->second);
      }
    }
  }
  auto read = read_xml_part(package, name, limit);
  if (!read) return std::unexpected(read.error());
  owner = std::move(*read);
  return std::string_view(owner);
}

// The view points at the name held by the package. Once the entries run out, further calls go on
// returning none.
std::optional<std::string_view> EntryIterator::next() {
  if (at_ >= package_->entries().size()) return std::nullopt;
  return std::string_view(package_->entry(at_++).name);
}

std::optional<std::string_view> next_entry_name(EntryIterator& entries) { return entries.next(); }

std::vector<std::string> pivot_cache_parts(std::span<const std::string> names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    // The test is case-sensitive. The ".xml" ending leaves out relationship parts, whose names end
    // in ".xml.rels".
    if (name.starts_with("xl/pivotCache/") && contains(name, "pivotCacheDefinition") &&
        name.ends_with(".xml")) {
      out.push_back(name);
    }
  }
  return out;
}

bool has_query_table_parts(std::span<const std::string> names) {
  for (const auto& name : names) {
    if (name.starts_with("xl/queryTables/")) return true;
  }
  return false;
}

bool has_signature_parts(std::span<const std::string> names) {
  for (const auto& name : names) {
    if (name.starts_with("_xmlsignatures/")) return true;
  }
  return false;
}

std::vector<std::string> external_link_parts(std::span<const std::string> names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (name.starts_with("xl/externalLinks/") && !contains(name, "/_rels/") && name.ends_with(".xml")) {
      out.push_back(name);
    }
  }
  return out;
}

// Changes ASCII letters only, so the length and any multi-byte characters stay as they are and the
// result can serve as a lookup key.
std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The transparent comparator lets the view be looked up without building a string first.
bool set_contains(const std::set<std::string, std::less<>>& set, std::string_view text) {
  return set.find(text) != set.end();
}

// Records an entry under its lower-case name so that content types can find it whatever its
// spelling, and collects chart parts by folder.
void index_entry_name(ChartIndex& index, RiskSet& risks, std::string_view name) {
  std::string lower = ascii_lowercase(name);
  std::string_view rest;
  bool chart_folder = false;
  if (lower.starts_with("xl/charts/")) {
    // 10 is the length of "xl/charts/", and 19 below that of "xl/drawings/charts/"; both must
    // change with their prefix.
    rest = std::string_view(lower).substr(10);
    chart_folder = true;
  } else if (lower.starts_with("xl/drawings/charts/")) {
    rest = std::string_view(lower).substr(19);
    chart_folder = true;
  }
  if (chart_folder) {
    // A chartex part raises the risk code and, if it ends in ".xml", is still listed as a chart
    // part on the next line.
    if (rest.starts_with("chartex")) risks.emplace("unresolved_chart");
    if (lower.ends_with(".xml") && !contains(lower, "/_rels/")) index.chart_parts.emplace(name);
  }
  // `lower` is moved away here, so this has to stay behind the tests above, which read it directly
  // or through `rest`.
  const auto [it, inserted] = index.by_lower_name.try_emplace(std::move(lower), std::string(name));
  // Two entries that differ only in case make the name ambiguous. The value is emptied but the key
  // stays, so a later lookup finds no usable entry.
  if (!inserted) it->second.reset();
}

// Handlers see children before their parent, because an element is reported when its end is known.
// `open` then holds just the ancestors, outermost first, and `depth` is their number: 0 for the
// root, 1 for its children.
std::expected<void, OfficeError> walk_part(std::string_view text,
                                           std::span<const std::string_view> namespaces,
                                           const ElementHandler& handler) {
  xml::Reader reader(
      text, {.check_end_names = true,
             .fragment = false,
             .merge_references = true,
             .namespaces = true,
             .single_root = true});
  std::vector<WalkElement> open;
  std::size_t roots = 0;
  // The namespace found for the last binding met: most elements share one.
  const char* last_uri = nullptr;
  std::size_t last_uri_size = 0;
  int last_index = -1;  // none of the walker's namespaces
  while (true) {
    auto event = reader.next();
    if (!event) return std::unexpected(xml_error());
    const xml::Event& e = *event;
    if (e.kind == xml::EventKind::End) break;
    // A document type declaration is refused outright, so no part can bring its own entity
    // definitions.
    if (e.kind == xml::EventKind::Doctype) return std::unexpected(xml_error());
    if (e.is_tag()) {
      // The root count rises only when nothing is open, so a second top-level element fails while
      // nested ones are not counted.
      if (open.empty() && ++roots > 1) return std::unexpected(xml_error());
      // Tested before the push and for self-closing elements as well, so the stack holds at most
      // kMaxOpenElements.
      if (open.size() >= kMaxOpenElements) return std::unexpected(xml_error());
      WalkElement element;
      element.qualified = e.name;
      const auto colon = e.name.find(':');
      // The offset of the name after its prefix: 2 for "x:row", 0 for "row".
      element.local_offset = colon == std::string_view::npos ? 0 : colon + 1;
      const xml::Namespace ns = reader.element_namespace(e.name);
      if (ns.state == xml::Namespace::State::Bound) {
        // Comparing address and length is cheaper than comparing the text. A miss only means
        // searching the list again.
        if (ns.uri.data() != last_uri || ns.uri.size() != last_uri_size) {
          last_uri = ns.uri.data();
          last_uri_size = ns.uri.size();
          last_index = -1;
          for (std::size_t i = 0; i < namespaces.size(); ++i) {
            if (ns.uri == namespaces[i]) {
              last_index = static_cast<int>(i);
              break;
            }
          }
        }
        if (last_index >= 0) {
          element.in_namespace = true;
          // The index follows the order of the caller's list and is stored in eight bits, so the
          // list must stay short.
          element.namespace_index = static_cast<std::uint8_t>(last_index);
        }
      }
      element.tag_start = e.start;
      element.content_start = e.end;
      // The end positions are provisional for a start tag and are replaced at its end tag. For a
      // self-closing element they are final and leave its content empty.
      element.content_end = e.end;
      element.end = e.end;
      element.attribute_text = e.body;
      if (e.kind == xml::EventKind::StartTag) {
        open.push_back(element);
      } else {
        if (auto done = handler(open, open.size(), element); !done) return done;
      }
    } else if (e.kind == xml::EventKind::EndTag) {
      if (open.empty()) return std::unexpected(xml_error());
      // Copied before the pop, so that the handler gets the element on its own and not also as its
      // own ancestor.
      WalkElement element = open.back();
      open.pop_back();
      element.content_end = e.start;
      element.end = e.end;
      if (auto done = handler(open, open.size(), element); !done) return done;
    }
  }
  // Catches elements still open at the end and text without any root element.
  if (!open.empty() || roots != 1) return std::unexpected(xml_error());
  return {};
}

// Says whether walk_part could get through the text, using the same reader options, root count and
// depth limit but only a counter in place of the stack. A change to the rules in one has to be
// made in the other.
bool part_reads(std::string_view text) {
  xml::Reader reader(
      text, {.check_end_names = true,
             .fragment = false,
             .merge_references = true,
             .namespaces = true,
             .single_root = true});
  std::size_t open = 0;
  std::size_t roots = 0;
  while (true) {
    auto event = reader.next();
    if (!event) return false;
    switch (event->kind) {
      case xml::EventKind::End: return open == 0 && roots == 1;
      case xml::EventKind::Doctype: return false;
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag:
        // A self-closing element counts as a root and against the depth limit, but it opens no
        // level.
        if (open == 0 && ++roots > 1) return false;
        if (open >= kMaxOpenElements) return false;
        if (event->kind == xml::EventKind::StartTag) ++open;
        break;
      case xml::EventKind::EndTag:
        if (open == 0) return false;
        --open;
        break;
      default: break;
    }
  }
}

std::expected<void, OfficeError> walk_spreadsheet_part(std::string_view text, const ElementHandler& handler) {
  // The position in this list becomes namespace_index: 0 for transitional, 1 for strict.
  static constexpr std::array<std::string_view, 2> kNamespaces{kSpreadsheetTransitional, kSpreadsheetStrict};
  return walk_part(text, kNamespaces, handler);
}

// Tells three cases apart: an error for attributes that cannot be read, an empty optional when the
// name is absent, and the unescaped value otherwise. The name is compared as written, prefix
// included.
std::expected<std::optional<std::string>, OfficeError> attribute_value(const WalkElement& element,
                                                                       std::string_view qualified) {
  xml::AttributeCursor cursor(element.attribute_text);
  while (auto attribute = cursor.next()) {
    // A malformed attribute is an error only if it comes before the one sought, since the search
    // stops at the first match.
    if (!*attribute) return std::unexpected(xml_error());
    if ((*attribute)->name != qualified) continue;
    auto value = xml::unescape((*attribute)->value);
    if (!value) return std::unexpected(xml_error());
    return std::optional<std::string>(std::move(*value));
  }
  return std::optional<std::string>();
}

std::expected<std::string, OfficeError> text_between(std::string_view part, std::size_t content_start,
                                                     std::size_t content_end) {
  // The order of the offsets is tested as well as the end, because the subtraction below would
  // wrap round.
  if (content_end < content_start || content_end > part.size()) return std::unexpected(xml_error());
  const std::string_view raw = part.substr(content_start, content_end - content_start);
  // Only plain text is accepted: a child element, a comment or a CDATA section inside the range
  // makes it an error.
  if (contains(raw, "<")) return std::unexpected(xml_error());
  auto value = xml::unescape(raw);
  if (!value) return std::unexpected(xml_error());
  return std::move(*value);
}

// The lenient counterpart of text_between: it reports no error, and offsets that do not fit the
// part add nothing.
void append_element_text(std::string& buffer, const WalkElement& element, std::string_view part) {
  if (element.content_end < element.content_start || element.content_end > part.size()) return;
  const std::string_view raw = part.substr(element.content_start, element.content_end - element.content_start);
  // Unescaped in place; content with markup or a bad entity goes in as it stands.
  const std::size_t before = buffer.size();
  if (contains(raw, "<") || !xml::append_unescaped(buffer, raw)) {
    // A failed unescape may already have appended some text, so the buffer is cut back before the
    // raw content goes in.
    buffer.resize(before);
    buffer += raw;
  }
}

std::expected<void, OfficeError> classify_content_types(ChartIndex& index, RiskSet& risks, std::size_t depth,
                                                        std::span<const WalkElement> open,
                                                        const WalkElement& element) {
  // Only an Override directly under the Types root counts; other elements are passed over without
  // error.
  if (depth != 1 || open.empty() || !open[0].is("Types") || !element.is("Override")) return {};
  auto type = attribute_value(element, "ContentType");
  if (!type) return std::unexpected(type.error());
  if (!*type) return {};
  if (**type == "application/vnd.ms-office.chartex+xml") {
    risks.emplace("unresolved_chart");
    return {};
  }
  if (**type != "application/vnd.openxmlformats-officedocument.drawingml.chart+xml") return {};
  auto name = attribute_value(element, "PartName");
  if (!name) return std::unexpected(name.error());
  // A missing PartName becomes an empty name, which normally finds no entry and so raises the risk
  // code below. Leading slashes go because entry names are stored without them.
  std::string_view part = *name ? std::string_view(**name) : std::string_view{};
  while (part.starts_with('/')) part.remove_prefix(1);
  const auto found = index.by_lower_name.find(ascii_lowercase(part));
  // No entry of that name, or several that differ only in case: either way the chart cannot be
  // tied to one part.
  if (found == index.by_lower_name.end() || !found->second) {
    risks.emplace("unresolved_chart");
  } else {
    // Adds the name as the archive spells it, so a chart is found even outside the usual chart
    // folders.
    index.chart_parts.insert(*found->second);
  }
  return {};
}

std::expected<void, OfficeError> read_content_types(std::string_view text, ChartIndex& index,
                                                    RiskSet& risks) {
  static constexpr std::array<std::string_view, 1> kNamespaces{kContentTypesNamespace};
  return walk_part(text, kNamespaces,
                   [&](std::span<const WalkElement> open, std::size_t depth, const WalkElement& element) {
                     return classify_content_types(index, risks, depth, open, element);
                   });
}

// Joins a target to the directory of its source part: "xl/worksheets" with "../charts/chart1.xml"
// gives "xl/charts/chart1.xml".
std::expected<std::string, OfficeError> resolve_relationship_target(std::string_view directory,
                                                                    std::string_view target) {
  std::vector<std::string_view> segments;
  // Empty pieces are kept, so "a//b" yields three segments and an empty text yields one.
  const auto split_into = [](std::string_view text, std::vector<std::string_view>& out) {
    std::size_t from = 0;
    while (true) {
      const auto slash = text.find('/', from);
      out.push_back(
          text.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
      if (slash == std::string_view::npos) return;
      from = slash + 1;
    }
  };
  std::vector<std::string_view> base;
  // A target with a leading slash starts from the package root. An empty directory must be
  // skipped, as splitting it would put an empty segment at the front of the result.
  if (!target.starts_with('/') && !directory.empty()) split_into(directory, base);
  while (target.starts_with('/')) target.remove_prefix(1);
  split_into(target, segments);
  for (const auto segment : segments) {
    if (segment == ".") continue;
    if (segment == "..") {
      // A ".." with nothing left to remove would leave the package.
      if (base.empty()) return std::unexpected(OfficeError::Package);
      base.pop_back();
      continue;
    }
    // This refuses doubled slashes, a trailing slash and an empty target.
    if (segment.empty()) return std::unexpected(OfficeError::Package);
    base.push_back(segment);
  }
  std::string out;
  for (const auto segment : base) {
    if (!out.empty()) out.push_back('/');
    out += segment;
  }
  return out;
}

std::expected<void, OfficeError> relationship_element(RelationshipMap& map, std::string_view directory,
                                                      std::span<const WalkElement> open, std::size_t depth,
                                                      const WalkElement& element) {
  if (depth != 1 || open.empty() || !open[0].is("Relationships") || !element.is("Relationship")) return {};
  auto id = attribute_value(element, "Id");
  if (!id) return std::unexpected(id.error());
  auto type = attribute_value(element, "Type");
  if (!type) return std::unexpected(type.error());
  auto mode = attribute_value(element, "TargetMode");
  if (!mode) return std::unexpected(mode.error());
  auto target = attribute_value(element, "Target");
  if (!target) return std::unexpected(target.error());
  // Id, Type and Target are required even for external relationships; only TargetMode may be
  // missing.
  if (!*id || !*type || !*target) return std::unexpected(xml_error());
  // Left out before resolving, because an external target is an address and not a path inside the
  // package.
  if (*mode && **mode == "External") return {};
  auto resolved = resolve_relationship_target(directory, **target);
  if (!resolved) return std::unexpected(resolved.error());
  const auto [it, inserted] =
      map.try_emplace(std::move(**id), Relationship{std::move(**type), std::move(*resolved)});
  // An Id used twice would make lookups ambiguous, so the whole relationship part is refused.
  if (!inserted) return std::unexpected(OfficeError::Package);
  return {};
}

namespace {

// "xl/workbook.xml" splits into "xl" and "workbook.xml"; a name without a slash gets an empty
// directory.
std::pair<std::string_view, std::string_view> split_part_name(std::string_view part_name) {
  const auto slash = part_name.rfind('/');
  if (slash == std::string_view::npos) return {{}, part_name};
  return {part_name.substr(0, slash), part_name.substr(slash + 1)};
}

}  // namespace

std::expected<RelationshipMap, OfficeError> parse_part_relationships(std::string_view rels_text,
                                                                     std::string_view part_name) {
  static constexpr std::array<std::string_view, 1> kNamespaces{kRelationshipsNamespace};
  // Targets are relative to the part that owns the relationships, not to the "_rels" folder that
  // holds their text.
  const auto directory = split_part_name(part_name).first;
  RelationshipMap map;
  auto walked =
      walk_part(rels_text, kNamespaces,
                [&](std::span<const WalkElement> open, std::size_t depth, const WalkElement& element) {
                  return relationship_element(map, directory, open, depth, element);
                });
  if (!walked) return std::unexpected(walked.error());
  return map;
}

std::expected<RelationshipMap, OfficeError> read_relationships(const package::OpenPackage& package,
                                                               std::string_view part_name) {
  const auto [directory, file] = split_part_name(part_name);
  std::string rels_name(directory);
  // For "xl/workbook.xml" this builds "xl/_rels/workbook.xml.rels"; an empty part name gives
  // "_rels/.rels", the relationships of the package itself.
  rels_name += directory.empty() ? "_rels/" : "/_rels/";
  rels_name += file;
  rels_name += ".rels";
  // A part without a relationship part simply has none, so the result is an empty map and not an
  // error.
  if (!package::name_lookup(package, rels_name)) return RelationshipMap{};
  auto text = read_xml_part(package, rels_name);
  if (!text) return std::unexpected(text.error());
  return parse_part_relationships(*text, part_name);
}

}  // namespace files::office::spreadsheet
