#pragma once

// How a translated block falls into lines inside a box with the target font
// (glyph advances, breaks, ascent and descent, baselines and the ink rectangle
// of every line), whether such a layout may stand on the page, and the small
// moves of the box that the fit search tries when it may not. Every search is
// logged with a machine-readable reason.
//
// Boxes are page points, origin top left, y growing downward; font-relative
// values are in em.

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/inplace/line_breaks.hpp"
#include "files/pdf/inplace/probes.hpp"
#include "files/pdf/inplace/rewrite_records.hpp"

namespace files::pdf::inplace {

inline constexpr std::string_view kReasonBoxHeight = "box-height-or-unbreakable-word-width";
inline constexpr std::string_view kReasonOccupied = "occupied-area-or-page-margin";

struct TextBox {
  double left = 0, right = 0, top = 0, bottom = 0;
  double bottom_limit = 0;  // a lower edge for the block's own width; not read by the layout
  double font_size = 0;     // the source size; the used size is this times the attempt's scale
  double min_ascent = 0, min_descent = 0;
  double line_spacing = 1;  // baseline distance over the used size
  bool centred = false;
  bool single_line_source = false;
  bool single_line_only = false;
};

struct LaidLine {
  std::string text;
  double x = 0;
  double baseline = 0;
  friend bool operator==(const LaidLine&, const LaidLine&) = default;
};

inline constexpr Box kEmptyBounds{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

struct BlockLayout {
  std::vector<LaidLine> lines;
  std::vector<Box> line_rects;  // ink rectangle of each line
  double line_pitch = 0;
  double line_gap = 0;  // em: the largest descent plus next ascent, 0 when not computed
  double scale = 1;
  double font_size = 0;
  Box bounds = kEmptyBounds;
  bool rewrapped = false;
  std::uint8_t tag = 0;
};

struct FitAttempt {
  bool has_layout = false;
  Box bounds = kEmptyBounds;
  double scale = 1;
  double line_pitch = 0;
  std::optional<std::string> reason;
  bool accepted = false;
  std::uint8_t tag = 0;
};

// One character as the first face of a chain that draws it measures it.
struct CharMetrics {
  bool has_face = false;
  bool has_box = false;
  double advance = 1;                       // em; 1 for a missing character
  double left = 0, right = 0, top = 0, bottom = 0;  // glyph box, em, y upward
};

// The metrics of a chain's faces, read through HarfBuzz at each face's units per em.
class ChainMetrics {
 public:
  explicit ChainMetrics(const FontFallbackChain& chain);
  // The first face that maps c, else the first that maps its bullet
  // substitute; a character neither maps is missing. Characters below U+0100
  // are read from the faces once per instance.
  CharMetrics measure(char32_t c) const;
  // The advance of U+0020 in the first face that maps it; 1 em without one.
  double space_advance() const { return space_; }

 private:
  struct Face {
    void* font;  // hb_font_t*
    double units_per_em;
  };
  CharMetrics read(char32_t c) const;
  std::vector<Face> faces_;
  double space_ = 1;
  mutable std::array<CharMetrics, 256> latin_{};
  mutable std::bitset<256> latin_read_;
};

// A character that is not white space and that no face draws, even through a substitute.
bool has_uncovered_char(std::string_view text, const FontFallbackChain& chain);

// The box of a source block: its edges, with `bottom` and `bottom_limit` the
// given bottom; the least ascent and descent from its first and last
// baselines, clamped to 0.6-1.1 and 0.1-0.4 em.
TextBox box_from_block(const Paragraph& block, bool centred, double line_spacing, double bottom);

// The atoms laid out in the box at the scale; none when an atom is wider than
// the box, the lines do not fit its height, or more than one line is needed
// where one is required (or asked for with `single_line`). A box with a
// coordinate or size that is not a number, or no positive used size, gives none.
std::optional<BlockLayout> layout_block(std::span<const TextAtom> atoms, const FontVariant& variant,
                                        const TextBox& box, bool single_line, double scale);

// The atoms of one text with the metrics of a chain's faces and each atom's
// advance in em, read once for the many layouts a fit tries of them. The
// atoms are borrowed.
struct MeasuredAtoms {
  MeasuredAtoms(std::span<const TextAtom> atoms, const FontFallbackChain& chain);
  std::span<const TextAtom> atoms;
  const FontFallbackChain* chain;
  ChainMetrics metrics;
  std::vector<double> advances;  // em, one per atom
};

// layout_block of measured atoms, with the variant whose chain measured them: the same layout.
std::optional<BlockLayout> layout_block(const MeasuredAtoms& atoms, const FontVariant& variant, const TextBox& box,
                                        bool single_line, double scale);

// What an acceptance check reads. The units' boxes are the page's regions;
// `placed` has one entry per unit (none where no layout stands yet).
struct AcceptInputs {
  double page_width = 0, page_height = 0;
  std::span<const LayoutUnit> units;
  std::size_t block = 0;
  bool may_grow_down = false;
  std::span<const Box> occupied;
  PixelColour background;
  const PageRaster* raster = nullptr;  // no raster: no line is clear
  const WhiteRows* white = nullptr;    // the raster's white rows, if kept
  std::span<const std::optional<BlockLayout>> placed;
  std::span<const std::size_t> excluded;  // blocks accept_in_region does not collide with
};

bool accept_on_page(const AcceptInputs& in, const BlockLayout& layout);
bool accept_among_blocks(const AcceptInputs& in, const BlockLayout& layout);
bool accept_in_region(const AcceptInputs& in, const BlockLayout& layout);

using AcceptCheck = std::function<bool(const BlockLayout&)>;

struct FitContext {
  std::span<const TextAtom> atoms;
  const FontVariant* variant = nullptr;
  AcceptCheck accept;
  TextBox reference;  // the block's first box: its top and spacing bound the moves
  std::vector<FitAttempt> log;
  // The atoms measured in the variant's chain, made by the first fit and kept
  // for the next ones with the same atoms and variant.
  std::optional<MeasuredAtoms> measured;
};

// The layout of the box if the check accepts it, else of the first small move
// of it that is accepted, its line spacing then grown back toward the
// reference's; one record appended to the log either way.
std::optional<BlockLayout> fit_block(FitContext& ctx, const TextBox& box, std::uint8_t tag, bool single_line,
                                     double scale);

// The rectangles block a's translation must not cover: the lines of the other
// blocks (but those skipped before fitting for a reason) and the page's
// obstacles, less a drawn box that lies under block a alone.
std::vector<Box> occupied_areas(const PageAnalysis& analysis, std::size_t a);
// The same with the page's obstacles computed once for all its blocks.
std::vector<Box> occupied_areas(const PageAnalysis& analysis, std::size_t a, std::span<const Box> obstacles);
// The page's obstacle boxes: its plan's regions (layout::prepare_page_regions).
std::vector<Box> page_obstacles(const PageAnalysis& analysis);

// Two boxes overlap when each starts before the other ends (touching is no overlap).
bool boxes_overlap(const Box& a, const Box& b);

}  // namespace files::pdf::inplace
