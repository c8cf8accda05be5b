#pragma once

// The Office side of the file panel: the units and hooks of an Office
// document run, the decision per paragraph once every unit has its result,
// and the bytes of the translated package when the result is saved.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/files/state.hpp"
#include "engine/document.hpp"
#include "files/office/loader.hpp"

namespace tolvane::files {

// The units of an Office document, part by part and paragraph by paragraph,
// with the hooks that check, salvage and resolve their translations; `texts`
// receives the unit texts as sent.
void fill_office_job(engine::document::DocumentJob& job, const ::files::office::OfficeSource& source,
                     const std::string& target, std::vector<std::string>& texts);

// The outcome of every paragraph once the run has a result for every unit;
// none when a unit has no result. The unit results are consumed.
std::optional<TranslationResult> apply_office_translation(const ::files::office::OfficeDocument& document,
                                                          std::vector<UnitResult> results,
                                                          std::uint64_t filled, const std::string& target);

}  // namespace tolvane::files
