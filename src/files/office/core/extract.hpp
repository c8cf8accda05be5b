#pragma once

// Paragraph extraction: one XML part of a Word, PowerPoint or Excel package
// read once into its translatable paragraphs (one translation unit each)
// and the notes of paragraphs and items that stay in the source language.

#include <expected>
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

// Whether extract_part accepts the part (with `body_text` false): the same
// reading and the same error, without building its paragraphs. Errors: `Xml`.
std::expected<void, OfficeError> check_part(std::string_view part, OfficeKind kind);

// A note made from a node: its text previewed, the reason (5 when it holds a
// table of contents).
KeptParagraph kept_note(std::string_view part, const ElementNode& node, KeptReason reason);

}  // namespace files::office
