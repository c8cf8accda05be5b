/*
 * Holds the fixed table that ties each identifier language to its name and code, and answers
 * lookups from it. One function exposes the rows as a whole and the other searches them for a
 * single language's code. The data is constant and lives as long as the program, so the views
 * handed out stay valid and can be read from several threads without a lock.
 */
#include "app/lang/identifier_table.hpp"

#include <array>
#include <optional>

namespace tolvane::lang {

namespace detection {

namespace {

// The size must grow with the enum: an extra row does not compile, but a missing one would leave a
// zeroed entry at the end, which reads as English with no code. An empty code marks a language
// that has no single code to answer. Keep the rows in enum order, as callers of identifier_rows
// are promised.
constexpr std::array<IdentifierRow, 52> kIdentifierTable{{
    {DetectedLanguage::English, "English", "en"},
    {DetectedLanguage::Russian, "Russian", "ru"},
    {DetectedLanguage::Spanish, "Spanish", "es"},
    {DetectedLanguage::Portuguese, "Portuguese", "pt"},
    {DetectedLanguage::Italian, "Italian", "it"},
    {DetectedLanguage::Bengali, "Bengali", "bn"},
    {DetectedLanguage::French, "French", "fr"},
    {DetectedLanguage::German, "German", "de"},
    {DetectedLanguage::Ukrainian, "Ukrainian", "uk"},
    {DetectedLanguage::Georgian, "Georgian", "ka"},
    {DetectedLanguage::Arabic, "Arabic", "ar"},
    {DetectedLanguage::Hindi, "Hindi", "hi"},
    {DetectedLanguage::Hebrew, "Hebrew", "he"},
    {DetectedLanguage::Polish, "Polish", "pl"},
    {DetectedLanguage::Javanese, "Javanese", "jv"},
    {DetectedLanguage::Turkish, "Turkish", "tr"},
    {DetectedLanguage::Dutch, "Dutch", "nl"},
    {DetectedLanguage::Hungarian, "Hungarian", "hu"},
    {DetectedLanguage::Czech, "Czech", "cs"},
    {DetectedLanguage::Bulgarian, "Bulgarian", "bg"},
    {DetectedLanguage::Belarusian, "Belarusian", "be"},
    {DetectedLanguage::Marathi, "Marathi", "mr"},
    {DetectedLanguage::Slovenian, "Slovenian", "sl"},
    {DetectedLanguage::Croatian, "Croatian", "hr"},
    {DetectedLanguage::Serbian, "Serbian", "sr"},
    {DetectedLanguage::Lithuanian, "Lithuanian", "lt"},
    {DetectedLanguage::Latvian, "Latvian", "lv"},
    {DetectedLanguage::Estonian, "Estonian", "et"},
    {DetectedLanguage::Tamil, "Tamil", "ta"},
    {DetectedLanguage::Vietnamese, "Vietnamese", "vi"},
    {DetectedLanguage::Urdu, "Urdu", "ur"},
    {DetectedLanguage::Thai, "Thai", "th"},
    {DetectedLanguage::Gujarati, "Gujarati", "gu"},
    {DetectedLanguage::Uzbek, "Uzbek", "uz"},
    {DetectedLanguage::Punjabi, "Punjabi", "pa"},
    {DetectedLanguage::Azerbaijani, "Azerbaijani", "az"},
    {DetectedLanguage::Indonesian, "Indonesian", "id"},
    {DetectedLanguage::Telugu, "Telugu", "te"},
    {DetectedLanguage::Persian, "Persian", "fa"},
    {DetectedLanguage::Malayalam, "Malayalam", "ml"},
    {DetectedLanguage::Burmese, "Burmese", "my"},
    {DetectedLanguage::Nepali, "Nepali", "ne"},
    {DetectedLanguage::Sinhala, "Sinhala", "si"},
    {DetectedLanguage::Khmer, "Khmer", "km"},
    {DetectedLanguage::Slovak, "Slovak", "sk"},
    {DetectedLanguage::Catalan, "Catalan", "ca"},
    {DetectedLanguage::Tagalog, "Tagalog", "tl"},
    {DetectedLanguage::Armenian, "Armenian", "hy"},
    {DetectedLanguage::Chinese, "Chinese", ""},
    {DetectedLanguage::Japanese, "Japanese", ""},
    {DetectedLanguage::Korean, "Korean", ""},
    {DetectedLanguage::Other, "Other", ""},
}};

}  // namespace

// Returns a view of the table itself, without a copy.
std::span<const IdentifierRow> identifier_rows() { return kIdentifierTable; }

}  // namespace detection

using detection::kIdentifierTable;

// Searches by the language field and not by position, so the result does not depend on row order;
// Slovak, for example, gives "sk".
std::optional<std::string_view> code_of_detected_language(DetectedLanguage language) {
  for (const auto& row : kIdentifierTable) {
    if (row.language == language) {
      // Chinese has a row but an empty code, so it gives no value. Returning the empty code would
      // hand callers a filled optional, and a test such as the one in fingerprint_names would take
      // it for a real code.
      if (row.code.empty()) return std::nullopt;
      return row.code;
    }
  }
  // Reached only for a value that has no row.
  return std::nullopt;
}

}  // namespace tolvane::lang
