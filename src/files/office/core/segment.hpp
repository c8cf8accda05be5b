#pragma once

// Dividing one paragraph element into runs and pieces: the dominant
// formatting becomes the base run, other formatted spans become anchored
// runs, non-text items and embedded objects are set aside to be copied back,
// and a paragraph the markup cannot represent exactly is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/office/core/paragraph.hpp"

namespace files::office {

struct SegmentOutcome {
  enum class Kind : std::uint8_t { Segmented, NothingToTranslate, NotSegmentable };
  Kind kind = Kind::NotSegmentable;
  OfficeParagraph paragraph;  // Segmented only
  // NotSegmentable: where the element starts that has no place in a unit,
  // when one element is to blame.
  std::optional<std::uint64_t> unsupported;
};

// `kind`: 0 DrawingML text, 1 WordprocessingML, 2 SpreadsheetML string items.
// With `join_amount_runs` a money amount spread over several runs is moved
// whole into one of them.
SegmentOutcome segment_markup(std::string_view part, const ElementNode& paragraph, bool join_amount_runs,
                              std::uint8_t kind);
// The same, the paragraph written into `p` (a paragraph as made by default),
// which holds the unit when the answer is Segmented.
SegmentOutcome::Kind segment_markup_into(std::string_view part, const ElementNode& paragraph,
                                         bool join_amount_runs, std::uint8_t kind, OfficeParagraph& p,
                                         std::optional<std::uint64_t>& unsupported);

// A run-properties start tag without the attributes that only record proofing
// state ("err", "lang", "dirty", "altLang", "smtClean"); the rest of the
// fragment unchanged. Fragments that do not begin with a tag come back as they are.
std::string drop_language_attributes(std::string_view fragment);

}  // namespace files::office
