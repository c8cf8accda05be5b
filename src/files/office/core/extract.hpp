#pragma once

// Paragraph extraction: one XML part of a Word, PowerPoint or Excel package
// read once into its translatable paragraphs (one translation unit each)
// and the notes of paragraphs and items that stay in the source language.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/core/extracted_part.hpp"
#include "files/office/core/office_kind.hpp"
#include "files/office/core/word_body_cut.hpp"
#include "files/office_error.hpp"

namespace files::office {

// `body_text` joins the runs one money amount spans and, in PowerPoint parts,
// continuation lines. Errors: `Xml`.
std::expected<ExtractedPart, OfficeError> extract_part(std::string_view part, bool body_text,
                                                       OfficeKind kind);

// What extract_part gives a Word part, its body read as cut_word_body cuts it
// (in one piece with fewer than two stretches, or where a stretch does not
// read as a whole), on up to `threads` threads.
std::expected<ExtractedPart, OfficeError> extract_word_part(std::string_view part, bool body_text,
                                                            std::size_t stretch_bytes, unsigned stretches,
                                                            unsigned threads);

// Whether extract_part accepts the part (with `body_text` false): the same
// reading and the same error, without building its paragraphs. Errors: `Xml`.
std::expected<void, OfficeError> check_part(std::string_view part, OfficeKind kind);

}  // namespace files::office
