#pragma once

// The Markdown adapter: the units' translations are assembled into the source's structure,
// and the assembled document is written as it was assembled.

#include <expected>
#include <memory>

#include "files/adapters/applied.hpp"
#include "files/adapters/content.hpp"
#include "files/adapters/translated_bytes.hpp"
#include "files/file_error.hpp"
#include "files/markdown/markdown.hpp"

namespace files::adapters {

// The assembly of the units' translations, which parses the document and so runs off the
// interface thread: the lines kept in the source language are counted when the run reports
// its review counts (partial when there are any); no translation that can be applied is the
// "files.no_changes" notice; units that do not match the document are MismatchedResults.
Application markdown_result(std::shared_ptr<const markdown::MarkdownDocument> source, RunOutputs outputs);

// The bytes of an assembled Markdown translation; another format's content, or none, is
// MismatchedResults.
std::expected<TranslatedBytes, FileError> markdown_bytes(const TranslatedContent& content);

}  // namespace files::adapters
