/*
 * Joins the stretches of a Word body, read separately, back into one part. take_stretches must
 * succeed first: it replays the marks in document order, numbers the paragraphs and queues the
 * unfinished ones. finish_joined walks that queue in parallel, then uses the numbers to merge its
 * results with those already held by the stretches.
 */
#include "files/office/core/word_bodies.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "files/office/core/parallel.hpp"

namespace files::office::extraction {

bool take_stretches(WordBodies& joined, FieldsAndRanges& marks, std::deque<ParagraphEntry>& trees) {
  for (std::size_t i = 0; i < joined.stretches.size(); ++i) {
    const WordBody& body = joined.stretches[i];
    // Asked before the stretch's own marks are replayed, so it tells what is open where the
    // stretch starts. The replay then goes on, so that one pass can collect several such
    // stretches.
    if (body.walked && (marks.range_open() || marks.field_open())) joined.unclean.push_back(i);
    for (const WordMark& m : body.marks) {
      if (m.kind == WordMark::Kind::Field) {
        marks.on_field(m.field, m.start, m.end);
      } else if (m.kind == WordMark::Kind::Range) {
        marks.on_range(m.bookmark, m.flag, m.id, m.start);
      } else if (m.flag != marks.field_open()) {
        joined.differs = true;
        return false;
      }
    }
  }
  if (!joined.unclean.empty()) return false;
  std::uint64_t number = 0;
  for (WordBody& body : joined.stretches) {
    for (ParagraphEntry& entry : body.trees) {
      // Finished entries are numbered too but stay in their stretch. A queued one leaves its
      // number and place behind, which finish_joined relies on.
      entry.number = ++number;
      if (!entry.done) trees.push_back(std::move(entry));
    }
  }
  return true;
}

void finish_joined(const EntryWalk& steps, std::deque<ParagraphEntry>& list, WordBodies& joined,
                   ExtractedPart& result) {
  constexpr std::size_t kPiece = 512;
  std::vector<std::vector<OfficeParagraph>> walked((list.size() + kPiece - 1) / kPiece);
  for_each_parallel(walked.size(), 4, [&](std::size_t i) {
    const std::size_t from = i * kPiece, to = std::min(list.size(), from + kPiece);
    // Reserved for one unit per entry, since entries refer to their units in this list and growth
    // would move them.
    walked[i].reserve(to - from);
    for (std::size_t p = from; p < to; ++p) {
      ParagraphEntry& entry = list[p];
      steps.walk_into(entry, walked[i], entry.notes, true);
      entry.tree = ElementNode{};
    }
  });
  // Where each stretch's entries of `list` and its units begin.
  auto& stretches = joined.stretches;
  std::vector<std::size_t> list_from(stretches.size() + 1, 0), unit_from(stretches.size() + 1, 0);
  std::uint64_t last = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    // The highest paragraph number in this stretch: with stretches of 3 and 2 paragraphs it is 3,
    // then 5, which splits the queue between them.
    last += stretches[i].trees.size();
    list_from[i] = at;
    std::size_t units = stretches[i].units.size();
    for (; at < list.size() && list[at].number <= last; ++at) units += list[at].unit != nullptr ? 1 : 0;
    unit_from[i + 1] = unit_from[i] + units;
  }
  list_from.back() = at;
  // The units of at most one paragraph each: the list made ready fits them,
  // unless far too large for them.
  const std::size_t units = unit_from.back();
  // For 1000 units, a prepared list of 1000 to 1250 is used, and the resize only trims it.
  if (joined.prepared.size() >= units && joined.prepared.size() - units <= units / 4) {
    result.paragraphs = std::move(joined.prepared);
    result.paragraphs.resize(units);
  } else {
    result.paragraphs.resize(units);
  }
  std::vector<std::vector<KeptParagraph>> notes(stretches.size());
  for_each_parallel(stretches.size(), kStretchThreads, [&](std::size_t i) {
    // Each task writes only from its own unit_from up to the next, so the shared list needs no
    // lock.
    std::size_t out = unit_from[i], q = list_from[i];
    const auto take = [&](ParagraphEntry& entry) {
      if (entry.unit != nullptr) result.paragraphs[out++] = std::move(*entry.unit);
      std::move(entry.notes.begin(), entry.notes.end(), std::back_inserter(notes[i]));
    };
    for (ParagraphEntry& entry : stretches[i].trees) {
      if (!entry.done) {
        // The entry here was moved to the queue, so the queued entries with its number take its
        // place.
        for (; q < list_from[i + 1] && list[q].number == entry.number; ++q) take(list[q]);
        continue;
      }
      // Walked in its stretch, where it was numbered from the stretch's start.
      if (entry.unit != nullptr) entry.unit->ordinal = entry.number;
      for (auto& note : entry.notes) note.ordinal = entry.number;
      take(entry);
    }
    [[maybe_unused]] const WordBody spent = std::move(stretches[i]);
  });
  // Joined in stretch order once the tasks are done, which keeps the notes in document order.
  for (auto& stretch_notes : notes)
    std::move(stretch_notes.begin(), stretch_notes.end(), std::back_inserter(result.kept));
}

}  // namespace files::office::extraction
