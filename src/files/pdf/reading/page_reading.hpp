#pragma once

// What reading one page of a PDF gives, wherever it is read (in the worker or in a page
// helper), and the limits the reading keeps to.

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/pdf/layout/blocks.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf_error.hpp"

namespace files::pdf {

// The largest PDF opened, and the character limits per page and per document.
inline constexpr std::uint64_t kMaxPdfBytes = 33554432;
inline constexpr int kMaxPageChars = 32000;
inline constexpr std::uint64_t kMaxDocumentChars = 400000;
// The longest error text a page read elsewhere (by a page helper) carries.
inline constexpr std::size_t kMaxErrorText = 4096;
// The most bytes of extra readings the pages read by one page helper carry (its own data cap).
inline constexpr std::size_t kMaxExtraBytes = std::size_t{256} << 20;

// One page as read: its accepted characters and size.
struct ReadPage {
  std::vector<PageChar> chars;
  float width = 0;
  float height = 0;
  bool irregular = false;
  bool upright = true;
  // Turned a quarter (/Rotate 90 or 270) with text drawn for the page as it
  // stands unturned, which runs sideways and is not read.
  bool sideways = false;
};

// A second reading of each page read, beside its characters (the layout
// mode's page scan): it gets the loaded page and its text page, in the process
// that reads the page, and returns what it found as bytes, which travel with
// the page's outcome from a page helper.
using PageExtraReading = std::function<std::string(const pdfium::Bindings&, FPDF_PAGE, FPDF_TEXTPAGE)>;

// What loading, checking and reading one page gave.
struct PageOutcome {
  enum class Kind : std::uint8_t {
    Read,     // checked and read: `page` holds it
    Checked,  // checked only: the reading had stopped before this page
    Failed,   // checked, but its reading failed with `error`
    Refused,  // its loading or its check failed with `error`: the opening ends here
  };
  Kind kind = Kind::Checked;
  ReadPage page;
  std::optional<PdfError> error;
  std::string extra;  // what the extra reading gave a page read
};

// Where the reading of a range of pages stands: it goes on until a page's
// reading fails or the range's characters pass kMaxDocumentChars; the pages
// after that are only checked.
struct RangeReading {
  bool reading = true;
  std::uint64_t chars = 0;
  // Counts a page's outcome (other than a refusal, which ends the range).
  void after(const PageOutcome& outcome) {
    if (outcome.kind == PageOutcome::Kind::Failed) reading = false;
    chars += outcome.page.chars.size();
    if (chars > kMaxDocumentChars) reading = false;
  }
};

// Whether a character is one the page reading can keep: no control, surrogate, replacement or
// private-use code, finite coordinates, a size above zero and a right edge not left of its origin.
// A page read elsewhere (by a page helper) is taken only if every character passes.
inline bool is_kept_char(const PageChar& c) {
  const std::uint32_t u = c.code;
  if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return false;
  if (u == 0xFFFD || (u >= 0xE000 && u <= 0xF8FF)) return false;
  return std::isfinite(c.x) && std::isfinite(c.right) && std::isfinite(c.y) && std::isfinite(c.size) &&
         c.size > 0.0f && c.right >= c.x;
}

}  // namespace files::pdf
