#pragma once

// The first two passes of the page rewrite over a page's layout units: the
// placement pass finds each unit's first layout on its own (own box, tighter
// spacing, widened box, smaller scales), and the harmony pass brings units
// that belong together (an indented pair, one style, one bulleted list)
// toward one scale. Both only change the page's working state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/pdf/inplace/fit.hpp"
#include "files/pdf/inplace/placement.hpp"
#include "files/pdf/inplace/probes.hpp"
#include "files/pdf/inplace/rewrite_records.hpp"
#include "files/pdf/inplace/rewrite_support.hpp"

namespace files::pdf::inplace {

// What the passes read of the page; the raster is that of the page copy
// whose translatable text is hidden.
struct PageInputs {
  const PageAnalysis* analysis = nullptr;
  const PageRaster* raster = nullptr;
  const WhiteRows* white = nullptr;  // the raster's white rows, if kept
  const TranslationMap* translations = nullptr;
  InplaceOptions options;  // min_scale already clamped
  const std::vector<FontVariant>* variants = nullptr;
  std::vector<std::size_t> variant_of;  // per unit
};

// Each unit's ground colour (dominant_colour around its box) as read from
// one raster, each read once while that raster stays as it is.
class GroundColours {
 public:
  const PixelColour& of(const PageInputs& in, std::size_t unit);
  // The raster was drawn again: every colour is read afresh.
  void forget();

 private:
  const PageRaster* raster_ = nullptr;
  std::vector<std::optional<PixelColour>> colours_;
};

// The page's working state, one entry per unit in the page's order.
struct PageWork {
  std::vector<UnitFate> outcomes;  // what became of each unit so far
  std::vector<std::optional<BlockLayout>> layouts;
  std::vector<TextBox> own_boxes;
  std::vector<TextBox> widened_boxes;
  std::vector<std::vector<FitAttempt>> logs;
  std::vector<std::string> translations;  // trimmed
  GroundColours grounds;
};

// The smallest scale of a unit: min_scale, but no text below 4 pt unless its
// source was; NaN or a size that is not positive gives NaN (no search).
double smallest_scale(double min_scale, double font_size);

// The acceptance inputs of unit i against the current state.
AcceptInputs accept_inputs(const PageInputs& in, const PageWork& work, std::size_t i,
                           const std::vector<Box>& occupied, const PixelColour& background);

PageWork place_units(const PageInputs& in);

// A group of units to bring to one scale, with its all-members flag.
struct ScaleGroup {
  std::vector<std::size_t> members;
  bool all_members = false;
};
// The groups in the order they are handled: style groups, indented pairs, bullet lists.
std::vector<ScaleGroup> harmony_groups(const PageInputs& in, const PageWork& work);
// The target scale of sorted scales, and whether the group is strict.
struct ScaleTarget {
  double scale = 1;
  bool strict = false;
};
ScaleTarget group_target(const std::vector<double>& sorted_scales, bool all_members);

void harmonize_units(const PageInputs& in, PageWork& work);

}  // namespace files::pdf::inplace
