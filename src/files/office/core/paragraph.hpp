#pragma once

// The paragraph model shared by every Office reader and writer: element
// kinds and the element tree of a paragraph, the paragraph with its runs and
// text pieces (one translation unit), the notes of text that stays
// untranslated, and small attribute readers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/office/core/office_kind.hpp"

namespace files::office {

enum class ElementKind : std::uint8_t {
  Paragraph = 0,
  ParagraphProperties = 1,
  EndParagraphProperties = 2,
  Run = 3,
  RunProperties = 4,
  RunEffect = 5,
  DefaultRunProperties = 6,
  Text = 7,
  InlineItem = 8,
  Field = 9,
  HyperlinkAction = 10,
  Hyperlink = 11,
  MarkedRun = 12,
  RangeStart = 13,
  RangeEnd = 14,
  LeadingEdge = 15,
  TrailingEdge = 16,
  FieldChar = 17,
  InstructionText = 18,
  Drawing = 19,
  TextBoxContent = 20,
  StructuredTag = 21,
  StructuredTagContent = 22,
  Revision = 23,
  FixedMarkup = 24,
  DeletedText = 25,
  LinkedRun = 26,
  Ignored = 27,
  Bullet = 28,
  SpacingAfter = 29,
  LineSpacing = 30,
  Other = 31,
};

// Namespace URIs of the vocabularies, transitional and strict.
namespace ns {
inline constexpr std::string_view kWordMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kWordMainStrict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
inline constexpr std::string_view kDrawingMain = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kDrawingMainStrict = "http://purl.oclc.org/ooxml/drawingml/main";
inline constexpr std::string_view kSheetMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kSheetMainStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr std::string_view kMarkupCompatibility =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";

bool is_word_main(std::string_view uri);
bool is_drawing_main(std::string_view uri);
bool is_sheet_main(std::string_view uri);
}  // namespace ns

// The kind of an element by its local name and resolved namespace (empty
// for none) in a part of the given package kind. Kinds that only the
// preparation step gives never come from here.
ElementKind element_kind(std::string_view local_name, std::string_view namespace_uri, OfficeKind kind);

// The vocabularies that element kinds come from, by namespace URI.
enum class Vocabulary : std::uint8_t { Word, Drawing, Sheet, MarkupCompatibility, Other };
Vocabulary vocabulary_of(std::string_view namespace_uri);
// element_kind for a name whose namespace is known to be of that vocabulary.
ElementKind element_kind(std::string_view local_name, Vocabulary vocabulary, OfficeKind kind);

using ByteRange = std::pair<std::uint64_t, std::uint64_t>;

// One element inside a paragraph, the paragraph element being the root.
struct ElementNode {
  std::vector<ElementNode> children;
  std::string text;  // own character data, references decoded
  ByteRange outer{};
  ByteRange inner{};
  std::uint8_t in_table = 0;
  std::uint8_t word_paragraph = 0;
  ElementKind kind = ElementKind::Other;
};

// A run that holds no text: nothing but its properties and ignored marks, or
// besides them one text element that is empty.
bool is_empty_run(const ElementNode& run);

// What a run of a paragraph is.
enum class RunKind : std::uint8_t {
  Plain,      // a text run without properties
  Formatted,  // a text run with properties
  Item,       // a non-text item (a drawing, a tab, a break, a field result kept whole)
};

// What a piece of a paragraph's text is.
enum class PieceKind : std::uint8_t {
  Base,     // text in the paragraph's base formatting
  RunText,  // the text of run `run`
  Item,     // the non-text item that run `run` is
};

struct OfficeRun {
  RunKind kind = RunKind::Plain;
  ByteRange properties_range{};
  std::string open;
  std::string close;
  std::string properties;
  std::uint8_t link = 0;
  std::uint8_t word = 0;
  std::uint8_t workbook = 0;
  // A Word run of several items inside a hyperlink is cut into runs that each
  // carry a copy of the hyperlink's tags: `link_copy` is where that hyperlink
  // starts in the part, plus one (0 for every other run), and its tags are
  // the first `link_head` and the last `link_tail` bytes of the run's XML.
  // Runs of one copy written next to each other share one hyperlink again.
  std::uint64_t link_copy = 0;
  std::uint32_t link_head = 0;
  std::uint32_t link_tail = 0;

  friend bool operator==(const OfficeRun&, const OfficeRun&) = default;
};

struct TextPiece {
  PieceKind kind = PieceKind::Base;
  std::uint64_t run = 0;
  std::string text;

  friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

// An embedded object: its byte range in the part, the non-text run that
// stands for it and the element's position inside that run's XML.
struct EmbeddedObject {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t run = 0;
  std::uint64_t position = 0;

  friend bool operator==(const EmbeddedObject&, const EmbeddedObject&) = default;
};

// One translatable paragraph: one translation unit.
struct OfficeParagraph {
  std::vector<OfficeRun> runs;
  std::vector<TextPiece> pieces;
  OfficeRun base_run;
  std::string leading_xml;
  std::string trailing_xml;
  std::vector<EmbeddedObject> objects;
  ByteRange range{};
  std::uint64_t has_max_size = 0;
  double max_size = 0;
  std::optional<double> inherited_size;
  std::optional<std::string> east_asian_typeface;
  std::uint64_t ordinal = 0;
  // Word paragraphs in a table or a text box: the key their fit check reports them by.
  std::optional<std::uint64_t> layout_key;
  std::uint8_t in_table = 2;               // Word: 0 or 1; 2 for no Word position
  std::uint8_t inherited_rtl = 2;          // 0 off, 1 on, 2 absent
  std::uint8_t inherited_alignment = 255;  // 0 left, 1 right, 2 other, 255 absent
  std::uint8_t has_inline_items = 0;
  std::uint8_t has_run_effects = 0;

  friend bool operator==(const OfficeParagraph&, const OfficeParagraph&) = default;
};

// Why a text stays untranslated.
enum class KeptReason : std::uint8_t {
  WholePart = 0,        // a part whose text is not read at all (charts' caches, diagrams, prompts)
  ReadingAids = 1,      // ruby and other reading aids removed from the text
  CrossedByRange = 2,   // a paragraph crossed by a bookmark or comment range
  Nested = 3,           // nested in a tracked change or a non-plain tag
  Unresolved = 4,       // its resolution or segmentation failed
  TableOfContents = 5,  // it holds a table-of-contents field
};

struct KeptParagraph {
  std::string preview;
  std::uint64_t ordinal = 0;
  std::uint8_t in_table = 0;
  KeptReason reason = KeptReason::CrossedByRange;
  std::string element;  // Unresolved: the element that has no place in a unit, when known
};

struct MirrorParagraph {
  std::uint64_t unit = 0;  // index of the unit paragraph whose translation it receives
  OfficeParagraph paragraph;
};

// A note about text that stays untranslated.
struct KeptText {
  std::optional<std::uint64_t> ordinal;
  std::string part;
  std::string preview;
  std::uint64_t count = 1;
  std::uint8_t in_table = 0;
  KeptReason reason = KeptReason::WholePart;
  std::string element;  // Unresolved: the element that has no place in a unit, when known

  friend bool operator==(const KeptText&, const KeptText&) = default;
};

// Appends a note.
void push_part_text(std::vector<KeptText>& notes, KeptText note);

// True when the character occurs in the UTF-8 text `set`.
// Only tests call this: they check the set lookup on its own.
bool char_in_set(char32_t c, std::string_view set);

// Cell ranges of a workbook with a one-byte code each.
struct CellRangeIndex {
  struct Range {
    std::uint32_t first_row = 0, last_row = 0, first_column = 0, last_column = 0;
    std::uint8_t code = 255;
  };
  std::vector<Range> ranges;
};

// The smallest code among the ranges that contain the cell; 255 when none.
std::uint8_t find_entry_at_offset(const CellRangeIndex& index, std::uint32_t row, std::uint32_t column);

}  // namespace files::office

namespace files::office::xml {

// The raw value of the attribute with exactly this qualified name of the
// first start or empty tag of `slice`; nothing when absent.
std::optional<std::string_view> find_attribute(std::string_view slice, std::string_view name);

// That attribute as a signed 64-bit decimal integer with an optional sign;
// nothing when absent, not UTF-8, empty, a lone sign, a non-digit or an overflow.
std::optional<std::int64_t> attribute_integer(std::string_view slice, std::string_view name);

// The "sz" attribute of the first tag in points (value / 100) when it is a
// valid integer greater than 0.
std::optional<double> font_size_attribute(std::string_view slice);

}  // namespace files::office::xml
