#pragma once

// The Office adapter: each paragraph's outcome is decided once every unit has its result, with
// the review counts, notes and the PowerPoint places to check; when saved, the outcomes are
// written back into the package, part by part, and the parts the written package holds past
// the loader's read limit are named.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "files/adapters/applied.hpp"
#include "files/adapters/content.hpp"
#include "files/adapters/translated_bytes.hpp"
#include "files/file_error.hpp"
#include "files/office/loader.hpp"
#include "files/office/spreadsheet/scan.hpp"

namespace files::adapters {

// The outcome of every paragraph once the run has a result for every unit (`filled` counts
// them); none when a unit has no result. The unit results are consumed.
std::optional<TranslationResult> apply_office_translation(const office::OfficeDocument& document,
                                                          std::vector<UnitResult> results,
                                                          std::uint64_t filled, const std::string& target);

// The results of an Office run: the paragraphs' outcomes, with the kept and simplified
// paragraph counts shown when the run reports its review counts; a source without its loaded
// document, or units without a result, give nothing to say (the run's end names why).
Applied office_result(const office::OfficeSource& source, RunOutputs outputs);

// The workbook's text cells kept because a dynamic reference could read any cell of their sheet.
std::uint64_t dynamic_kept_cells(const office::spreadsheet::WorkbookScan& scan);

// The PowerPoint places to check, most urgent first: overflowing places first, then by slide
// (places off the slides last), then by number; equal items keep their order.
void sort_review_items(std::vector<SlideReviewItem>& items);

// The translated package of the paragraphs' outcomes (none: every paragraph as it was).
std::expected<std::string, FileError> office_package(const office::OfficeDocument& document,
                                                     const content::Office& content, const std::string& target);

// The bytes of a translated Office package; another format's content, or a source without its
// loaded document, is MismatchedResults.
std::expected<TranslatedBytes, FileError> office_bytes(const office::OfficeSource& source,
                                                       const TranslatedContent& content, const std::string& target);

}  // namespace files::adapters
