#pragma once

// One translated XML part of an Office package, as the loader reads it: its text, its
// paragraphs and what the layout checks measure of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/office/core/paragraph.hpp"
#include "files/office/document/scan.hpp"
#include "files/office/layout/slide_frames.hpp"
#include "files/office/layout/word_fit.hpp"
#include "files/office/layout/word_tables.hpp"

namespace files::office {

// One translated XML part.
struct OfficePart {
  std::optional<std::string> sheet;  // workbook parts only
  std::string name;
  std::string xml;
  std::vector<OfficeParagraph> paragraphs;
  std::vector<SlideFrame> slide_frames;
  std::vector<MirrorParagraph> mirrors;
  std::vector<WordFitBox> word_fit_boxes;  // Word text boxes and exact-height rows
  std::vector<WordBox> word_boxes;         // the measured exact-height rows of the main document
  std::optional<DiagramDrawing> drawing;
  ThemeFonts styles;
  std::uint64_t entry_index = 0;
};

}  // namespace files::office
