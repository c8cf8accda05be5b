#pragma once

// What a finished translation of a document holds, in the form its format writes it: the
// translated text of a plain text, the assembled Markdown, each unit's translation of a PDF
// for its worker to write, the text of a PDF's translations, the external engine's PDF, or
// the outcome of each paragraph of an Office package.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "files/office/render/render.hpp"

namespace files {

namespace content {
struct Text {
  std::string text;
};
struct Markdown {
  std::shared_ptr<const std::string> text;
};
struct PdfTargets {
  std::shared_ptr<const std::vector<std::optional<std::string>>> targets;
};
struct PdfText {
  std::string text;
};
struct ExternalText {
  std::shared_ptr<const std::string> text;
};
// What becomes of each paragraph, part by part: the write-back's own outcome, the accepted
// text with its run anchors (`Marked`), a text without inline formatting (`Plain`), or the
// source paragraph kept (`Rejected`, with no text).
struct Office {
  std::shared_ptr<const std::vector<std::vector<office::ResolveOutcome>>> parts;
};
}  // namespace content

using TranslatedContent = std::variant<content::Text, content::Markdown, content::PdfTargets, content::PdfText,
                                       content::ExternalText, content::Office>;

// Whether the content is written as text whatever its source (the text of a PDF's
// translations): its file is named ".txt".
inline bool written_as_text(const TranslatedContent& content) {
  return std::holds_alternative<content::PdfText>(content);
}

}  // namespace files
