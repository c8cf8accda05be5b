#pragma once

// Writing a translated package: the plan of what the new package leaves out
// (thumbnails and what points to them) and the archive writer that carries
// every other entry over in its place, replaced or raw.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "files/office/package/content_types.hpp"
#include "files/office/package/package.hpp"
#include "files/office_error.hpp"

namespace files::office::package {

// New texts of entries by entry index.
using PartReplacements = std::map<std::uint64_t, std::string>;

inline constexpr std::string_view kThumbnailPrefix = "docProps/thumbnail.";

// Whether the local name is "HeadingPairs" or "TitlesOfParts".
bool is_part_title_list(std::string_view local_name);

// Whether the name's extension is that of an image format.
bool is_image_part_name(std::string_view name);

// Plans the package-level changes: the thumbnail entries to drop, and new
// texts of "docProps/app.xml", "_rels/.rels" and "[Content_Types].xml" (put
// into `replacements` under their entry indexes) where they name what goes.
// A part is only dropped when no other relationship of the package needs it,
// and a thumbnail relationship's target only when it is an image.
std::expected<DroppedParts, OfficeError> write_package(const OpenPackage& package, PartReplacements& replacements);

// Writes the new archive: entries in archive order; dropped names skipped; a
// metadata text, else a translated text, written as a new entry; every other
// entry copied raw. A text holding a character that XML cannot hold is
// refused with `Translation`. When nothing is dropped or replaced, the result
// is the source's bytes.
std::expected<std::string, OfficeError> write_archive(const OpenPackage& package, const DroppedParts& dropped,
                                                      const PartReplacements& metadata,
                                                      const PartReplacements& translated);

}  // namespace files::office::package

namespace files::office::spreadsheet {

// The package writer of Word and PowerPoint write-back: reopens the package
// from its bytes, plans with write_package and writes it with write_archive.
std::expected<std::string, OfficeError> copy_untouched_parts(std::string_view source_bytes,
                                                             const package::PartReplacements& translated);

}  // namespace files::office::spreadsheet
