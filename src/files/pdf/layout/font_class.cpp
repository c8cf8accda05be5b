/*
 * Sorts a font into monospace, serif, bold and italic by searching its lower-cased name for family
 * and style fragments, with descriptor hints filling in what the name leaves open. Patterns are
 * lowered before they are compiled and names before they are searched, so the match ignores ASCII
 * case. The weight suffix pattern is kept apart from this and expects a name in its own case. The
 * patterns are function statics, compiled on first use and then shared.
 */
#include "files/pdf/layout/font_class.hpp"

#include <string>

namespace files::pdf::layout {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

const regex::Pattern& pattern(int which) {
  static const auto italic = compile_font_pattern("Italic|Oblique|CMTI|CMSL");
  static const auto bold = compile_font_pattern("Bold|Black|Heavy|Semibold|Demi|CMBX|Medi");
  static const auto mono = compile_font_pattern(
      "Courier|Consol|Typewriter|NimbusMon|Menlo|Monaco|Inconsolata|SourceCode|Andale|LucidaConsole|Terminal|"
      "OCR[AB]|(?:^|"
      "\\+)(?:CM|SF|EC|LM)(?:SL|IT|VT)?TT[0-9]");
  static const auto serif = compile_font_pattern(
      "Times|Roman|NimbusRom|Serif|Mincho|Ming|Song|SimSun|Garamond|Georgia|Palatino|Bookman|Century|"
      "Schoolbook|Minion|"
      "Charter|Utopia|Cambria|Caslon|Bodoni|Didot|Libertine|STIX|Baskerville|Antiqua|Ryumin|明朝|宋体|(?:^|"
      "\\+)(?:CM(?:R|BX|"
      "TI|SL|CSC|U|DUNH|B)|SF(?:RM|BX|TI|SL)|EC(?:RM|BX|TI|SL))[0-9]");
  static const auto sans = compile_font_pattern(
      "Sans|Gothic|Helvet|Arial|Verdana|Tahoma|Calibri|Segoe|Roboto|Meiryo|CMSS|Univers|Futura|Frutiger|"
      "Myriad|Avenir|"
      "Lato|Hiragino ?Kaku|HiraKaku|YuGo|Osaka|ゴシック|メイリオ|黑体|Hei(?:ti)?(?:$|[^a-z])");
  switch (which) {
    case 0: return *italic;
    case 1: return *bold;
    case 2: return *mono;
    case 3: return *serif;
    default: return *sans;
  }
}

// Skips "mono" where "type" follows, so a name with "monotype" is not fixed pitch for that alone,
// and goes on looking for a later "mono".
bool mono_in_name(const std::string& lower) {
  for (std::size_t at = lower.find("mono"); at != std::string::npos; at = lower.find("mono", at + 4))
    if (lower.compare(at + 4, 4, "type") != 0) return true;
  return false;
}

}  // namespace

// The whole text is lowered, regex escapes included, so a pattern passed here must not use an
// escape whose meaning depends on case, such as \S or \D.
std::unique_ptr<regex::Pattern> compile_font_pattern(std::string_view text) {
  return std::make_unique<regex::Pattern>(ascii_lower(text));
}

// Do not pass this to font_name_matches: that lowers the name first, and the capital W could then
// not match.
const regex::Pattern& weight_suffix_pattern() {
  static const regex::Pattern pattern("W[6-9]$");
  return pattern;
}

bool font_name_matches(const regex::Pattern& p, std::string_view name) {
  return p.find(ascii_lower(name)).has_value();
}

const regex::Pattern& tex_math_font_pattern() {
  static const auto p = compile_font_pattern(
      "CMMI|CMSY|CMEX|CMBSY|MSAM|MSBM|EUFM|EUSM|EUEX|RSFS|STMARY|WASY|ESINT|BBM|DSROM|MTSY|MTMI|MTEX|TXSY|"
      "TXMI|TXEX|PXSY|"
      "PXMI|PXEX|Math|(^|\\+)Symbol");
  return *p;
}

FontStyleFlags classify_font(std::string_view name, const FontHints& hints) {
  const std::string lower = ascii_lower(name);
  const bool sans = pattern(4).find(lower).has_value();
  const bool serif = pattern(3).find(lower).has_value();
  FontStyleFlags f;
  if (mono_in_name(lower) || pattern(2).find(lower).has_value()) {
    f.monospace = true;
  } else if (hints.fixed_pitch.value_or(false)) {
    // With a fixed-pitch hint, a sans name leaves both flags unset, a serif name gives serif, and
    // a name that tells neither gives monospace.
    if (!sans) (serif ? f.serif : f.monospace) = true;
  } else if (!sans) {
    // A sans name overrules a serif hint.
    f.serif = serif || hints.serif.value_or(false);
  }
  f.bold = hints.bold.value_or(false) || pattern(1).find(lower).has_value();
  f.italic = hints.italic.value_or(false) || pattern(0).find(lower).has_value();
  return f;
}

}  // namespace files::pdf::layout
