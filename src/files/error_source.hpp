#pragma once

// The cause chains of the area's errors, for logging.

#include <optional>
#include <variant>

#include "files/file_error.hpp"

namespace files {

// The lower-level error that caused an error, for logging.
using ErrorSource = std::variant<const IoError*, const ZipError*, const LibraryError*, const PdfiumError*,
                                 const PdfError*, const EraseError*, const FileError*>;

std::optional<ErrorSource> error_source(const IoError& error);
std::optional<ErrorSource> error_source(const OfficeError& error);
std::optional<ErrorSource> error_source(const PdfError& error);
std::optional<ErrorSource> error_source(const EraseError& error);
std::optional<ErrorSource> error_source(const PdfLoadError& error);
std::optional<ErrorSource> error_source(const FileError& error);

}  // namespace files
