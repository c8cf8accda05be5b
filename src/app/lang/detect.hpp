#pragma once

// Source-language detection: a language identifier's answer checked against script tests,
// small character sets and stop-word lists, preferring the two languages of the pair in force.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/lang/detected_language.hpp"
#include "app/lang/script_rules.hpp"

namespace tolvane::lang {


// One answer of the identifier: the language, whether it was found in Latin script, and a
// confidence between 0 and 1.
struct IdentifierAnswer {
  DetectedLanguage language = DetectedLanguage::Other;
  bool latin = false;
  double confidence = 0;
};

// The language-identification component: detects a text, optionally only among the
// languages of an allowlist (an empty allowlist means no restriction).
class LanguageIdentifier {
 public:
  virtual ~LanguageIdentifier() = default;
  virtual std::optional<IdentifierAnswer> detect(std::string_view text,
                                                 std::span<const DetectedLanguage> allowlist) const = 0;
};

// The identifier of the program (CLD2 with our script detection; exttextcat for allowlists).
const LanguageIdentifier& default_identifier();

using LanguagePairCodes = std::pair<std::string_view, std::string_view>;

// The code of a text's language, preferring the sides of the pair. Reads at most 8192 bytes.
std::optional<std::string_view> detect_language(std::string_view text, std::optional<LanguagePairCodes> pair);
std::optional<std::string_view> detect_language(std::string_view text, std::optional<LanguagePairCodes> pair,
                                                const LanguageIdentifier& identifier);

// The checked and mapped identifier answer.
std::optional<std::string_view> confirm_detection(std::string_view text,
                                                  const std::optional<IdentifierAnswer>& answer);

// The identifier table: the code of 48 identifier languages.
std::optional<std::string_view> code_of_detected_language(DetectedLanguage language);

// A text ready for the identifier: halfwidth and enclosed forms replaced, NFC. Holds the
// caller's text unchanged (without a copy) when nothing needed changing.
class PreparedText {
 public:
  explicit PreparedText(std::string_view original) : original_(original) {}
  explicit PreparedText(std::string changed) : owned_(std::move(changed)) {}
  std::string_view view() const { return owned_ ? std::string_view(*owned_) : original_; }
  bool changed() const { return owned_.has_value(); }

 private:
  std::string_view original_;
  std::optional<std::string> owned_;
};
PreparedText prepare_for_detection(std::string_view text);

// The stop words of a code (en, nl, it, cs, tr, es, fr, de, pt, id); empty for other codes.
std::span<const std::string_view> stop_words(std::string_view code);
// Distinct words of the text in the list of x and not in that of y.
std::size_t stop_word_score(std::string_view text, std::string_view x, std::string_view y);
// At least n distinct words of the table occur in the text as whole words.
bool has_stop_words(std::string_view text, std::span<const std::string_view> table, std::size_t n);
// The language's code with its confidence, when the code is a side of the pair.
std::optional<std::pair<std::string_view, double>> detected_code_in_pair(LanguagePairCodes pair,
                                                                         DetectedLanguage language,
                                                                         double confidence);

// The identifier, unrestricted, answers the code with confidence at least 0.85.
bool confidently_detected_as(std::string_view code, std::string_view text);
bool confidently_detected_as(std::string_view code, std::string_view text,
                             const LanguageIdentifier& identifier);

// Confirms a document's majority language on three samples (see the file panel).
bool samples_confirm_language(std::string_view code, std::string_view first, std::string_view second,
                              std::string_view third);
bool samples_confirm_language(std::string_view code, std::string_view first, std::string_view second,
                              std::string_view third, const LanguageIdentifier& identifier);

// Only tests call this: they check the list the English check reads.
std::span<const std::string_view> english_check_words();
// Galician words: a Spanish or Portuguese answer for a text holding two of them is not taken.
std::span<const std::string_view> galician_words();

}  // namespace tolvane::lang
