#pragma once

// Fitting translated text into PowerPoint text frames: for every frame whose
// translated paragraphs would overflow it, the mildest remedy (a font scale
// from 100 % down to 80 %, line spacing tightened to 90 %, or word wrap), or
// a mark for the user's review. Nothing here edits XML.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/office/core/fit_inputs.hpp"
#include "files/office/layout/slide_frames.hpp"
#include "files/office/layout/text_measure.hpp"
#include "files/office/loader.hpp"

namespace files::office {

// The result for one frame over its paragraphs [first_paragraph, end_paragraph).
struct FrameFit {
  const SlideFrame* frame = nullptr;
  std::size_t first_paragraph = 0;
  std::size_t end_paragraph = 0;
  double scale = 1.0;        // 1.0, or k/100 with 80 <= k <= 99
  double line_factor = 1.0;  // 1.0 or 0.9
  bool review = false;
  bool wrap = false;

  // Neither shrunk, tightened nor wrapped.
  bool untouched() const { return scale >= 1.0 && line_factor >= 1.0 && !wrap; }
};

// Which frames share one scale: level of the first paragraph, title, table
// cell, font size.
struct FitGroupKey {
  std::uint64_t level = 0;
  bool title = false;
  bool cell = false;
  double font_size = 0;

  friend bool operator==(const FitGroupKey&, const FitGroupKey&) = default;
};

// Renders a paragraph as the writer would (without fit settings) so that its
// lines can be read with their run sizes; nothing when no renderer is given.
using ParagraphRenderer =
    std::function<std::expected<std::string, OfficeError>(std::size_t paragraph, const PreparedText& text)>;

// The frames of one slide part and what is known of their translations.
struct FrameFitInput {
  const OfficePart* part = nullptr;
  const PreparedTexts* translations = nullptr;
  ParagraphRenderer render;  // may be empty
};

// The step over the part's frames.
struct FrameCursor {
  const FrameFitInput* input = nullptr;
  std::size_t next = 0;
};

// The records of all frames that need one, in frame order, scales of one
// group made equal (the smallest wins).
std::vector<FrameFit> fit_slide_frames(const FrameFitInput& input);

// The record of the next frame that yields one; nothing when the frames are exhausted.
std::optional<FrameFit> next_frame_fit(FrameCursor& cursor);

// The frame's group; nothing for frames that are not harmonised.
std::optional<FitGroupKey> frame_fit_group(const FrameFitInput& input, const SlideFrame& frame,
                                           std::size_t first, std::size_t end);

}  // namespace files::office
