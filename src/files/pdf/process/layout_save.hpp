#pragma once

// Review and Save of a layout-mode document, and which target languages can
// have their PDF written in place.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_error.hpp"
#include "files/pdf_languages.hpp"
#include "files/pdf/export/export.hpp"
#include "files/pdf/inplace/document.hpp"
#include "files/pdf/worker/protocol.hpp"

namespace files::pdf::inplace {

using Targets = std::vector<std::optional<std::string>>;

// Pages a reader should check: complex or untranslatable pages and pages with
// a missing or blank translation; 1-based, ascending, each once.
std::vector<std::uint64_t> review_pages_to_check(const InplaceDocument& document, const Targets& targets);

// Runs the export under the document's lock, a fault inside it caught; a Save
// with the targets and the language of the last successful one returns its
// output again without exporting. Idle `helpers` take parts of its page work.
// A caught fault leaves the lock unpoisoned and the last output cached; only a fault that
// escapes while the lock is held marks it poisoned.
std::expected<std::shared_ptr<const export_::LayoutExport>, FileError> save_job(
    InplaceDocument& document, const Targets& targets, std::string_view language,
    page_split::PageHelpers* helpers = nullptr);
// The same with another page pass for the export (tests).
std::expected<std::shared_ptr<const export_::LayoutExport>, FileError> save_job(
    InplaceDocument& document, const Targets& targets, std::string_view language,
    const export_::PagePass& pass, page_split::PageHelpers* helpers = nullptr);

// The jobs the worker's page helpers take for a layout document's Save.
page_split::HelperJobs layout_save_jobs();

bool supports_language(std::string_view language);

// The Saved reply's summary of an export: per source page its kind and counts.
worker::LayoutSummary layout_summary(const export_::LayoutExport& exported);

}  // namespace files::pdf::inplace

namespace files::pdf {

// The Layout mode's review of translations, with the text mode's first step:
// no translation for a source holding right-to-left text, nor one that
// changes an amount of the block's source text; a blank one counts as none.
void review_prepare_layout_targets(const inplace::InplaceDocument& document, inplace::Targets& targets,
                                   std::string_view language);
// The positions whose translation is present, not blank and not the source
// text again once both are normalised (case and white space aside).
std::vector<std::size_t> review_changed_layout_units(const std::vector<Unit>& units,
                                                     const inplace::Targets& targets);
// The three steps in order.
worker::ReviewResult review_layout_document(const inplace::InplaceDocument& document, inplace::Targets targets,
                                            std::string_view language);

}  // namespace files::pdf
