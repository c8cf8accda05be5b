#include "appdata/languages.hpp"

#include <algorithm>
#include <array>

namespace appdata::languages {

namespace {

constexpr std::array<LanguageRow, kTableSize> kTable{{
    {"ja", "Japanese", "日本語"},
    {"en", "English", "English"},
    {"zh-hans", "Chinese (Simplified)", "简体中文"},
    {"zh-hant", "Chinese (Traditional)", "繁體中文"},
    {"ko", "Korean", "한국어"},
    {"ar", "Arabic", "العربية"},
    {"az", "Azerbaijani", "Azərbaycan dili"},
    {"be", "Belarusian", "Беларуская"},
    {"bg", "Bulgarian", "Български"},
    {"bn", "Bengali", "বাংলা"},
    {"ca", "Catalan", "Català"},
    {"ceb", "Cebuano", "Cebuano"},
    {"de", "German", "Deutsch"},
    {"es", "Spanish", "Español"},
    {"et", "Estonian", "Eesti"},
    {"eu", "Basque", "Euskara"},
    {"fa", "Persian", "فارسی"},
    {"fr", "French", "Français"},
    {"gu", "Gujarati", "ગુજરાતી"},
    {"he", "Hebrew", "עברית"},
    {"hi", "Hindi", "हिन्दी"},
    {"hr", "Croatian", "Hrvatski"},
    {"hu", "Hungarian", "Magyar"},
    {"hy", "Armenian", "Հայերեն"},
    {"id", "Indonesian", "Bahasa Indonesia"},
    {"it", "Italian", "Italiano"},
    {"jv", "Javanese", "Basa Jawa"},
    {"ka", "Georgian", "ქართული"},
    {"kk", "Kazakh", "Қазақ тілі"},
    {"km", "Khmer", "ខ្មែរ"},
    {"lt", "Lithuanian", "Lietuvių"},
    {"lv", "Latvian", "Latviešu"},
    {"ml", "Malayalam", "മലയാളം"},
    {"mr", "Marathi", "मराठी"},
    {"ms", "Malay", "Bahasa Melayu"},
    {"my", "Burmese", "မြန်မာ"},
    {"ne", "Nepali", "नेपाली"},
    {"nl", "Dutch", "Nederlands"},
    {"pa", "Punjabi", "ਪੰਜਾਬੀ"},
    {"pl", "Polish", "Polski"},
    {"ru", "Russian", "Русский"},
    {"si", "Sinhala", "සිංහල"},
    {"sk", "Slovak", "Slovenčina"},
    {"sl", "Slovenian", "Slovenščina"},
    {"sr", "Serbian", "Српски"},
    {"sw", "Swahili", "Kiswahili"},
    {"ta", "Tamil", "தமிழ்"},
    {"te", "Telugu", "తెలుగు"},
    {"th", "Thai", "ไทย"},
    {"tl", "Tagalog", "Tagalog"},
    {"ur", "Urdu", "اردو"},
    {"uz", "Uzbek", "Oʻzbekcha"},
    {"vi", "Vietnamese", "Tiếng Việt"},
}};

struct FurtherCode {
  std::string_view code;
  std::string_view display_name;
  std::array<std::string_view, 4> search;
  std::size_t search_count;
};

constexpr std::array<FurtherCode, 4> kFurther{{
    {"pt", "Portuguese (Brazil)", {"Portuguese", "Português", "Portugues", "Brazilian"}, 4},
    {"cs", "Czech", {"Czech", "Čeština", "Cestina", {}}, 3},
    {"tr", "Turkish", {"Turkish", "Türkçe", "Turkce", {}}, 3},
    {"uk", "Ukrainian", {"Ukrainian", "Українська", "Ukrainska", {}}, 3},
}};

// ja, en, zh-hans, zh-hant, ko, then the rest in ascending byte order.
constexpr std::array<std::string_view, kFullListSize> kFullList{
    "ja", "en", "zh-hans", "zh-hant", "ko", "ar", "az", "be", "bg", "bn", "ca", "ceb", "cs", "de", "es",
    "et", "eu", "fa",      "fr",      "gu", "he", "hi", "hr", "hu", "hy", "id", "it",  "jv", "ka", "kk",
    "km", "lt", "lv",      "ml",      "mr", "ms", "my", "ne", "nl", "pa", "pl", "pt",  "ru", "si", "sk",
    "sl", "sr", "sw",      "ta",      "te", "th", "tl", "tr", "uk", "ur", "uz", "vi"};

constexpr std::array<std::string_view, 17> kSourceCodes{"ja", "en", "zh-hans", "zh-hant", "ko", "ar",
                                                        "cs", "de", "es",      "fr",      "id", "it",
                                                        "nl", "pt", "ru",      "tr",      "uk"};

const FurtherCode* further_row(std::string_view code) {
  for (const auto& f : kFurther) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

template <typename Text>
std::vector<std::string_view> unique_known(std::span<const Text> texts) {
  std::vector<std::string_view> out;
  for (const auto& text : texts) {
    auto code = known_code(text);
    if (!code || *code == kJapaneseEasy) continue;
    if (std::find(out.begin(), out.end(), *code) != out.end()) continue;
    out.push_back(*code);
  }
  return out;
}

}  // namespace

std::span<const LanguageRow> language_table() { return kTable; }

const LanguageRow* table_row(std::string_view code) {
  for (const auto& row : kTable) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

bool is_table_code(std::string_view code) { return table_row(code) != nullptr; }

bool is_further_code(std::string_view code) { return further_row(code) != nullptr; }

std::optional<std::string_view> known_code(std::string_view text) {
  if (text.size() == kJapaneseEasy.size() && text == kJapaneseEasy) return kJapaneseEasy;
  if (text.size() == 2) {
    if (const auto* f = further_row(text)) return f->code;
  }
  if (const auto* row = table_row(text)) return row->code;
  return std::nullopt;
}

std::vector<std::string_view> unique_known_codes(std::span<const std::string> texts) {
  return unique_known(texts);
}

std::vector<std::string_view> unique_known_codes(std::span<const std::string_view> texts) {
  return unique_known(texts);
}

std::span<const std::string_view> full_language_list() { return kFullList; }

std::span<const std::string_view> source_language_codes() { return kSourceCodes; }

std::string display_name_key(std::string_view code) {
  constexpr std::string_view kEasy = "(easy)";
  std::string key = "lang.";
  for (std::size_t i = 0; i < code.size();) {
    if (code.substr(i, kEasy.size()) == kEasy) {
      key += "_easy";
      i += kEasy.size();
    } else {
      key.push_back(code[i] == '-' ? '_' : code[i]);
      ++i;
    }
  }
  return key;
}

std::optional<std::string_view> english_display_name(std::string_view code) {
  if (code == kJapaneseEasy) return std::string_view{"Easy Japanese (experimental)"};
  if (const auto* f = further_row(code)) return f->display_name;
  if (const auto* row = table_row(code)) return row->english_name;
  return std::nullopt;
}

std::vector<std::string_view> search_names(std::string_view code) {
  std::vector<std::string_view> names;
  auto canonical = known_code(code);
  if (!canonical) {
    names.push_back(code);
    return names;
  }
  names.push_back(*canonical);
  if (const auto* row = table_row(*canonical)) {
    names.push_back(row->english_name);
    names.push_back(row->native_name);
  } else if (const auto* f = further_row(*canonical)) {
    for (std::size_t i = 0; i < f->search_count; ++i) names.push_back(f->search[i]);
  }
  return names;
}

}  // namespace appdata::languages
