#pragma once

// What the layout mode reads from one page and what it plans for it. Page
// space throughout: points, origin at the top-left corner of the page as
// displayed, y growing downward; a box is (x0, x1, y0, y1) with x0 <= x1 and
// y0 <= y1, so y0 is its top.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/pdf/layout/paragraphs.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/pdf/pdfium/pdfium.hpp"

namespace files::pdf::inplace {

using layout::LayoutLine;
using layout::TextChunk;

struct Box {
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

// Red, green, blue and alpha as PDFium reports them (0 to 255).
struct Colour {
  std::uint32_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// A page object's identity: PDFium's handle of it, 0 for no object (an
// inserted gap space).
using ObjectKey = std::uint64_t;

struct KeyedBox {
  ObjectKey key = 0;
  Box box;
  friend bool operator==(const KeyedBox&, const KeyedBox&) = default;
};

// The PDF text object behind one chunk (same index as the chunk).
struct PageTextObject {
  std::string text;  // the raw characters, without inserted spaces, not normalised
  ObjectKey key = 0;
  std::uint64_t count = 0;  // characters appended to the chunk
  Colour fill;
  double scale = 1;  // horizontal scale of the first character's text matrix
  bool hidden = false;
  bool faint = false;
  bool stroke_matches_fill = false;  // fake bold: fill and stroke in one opaque colour
  bool plain_fill = false;           // render mode 0
  bool sheared = false;
};

// A summary of one form object and what it draws.
struct FormGroup {
  std::vector<Box> path_boxes;
  std::vector<Box> image_boxes;
  std::size_t depth = 0;  // 0 for a form placed directly on the page
  std::size_t text_count = 0;
  std::size_t image_count = 0;
  std::size_t path_count = 0;
  std::size_t long_segment_count = 0;
};

// Everything drawn on a page, as the page walk records it.
struct DrawingLists {
  std::vector<KeyedBox> text_object_boxes;  // visible text objects
  std::vector<FormGroup> form_groups;
  std::vector<Box> drawing_boxes;
  std::vector<Box> filled_bars;
  std::vector<Box> image_boxes;
  std::vector<KeyedBox> stroke_segments;  // top-level horizontal rules
  std::vector<Box> link_boxes;
  std::unordered_map<ObjectKey, Colour> segment_styles;
};

// One page read through PDFium.
struct PageScan {
  std::vector<TextChunk> chunks;
  std::vector<PageTextObject> text_objects;  // parallel to chunks
  DrawingLists drawings;
  std::unordered_map<ObjectKey, std::uint64_t> key_counts;
  std::unordered_set<ObjectKey> erasable_keys;  // text objects placed directly on the page
  PageBox page_box;
  bool turned = false;
};

struct Paragraph {
  std::vector<LayoutLine> lines;  // never empty
  std::vector<double> gaps;       // each added line's baseline minus the one before
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  double size = 0;  // the first line's size
};

enum class BlockDisposition : std::uint8_t { Replace = 0, Keep = 1, Skip = 2 };

// Why a block is skipped: it holds no text to translate.
enum class SkipReason : std::uint8_t {
  NotText = 0,          // not translatable text
  HiddenText = 1,       // hidden text only, no image under it
  HiddenOverImage = 2,  // hidden text only, over an image (a scanned page)
};

// Why a block is kept as printed.
enum class KeepReason : std::uint8_t {
  Formula = 0,         // holds a formula piece
  NotErasable = 1,     // a text object sits inside a form
  SharedObject = 2,    // a text object also draws text outside the block
  MixedHidden = 7,     // hidden and visible text mixed
  StruckThrough = 8,   // a stroked segment strikes a line through
  Tabular = 10,        // laid out as a table or a table of contents
  CrossedByRule = 11,  // a stroked segment crosses a line (set by the page job)
};

// What the page plan does with a block: replace its text, keep it as printed
// for a KeepReason, or skip it for a SkipReason. Stored in plans and page
// records as two bytes: the disposition and the reason's number (0 with
// Replace); the two reason enums share numbers, so the disposition tells
// them apart.
class BlockDecision {
 public:
  constexpr BlockDecision() = default;  // Replace
  static constexpr BlockDecision keep(KeepReason r) { return {BlockDisposition::Keep, static_cast<std::uint8_t>(r)}; }
  static constexpr BlockDecision skip(SkipReason r) { return {BlockDisposition::Skip, static_cast<std::uint8_t>(r)}; }
  // The stored bytes read back; none for a pair no decision stores.
  static std::optional<BlockDecision> from_bytes(std::uint8_t disposition, std::uint8_t reason);

  constexpr BlockDisposition disposition() const { return disposition_; }
  constexpr bool replaced() const { return disposition_ == BlockDisposition::Replace; }
  constexpr bool is(KeepReason r) const { return *this == keep(r); }
  constexpr bool is(SkipReason r) const { return *this == skip(r); }
  // The reason's number as stored (0 with Replace).
  constexpr std::uint8_t reason_byte() const { return reason_; }

  friend constexpr bool operator==(const BlockDecision&, const BlockDecision&) = default;

 private:
  constexpr BlockDecision(BlockDisposition d, std::uint8_t reason) : disposition_(d), reason_(reason) {}
  BlockDisposition disposition_ = BlockDisposition::Replace;
  std::uint8_t reason_ = 0;
};

inline std::optional<BlockDecision> BlockDecision::from_bytes(std::uint8_t disposition, std::uint8_t reason) {
  switch (disposition) {
    case static_cast<std::uint8_t>(BlockDisposition::Replace):
      if (reason == 0) return BlockDecision{};
      break;
    case static_cast<std::uint8_t>(BlockDisposition::Keep):
      switch (static_cast<KeepReason>(reason)) {
        case KeepReason::Formula:
        case KeepReason::NotErasable:
        case KeepReason::SharedObject:
        case KeepReason::MixedHidden:
        case KeepReason::StruckThrough:
        case KeepReason::Tabular:
        case KeepReason::CrossedByRule: return keep(static_cast<KeepReason>(reason));
      }
      break;
    case static_cast<std::uint8_t>(BlockDisposition::Skip):
      if (reason <= static_cast<std::uint8_t>(SkipReason::HiddenOverImage)) return skip(static_cast<SkipReason>(reason));
      break;
  }
  return std::nullopt;
}

struct TextBlock {
  std::string id;  // "p{page number}-{paragraph index}"
  std::string source_text;
  std::vector<std::string> line_texts;  // raw text objects' texts, per line
  std::vector<Box> formula_boxes;
  std::vector<Box> line_boxes;
  std::uint64_t page_index = 0;
  Box box;
  double size = 0;
  double line_spacing = 1.15;
  std::uint64_t line_count = 0;
  BlockDecision decision;
  bool body_size = false;
  bool tabular = false;
  bool sentence_end = false;
  bool short_label = false;
  std::uint8_t alignment = 0;  // 0 left, 1 centred, 2 justified
};

// What became of a unit on its page: placed, or not placed and why.
enum class UnitFate : std::uint8_t {
  Placed,
  NotPlaced,      // tried: no layout fitted, or a collision took it back
  NoTranslation,  // nothing to place
  UncoveredChar,  // the translation has a character the unit's fonts lack
  ExcludedRun,    // the unit holds a run drawn invisibly, which must not be replaced
  Refused,        // the eraser refused to remove its source text
  Restored,       // its page was given back its source page
  Planned,        // the page plan keeps it as printed or skips it (its decision says why)
};

// A fate's stored form, two bytes: kind 0 placed, else the plan's disposition
// and reason for Planned, else kind 1 with the fate's own reason.
struct FateBytes {
  std::uint8_t kind = 1;
  std::uint8_t reason = 5;
  friend bool operator==(const FateBytes&, const FateBytes&) = default;
};
FateBytes fate_bytes(UnitFate fate, const BlockDecision& decision);
// The fate of stored bytes for a unit of this decision; none for bytes no fate of it stores.
std::optional<UnitFate> fate_of_bytes(FateBytes bytes, const BlockDecision& decision);

inline constexpr std::uint8_t kAlignLeft = 0;
inline constexpr std::uint8_t kAlignCentred = 1;
inline constexpr std::uint8_t kAlignJustified = 2;

struct RuleGroup {
  std::optional<std::size_t> owner;  // the one paragraph this rule underlines
  std::vector<std::size_t> members;  // indices into stroke_segments, ascending
  Box box;
  std::optional<Colour> style;
};

// A run of running body text: its first line and the 75th-percentile right edge.
struct RunInfo {
  LayoutLine first;
  double right_p75 = 0;
};

struct DateLine {
  double x0 = 0;
  double size = 0;
  DateTimeKind kind = DateTimeKind::None;
};

struct PagePlan {
  PageScan scan;
  std::vector<Paragraph> paragraphs;
  std::vector<Box> non_text_lines;  // formula lines and lines without characters
  std::vector<TextBlock> blocks;    // one per paragraph, same order
  std::vector<RuleGroup> rule_groups;
  std::set<std::size_t> underlined_blocks;  // filled by the page job
};

}  // namespace files::pdf::inplace
