/*
 * Finds the font file used for text set back into a page, and picks for each block the font
 * variant closest to its source style. The loader takes a file named in the environment first,
 * then walks a list of candidate paths, and falls back to the general CJK font loader. The variant
 * choice is separate from loading: it weighs the runs of each paragraph by the counts of their
 * text objects and returns indices into the caller's variant list.
 */
#include "files/pdf/inplace/inplace_fonts.hpp"

#include <cstdlib>

#include "files/pdf/fonts/location.hpp"
#include "files/pdf/layout/font_class.hpp"

namespace files::pdf::inplace {

namespace {

// A variable set to nothing gives an empty string, not none, so it still counts as set for the
// callers.
std::optional<std::string> env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// The whole file, mapped: a font is never cut short.
std::optional<fonts::FontBytes> whole_font_file(const std::string& path) {
  auto bytes = fonts::FontBytes::map_file(path, static_cast<std::size_t>(-1));
  if (!bytes || !fonts::FontFace::parse(bytes->view())) return std::nullopt;
  return bytes;
}

bool run_is_bold(const TextChunk& run, const PageTextObject* object) {
  static const auto bold_words = layout::compile_font_pattern("Bold|Black|Heavy|Semibold|Demi|CMBX");
  static const auto medium = layout::compile_font_pattern("Medi");
  // A bold flag on a font whose name matches "Medi" is not enough by itself: the name must also
  // match a bold word, or the weight suffix or the text object must decide below.
  if (run.bold) {
    if (!layout::font_name_matches(*medium, run.font_name)) return true;
    if (layout::font_name_matches(*bold_words, run.font_name)) return true;
  }
  if (layout::weight_suffix_pattern().find(run.font_name)) return true;
  return object != nullptr && object_bold(*object);
}

bool run_is_italic(const TextChunk& run, const PageTextObject* object) {
  return (run.italic || (object != nullptr && object_italic(*object))) && !run_outside_italic_count(run);
}

}  // namespace

std::vector<std::filesystem::path> inplace_font_candidates(const std::optional<std::string>& cjk_font_setting,
                                                           const std::filesystem::path& executable,
                                                           const std::optional<std::string>& home) {
  std::vector<std::filesystem::path> out;
  // The order is the search order: the folder of the configured CJK font, then the general font
  // locations, then the user's own font folder.
  if (cjk_font_setting && !cjk_font_setting->empty())
    out.push_back(std::filesystem::path(*cjk_font_setting).parent_path() / kInplaceFontName);
  const std::vector<std::string_view> names = {"ipafont/ipagp.ttf", kInplaceFontName};
  for (auto& p : fonts::font_file_candidates(executable, names, false)) out.push_back(std::move(p));
  if (home) out.push_back(std::filesystem::path(*home) / ".local/share/fonts" / kInplaceFontName);
  return out;
}

std::vector<std::filesystem::path> find_inplace_font() {
  return inplace_font_candidates(env(fonts::kCjkFontVariable), fonts::executable_path(), env("HOME"));
}

std::expected<fonts::FontBytes, PdfError> load_inplace_font() {
  // A named file is final: if it cannot be mapped or parsed the load fails and no candidate is
  // tried. Its glyphs are not tested either.
  if (auto named = env(fonts::kInplaceFontVariable)) {
    auto bytes = whole_font_file(*named);
    if (!bytes) return std::unexpected(PdfError::Font);
    return std::move(*bytes);
  }
  for (const auto& candidate : find_inplace_font()) {
    auto bytes = whole_font_file(candidate.native());
    if (!bytes) continue;
    const auto face = fonts::FontFace::parse(bytes->view());
    // A candidate must draw both a Japanese character and a Latin letter, else the search goes on.
    if (face->has_glyph(U'\u65E5') && face->has_glyph(U'A')) return std::move(*bytes);
  }
  return fonts::load_cjk_font();
}

std::vector<std::size_t> choose_font_variants(const PageAnalysis& analysis, const std::vector<FontVariant>& variants,
                                              std::size_t a, std::size_t b) {
  std::vector<std::size_t> out;
  const auto& objects = analysis.scan.text_objects;
  for (std::size_t i = a; i < b; ++i) {
    std::uint64_t total = 0, bold = 0, italic = 0;
    if (i < analysis.paragraphs.size())
      for (const LayoutLine& line : analysis.paragraphs[i].lines)
        for (const TextChunk& run : line.chunks) {
          const PageTextObject* object = run.index < objects.size() ? &objects[run.index] : nullptr;
          // A run without a text object weighs nothing, so it cannot sway the style.
          const std::uint64_t weight = object != nullptr ? object->count : 0;
          total += weight;
          if (run_is_bold(run, object)) bold += weight;
          if (run_is_italic(run, object)) italic += weight;
        }
    // Needs more than half of the weight: of 10, 6 bold gives 10 < 12 and bold, while 5 gives 10 <
    // 10 and regular. A block with no weight comes out regular and upright.
    const bool want_bold = total < 2 * bold;
    const bool want_italic = total < 2 * italic;
    auto first = [&](auto&& pred) -> std::optional<std::size_t> {
      for (std::size_t k = 0; k < variants.size(); ++k)
        if (pred(variants[k])) return k;
      return std::nullopt;
    };
    auto chosen = first([&](const FontVariant& v) { return v.bold == want_bold && v.italic == want_italic; });
    // Weight is kept before slant: bold italic with no exact match takes an upright bold before a
    // regular italic.
    if (!chosen) chosen = first([&](const FontVariant& v) { return v.bold == want_bold && !v.italic; });
    if (!chosen) chosen = first([&](const FontVariant& v) { return !v.bold && v.italic == want_italic; });
    out.push_back(chosen.value_or(0));
  }
  return out;
}

}  // namespace files::pdf::inplace
