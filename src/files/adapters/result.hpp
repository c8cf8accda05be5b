#pragma once

// What a document run's results come to: each unit's result slot as the run fills it, and the
// finished translation with the review facts that the file panel turns into its notes.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "files/adapters/content.hpp"

namespace files {

// One unit's result slot.
namespace unit_result {
struct Pending {};
struct Text {
  std::string text;
  std::uint64_t count = 0;
};
struct NotTranslated {};
struct DoesNotFit {};
struct Rejected {};
struct InstructionsRepeated {};
}  // namespace unit_result
using UnitResult = std::variant<unit_result::Pending, unit_result::Text, unit_result::NotTranslated,
                                unit_result::DoesNotFit, unit_result::Rejected, unit_result::InstructionsRepeated>;

// An Office paragraph kept in the original language because of an element that has no
// place in a translation unit (w:smartTag, w:sym, w:ruby and the like).
struct KeptElement {
  std::string part;
  std::uint64_t ordinal = 0;  // the paragraph's number in its part, from 1
  std::string element;
  std::string preview;
  friend bool operator==(const KeptElement&, const KeptElement&) = default;
};

// The review facts of one translated document.
struct ReviewSummary {
  std::optional<std::uint64_t> markdown_kept_lines;
  std::uint64_t simplified_paragraphs = 0;
  std::uint64_t kept_paragraphs = 0;
  std::uint64_t retained_workbook_cells = 0;
  std::uint64_t word_overflow = 0;
  std::uint64_t untranslated_pdf_paragraphs = 0;
  // The first paragraphs kept because of an element, and how many more there are.
  std::vector<KeptElement> kept_elements;
  std::uint64_t more_kept_elements = 0;
  // Workbook text cells kept because a dynamic reference (OFFSET) could read any cell of their sheet.
  std::uint64_t dynamic_kept_cells = 0;
  bool partial = false;
  bool show_document_counts = false;
  bool update_toc = false;
  bool check_slides = false;
  bool workbook = false;
  bool check_pdf = false;
  bool pdf_text_output = false;
};

// One PowerPoint place to check: a box or table cell whose translation overflowed it, or
// whose font was scaled down to fit.
struct SlideReviewItem {
  std::optional<std::uint64_t> slide;  // none for a place outside the slides (a layout, a master)
  std::string location;                // where it is, when it is not on a slide
  std::string source;
  std::string translation;
  std::uint64_t number = 0;        // the box, cell or text item on its slide
  bool notes = false;              // in the slide's notes
  bool text_item = false;          // a text item rather than a box or cell
  bool overflow = false;           // the text does not fit; else its font was scaled
  std::uint32_t font_scale = 100;  // percent, for a scaled font
};

struct TranslationResult {
  ReviewSummary summary;
  std::vector<SlideReviewItem> review_items;
  TranslatedContent content;
  bool has_changes = false;
};

}  // namespace files
