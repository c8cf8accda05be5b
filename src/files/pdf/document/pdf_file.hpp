#pragma once

// The bytes of a PDF file to open, read before PDFium or the object library
// sees them.

#include <expected>
#include <filesystem>
#include <string>

#include "files/file_error.hpp"
#include "files/pdf/reading/page_reading.hpp"

namespace files::pdf::document {

// A PDF file's bytes, read without blocking from a regular file only: Io
// failures, or PdfError::Limit past kMaxPdfBytes.
std::expected<std::string, FileError> read_pdf_file(const std::filesystem::path& path);

}  // namespace files::pdf::document
