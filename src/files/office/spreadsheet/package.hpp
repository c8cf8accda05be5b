#pragma once

// What the workbook scan needs of an Office package: parts read whole within
// their limit, the classes of entry names, chart parts, relationships with
// their resolved targets, and the part walker through which every XML part
// of a workbook is read element by element.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/office/core/zip.hpp"
#include "files/office/package/package.hpp"
#include "files/office_error.hpp"

namespace files::office::spreadsheet {

inline constexpr std::uint64_t kXmlPartLimit = 8'388'608;     // 8 MiB
inline constexpr std::uint64_t kLargePartLimit = 33'554'432;  // 32 MiB: worksheets and shared strings
inline constexpr std::size_t kMaxOpenElements = 64;

inline constexpr std::string_view kSpreadsheetTransitional =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kSpreadsheetStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr std::string_view kContentTypesNamespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// The risk codes raised during a scan, each once, in ascending byte order.
using RiskSet = std::set<std::string, std::less<>>;

// Opens the entry with exactly this name; an absent entry is the archive's
// file-not-found error.
std::expected<zip::EntryReader, OfficeError> open_part(const package::OpenPackage& package,
                                                       std::string_view name);

// Reads an opened entry to its end within `limit` bytes: more is
// `SpreadsheetLimit` (also when the declared size understated it), a read
// failure is `Io`.
std::expected<std::string, OfficeError> read_part_limited(zip::EntryReader& reader, std::uint64_t limit);

// open_part, then read_part_limited with `limit` (8 MiB unless given).
std::expected<std::string, OfficeError> read_xml_part(const package::OpenPackage& package,
                                                      std::string_view name,
                                                      std::uint64_t limit = kXmlPartLimit);

// read_xml_part into `owner`, or the text that the size test kept, when it
// kept this part's: the same text and the same limit errors either way.
std::expected<std::string_view, OfficeError> read_xml_part(const package::OpenPackage& package,
                                                           std::string_view name, std::uint64_t limit,
                                                           const KeptPartTexts* kept, std::string& owner);

// Walks the entry name list one name at a time.
class EntryIterator {
 public:
  explicit EntryIterator(const package::OpenPackage& package) : package_(&package) {}
  std::optional<std::string_view> next();

 private:
  const package::OpenPackage* package_;
  std::size_t at_ = 0;
};
std::optional<std::string_view> next_entry_name(EntryIterator& entries);

// Part classes over the entry names as stored (case-sensitive), in archive order.
std::vector<std::string> pivot_cache_parts(std::span<const std::string> names);
bool has_query_table_parts(std::span<const std::string> names);
bool has_signature_parts(std::span<const std::string> names);
std::vector<std::string> external_link_parts(std::span<const std::string> names);

std::string ascii_lowercase(std::string_view text);
bool set_contains(const std::set<std::string, std::less<>>& set, std::string_view text);

// The entry names in lower case and the chart parts.
struct ChartIndex {
  // Lower-case name to the name as stored, or nothing when two names share it.
  std::unordered_map<std::string, std::optional<std::string>> by_lower_name;
  std::set<std::string> chart_parts;  // as stored, byte order
};

// The chart-name rule for one entry name, in archive order.
void index_entry_name(ChartIndex& index, RiskSet& risks, std::string_view name);

// One open or completed element of a part walk.
struct WalkElement {
  bool in_namespace = false;
  std::uint8_t namespace_index = 0;  // which of the walker's namespaces (0 transitional, 1 strict)
  std::string_view qualified;
  std::size_t local_offset = 0;  // after the first ':', 0 without one
  std::size_t tag_start = 0;
  std::size_t content_start = 0;
  std::size_t content_end = 0;
  std::size_t end = 0;
  std::string_view attribute_text;  // the start tag's attributes, as written

  std::string_view local() const { return qualified.substr(local_offset); }
  bool is(std::string_view local_name) const { return in_namespace && local() == local_name; }
};

// Called for every completed element with the elements still open around it
// and its depth (the number of those).
using ElementHandler = std::function<std::expected<void, OfficeError>(
    std::span<const WalkElement> open, std::size_t depth, const WalkElement& element)>;

// Walks a part's text: a document type declaration, any reader error (text
// or CDATA outside the root element among them), a second root, a 65th open
// element, unclosed elements at the end are `Xml`; a handler's error ends the
// walk with that error.
std::expected<void, OfficeError> walk_part(std::string_view text,
                                           std::span<const std::string_view> namespaces,
                                           const ElementHandler& handler);
// Whether walk_part accepts the text, whatever its namespaces and handler
// (a handler that accepts everything): the same reading without the walk's
// element records.
bool part_reads(std::string_view text);
// The walk in the SpreadsheetML namespaces (transitional, strict).
std::expected<void, OfficeError> walk_spreadsheet_part(std::string_view text, const ElementHandler& handler);

// The first attribute with exactly this qualified name, unescaped; `Xml` when
// an attribute cannot be read or unescaped.
std::expected<std::optional<std::string>, OfficeError> attribute_value(const WalkElement& element,
                                                                       std::string_view qualified);
// The content between two offsets, unescaped; markup or a bad entity is `Xml`.
std::expected<std::string, OfficeError> text_between(std::string_view part, std::size_t content_start,
                                                     std::size_t content_end);
// Appends the element's content, unescaped when it can be, otherwise as it stands.
void append_element_text(std::string& buffer, const WalkElement& element, std::string_view part);

// The content-type overrides of [Content_Types].xml: chart parts and the chart risk.
std::expected<void, OfficeError> classify_content_types(ChartIndex& index, RiskSet& risks, std::size_t depth,
                                                        std::span<const WalkElement> open,
                                                        const WalkElement& element);
std::expected<void, OfficeError> read_content_types(std::string_view text, ChartIndex& index, RiskSet& risks);

// One relationship: its type and resolved target part name.
struct Relationship {
  std::string type;
  std::string target;
  friend bool operator==(const Relationship&, const Relationship&) = default;
};
using RelationshipMap = std::unordered_map<std::string, Relationship>;

// Resolves a target against the part's folder: an empty segment, or ".."
// above the base, is `Package`.
std::expected<std::string, OfficeError> resolve_relationship_target(std::string_view directory,
                                                                    std::string_view target);

// The handler of a relationships part; `directory` is the source part's folder.
std::expected<void, OfficeError> relationship_element(RelationshipMap& map, std::string_view directory,
                                                      std::span<const WalkElement> open, std::size_t depth,
                                                      const WalkElement& element);

// The internal relationships of a part (none without a relationships part).
std::expected<RelationshipMap, OfficeError> read_relationships(const package::OpenPackage& package,
                                                               std::string_view part_name);
// The same over the text of the relationships part.
std::expected<RelationshipMap, OfficeError> parse_part_relationships(std::string_view rels_text,
                                                                     std::string_view part_name);

}  // namespace files::office::spreadsheet
