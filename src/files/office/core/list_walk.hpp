#pragma once

// The walk of a part's whole paragraph list into its translation units and
// notes, in the list's order.

#include <deque>
#include <string_view>

#include "files/office/core/entry_walk.hpp"
#include "files/office/core/extracted_part.hpp"
#include "files/office/core/office_kind.hpp"
#include "files/office_error.hpp"
#include "files/office/core/office_kind.hpp"
#include "files/office/core/paragraph_entry.hpp"

namespace files::office::extraction {

// The units of the list, in its order, and the notes, into `result`. A Word
// paragraph needs nothing of the others, so large parts are walked in pieces
// side by side, each piece listing its units in order (those of the early
// walk where they are, the others kept with the piece); the units then move
// once, into the part's list. A slide joins lines across paragraphs.
void make_units(std::string_view part, bool body_text, OfficeKind kind, const EntryWalk& steps,
                std::deque<ParagraphEntry>& list, ExtractedPart& result);

}  // namespace files::office::extraction
