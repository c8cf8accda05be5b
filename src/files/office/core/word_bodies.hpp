#pragma once

// A long Word part read a stretch at a time on several threads: how long a
// part must be for it and in how many stretches, what the reading of each
// stretch keeps, and how the stretches join into the part's paragraphs again.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "files/office/core/entry_walk.hpp"
#include "files/office/core/extracted_part.hpp"
#include "files/office/core/fields_and_ranges.hpp"
#include "files/office/core/paragraph.hpp"
#include "files/office/core/paragraph_entry.hpp"

namespace files::office::extraction {

// Word parts from this size on are read a stretch at a time, in up to twice
// as many stretches as threads (never more threads than processors), so that
// the last stretch, which starts when the cut has followed the part that far,
// is short.
inline constexpr std::size_t kStretchBytes = std::size_t{1} << 20;
inline constexpr unsigned kStretchThreads = 6;
inline constexpr unsigned kStretches = 2 * kStretchThreads;

// What the read of one stretch of a Word body keeps of its bookkeeping, in
// order, for the whole part to go through again: field characters, range
// markers, and the plain content controls, whose reading depends on whether a
// field is open where they start.
struct WordMark {
  enum class Kind : std::uint8_t { Field, Range, Control };
  Kind kind = Kind::Field;
  std::uint8_t field = 0;  // Field: 1 begin, 2 end
  bool bookmark = false;   // Range: a bookmark's marker, not a comment's
  bool flag = false;       // Range: a start marker; Control: a field was open in the stretch
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string id;
};

// The top-level paragraphs of one stretch of a Word body and its marks; with
// `walked`, the paragraphs that need nothing of the rest of the part were
// walked as soon as the stretch was read, their units in `units`.
struct WordBody {
  std::deque<ParagraphEntry> trees;
  std::vector<WordMark> marks;
  std::vector<OfficeParagraph> units;  // never grown past its reserve
  std::size_t inner = 0;               // Word paragraphs inside its paragraphs
  bool walked = false;
};

// The stretches of a Word body in order, and what going through them found:
// a content control that a stretch read as the whole part would not read it
// (`differs`), and the stretches that were walked although a range or a field
// was open where they start (`unclean`), to be read again without the walk.
struct WordBodies {
  std::vector<WordBody> stretches;
  // The part's list of units made ready while the stretches were walked: at
  // least as many empty units as there are paragraphs, when it could be.
  std::vector<OfficeParagraph> prepared;
  bool differs = false;
  std::vector<std::size_t> unclean;
};

// The stretches of `joined`: their marks as the reading of the whole part
// meets them (kept for a second time through, after stretches are read
// again), then their paragraphs numbered across the part, those not walked
// yet in `trees`, and the fields and ranges in `marks`. False when the stretches cannot be taken as they are.
bool take_stretches(WordBodies& joined, FieldsAndRanges& marks, std::deque<ParagraphEntry>& trees);

// The last walk of a Word body read in stretches: the entries of `list`
// (those that needed the whole part) are walked in pieces side by side, each
// keeping its unit and notes; then each stretch's units and notes, those it
// walked as it was read and those of `list` in their place among them, move
// once into the part's lists, the stretches side by side; what is left of a
// stretch is freed on the thread that emptied it, not by the caller after.
void finish_joined(const EntryWalk& steps, std::deque<ParagraphEntry>& list, WordBodies& joined,
                   ExtractedPart& result);

}  // namespace files::office::extraction
