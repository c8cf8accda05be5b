#pragma once

// The cut of a long Word part into stretches that can be read one at a time:
// where each starts, at a child of its body, and the tags each is read within.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace files::office {

// Where a long Word part is cut to be read a stretch at a time, in up to
// `stretches` stretches of at least `stretch_bytes`: the offsets where its
// stretches start, at children of its body (none when it is read in one
// piece), and the start tags of the document and the body, and their end
// tags, that each stretch is read within.
struct WordBodyCut {
  std::vector<std::size_t> starts;
  std::string opening;
  std::string closing;
};
WordBodyCut cut_word_body(std::string_view part, std::size_t stretch_bytes, unsigned stretches);

namespace extraction {

// Follows a Word part's markup from its start to cut its body into `count`
// stretches: comments, CDATA sections and processing instructions are passed
// over whole, and a ">" in a quoted attribute value ends no tag. The body's
// children start at depth two; a stretch starts at the first paragraph, table
// or content control there from its share of the part on. `found(n)` runs as
// the start of stretch n is found (the tags of `cut` already set). False where
// the markup cannot be followed so.
bool scan_word_body(std::string_view part, std::size_t count, WordBodyCut& cut,
                    const std::function<void(std::size_t)>& found);

// How many stretches a part of this size is cut into: fewer than two when it
// is read in one piece.
std::size_t stretch_count(std::string_view part, std::size_t stretch_bytes, unsigned stretches);

}  // namespace extraction

}  // namespace files::office
