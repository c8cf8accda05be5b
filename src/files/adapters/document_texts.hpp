#pragma once

// The source texts of a loaded document, as each format holds them, picked by the document's
// type.

#include <string_view>
#include <vector>

#include "files/source/document.hpp"

namespace files::adapters {

// The document has something to translate: a plain text with a character that is not white
// space (Unicode white space too: a text of ideographic spaces is empty), a Markdown document
// with a segment, an Office package or a PDF with a unit.
bool has_translatable_text(const SourceDocument& document);

// The source texts as read: a plain text's whole text, a Markdown document's segments, a PDF's
// units; none for an Office package, whose paragraphs only its loader reads.
std::vector<std::string_view> source_texts(const SourceDocument& document);

}  // namespace files::adapters
