#pragma once

// The order in which a translated block's placements are tried: its own box,
// tighter line spacing, the candidate boxes (widened, or its own width with a
// lower bottom), smaller scales, and at last an open bottom at the smallest
// scale; and the widened box, from the free space around the block's region.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "files/pdf/inplace/fit.hpp"

namespace files::pdf::inplace {

// The tags of the attempts.
inline constexpr std::uint8_t kTagOwnBox = 0;
inline constexpr std::uint8_t kTagTighterSpacing = 1;
inline constexpr std::uint8_t kTagCandidateBox = 2;
inline constexpr std::uint8_t kTagSmallerScale = 3;
inline constexpr std::uint8_t kTagOpenBottom = 4;
inline constexpr std::uint8_t kTagHarmony = 5;

// Block a's box grown into the free space of its page: one-line blocks to the
// right up to the next column or the page margin (centred ones both ways),
// every block down to what stands below it, with `bottom_limit` the lowest
// bottom for its own width.
TextBox widen_box(const PageAnalysis& analysis, std::size_t a, const TextBox& box);
// The same with block a's occupied areas already at hand.
TextBox widen_box(const PageAnalysis& analysis, std::size_t a, const TextBox& box, std::span<const Box> occupied);

// A placement search's result: the first accepted layout or none, and the
// record of every try (also on failure).
struct UnitPlacement {
  std::optional<BlockLayout> layout;
  std::vector<FitAttempt> log;
};

// The tries in order, each a fit search under the check (the page rewrite
// gives accept_on_page over the block's inputs) with the block's own box as
// reference, from the largest scale b down to the smallest c.
UnitPlacement place_block(std::span<const TextAtom> atoms, const FontVariant& variant, const TextBox& box,
                          const TextBox& widened, const AcceptCheck& accept, double b, double c);

// The number of 0.05 steps from one scale down to another (none when not
// positive); a difference that is a whole number of steps up to rounding is that many.
std::size_t scale_steps(double from, double to);

}  // namespace files::pdf::inplace
