#include "files/office/core/metrics.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <utility>

#include "files/office/core/fit_inputs.hpp"
#include "files/office/core/metrics_tables.hpp"
#include "files/office/core/xml.hpp"

namespace files::office {

std::optional<TypefaceMetrics> typeface_metrics(std::string_view typeface) {
  std::string name(trim_ascii_space(typeface));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  struct Entry {
    std::string_view name;
    WidthFamily family;
    double line, width;
  };
  static constexpr std::array<Entry, 11> kTable{{
      {"arial", WidthFamily::Helvetica, 1.149, 0.905},
      {"arimo", WidthFamily::Helvetica, 1.149, 0.905},
      {"helvetica", WidthFamily::Helvetica, 1.149, 0.905},
      {"liberation sans", WidthFamily::Helvetica, 1.149, 0.905},
      {"times new roman", WidthFamily::Helvetica, 1.149, 0.891},
      {"tinos", WidthFamily::Helvetica, 1.149, 0.891},
      {"liberation serif", WidthFamily::Helvetica, 1.149, 0.891},
      {"calibri", WidthFamily::Helvetica, 1.221, 0.952},
      {"carlito", WidthFamily::Helvetica, 1.221, 0.952},
      {"georgia", WidthFamily::Georgia, 1.136, 0.917},
      {"verdana", WidthFamily::Verdana, 1.215, 1.005},
  }};
  for (const Entry& e : kTable)
    if (e.name == name)
      return TypefaceMetrics{.width_factor = e.width, .line_factor = e.line, .family = e.family};
  return std::nullopt;
}

}  // namespace files::office

namespace files::office::metrics {

namespace {

constexpr std::string_view kSpecial = "ßøæœØÆđŁĐłіıІїЇёЁєЄґҐ–€«»—…‘’‚“”„°";
static_assert(kSpecial.size() == 78);

constexpr std::array<std::uint16_t, 32> kCyrillicCapitals{
    667, 656, 667, 542, 677, 667, 923, 604, 719, 719, 583, 656, 833, 722, 778,  719,
    667, 722, 611, 635, 760, 667, 740, 667, 917, 938, 792, 885, 656, 719, 1010, 722};
constexpr std::array<std::uint16_t, 32> kCyrillicSmall{556, 573, 531, 365, 583, 556, 669, 458, 559, 559, 438,
                                                       583, 688, 552, 556, 542, 556, 500, 458, 500, 823, 500,
                                                       573, 521, 802, 823, 625, 719, 521, 510, 750, 542};

constexpr std::array<std::pair<char32_t, std::uint16_t>, 35> kHelveticaSpecial{{
    {0x00A0, 278}, {U'ı', 278},  {U'І', 278}, {U'Ї', 278}, {U'ї', 278}, {U'«', 556}, {U'»', 556},
    {U'đ', 556},   {U'Ł', 556},  {U'ё', 556}, {U'–', 556}, {U'€', 556}, {U'°', 400}, {U'Æ', 1000},
    {U'—', 1000},  {U'…', 1000}, {U'Ø', 778}, {U'ß', 611}, {U'ø', 611}, {U'æ', 889}, {U'Đ', 722},
    {U'ł', 222},   {U'і', 222},  {U'‘', 222}, {U'’', 222}, {U'‚', 222}, {U'œ', 944}, {U'Ё', 667},
    {U'Є', 719},   {U'є', 510},  {U'Ґ', 542}, {U'ґ', 365}, {U'“', 333}, {U'”', 333}, {U'„', 333},
}};

std::optional<std::size_t> special_index(char32_t c) {
  std::size_t pos = 0;
  for (std::size_t p = 0; pos < kSpecial.size(); ++p) {
    const auto d = xml::next_char(kSpecial, pos);
    if (d && *d == c) return p;
  }
  return std::nullopt;
}

// The single base character of a canonical decomposition, marks skipped;
// nothing when c does not decompose or decomposes into two base letters.
std::optional<char32_t> decomposition_base(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || nfd == nullptr) return std::nullopt;
  icu::UnicodeString out;
  if (!nfd->getDecomposition(static_cast<UChar32>(c), out)) return std::nullopt;
  std::optional<char32_t> base;
  for (std::int32_t i = 0; i < out.length();) {
    const UChar32 d = out.char32At(i);
    i += U16_LENGTH(d);
    if ((U_GET_GC_MASK(d) & U_GC_M_MASK) != 0) continue;
    if (base) return std::nullopt;
    base = static_cast<char32_t>(d);
  }
  if (!base || *base == c) return std::nullopt;
  return base;
}

std::optional<std::size_t> family_index(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return c - 0x20;
  if (c >= 0x410 && c <= 0x44F) return 95 + (c - 0x410);
  if (c == 0xA0) return 0;
  if (const auto p = special_index(c)) return 159 + *p;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> base_glyph_width(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return tables::kHelveticaAscii[c - 0x20];
  if (c >= 0x410 && c <= 0x42F) return kCyrillicCapitals[c - 0x410];
  if (c >= 0x430 && c <= 0x44F) return kCyrillicSmall[c - 0x430];
  for (const auto& [ch, w] : kHelveticaSpecial)
    if (ch == c) return w;
  if (const auto base = decomposition_base(c)) return base_glyph_width(*base);
  return std::nullopt;
}

std::optional<double> glyph_width(WidthFamily family, char32_t c, bool bold) {
  if (family == WidthFamily::Helvetica) {
    const auto w = base_glyph_width(c);
    if (!w) return std::nullopt;
    return bold ? *w * 1.11 : static_cast<double>(*w);
  }
  auto index = family_index(c);
  if (!index) {
    const auto base = decomposition_base(c);
    if (!base) return std::nullopt;
    return glyph_width(family, *base, bold);
  }
  const auto& rows = tables::kFamilyWidths[static_cast<std::size_t>(family) - 1];
  return static_cast<double>(rows[bold ? 1 : 0][*index]);
}

std::optional<std::vector<std::string>> wrap_lines(WidthFamily family, std::string_view text, bool bold,
                                                   double limit_em) {
  if (!std::isfinite(limit_em) || limit_em <= 0) return std::nullopt;
  const double space = *glyph_width(family, U' ', bold) / 1000.0;
  std::vector<std::string> lines;
  std::size_t paragraph_start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', paragraph_start);
    const std::string_view paragraph = text.substr(
        paragraph_start, lf == std::string_view::npos ? std::string_view::npos : lf - paragraph_start);
    std::string line;
    double line_width = 0;
    std::size_t word_start = 0;
    while (word_start <= paragraph.size()) {
      std::size_t word_end = paragraph.find(' ', word_start);
      if (word_end == std::string_view::npos) word_end = paragraph.size();
      const std::string_view word = paragraph.substr(word_start, word_end - word_start);
      word_start = word_end + 1;
      if (word.empty()) continue;
      double w = 0;
      for (std::size_t pos = 0; pos < word.size();) {
        const auto c = xml::next_char(word, pos);
        if (!c) return std::nullopt;
        const auto g = glyph_width(family, *c, bold);
        if (!g) return std::nullopt;
        w += *g;
      }
      w /= 1000.0;
      if (w > limit_em) return std::nullopt;
      if (line.empty()) {
        line = word;
        line_width = w;
      } else if (line_width + space + w <= limit_em) {
        line += ' ';
        line += word;
        line_width += space + w;
      } else {
        lines.push_back(std::move(line));
        line = word;
        line_width = w;
      }
    }
    lines.push_back(std::move(line));
    if (lf == std::string_view::npos) break;
    paragraph_start = lf + 1;
  }
  return lines;
}

}  // namespace files::office::metrics
