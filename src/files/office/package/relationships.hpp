#pragma once

// Relationship parts (".rels"): the links from one part of a package to
// others, read by type name and resolved to part names.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/package/package.hpp"
#include "files/office_error.hpp"

namespace files::office {

// One relationship of a part, in the order of its ".rels" part.
struct PartRelationship {
  std::string id;      // the "Id" attribute, ill-formed UTF-8 replaced; empty when missing
  std::string target;  // the part name it points to, resolved against the source part

  friend bool operator==(const PartRelationship&, const PartRelationship&) = default;
};

// The name of the part that holds the relationships of `part`
// ("ppt/slides/slide3.xml" -> "ppt/slides/_rels/slide3.xml.rels"); nothing
// for a name without "/".
std::optional<std::string> relationships_part_name(std::string_view part);

// Resolves a relationship target against the folder of `source_part` (an
// empty source resolves against the package root): "/" starts from the root,
// empty segments and "." are passed over, ".." removes a segment and fails
// with `Package` when none is left. Percent-escapes, queries and fragments
// are not interpreted.
std::expected<std::string, OfficeError> resolve_target(std::string_view source_part, std::string_view target);

// The internal relationships of `part` whose "Type" ends with "/" and
// `type_name`, in document order; an empty list when the part has no "/" in
// its name or no ".rels" part. Errors: `Xml`, `Package`, and those of
// read_package_part.
std::expected<std::vector<PartRelationship>, OfficeError> read_relationships(const package::OpenPackage& package,
                                                                             std::string_view part,
                                                                             std::string_view type_name);

// One relationship as read from a ".rels" text, with its raw type.
struct RawRelationship {
  std::string id;
  std::string type;    // as written
  std::string target;  // as written
  bool external = false;
};

// Every "Relationship" element of a ".rels" text (any depth, any namespace),
// attributes as written. Errors: `Xml`.
std::expected<std::vector<RawRelationship>, OfficeError> parse_relationships(std::string_view text);

}  // namespace files::office

namespace files::office::inheritance {

// The target of the first relationship of that type whose id is `id`, or of
// the first one of that type when no id is given; nothing when there is none.
std::expected<std::optional<std::string>, OfficeError> find_relationship(const package::OpenPackage& package,
                                                                         std::string_view part,
                                                                         std::string_view type_name,
                                                                         std::optional<std::string_view> id);

}  // namespace files::office::inheritance
