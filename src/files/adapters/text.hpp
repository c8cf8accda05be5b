#pragma once

// The plain-text adapter: a run's streamed output becomes the translation, and a translated
// text is written with the source's line endings and byte-order mark.

#include <expected>
#include <string>

#include "files/adapters/applied.hpp"
#include "files/adapters/content.hpp"
#include "files/adapters/translated_bytes.hpp"
#include "files/file_error.hpp"
#include "files/text.hpp"

namespace files::adapters {

// The translation of a plain-text run: the output assembled from its streamed ranges (a broken
// range list fails with the assembly's error), partial when the run gave passages up. Every
// passage given up is one marked range of the output; another count means the output and the
// run disagree (MismatchedResults).
Applied text_result(const TextDocument& source, RunOutputs outputs);

// The translation with the source's line endings (every CR LF, CR or LF of the translation
// becomes the source's first line ending) and its byte-order mark.
std::string with_source_line_endings(const TextDocument& source, const std::string& translation);

// The bytes of a translated plain text; another format's content is MismatchedResults.
std::expected<TranslatedBytes, FileError> text_bytes(const TextDocument& source, const TranslatedContent& content);

}  // namespace files::adapters
