/*
 * Turns the chosen font and the Noto fonts into the list of variants a pass draws with, and bounds
 * the scale option. Each variant starts as a fallback chain; a styled one gets its own face in
 * front, and the finished chain then passes through make_font_variant, which measures that front
 * face. A missing style merely shortens the list, while a chain or face that fails ends the build
 * and drops the variants already made.
 */
#include "files/pdf/inplace/rewrite_records.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace files::pdf::inplace {

namespace {

// Face 0's ascender and minus its descender over its units per em, as
// FreeType reads them; 0 and 0 when the bytes do not parse.
std::pair<double, double> vertical_metrics(std::string_view bytes) {
  FT_Library lib = nullptr;
  if (bytes.empty() || FT_Init_FreeType(&lib) != 0) return {0, 0};
  std::pair<double, double> out{0, 0};
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()), 0,
                         &face) == 0) {
    if (face->units_per_EM != 0) {
      out.first = static_cast<double>(face->ascender) / face->units_per_EM;
      // FreeType gives a descender below the baseline as negative, so -120 in a 1000-unit em
      // becomes 0.12.
      out.second = -static_cast<double>(face->descender) / face->units_per_EM;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return out;
}

}  // namespace

double clamped_min_scale(double min_scale) {
  // NaN compares false with both bounds, so std::clamp would hand it back unchanged.
  if (std::isnan(min_scale)) return 0.5;
  return std::clamp(min_scale, 0.5, 1.0);
}

FontVariant make_font_variant(FontFallbackChain chain, bool bold, bool italic) {
  FontVariant v;
  v.bold = bold;
  v.italic = italic;
  // Must run before the chain is moved into the variant, which empties it.
  if (chain.first_script != FontScript::Latin && !chain.faces.empty())
    std::tie(v.ascent, v.descent) = vertical_metrics(chain.faces.front().bytes());
  v.chain = std::move(chain);
  return v;
}

std::expected<std::vector<FontVariant>, PdfError> build_font_variants(std::string_view font,
                                                                      const std::vector<fonts::NotoFont>& noto,
                                                                      FontScript script) {
  std::vector<FontVariant> variants;
  auto regular = fonts::faces_for_language(font, noto, script);
  if (!regular) return std::unexpected(regular.error());
  variants.push_back(make_font_variant(std::move(*regular), false, false));
  static constexpr std::pair<bool, bool> kStyles[] = {{true, false}, {false, true}, {true, true}};
  for (const auto& [bold, italic] : kStyles) {
    const auto styled = std::find_if(noto.begin(), noto.end(), [&](const fonts::NotoFont& n) {
      return n.bold == bold && n.italic == italic && n.script == script;
    });
    if (styled == noto.end()) continue;
    // Built afresh for each style, because the insert below changes it; the regular faces stay
    // behind the styled one as fallbacks.
    auto chain = fonts::faces_for_language(font, noto, script);
    if (!chain) return std::unexpected(chain.error());
    auto face = fonts::FontFace::parse(styled->bytes.view());
    if (!face) return std::unexpected(PdfError::Font);
    chain->faces.insert(chain->faces.begin(), std::move(*face));
    // Set before make_font_variant, which reads it to decide whether to measure the front face.
    chain->first_script = script;
    chain->cjk_first = script == FontScript::Japanese;
    variants.push_back(make_font_variant(std::move(*chain), bold, italic));
  }
  return variants;
}

}  // namespace files::pdf::inplace
