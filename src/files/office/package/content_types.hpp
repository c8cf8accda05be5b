#pragma once

// "[Content_Types].xml": the strict walk that the workbook scan classifies
// with, and the decisions on which metadata elements a written package loses
// when its thumbnail goes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "files/office/core/xml.hpp"
#include "files/office_error.hpp"

namespace files::office::package {

inline constexpr std::string_view kContentTypesNamespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";

// The part names a written package leaves out.
using DroppedParts = std::set<std::string, std::less<>>;

// One element as the strict walk reports it.
struct ContentTypesElement {
  std::string_view qualified_name;
  std::string_view local_name;
  std::string_view start_tag;  // the raw start (or empty) tag
  bool content_types_namespace = false;
  std::size_t start = 0;  // the "<" of its start tag
  std::size_t end = 0;    // after its end tag (or empty tag)

  // The named attribute of the start tag, decoded (see attribute_value).
  std::expected<std::optional<std::string>, OfficeError> attribute(std::string_view name) const;
};

inline constexpr std::size_t kMaxContentTypesDepth = 64;

// Given the open ancestors (outermost first), the depth (their number) and
// the element; an error ends the walk.
using ContentTypesVisitor = std::function<std::expected<void, OfficeError>(
    std::span<const ContentTypesElement> ancestors, std::size_t depth, const ContentTypesElement& element)>;

// Walks the text with namespaces resolved: exactly one root, at most 64 open
// elements, no document type declaration, no undeclared prefix, every
// element closed. Empty tags are reported at once, other elements at their
// end tag. Errors: `Xml`, or the visitor's.
std::expected<void, OfficeError> read_content_types(std::string_view text, const ContentTypesVisitor& visitor);

// The named attribute (exact qualified name) of a tag's attribute text as
// UTF-8 text with references decoded; nothing when missing; `Xml` for a
// malformed attribute list, a value that is not UTF-8 or a bad reference.
std::expected<std::optional<std::string>, OfficeError> attribute_value(std::string_view attributes,
                                                                       std::string_view name);

enum class EditDecision : std::uint8_t { Keep, Remove };

// The text with every leading "./" removed.
std::string_view strip_dot_slash(std::string_view text);

// A child of the root of "_rels/.rels": a relationship whose decoded Type
// ends with "/metadata/thumbnail" is removed; its Target (decoded, leading
// "./" removed) joins `dropped` unless its TargetMode is "External".
std::expected<EditDecision, OfficeError> thumbnail_relationship_edit(const xml::Event& element,
                                                                     DroppedParts& dropped);

// Whether a decoded Override PartName, leading "/" removed, is dropped.
bool is_dropped_part_name(std::string_view part_name, const DroppedParts& dropped);
// Whether an extension (any case) belongs to dropped parts only.
bool is_dropped_extension(std::string_view extension, const std::set<std::string, std::less<>>& dropped_extensions,
                          const std::set<std::string, std::less<>>& kept_extensions);

// A child of the root of "[Content_Types].xml": a "Default" of a dropped-only
// extension and an "Override" of a dropped part are removed.
std::expected<EditDecision, OfficeError> content_type_entry_edit(
    const xml::Event& element, const DroppedParts& dropped,
    const std::set<std::string, std::less<>>& dropped_extensions,
    const std::set<std::string, std::less<>>& kept_extensions);

// The lower-cased text after the last "." of the name's last segment; nothing without one.
std::optional<std::string> name_extension(std::string_view name);

}  // namespace files::office::package
