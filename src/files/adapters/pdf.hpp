#pragma once

// The PDF adapter: the text of a PDF's translations is written as text; the external
// engine's PDF as it made it; the translations of the units are written by the PDF's worker
// for the form the document was opened for, with how it placed them and what the output
// keeps in the source language.

#include <expected>
#include <string>

#include "files/adapters/content.hpp"
#include "files/adapters/translated_bytes.hpp"
#include "files/file_error.hpp"
#include "files/pdf/worker/client.hpp"

namespace files::adapters {

// The bytes of a translated PDF; another format's content, or none, is MismatchedResults. The
// worker's save may take minutes.
std::expected<TranslatedBytes, FileError> pdf_bytes(pdf::worker::OpenedPdf& source, const TranslatedContent& content,
                                                    const std::string& target);

}  // namespace files::adapters
