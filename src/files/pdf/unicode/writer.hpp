#pragma once

// The translated text writer: draws translated lines on top of the pages of an
// existing PDF and returns the whole new file. A page's own content stays byte
// for byte as it was, wrapped in a saved graphics state; the lines follow in a
// content stream of their own, each with its own opacity state, in subset
// fonts embedded once for the document.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/unicode/lines.hpp"
#include "folivar/stream_budget.hpp"

namespace files::pdf::unicode {

// The lines whose page_index + 1 is the page number, in input order.
std::vector<const TranslatedLine*> lines_on_page(const std::vector<TranslatedLine>& lines, std::uint32_t page);

// A deep copy of the Resources that apply to the page, up the Parent chain.
std::expected<folivar::Dictionary, folivar::Error> inherited_resources(const folivar::Document& doc,
                                                                       folivar::ObjectId page);

// The shortest decimal that reads back as the same value, never with an exponent.
std::string shortest(double v);

// Parses the bytes and writes the lines under the budget: an exhausted budget
// before or after parsing, or after writing, is the result.
std::expected<std::string, WriteError> rewrite_pdf_bytes(const folivar::StreamBudget& budget,
                                                         std::string_view bytes, const Chains& chains,
                                                         const std::vector<TranslatedLine>& lines,
                                                         bool allow_placeholders);

std::expected<std::string, WriteError> write_translation(folivar::Document document, const Chains& chains,
                                                         const std::vector<TranslatedLine>& lines,
                                                         bool allow_placeholders);

}  // namespace files::pdf::unicode
