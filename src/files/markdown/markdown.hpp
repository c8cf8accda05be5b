#pragma once

// Markdown documents as translation units: the prose of each logical line (or table cell) with
// its inline markup as run anchors, and the rebuilding of the translated document.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <expected>

#include "files/file_error.hpp"
#include "files/markdown/structure.hpp"
#include "files/markdown/text_edit.hpp"
#include "files/regex.hpp"
#include "files/text.hpp"

namespace files::markdown {

// A copy of a source range that comes back unchanged; written as <a i="N"/>.
struct Literal {
  std::string source;
  bool operator==(const Literal&) const = default;
};

// The source markup before and after a translatable span; written as <a i="N">…</a>.
struct Wrapper {
  std::string opening;
  std::string closing;
  bool operator==(const Wrapper&) const = default;
};

using MarkdownAnchor = std::variant<Literal, Wrapper>;

struct MarkdownSegment {
  std::string text;                     // prose with run anchors, trimmed
  std::vector<MarkdownAnchor> anchors;  // entry N-1 restores anchor N
  std::size_t start = 0;                // source range the translation replaces
  std::size_t end = 0;
  std::size_t line = 0;  // 1-based line of the first piece
};

struct MarkdownDocument {
  TextDocument source;
  std::vector<MarkdownSegment> segments;
  std::vector<std::size_t> untranslated_lines;  // lines with prose no unit carries, in source order
  // The source's structure for the assembly's check, from the same parse; absent in a document
  // not made by parse_document, whose assembly then takes it from the source.
  std::optional<SourceStructure> structure;
};

struct MarkdownTranslation {
  std::string text;                             // UTF-8, with EF BB BF when the source had it
  std::vector<std::size_t> untranslated_lines;  // ascending, without repeats
  std::size_t applied_segments = 0;
  std::size_t unit_count = 0;
};

// ---- parsing ----

// Takes the decoded document over and splits it into segments.
MarkdownDocument parse_document(TextDocument document);

// The fixed web-address pattern used to keep bare URLs out of the translatable text.
inline constexpr std::string_view kUrlPattern =
    R"((?i)(?:[a-z][a-z0-9+.-]*://|www\.|mailto:)[^\s<>`\[\]"']+)";
const regex::Pattern& url_pattern();
// Every web address of `text`, leftmost first, as url_pattern finds them; none in text that is not
// UTF-8.
std::vector<regex::Match> find_urls(std::string_view text);

// ---- run anchors ----

// The run anchors of a text in anchor form: <a i="N"> opens the wrapper N, <a i="N"/> stands for
// the literal N and </a> closes, with N a number written without a leading zero.
inline constexpr std::string_view kAnchorPattern =
    R"re(<a i="([1-9][0-9]*)">|<a i="([1-9][0-9]*)"/>|(</a>))re";
// Every run anchor of `text`, leftmost first, as kAnchorPattern finds them (group 1 the number of
// an opening tag, 2 of a literal, 3 a closing tag); none in text that is not UTF-8.
std::vector<regex::Match> find_anchors(std::string_view text);

// Code content -> anchor numbers with that content, each list in descending order.
using CodeSpanIndex = std::map<std::string, std::vector<std::size_t>, std::less<>>;

std::optional<CodeSpanIndex> code_span_anchors(const std::vector<MarkdownAnchor>& anchors);
// The segment text with each code literal written out, when code spans are its only markup. A
// segment not made by parse_document whose text holds a paired or unknown anchor is a program
// fault: std::logic_error.
std::optional<std::string> protect_code_spans(const MarkdownSegment& segment);
// A model answer to the protect_code_spans text, turned back into anchor form.
std::optional<std::string> segment_markup(const std::vector<MarkdownAnchor>& anchors, std::string_view text);
// Markdown rebuilt from a text in anchor form; `asterisks` writes underscore emphasis with "*".
std::optional<std::string> restore_markup(const std::vector<MarkdownAnchor>& anchors, std::string_view text,
                                          bool asterisks);
// Appends text so that it cannot turn into Markdown markup.
void push_escaped_text(std::string& output, std::string_view text);

// ---- assembly ----

struct SegmentReplacement {
  std::string restored;            // the Markdown that replaces the segment's range
  const MarkdownSegment* segment;  // the segment it replaces
  std::string model_text;          // the trimmed model text it came from
};

// Why no translated document came out: the texts do not match the segments (FileError
// MismatchedResults), or no translation could be applied (the interface text "files.no_changes").
enum class AssemblyFailure : std::uint8_t { MismatchedResults, NoChanges };

// The interface-text key of "files.no_changes"; the file panel shows it without detail.
inline constexpr std::string_view kNoChangesKey = "files.no_changes";

// The FileError that a MismatchedResults failure stands for.
FileError assembly_error(AssemblyFailure failure);

std::expected<MarkdownTranslation, AssemblyFailure> assemble_translation(
    std::shared_ptr<const MarkdownDocument> document, std::vector<std::optional<std::string>> texts);

// The work budget of one assembly, in source-length units: the larger of 8 x the source length
// and 64 MiB. Each structure check after the first costs one source length.
std::uint64_t assembly_budget(std::size_t source_length);

std::string splice_replacements(std::string_view source, const std::vector<SegmentReplacement>& replacements,
                                const std::vector<bool>& flags);
bool same_structure(std::string_view source, std::string_view translated);
// Only tests call this: they check the halving of refused replacements on its own.
void accept_by_halves(std::string_view source, const std::vector<SegmentReplacement>& replacements,
                      std::vector<bool>& flags, std::size_t from, std::size_t to, std::uint64_t& budget);

}  // namespace files::markdown
