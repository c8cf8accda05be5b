#pragma once

#include <cstdint>

namespace tolvane::lang {

// Languages the identifier can answer. The first 48 have a language code; Chinese, Japanese
// and Korean are resolved by script; Other stands for any further language it knows
// (Galician, for example).
enum class DetectedLanguage : std::uint8_t {
  English,
  Russian,
  Spanish,
  Portuguese,
  Italian,
  Bengali,
  French,
  German,
  Ukrainian,
  Georgian,
  Arabic,
  Hindi,
  Hebrew,
  Polish,
  Javanese,
  Turkish,
  Dutch,
  Hungarian,
  Czech,
  Bulgarian,
  Belarusian,
  Marathi,
  Slovenian,
  Croatian,
  Serbian,
  Lithuanian,
  Latvian,
  Estonian,
  Tamil,
  Vietnamese,
  Urdu,
  Thai,
  Gujarati,
  Uzbek,
  Punjabi,
  Azerbaijani,
  Indonesian,
  Telugu,
  Persian,
  Malayalam,
  Burmese,
  Nepali,
  Sinhala,
  Khmer,
  Slovak,
  Catalan,
  Tagalog,
  Armenian,
  Chinese,
  Japanese,
  Korean,
  Other,
};

}  // namespace tolvane::lang
