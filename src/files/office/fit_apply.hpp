#pragma once

// Putting the fitting of a translated part into its XML: the frame records
// and table edits of a slide part, run sizes scaled and line spacing
// tightened in rendered paragraphs, word wrap switched on, the grow edits of
// Word text boxes, and the review notes the file panel shows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/markdown/text_edit.hpp"
#include "files/office/core/fit_inputs.hpp"
#include "files/office/frame_fit.hpp"
#include "files/office/loader.hpp"
#include "files/office_error.hpp"

namespace files::office {

// One place of a translated presentation to check.
struct SlideFitReview {
  std::string part;             // "ppt/slides/slide3.xml"
  std::uint64_t frame = 0;      // the frame's number on its part, from 1
  bool overflow = false;        // the text may not fit; else its font was scaled
  std::uint32_t percent = 100;  // the font scale in percent
  std::string source;
  std::string translation;
};

// What the fitting left for review over a whole document.
struct FitReport {
  std::vector<SlideFitReview> slides;
  std::vector<word_fit::FitItem> word_items;  // one per Word box that may overflow
  // The number of distinct Word boxes that may overflow.
  std::uint64_t word_overflow() const;
};

// The fitting of one slide part: frame records and the part-level edits
// (word wrap on a:bodyPr, cell margins on a:tcPr).
struct SlideFitting {
  std::vector<FrameFit> fits;
  std::vector<TextEdit> edits;
};
SlideFitting fit_slide_part(const OfficePart& part, const PreparedTexts& translations,
                            const ParagraphRenderer& render);

// Whether a part's slide frames are fitted: slides, layouts and masters, not notes.
bool fits_slide_frames(const OfficePart& part);

// The record that covers paragraph `index`, if any changes it.
const FrameFit* fit_for_paragraph(const std::vector<FrameFit>& fits, std::size_t index);

// The rendered paragraph with every run size scaled (never below min(size, 8 pt),
// runs without a size given one from `default_size`) and explicit line spacing
// multiplied by `line_factor`. Errors: `Xml`.
std::expected<std::string, OfficeError> apply_paragraph_fit(std::string_view paragraph_xml, double scale,
                                                            double line_factor,
                                                            std::optional<double> default_size);

// The review notes of one slide part's records.
void collect_slide_review(const OfficePart& part, const std::vector<FrameFit>& fits,
                          const PreparedTexts& translations, std::vector<SlideFitReview>& out);

// The grow edits of every Word box of the part that may overflow, and its review items.
std::vector<TextEdit> fit_word_part(const OfficePart& part, const PreparedTexts& translations,
                                    std::vector<word_fit::FitItem>& items);

}  // namespace files::office
