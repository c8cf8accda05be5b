#pragma once

// The destinations of a translated PDF. Its pages are copies of the source's
// pages (rewritten or imported) with translation pages between them, so a
// destination of the output (a link annotation's Dest or GoTo action, a
// bookmark, a named destination, the opening action) may still lead to a
// page object of the source, to a copy that is no page of the output, or to
// a name whose tree was not copied. Each one is read where it stood in the
// source and made to lead to the output page that shows its target.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "folivar/document.hpp"

namespace files::pdf::output {

// For each page of an output, in order: the 0-based source page it shows,
// none for a page the translation added.
using ShownPages = std::vector<std::optional<std::uint32_t>>;

struct DestinationRepair {
  std::size_t pointed = 0;  // destinations that now lead to an output page
  std::size_t removed = 0;  // destinations (and link annotations) removed
  friend bool operator==(const DestinationRepair&, const DestinationRepair&) = default;
};

// Points every destination of `output` at the output page that shows its
// target, as `source` resolves it (the output's link annotations are matched
// to the source's by their place on the page, bookmarks by their place in
// the outline, names by name); named destinations become explicit ones in a
// name tree of one node. A destination whose target neither the source nor
// the output resolves is removed, a link annotation with it, so that no
// destination leads to anything but a page of the output. Fails when
// `shown` does not list the output's pages.
std::expected<DestinationRepair, folivar::Error> mend_destinations(folivar::Document& output,
                                                                   const folivar::Document& source,
                                                                   const ShownPages& shown);

}  // namespace files::pdf::output
