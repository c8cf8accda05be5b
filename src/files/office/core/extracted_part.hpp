#pragma once

// What the extraction gives one XML part: its translatable paragraphs (one
// translation unit each) and the notes of what stays in the source language.

#include <vector>

#include "files/office/core/kept_note.hpp"
#include "files/office/core/paragraph.hpp"

namespace files::office {

struct ExtractedPart {
  std::vector<OfficeParagraph> paragraphs;
  std::vector<KeptParagraph> kept;
};

}  // namespace files::office
