#pragma once

// The translated text writer: draws translated lines on top of the pages of an
// existing PDF and returns the whole new file. A page's own content stays byte
// for byte as it was, wrapped in a saved graphics state; the lines follow in a
// content stream of their own, each in the page's graphics state of its
// opacity (one a distinct opacity), in subset fonts embedded once for the
// document.
//
// Its input is one record per line of text on one page, with its plain text
// and its shaped glyph runs. Its first stage decides the face, glyph and CID
// of every character and glyph and embeds one subset font per face used.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/writer/translated_lines.hpp"
#include "files/pdf/writer/subset.hpp"
#include "files/pdf_error.hpp"
#include "folivar/document.hpp"
#include "folivar/stream_budget.hpp"

namespace files::pdf {

namespace unicode {

// A deep copy of the Resources that apply to the page, up the Parent chain;
// with `read`, the ids of the objects it read are added there.
std::expected<folivar::Dictionary, folivar::Error> inherited_resources(const folivar::Document& doc,
                                                                       folivar::ObjectId page,
                                                                       std::vector<folivar::ObjectId>* read = nullptr);

// The shortest decimal that reads back as the same value, never with an exponent.
std::string shortest(double v);

// Parses the bytes and writes the lines under the budget: an exhausted budget
// before or after parsing, or after writing, is the result.
std::expected<std::string, PdfError> rewrite_pdf_bytes(const folivar::StreamBudget& budget,
                                                         std::string_view bytes, const Chains& chains,
                                                         const std::vector<TranslatedLine>& lines,
                                                         bool allow_placeholders);

std::expected<std::string, PdfError> write_translation(folivar::Document document, const Chains& chains,
                                                         const std::vector<TranslatedLine>& lines,
                                                         bool allow_placeholders);

}  // namespace unicode

}  // namespace files::pdf
