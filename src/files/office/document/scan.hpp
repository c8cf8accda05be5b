#pragma once

// The scans of single parts while a package is loaded: what the translated
// copy keeps in the source language (comments, tracked changes, document
// properties, letter text of charts and diagrams), the text bodies of chart
// and diagram parts whose paragraphs are translated, and the cached drawing
// of a diagram tied to its data.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/office/core/paragraph.hpp"
#include "files/office/package/package.hpp"
#include "files/office_error.hpp"

namespace files::office {

// What a translated copy keeps untranslated, for the review notice.
struct RetainedParts {
  std::uint64_t comments = 0;
  std::uint8_t revisions = 0;
  std::uint8_t properties = 0;
  std::uint8_t charts_and_smartart = 0;
  std::uint8_t workbook_flags = 0;  // set by the workbook scan

  friend bool operator==(const RetainedParts&, const RetainedParts&) = default;
};

// Counts comments, notes tracked changes and document-property text.
std::expected<void, OfficeError> scan_part_text(std::string_view part, bool is_comments_part,
                                                bool is_core_properties, bool check_revisions,
                                                RetainedParts& retained);

// Whether some element of the part may be a tracked change that
// scan_part_text counts: false only when no tag name in the text can be one
// (a quick byte search; a name in text or an attribute only answers true).
bool may_hold_revision(std::string_view part);

struct TextBodyRanges {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::optional<std::string> drawing_rel_id;
};

// Chart titles (title/tx/rich) or diagram point texts (pt/t), and the drawing relationship of a diagram.
std::expected<TextBodyRanges, OfficeError> scan_text_bodies(std::string_view part, bool is_diagram_data);

// Whether a text element holds letter text that is not a number value.
std::expected<bool, OfficeError> has_letter_text(std::string_view part);
// The same, the text inside the paragraphs left out.
std::expected<bool, OfficeError> has_untranslated_text(std::string_view part,
                                                       const std::vector<OfficeParagraph>& paragraphs);

// Keeps the paragraphs that lie inside at least one range.
void keep_paragraphs_in_ranges(std::vector<OfficeParagraph>& paragraphs,
                               const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges);

// The drawing part of a diagram, whose paragraphs receive the data part's translations.
struct DiagramDrawing {
  std::string name;
  std::string xml;
  std::vector<MirrorParagraph> mirrors;
  std::uint64_t entry_index = 0;
};

struct DiagramStep {
  enum class Kind : std::uint8_t { Keep, Drop, Companion };
  Kind kind = Kind::Keep;
  std::optional<DiagramDrawing> drawing;
};

std::expected<DiagramStep, OfficeError> mirror_diagram_drawing(
    const package::OpenPackage& package, std::string_view data_part,
    const std::optional<std::string>& relationship_id, const std::vector<OfficeParagraph>& paragraphs);

}  // namespace files::office
