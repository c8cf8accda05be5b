#pragma once

// Paragraph extraction: one XML part of a Word, PowerPoint or Excel package
// read once into its translatable paragraphs (one translation unit each)
// and the notes of paragraphs and items that stay in the source language.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/core/office_kind.hpp"
#include "files/office/core/paragraph.hpp"
#include "files/office_error.hpp"

namespace files::office {

struct ExtractedPart {
  std::vector<OfficeParagraph> paragraphs;
  std::vector<KeptParagraph> kept;
};

// `body_text` joins the runs one money amount spans and, in PowerPoint parts,
// continuation lines. Errors: `Xml`.
std::expected<ExtractedPart, OfficeError> extract_part(std::string_view part, bool body_text,
                                                       OfficeKind kind);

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
// Only tests call this: they check the cut of a body part on its own.
WordBodyCut cut_word_body(std::string_view part, std::size_t stretch_bytes, unsigned stretches);

// What extract_part gives a Word part, its body read as cut_word_body cuts it
// (in one piece with fewer than two stretches, or where a stretch does not
// read as a whole), on up to `threads` threads.
std::expected<ExtractedPart, OfficeError> extract_word_part(std::string_view part, bool body_text,
                                                            std::size_t stretch_bytes, unsigned stretches,
                                                            unsigned threads);

// Whether extract_part accepts the part (with `body_text` false): the same
// reading and the same error, without building its paragraphs. Errors: `Xml`.
std::expected<void, OfficeError> check_part(std::string_view part, OfficeKind kind);

// A note made from a node: its text previewed, the reason (5 when it holds a
// table of contents).
KeptParagraph kept_note(std::string_view part, const ElementNode& node, KeptReason reason);

}  // namespace files::office
