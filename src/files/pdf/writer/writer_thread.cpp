/*
 * Checks the lines, runs the writer on a parser thread and reduces every returned failure to code
 * 1 with a fixed text, so the underlying cause does not reach the caller.
 */
#include "files/pdf/writer/writer_thread.hpp"

#include "files/pdf/runner/parser_thread.hpp"
#include "files/pdf/writer/translated_text.hpp"

namespace files::pdf::parser {

std::expected<std::string, PdfError> run_parser_thread_for_export(std::string_view bytes, const Chains& chains,
                                                                  const std::vector<TranslatedLine>& lines,
                                                                  bool allow_placeholders) {
  const auto failure = [](std::string text) {
    return std::unexpected(PdfError::pdf(PdfiumError{1, std::move(text)}));
  };
  // The writer indexes its chains by line.chain, so with two chains an index of 2 is refused here.
  for (const TranslatedLine& line : lines)
    if (line.alpha < kMinLineAlpha || line.chain >= chains.size()) return failure("a translated line was refused");
  // With nothing to draw, the input comes back unparsed and unchanged.
  if (lines.empty()) return std::string(bytes);
  auto written = run_parser_thread<std::string, PdfError>(
      bytes, [&](const folivar::StreamBudget& budget, std::string_view input) {
        return unicode::rewrite_pdf_bytes(budget, input, chains, lines, allow_placeholders);
      });
  if (!written) return failure("the translated text could not be written");
  return std::move(*written);
}

}  // namespace files::pdf::parser
