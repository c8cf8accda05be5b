#pragma once

// What the page-picture tools share: a PDFium raster written as a PPM file,
// and the ImageMagick draw commands for a box and a quoted label.

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "files/pdf/inplace/records.hpp"
#include "files/pdf/pdfium/pdfium.hpp"

namespace page_pictures {

// An ImageMagick draw command for the box at the given scale.
inline std::string rect(const files::pdf::inplace::Box& b, double s) {
  return fmt::format("rectangle {:.1f},{:.1f} {:.1f},{:.1f}\n", b.x0 * s, b.y0 * s, b.x1 * s, b.y1 * s);
}

// The raster (blue, green, red, ignored) as a binary PPM.
inline void write_ppm(const std::filesystem::path& path, const files::pdf::inplace::PageRaster& r) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << r.width << " " << r.height << "\n255\n";
  for (std::uint64_t y = 0; y < r.height; ++y)
    for (std::uint64_t x = 0; x < r.width; ++x) {
      const std::uint8_t* p = &r.pixels[(y * r.width + x) * 4];
      out.put(static_cast<char>(p[2])).put(static_cast<char>(p[1])).put(static_cast<char>(p[0]));
    }
}

// The text as the inside of a single-quoted draw-command string.
inline std::string escape(std::string_view t) {
  std::string out;
  for (char c : t) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace page_pictures
