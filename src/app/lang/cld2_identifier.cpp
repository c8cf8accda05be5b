// The CLD2 adapter, the program's language identifier: CLD2 for the
// unrestricted answer, with our own script detection deciding Chinese,
// Japanese and Korean and giving the answer's script, and exttextcat
// fingerprints ranking the languages of an allowlist.
//
// Confidence. The detection rules expect a confidence on the scale of a trigram identifier:
// high for a clear, long enough text, lower for a short one or an unclear one. CLD2's
// best-effort answer comes with the share of the text in that language and a reliability flag;
// the confidence is share x reliability factor (1, or 0.6 when CLD2 calls the answer
// unreliable) x length factor (0.5 + letters / 48, at most 1, so full from 24 letters on).
// Text whose letters are mostly Han, kana or Hangul is decided by script with confidence 1.
// An allowlisted answer ranked by exttextcat takes its confidence from the ranking
// (exttextcat_ranking.hpp).

#include <cstdio>  // compact_lang_det.h needs FILE

#include <cld2/public/compact_lang_det.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "app/lang/detect.hpp"
#include "app/lang/exttextcat_ranking.hpp"
#include "appdata/languages_text.hpp"

namespace tolvane::lang {

namespace {

namespace text = appdata::languages::text;

using detection::FingerprintSet;

struct Cld2Name {
  std::string_view cld2_code;
  DetectedLanguage language;
};

// CLD2 codes of the identifier's languages. Malay and Bosnian, which the rules' identifier
// does not tell apart from Indonesian and Croatian, are read as those.
constexpr std::array<Cld2Name, 55> kCld2Codes{{
    {"en", DetectedLanguage::English},     {"ru", DetectedLanguage::Russian},
    {"es", DetectedLanguage::Spanish},     {"pt", DetectedLanguage::Portuguese},
    {"it", DetectedLanguage::Italian},     {"bn", DetectedLanguage::Bengali},
    {"fr", DetectedLanguage::French},      {"de", DetectedLanguage::German},
    {"uk", DetectedLanguage::Ukrainian},   {"ka", DetectedLanguage::Georgian},
    {"ar", DetectedLanguage::Arabic},      {"hi", DetectedLanguage::Hindi},
    {"iw", DetectedLanguage::Hebrew},      {"he", DetectedLanguage::Hebrew},
    {"pl", DetectedLanguage::Polish},      {"jw", DetectedLanguage::Javanese},
    {"jv", DetectedLanguage::Javanese},    {"tr", DetectedLanguage::Turkish},
    {"nl", DetectedLanguage::Dutch},       {"hu", DetectedLanguage::Hungarian},
    {"cs", DetectedLanguage::Czech},       {"bg", DetectedLanguage::Bulgarian},
    {"be", DetectedLanguage::Belarusian},  {"mr", DetectedLanguage::Marathi},
    {"sl", DetectedLanguage::Slovenian},   {"hr", DetectedLanguage::Croatian},
    {"bs", DetectedLanguage::Croatian},    {"sr", DetectedLanguage::Serbian},
    {"lt", DetectedLanguage::Lithuanian},  {"lv", DetectedLanguage::Latvian},
    {"et", DetectedLanguage::Estonian},    {"ta", DetectedLanguage::Tamil},
    {"vi", DetectedLanguage::Vietnamese},  {"ur", DetectedLanguage::Urdu},
    {"th", DetectedLanguage::Thai},        {"gu", DetectedLanguage::Gujarati},
    {"uz", DetectedLanguage::Uzbek},       {"pa", DetectedLanguage::Punjabi},
    {"az", DetectedLanguage::Azerbaijani}, {"id", DetectedLanguage::Indonesian},
    {"ms", DetectedLanguage::Indonesian},  {"te", DetectedLanguage::Telugu},
    {"fa", DetectedLanguage::Persian},     {"ml", DetectedLanguage::Malayalam},
    {"my", DetectedLanguage::Burmese},     {"ne", DetectedLanguage::Nepali},
    {"si", DetectedLanguage::Sinhala},     {"km", DetectedLanguage::Khmer},
    {"sk", DetectedLanguage::Slovak},      {"ca", DetectedLanguage::Catalan},
    {"tl", DetectedLanguage::Tagalog},     {"hy", DetectedLanguage::Armenian},
    {"zh", DetectedLanguage::Chinese},     {"zh-Hant", DetectedLanguage::Chinese},
    {"ja", DetectedLanguage::Japanese},
}};

DetectedLanguage from_cld2(CLD2::Language language) {
  if (language == CLD2::KOREAN) return DetectedLanguage::Korean;
  const std::string_view code = CLD2::LanguageCode(language);
  for (const auto& row : kCld2Codes) {
    if (row.cld2_code == code) return row.language;
  }
  return DetectedLanguage::Other;
}

struct ScriptCounts {
  std::size_t letters = 0;
  std::size_t latin = 0;
  std::size_t han_kana = 0;
  std::size_t kana = 0;
  std::size_t hangul = 0;
  std::size_t other_max = 0;  // letters of the largest other script
};

ScriptCounts count_scripts(std::string_view s) {
  ScriptCounts counts;
  std::map<UScriptCode, std::size_t> others;
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = text::next_code_point(s, pos);
    if (!text::is_letter(c)) continue;
    ++counts.letters;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    switch (script) {
      case USCRIPT_LATIN: ++counts.latin; break;
      case USCRIPT_HAN: ++counts.han_kana; break;
      case USCRIPT_HIRAGANA:
      case USCRIPT_KATAKANA:
        ++counts.han_kana;
        ++counts.kana;
        break;
      case USCRIPT_HANGUL: ++counts.hangul; break;
      default: {
        auto& n = others[script];
        ++n;
        counts.other_max = std::max(counts.other_max, n);
      }
    }
  }
  return counts;
}

class Cld2Identifier final : public LanguageIdentifier {
 public:
  std::optional<IdentifierAnswer> detect(std::string_view s,
                                         std::span<const DetectedLanguage> allowlist) const override {
    const ScriptCounts counts = count_scripts(s);
    if (counts.letters == 0) return std::nullopt;
    const bool latin =
        counts.latin >= counts.han_kana && counts.latin >= counts.hangul && counts.latin >= counts.other_max;
    auto answer = unrestricted(s, counts, latin);
    if (allowlist.empty()) return answer;
    if (answer && std::find(allowlist.begin(), allowlist.end(), answer->language) != allowlist.end())
      return answer;
    auto ranked = fingerprints_.rank(s, allowlist);
    if (!ranked) return std::nullopt;
    return IdentifierAnswer{ranked->first, latin, ranked->second};
  }

 private:
  static std::optional<IdentifierAnswer> unrestricted(std::string_view s, const ScriptCounts& counts,
                                                      bool latin) {
    // Han, kana and Hangul decide by script.
    if (counts.han_kana > counts.latin && counts.han_kana >= counts.hangul &&
        counts.han_kana >= counts.other_max) {
      return IdentifierAnswer{counts.kana > 0 ? DetectedLanguage::Japanese : DetectedLanguage::Chinese, false,
                              1.0};
    }
    if (counts.hangul > counts.latin && counts.hangul > counts.han_kana &&
        counts.hangul >= counts.other_max) {
      return IdentifierAnswer{DetectedLanguage::Korean, false, 1.0};
    }
    CLD2::Language language3[3];
    int percent3[3];
    double scores3[3];
    int text_bytes = 0;
    bool reliable = false;
    int valid_prefix = 0;
    const CLD2::CLDHints hints{nullptr, nullptr, 0, CLD2::UNKNOWN_LANGUAGE};
    const int length = static_cast<int>(std::min<std::size_t>(s.size(), std::numeric_limits<int>::max()));
    const CLD2::Language top = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        s.data(), length, true, &hints, CLD2::kCLDFlagBestEffort, language3, percent3, scores3, nullptr,
        &text_bytes, &reliable, &valid_prefix);
    if (top == CLD2::UNKNOWN_LANGUAGE || top == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
    const double share = std::clamp(percent3[0] / 100.0, 0.0, 1.0);
    const double reliability = reliable ? 1.0 : 0.6;
    const double length_factor = std::min(1.0, 0.5 + static_cast<double>(counts.letters) / 48.0);
    return IdentifierAnswer{from_cld2(top), latin, share * reliability * length_factor};
  }

  mutable FingerprintSet fingerprints_;
};

}  // namespace

const LanguageIdentifier& default_identifier() {
  static const Cld2Identifier identifier;
  return identifier;
}

}  // namespace tolvane::lang
