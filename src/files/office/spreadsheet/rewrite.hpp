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

#include "files/lib.hpp"
#include "files/office/loader.hpp"
#include "files/office/spreadsheet/scan.hpp"

namespace files::office::spreadsheet {

// Per part, per paragraph: the marked translation, or none to keep the source.
using WorkbookTranslations = std::vector<std::vector<std::optional<std::string>>>;

// The new unit text of one paragraph in its part (`part` is the part's
// text), or none when the translation cannot be carried as it stands: bad
// run anchors, a non-text item lost or repeated, amounts changed, or a
// character XML cannot hold.
std::optional<std::string> render_workbook_paragraph(std::string_view part, const OfficeParagraph& paragraph,
                                                     std::string_view translation, std::string_view target);

// The translated package's bytes; `Translation` when a part's list does not
// match its paragraphs or two edits overlap, `Xml` when a rewritten part is
// not well-formed, the archive's errors.
std::expected<std::string, OfficeError> rewrite_workbook(const OfficeDocument& document,
                                                         const WorkbookScan& scan, std::string_view target,
                                                         const WorkbookTranslations& translations);

}  // namespace files::office::spreadsheet
