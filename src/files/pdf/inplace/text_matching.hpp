#pragma once

// The text side of the output cross-check: page texts compacted (without
// their white space), the occurrences of a unit's fragments and translation
// in them, the source ranges each fragment stands for, and the checks that
// the page's placed translations show and the text they replaced is gone.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/pdf/inplace/collisions.hpp"
#include "files/pdf/inplace/cross_check_report.hpp"
#include "files/pdf/pdfium/pdfium.hpp"

namespace files::pdf::inplace {

// Whether the character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without its white space (Unicode White_Space).
std::string compact_text(std::string_view text);

// The page's text as PDFium reads it, compacted: a character 2 marked as a
// hyphen reads "-"; the empty text when the text page cannot be loaded.
std::string compact_page_text(const pdfium::Bindings& pdfium, FPDF_PAGE page);
// The same from the page's text page loaded before (none: the empty text).
std::string compact_page_text(const pdfium::Bindings& pdfium, FPDF_TEXTPAGE text);

// Byte offsets of every start of the needle in the text, overlapping ones
// included, ascending; none for an empty needle.
std::vector<std::size_t> occurrence_offsets(std::string_view text, std::string_view needle);

// Non-overlapping occurrences scanning from the left; 0 for an empty needle.
// Only tests call this: it shows the count the text checks take, apart from a page.
std::size_t occurrence_count(std::string_view text, std::string_view needle);

// Byte range [first, second) of a compact text.
using TextRange = std::pair<std::size_t, std::size_t>;

// Each unit's fragments (its line texts), each given a range of the compact
// source text of its own where the text has one for it: ranges of different
// fragments never share a byte; a fragment without one has none.
std::vector<std::vector<std::optional<TextRange>>> locate_fragments(const std::vector<const UnitOutcome*>& units,
                                                                    const std::string& source);

// The texts of one checked page.
struct PageTexts {
  std::string source;                     // compact source page text
  std::string output;                     // compact output page text
  std::vector<std::string> translations;  // compact translation of each placed unit
  std::string joined;                     // their concatenation
  std::vector<TextRange> kept;            // source ranges located for placed units' fragments
};

// (found, expected) of a placed unit's compact translation: its count in the
// output text against its count within the page's translations plus its
// occurrences in source text that stays. An empty translation gives (0, 0).
std::pair<std::size_t, std::size_t> translation_counts(const PageTexts& texts, std::string_view translation);

// The text checks of a page's units, their fragments located at `slots`
// (locate_fragments), `replaced` holding each placed unit's fragments joined:
// each unit whose text falls short is added to the report's lists.
void text_checks(const std::vector<const UnitOutcome*>& units, const PageTexts& texts,
                 const std::vector<std::vector<std::optional<TextRange>>>& slots,
                 const std::vector<std::string>& replaced, InplaceCheckReport& report);

}  // namespace files::pdf::inplace
