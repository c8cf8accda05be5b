#pragma once

// Run-anchor markup: the unit text of a paragraph, in which every span whose
// formatting differs from the paragraph's dominant one is wrapped as
// <a i="N">text</a> and every non-text item stands as <a i="N">◇</a>, and the
// operations that read it back. This is the one place the grammar is written.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "files/office/core/paragraph.hpp"
#include "files/office_error.hpp"

namespace files::office {

// The placeholder of a non-text item, U+25C7.
inline constexpr std::string_view kNonTextMark = "\xE2\x97\x87";

// The unit text of a paragraph's pieces.
std::string render_source_pieces(const std::vector<TextPiece>& pieces);

// One anchor of a marked text; byte offsets into it.
struct RunAnchor {
  std::size_t start = 0;  // the "<" of the opening tag
  std::size_t end = 0;    // just after "</a>"
  std::size_t run = 0;    // N - 1
  std::size_t content_start = 0;
  std::size_t content_end = 0;

  friend bool operator==(const RunAnchor&, const RunAnchor&) = default;
};

// The first anchor of `text`; nothing when there is none; `Translation` when
// the markup is malformed.
std::expected<std::optional<RunAnchor>, OfficeError> next_run_anchor(std::string_view text);

// The plain text of a marked text: anchored text kept, a non-text item as a
// line feed (a line break) or one space, an anchor without a run as one space.
std::expected<std::string, OfficeError> strip_inline_tags(const std::vector<OfficeRun>& runs,
                                                          std::string_view marked);

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Non-overlapping occurrences of `needle` (not empty) in `text`.
std::size_t count_occurrences(std::string_view text, std::string_view needle);

// The pieces' texts joined, a non-text piece as one space.
std::string joined_piece_text(const std::vector<TextPiece>& pieces);

// The plain texts of paragraphs, each distinct text once, in paragraph order;
// `seen` is the caller's set, to which every yielded text is added.
class ParagraphTexts {
 public:
  ParagraphTexts(const std::vector<OfficeParagraph>& paragraphs, std::unordered_set<std::string>& seen)
      : paragraphs_(&paragraphs), seen_(&seen) {}
  std::optional<std::string> next();

 private:
  const std::vector<OfficeParagraph>* paragraphs_;
  std::unordered_set<std::string>* seen_;
  std::size_t position_ = 0;
};
inline ParagraphTexts paragraph_texts(const std::vector<OfficeParagraph>& paragraphs,
                                      std::unordered_set<std::string>& seen) {
  return ParagraphTexts(paragraphs, seen);
}

}  // namespace files::office
