#pragma once

// The Office side of the file panel: the units and hooks of an Office document run. What the
// run's results come to, and the bytes of the translated package, are the Office adapter's
// (files/adapters/office.hpp).

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/files/state.hpp"
#include "engine/document.hpp"
#include "files/adapters/office.hpp"
#include "files/office/loader.hpp"

namespace tolvane::files {

// The units of an Office document, part by part and paragraph by paragraph,
// with the hooks that check, salvage and resolve their translations; `texts`
// receives the unit texts as sent.
void fill_office_job(engine::document::DocumentJob& job, const ::files::office::OfficeSource& source,
                     const std::string& target, std::vector<std::string>& texts);

using ::files::adapters::apply_office_translation;

}  // namespace tolvane::files
