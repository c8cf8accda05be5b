#pragma once

// What the fit and placement tests share: the Latin and Japanese font
// variants over Debian's IPA PGothic and Noto files, and white page rasters.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/inplace/rewrite_records.hpp"

namespace files::pdf::inplace::testing {

inline constexpr const char* kIpaPGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";
inline constexpr const char* kNotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";

// The variants are built once for the suite; their faces borrow the font bytes.
class FontVariantSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    font_ = new fonts::FontBytes(*fonts::load_cjk_font_file(kIpaPGothic));
    noto_ = new std::vector<fonts::NotoFont>(fonts::load_noto_fonts_from({"/usr/share/fonts/truetype/noto"}));
    latin_ = new FontVariant(std::move(build_font_variants(*font_, *noto_, FontScript::Latin)->front()));
    japanese_ = new FontVariant(std::move(build_font_variants(*font_, *noto_, FontScript::Japanese)->front()));
  }
  static void TearDownTestSuite() {
    delete latin_;
    delete japanese_;
    delete noto_;
    delete font_;
  }
  static inline fonts::FontBytes* font_ = nullptr;
  static inline std::vector<fonts::NotoFont>* noto_ = nullptr;
  static inline FontVariant* latin_ = nullptr;
  static inline FontVariant* japanese_ = nullptr;
};

// A white page raster at scale 2, black where `ink` is.
inline PageRaster white_page(double width, double height, std::optional<Box> ink = std::nullopt) {
  PageRaster r;
  r.width = static_cast<std::uint64_t>(width * 2);
  r.height = static_cast<std::uint64_t>(height * 2);
  r.pixels.assign(r.width * r.height * 4, 255);
  if (ink)
    for (auto y = static_cast<std::uint64_t>(ink->y0 * 2); y < static_cast<std::uint64_t>(ink->y1 * 2); ++y)
      for (auto x = static_cast<std::uint64_t>(ink->x0 * 2); x < static_cast<std::uint64_t>(ink->x1 * 2); ++x)
        for (int k = 0; k < 3; ++k) r.pixels[(x + y * r.width) * 4 + k] = 0;
  return r;
}

}  // namespace files::pdf::inplace::testing
