#pragma once

// A PDF opened for translation: its bytes, its units in document order and
// where each unit lies on its page. This is what the worker's Open produces
// and keeps for later Review and Save requests.
//
// The extraction behind open_for_translation is deliberately small: it reads
// PDFium's page text, cuts it into lines at PDFium's line breaks and into
// paragraphs at wide line gaps and changes of size. The layout analysis of
// page text (blocks, columns, reading order, running headers, joins across
// pages) replaces it behind the same declarations.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/lib.hpp"
#include "files/pdf/worker/protocol.hpp"

namespace files::pdf {

using worker::ReviewResult;
using worker::Unit;

// The largest PDF opened, and the character limits per page and per document.
inline constexpr std::uint64_t kMaxPdfBytes = 33554432;
inline constexpr int kMaxPageChars = 32000;
inline constexpr std::uint64_t kMaxDocumentChars = 400000;

struct UnitPlacement {
  std::array<float, 4> bbox{};  // left, bottom, right, top in page points
  std::uint64_t unit = 0;
  std::uint64_t page = 0;  // 1-based page on which the unit's text ends
  float indent = 0;
};

struct PdfTextPage {
  std::vector<std::vector<UnitPlacement>> rows;
  bool irregular = false;
  bool has_text = false;
};

struct PdfTextDocument {
  std::string bytes;
  std::vector<Unit> units;
  std::vector<PdfTextPage> pages;
};

// Reads the PDF (at most 32 MiB, else Limit), loads it in PDFium, runs the
// suitability checks and reads every page's text into units. File-system
// failures are Io; everything else is Pdf with its PdfError.
std::expected<PdfTextDocument, FileError> open_for_translation(const std::filesystem::path& path);

// Reviews translations of a text document: the texts as sent, changed where a
// translation is not blank and differs from its unit's text.
ReviewResult review_text_document(const PdfTextDocument& document,
                                  const std::vector<std::optional<std::string>>& texts,
                                  std::string_view language);

// The bilingual PDF of a text document.
std::expected<std::string, PdfError> save_translated(const PdfTextDocument& document,
                                                     const std::vector<std::optional<std::string>>& texts,
                                                     std::string_view language);

}  // namespace files::pdf
