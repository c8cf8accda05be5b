#pragma once

// What a loaded document's format is, as the model check and the notices name it, and what
// follows from the format alone.

#include "files/source/document.hpp"
#include "files/file_kind.hpp"

namespace files::adapters {

// The kind of a loaded document: its Office package's kind, or the format it was read as.
inline FileKind document_kind(const SourceDocument& document) {
  struct Kind {
    FileKind operator()(const SourceDocument::Text&) const { return FileKind::Txt; }
    FileKind operator()(const SourceDocument::Markdown&) const { return FileKind::Markdown; }
    FileKind operator()(const SourceDocument::Pdf&) const { return FileKind::Pdf; }
    FileKind operator()(const SourceDocument::Office& office) const { return office.file_kind; }
  };
  return std::visit(Kind{}, document.value);
}

// Plain text and Markdown go to the model as text: any model translates them, so the model
// they need is checked only when they are translated.
constexpr bool sent_as_text(FileKind kind) { return kind == FileKind::Txt || kind == FileKind::Markdown; }

}  // namespace files::adapters
