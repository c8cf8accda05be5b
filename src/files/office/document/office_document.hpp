#pragma once

// A loaded Office document: its translated parts with their paragraphs and layout
// records, the notes of text that stays in the source language, and the place of a
// translation unit. The loader builds it; the writers and the acceptance rules read it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/file_kind.hpp"
#include "files/office/core/office_kind.hpp"
#include "files/office/core/paragraph.hpp"
#include "files/office/document/part.hpp"
#include "files/office/document/scan.hpp"
#include "files/office/package/slide_positions.hpp"

namespace files::office::spreadsheet {
struct WorkbookScan;
}

namespace files::office {

struct OfficeDocument {
  std::shared_ptr<const std::string> bytes;
  std::vector<OfficePart> parts;
  std::vector<KeptText> notes;
  RetainedParts retained;
  package::SlidePositions slide_positions;
  bool check_layout = true;
  OfficeKind kind = OfficeKind::Docx;
  // A workbook's scan: its risk codes, counts and what the rewrite needs.
  std::shared_ptr<const spreadsheet::WorkbookScan> workbook;
};

// The place of a translation unit.
struct UnitRef {
  std::uint64_t part = 0;
  std::uint64_t paragraph = 0;

  friend bool operator==(const UnitRef&, const UnitRef&) = default;
};

struct PresentationSample {
  std::string text;
  std::vector<std::uint16_t> line_ends;
  bool sampled = false;
};

// The Office side of a loaded source.
struct OfficeSource {
  FileKind file_kind = FileKind::Docx;
  bool looks_japanese = false;
  std::shared_ptr<const PresentationSample> presentation_sample;  // PowerPoint only
  std::uint64_t unit_count = 0;
  std::shared_ptr<const OfficeDocument> document;
};

}  // namespace files::office
