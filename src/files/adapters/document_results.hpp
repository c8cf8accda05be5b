#pragma once

// What a finished document run's results come to: the adapter of the source's format (plain
// text, Markdown, PDF, Office) applies them, picked by the document's type.

#include <cstdint>
#include <optional>

#include "files/adapters/applied.hpp"
#include "files/source/document.hpp"

namespace files::adapters {

// The translation of the run's outputs, or why there is none, now or from work to run off the
// interface thread.
Application document_results(const SourceDocument& document, RunOutputs outputs);

// The units by which a finished run's time is measured, for the estimates of later runs:
// the Office units (none for other formats, or an Office document without units).
std::optional<std::uint64_t> timed_units(const SourceDocument& document);

}  // namespace files::adapters
