#pragma once

// The walk of one entry of a part's paragraph list into its translation unit
// and its notes.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "files/office/core/office_kind.hpp"
#include "files/office/core/paragraph.hpp"
#include "files/office/core/paragraph_entry.hpp"
#include "files/office/core/segment.hpp"

namespace files::office::extraction {

// The walk of one paragraph list entry into its unit and notes, over the
// whole part's text. The field spans are read only for entries that a field
// may reach into.
class EntryWalk {
 public:
  using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EntryWalk(std::string_view part, bool body_text, OfficeKind kind, const Spans& field_spans)
      : part_(part),
        field_spans_(field_spans),
        body_text_(body_text),
        word_(kind == OfficeKind::Docx),
        paragraph_kind_(static_cast<std::uint8_t>(kind == OfficeKind::Pptx   ? 0
                                                  : kind == OfficeKind::Docx ? 1
                                                                             : 2)) {}

  // Up to its segmentation: nothing when it is kept, its note then in
  // `kept_notes`. `fields` clear for an entry that no field reaches into.
  std::optional<SegmentOutcome> settle(ParagraphEntry& entry, std::vector<KeptParagraph>& kept_notes,
                                       bool fields) const {
    SegmentOutcome outcome;
    const auto answer = settle_into(entry, kept_notes, fields, outcome.paragraph);
    if (!answer) return std::nullopt;
    outcome.kind = *answer;
    return outcome;
  }

  // What settle() does, the unit written into `p` (a paragraph as made by
  // default): the answer of its segmentation, nothing when it is kept.
  std::optional<SegmentOutcome::Kind> settle_into(ParagraphEntry& entry,
                                                  std::vector<KeptParagraph>& kept_notes, bool fields,
                                                  OfficeParagraph& p) const;

  // The rest once slide lines are joined: the notes of the fields and
  // revisions of a Word paragraph, and the unit, when there is one.
  std::optional<OfficeParagraph> finish(ParagraphEntry& entry, SegmentOutcome& outcome,
                                        std::vector<KeptParagraph>& kept_notes) const {
    if (!complete(entry, outcome, kept_notes)) return std::nullopt;
    return std::move(outcome.paragraph);
  }

  // What finish() does, the unit left in `outcome` when there is one.
  bool complete(ParagraphEntry& entry, SegmentOutcome& outcome,
                std::vector<KeptParagraph>& kept_notes) const {
    return complete_into(entry, outcome.kind, outcome.paragraph, kept_notes);
  }

  // What complete() does for a unit written in place.
  bool complete_into(ParagraphEntry& entry, SegmentOutcome::Kind answer, OfficeParagraph& paragraph,
                     std::vector<KeptParagraph>& kept_notes) const;

  // An entry walked into a unit made at the end of `units`, which must have
  // room for it; the unit is dropped again when the entry gives none.
  void walk_into(ParagraphEntry& entry, std::vector<OfficeParagraph>& units,
                 std::vector<KeptParagraph>& kept_notes, bool fields) const;

  // An entry that needs nothing of the rest of the part, walked whole: its
  // unit, when it gives one, goes to `units` (which must not grow past its
  // reserve) and its notes stay with it; its tree is released.
  void walk_alone(ParagraphEntry& entry, std::vector<OfficeParagraph>& units) const;

 private:
  std::string_view part_;
  const Spans& field_spans_;
  bool body_text_;
  bool word_;
  std::uint8_t paragraph_kind_;
};

}  // namespace files::office::extraction
