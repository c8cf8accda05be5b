#include "files/pdf/inplace/rewrite_support.hpp"

#include <cmath>

#include <fmt/format.h>

#include "files/pdf/inplace/spaces.hpp"

namespace files::pdf::inplace {

bool page_not_in_set(std::uint64_t page, const std::set<std::uint64_t>& pages) { return !pages.contains(page); }

std::vector<Box> drop_large_boxes(const std::vector<Box>& boxes, double page_area) {
  std::vector<Box> out;
  for (const Box& b : boxes) {
    if (std::isnan(b.x0) || std::isnan(b.x1) || std::isnan(b.y0) || std::isnan(b.y1)) continue;
    if ((b.x1 - b.x0) * (b.y1 - b.y0) <= 0.2 * page_area) out.push_back(b);
  }
  return out;
}

std::string translation_for(const TranslationMap& translations, std::string_view key) {
  const auto it = translations.find(key);
  if (it == translations.end()) return {};
  return std::string(trim_white_space(it->second));
}

std::string size_key(double size) {
  const double quarters = 4 * std::abs(size);
  if (std::isfinite(quarters) && quarters == std::floor(quarters) && std::fmod(quarters, 2.0) == 1.0) {
    size = std::copysign(std::ceil(std::abs(size) * 10) / 10, size);
  }
  return fmt::format("{:.1f}", size);
}

bool is_indented_follower(const Box& a, const Box& b, double s) {
  const double indent = b.x0 - a.x0;
  return indent >= 0.8 * s && indent <= 2 * s && b.y0 >= a.y1 - 0.5 && b.y0 <= a.y1 + 0.6 * s &&
         std::abs(a.x1 - b.x1) <= 3 * s && a.x1 - a.x0 >= 10 * s;
}

}  // namespace files::pdf::inplace
