#pragma once

// Rendering a translated unit text into its paragraph: the paragraph
// properties with the direction of the target language, one run per stretch
// of text in the formatting of the run it belongs to, the non-text items and
// embedded objects copied back in place, and the end-of-paragraph properties.
// The same render decides, as a dry run, whether a translation can be written.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/markdown/text_edit.hpp"
#include "files/office/core/paragraph.hpp"
#include "files/office_error.hpp"

namespace files::office {

// The stored decision on a translated unit: a unit text with run anchors,
// a plain translation framed by the paragraph's fixed items, or none.
struct ResolveOutcome {
  enum class Kind : std::uint8_t { Marked, Plain, Rejected };
  Kind kind = Kind::Rejected;
  std::string text;

  static ResolveOutcome marked(std::string t) { return {Kind::Marked, std::move(t)}; }
  static ResolveOutcome plain(std::string t) { return {Kind::Plain, std::move(t)}; }
  static ResolveOutcome rejected() { return {}; }
  friend bool operator==(const ResolveOutcome&, const ResolveOutcome&) = default;
};

// The paragraph's new inner XML. A dry run passes an empty target, no edits
// and `commit` false. Errors: `Translation` for a text that cannot be
// written, `Xml` for unreadable paragraph properties.
std::expected<std::string, OfficeError> render_paragraph(const OfficeParagraph& paragraph,
                                                         std::string_view text, std::string_view target,
                                                         const std::vector<TextEdit>& edits, bool commit);

// Word paragraphs: one "</a>" the model left out between two anchors put
// back, or a stray one before a non-text item taken out.
std::string close_missing_anchor(const OfficeParagraph& paragraph, std::string_view text);

// Target "en", Word paragraphs: the spaces the source had around anchored
// runs put back where the translation joined words. Errors: the tokenizer's.
std::expected<std::string, OfficeError> space_english_runs(const OfficeParagraph& paragraph,
                                                           std::string_view text, std::string_view target);

// The unit text to render for a stored translation: a marked text as it is,
// a plain one framed by the leading and trailing non-text items. Errors: `Translation`.
std::expected<std::string, OfficeError> prepare_paragraph_text(const OfficeParagraph& paragraph,
                                                               const ResolveOutcome& translation);

// Whether a prepared unit text is worth writing: without its run anchors it is
// not blank and differs, trimmed, from the paragraph's source text.
bool translation_matches_pieces(const OfficeParagraph& paragraph, std::string_view text);

// The pieces from the first to the last text piece, when a plain translation
// can stand for them (`permitted` allows run effects).
std::optional<std::pair<std::size_t, std::size_t>> plain_text_piece_range(const OfficeParagraph& paragraph,
                                                                          bool permitted);

// The new XML of the paragraph's range for a Marked or Plain translation;
// the render commits for Plain only.
std::expected<std::string, OfficeError> render_paragraph_with(const OfficeParagraph& paragraph,
                                                              const ResolveOutcome& translation,
                                                              std::string_view target,
                                                              const std::vector<TextEdit>& edits);

}  // namespace files::office
