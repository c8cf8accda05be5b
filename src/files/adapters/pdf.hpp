#pragma once

// The PDF adapter. A run's unit translations become, by the target and the form the PDF was
// read for: the worker's review of them (bilingual pages or the layout kept), or one text of
// them all when the target cannot be written into a PDF. When saved, the text of a PDF's
// translations is written as text; the external engine's PDF as it made it; the reviewed
// translations are written by the PDF's worker, with how it placed them and what the output
// keeps in the source language.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/adapters/applied.hpp"
#include "files/adapters/content.hpp"
#include "files/adapters/translated_bytes.hpp"
#include "files/file_error.hpp"
#include "files/pdf/worker/client.hpp"

namespace files::adapters {

// The results of a PDF run. A target that a PDF can be written in is reviewed by the worker
// (off the interface thread), unless the PDF was read for the external engine: then only
// bilingual pages can be written ("files.pdf_sheet_only"). Any other target gives the joined
// text of the translations.
Application pdf_result(std::shared_ptr<pdf::worker::OpenedPdf> source, RunOutputs outputs);

// The translations joined as one text with "\n\n", the source text standing for each missing or
// blank translation (a kept paragraph); none when the counts differ.
std::optional<TranslationResult> join_segments(const std::vector<pdf::worker::Unit>& units,
                                               const std::vector<std::optional<std::string>>& translations,
                                               bool report_counts = false);

// The worker's review of the translations, which may take up to its time limit; translations
// that do not match the PDF's units are MismatchedResults.
SlowApplication pdf_review(std::shared_ptr<pdf::worker::OpenedPdf> source,
                           std::vector<std::optional<std::string>> translations, std::string target,
                           bool report_counts);

// The worker's review reply as a translation: the reviewed targets, each without text a kept
// paragraph.
Applied reviewed_result(std::expected<pdf::worker::ReviewResult, FileError> outcome, bool report_counts);

// The bytes of a translated PDF; another format's content, or none, is MismatchedResults. The
// worker's save may take minutes.
std::expected<TranslatedBytes, FileError> pdf_bytes(pdf::worker::OpenedPdf& source, const TranslatedContent& content,
                                                    const std::string& target);

}  // namespace files::adapters
