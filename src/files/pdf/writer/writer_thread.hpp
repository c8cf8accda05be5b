#pragma once

// The translated text writer on its own "pdf-parser" thread: the lines are
// checked first, the writer runs with the caller's decompression budget, and
// every kind of failure (a refused line, a writer error, an abort on the
// thread, a thread that cannot start) is PDFium's generic error, code 1.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/writer/translated_text.hpp"
#include "files/pdf_error.hpp"

namespace files::pdf::parser {

// The least opacity a translated line may have.
inline constexpr std::uint32_t kMinLineAlpha = 31;

std::expected<std::string, PdfError> run_parser_thread_for_export(std::string_view bytes, const Chains& chains,
                                                                  const std::vector<TranslatedLine>& lines,
                                                                  bool allow_placeholders);

}  // namespace files::pdf::parser
