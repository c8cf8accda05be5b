#pragma once

// The text frames of a PowerPoint slide (shapes and table cells) with their
// geometry and the byte ranges that write-time fitting edits, the spacing of
// a paragraph, frames that enclose others, and the notes of kept paragraphs.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/office/core/paragraph.hpp"
#include "files/office_error.hpp"

namespace files::office {

// Typeface names of a theme by their reference ("+mj-lt", "+mn-ea", ...).
using ThemeFonts = std::map<std::string, std::string, std::less<>>;

struct SlideFrame {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> body_properties;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cell_properties;
  std::optional<double> left_inset, right_inset, top_inset, bottom_inset;
  std::optional<double> font_scale;
  std::optional<std::string> autofit;
  std::uint64_t placeholder_index = 0;
  std::optional<std::string> placeholder_type;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double x = 0, y = 0, width = 0, height = 0;
  double horizontal_insets = 14.4;
  double vertical_insets = 7.2;
  double empty_paragraph_height = 0;
  std::uint64_t ordinal = 0;
  std::uint8_t has_size = 0;
  std::uint8_t wraps = 1;
  std::uint8_t arrow_shape = 0;
  std::uint8_t plain_rectangle = 0;
  std::uint8_t top_anchored = 1;
  std::uint8_t has_text = 0;
  std::uint8_t is_title = 0;
  std::uint8_t in_group = 0;
  std::uint8_t has_offset = 0;
  std::uint8_t encloses_frame = 0;
  std::uint8_t wrap_setting = 2;  // 0 "none", 1 another value, 2 absent

  friend bool operator==(const SlideFrame&, const SlideFrame&) = default;
};

struct ParagraphSpacing {
  std::optional<double> line_points;
  double margins = 0;
  double extra_spacing = 0;
  double line_factor = 1.2;
  bool has_line_spacing = false;
};

// Appends to `notes` a note for every kept paragraph with letter text or a table of contents.
void collect_kept_notes(const std::vector<KeptParagraph>& kept, std::string_view part_name,
                        std::vector<KeptText>& notes);

}  // namespace files::office

namespace files::office::layout {

// The frames of a slide, layout, master or notes slide, sorted by start. Errors: `Xml`.
std::expected<std::vector<SlideFrame>, OfficeError> read_slide_shapes(std::string_view part);

// The spacing of one paragraph element (its text from its "<" on); never fails.
ParagraphSpacing read_paragraph_margins(std::string_view paragraph_xml);

// Sets `encloses_frame` on text frames that hold another text frame.
void mark_enclosing_frames(std::vector<SlideFrame>& frames);

// Four insets in points from EMU attributes of a tag; absent when not an integer.
std::array<std::optional<double>, 4> read_body_insets(std::string_view tag, std::string_view a,
                                                      std::string_view b, std::string_view c,
                                                      std::string_view d);

}  // namespace files::office::layout
