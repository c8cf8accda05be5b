#pragma once

// One reading of an XML part of a Word, PowerPoint or Excel package into its
// paragraphs: the markup read once, the paragraphs walked into units.

#include <expected>
#include <string_view>

#include "files/office/core/extracted_part.hpp"
#include "files/office/core/office_kind.hpp"
#include "files/office_error.hpp"
#include "files/office/core/office_kind.hpp"
#include "files/office_error.hpp"

namespace files::office::extraction {

struct WordBody;
struct WordBodies;

// One reading of a part into its paragraphs. With `keep` clear only the
// reading runs, and nothing of the paragraphs is built: the answer is the
// same success or error. With `stretch` (a Word part, `keep` set) only the
// reading runs, and its paragraphs and marks go there; with `joined` the part
// is not read again: its paragraphs and marks are those read a stretch at a
// time (and nothing comes of it when the stretches are found `differs` or
// `unclean`). Errors: `Xml`.
std::expected<ExtractedPart, OfficeError> read_paragraphs(std::string_view part, bool body_text,
                                                          OfficeKind kind, bool keep,
                                                          WordBody* stretch = nullptr,
                                                          WordBodies* joined = nullptr);

}  // namespace files::office::extraction
