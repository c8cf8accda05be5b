#pragma once

// The workbook rewrite: the translated workbook built from the source
// package, the parts the scan made and one translation per unit. Every
// accepted translation replaces its source text; formulas, names and every
// other byte stay as they were, and a shared string that some cells must
// keep is given to the translated cells as a new item of its own.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/office/document/office_document.hpp"
#include "files/office/render/render.hpp"
#include "files/office/spreadsheet/scan.hpp"
#include "files/office_error.hpp"

namespace files::office::spreadsheet {

// The new XML of one paragraph's range, or none when the translation cannot
// be written as it stands (its anchors, its non-text items, its amounts):
// that paragraph then keeps its source text.
std::optional<std::string> render_workbook_paragraph(const OfficeParagraph& paragraph,
                                                     const ResolveOutcome& translation,
                                                     std::string_view target);

// The translated package's bytes; `Translation` when a part's list does not
// match its paragraphs or two edits overlap, `Xml` when a rewritten part is
// not well-formed, the archive's errors.
std::expected<std::string, OfficeError> rewrite_workbook(
    const OfficeDocument& document, const WorkbookScan& scan, std::string_view target,
    const std::vector<std::vector<ResolveOutcome>>& translations);

}  // namespace files::office::spreadsheet
