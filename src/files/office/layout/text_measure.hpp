#pragma once

// Width estimates without a font engine: the em width of a text from five
// character classes, and whether the measured units of one slide text frame
// overflow it at a font scale.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/layout/slide_frames.hpp"

namespace files::office::word_fit {

// The class width of one character in em.
double character_width_em(char32_t c);

// The width of the text in em (0 for the empty text).
double estimate_width_em(std::string_view text);

}  // namespace files::office::word_fit

namespace files::office {

// One measured unit of a frame: a paragraph, or one line of a paragraph.
struct MeasureLine {
  std::optional<double> exact_line;  // points
  double indent = 0;                 // points
  double spacing = 0;                // points
  double line_multiple = 1.2;
  bool explicit_line_spacing = false;
  std::string text;  // LF separates lines
  double font_size = 0;
  bool translated = false;
};

// The units of one frame, the frame's width less its insets, and the frame.
struct MeasureContext {
  const std::vector<MeasureLine>* lines = nullptr;
  double available_width = 0;
  const SlideFrame* frame = nullptr;
};

// The size a unit is measured at: scaled when translated, never below
// min(font size, 8), rounded up to 0.01 pt.
double effective_font_size(double font_size, double scale);

// True when the units do not fit the available height at this font scale.
bool overflows_at_scale(const MeasureContext& context, double scale, bool wrap, double available_height,
                        double width_factor, double line_factor);

}  // namespace files::office
