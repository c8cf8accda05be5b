#pragma once

// The export's last pass over its output: the objects that no longer can be
// reached from the trailer (pages deleted or replaced, resources of removed
// text) are dropped and the file is saved again, on a "pdf-parser" thread
// under the caller's decompression budget.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "folivar/reader.hpp"

namespace files::pdf::parser {

// The pruned bytes, nothing when every object is reachable (the bytes stay as
// they are), or the failure: the object library's, an exhausted budget, or
// the runner's (a thread that could not start, "PDF parser worker panicked").
std::expected<std::optional<std::string>, folivar::reader::PdfLoadError> prune_output_objects(std::string_view bytes);

}  // namespace files::pdf::parser
