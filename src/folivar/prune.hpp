// Re-saving a file without the objects that cannot be reached from its
// trailer, with the whole load and save charged to a decompression budget.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "folivar/reader.hpp"
#include "folivar/stream_budget.hpp"

namespace folivar::document {

// Nothing when every object is reachable, else the bytes of the re-saved file.
// Only tests call this: they check the pruning of a file on its own.
std::expected<std::optional<std::string>, reader::PdfLoadError> prune_unreferenced(const StreamBudget& budget,
                                                                                   std::string_view bytes);

// Drops the objects that cannot be reached from the trailer and lowers the
// highest id to the highest left; returns how many were dropped.
std::size_t drop_unreferenced(Document& doc);

// The ids met as references when walking from the trailer.
std::set<ObjectId> reachable_ids(const Document& doc);

}  // namespace folivar::document
