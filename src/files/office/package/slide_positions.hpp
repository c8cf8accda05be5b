#pragma once

// At which slides each part of a presentation is shown, and the order of
// parts that follows the slides.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "files/office/package/package.hpp"
#include "files/office_error.hpp"

namespace files::office::package {

// Part name to the 1-based ordinals of the slides that show it.
using SlidePositions = std::map<std::string, std::vector<std::uint64_t>, std::less<>>;

// Built from "ppt/_rels/presentation.xml.rels" and "ppt/presentation.xml";
// empty when either is missing. Errors: `Xml`, `Package` and those of the
// part and relationship reads.
std::expected<SlidePositions, OfficeError> slide_positions(const OpenPackage& package);

// The key of a part in presentation order: its first slide ordinal (the
// largest value when none), its group (0 slides, 1 other parts, 2 notes) and its name.
using PartOrderKey = std::tuple<std::uint64_t, std::uint8_t, std::string_view>;
PartOrderKey part_order_key(std::string_view name, const SlidePositions& positions);

// Sorts parts by part_order_key of their names; `name_of` gives a part's name.
template <typename Part, typename NameOf>
void sort_parts(std::vector<Part>& parts, const SlidePositions& positions, NameOf name_of) {
  auto less = [&](const Part& a, const Part& b) {
    return part_order_key(name_of(a), positions) < part_order_key(name_of(b), positions);
  };
  if (parts.size() <= 20) {
    for (std::size_t i = 1; i < parts.size(); ++i) {
      for (std::size_t j = i; j > 0 && less(parts[j], parts[j - 1]); --j) std::swap(parts[j], parts[j - 1]);
    }
  } else {
    std::sort(parts.begin(), parts.end(), less);
  }
}

}  // namespace files::office::package
