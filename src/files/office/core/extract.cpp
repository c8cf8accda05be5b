/*
 * Sends Word parts to the reader that cuts the body into stretches, and other parts to
 * read_paragraphs.
 */
#include "files/office/core/extract.hpp"

#include "files/office/core/part_reading.hpp"
#include "files/office/core/word_bodies.hpp"

namespace files::office {

std::expected<ExtractedPart, OfficeError> extract_part(std::string_view part, bool body_text,
                                                       OfficeKind kind) {
  if (kind == OfficeKind::Docx)
    return extract_word_part(part, body_text, extraction::kStretchBytes, extraction::kStretches,
                             extraction::kStretchThreads);
  return extraction::read_paragraphs(part, body_text, kind, true);
}

std::expected<void, OfficeError> check_part(std::string_view part, OfficeKind kind) {
  // Word parts too are read in one piece here, with the last argument false where extract_part
  // passes true; only the error is passed on.
  auto read = extraction::read_paragraphs(part, false, kind, false);
  if (!read) return std::unexpected(read.error());
  return {};
}

}  // namespace files::office
