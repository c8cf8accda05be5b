/*
 * Formats numbers and durations for the interface and answers two questions about file names.
 * Functions taking a locale do the work, and their shorter forms pass in the current one.
 */
#include "app/lang/format.hpp"

#include <system_error>

#include "app/i18n/i18n.hpp"
#include "appdata/languages.hpp"
#include "appdata/languages_text.hpp"
#include "engine/hy_mt2.hpp"

namespace tolvane::lang {

// Expects ungrouped digits, since a grouping point would be turned into a comma as well.
std::string localize_decimal_point(std::string_view number, std::string_view locale) {
  std::string out(number);
  if (locale == "pt-BR" || locale == "de" || locale == "es" || locale == "fr" || locale == "id") {
    for (auto& c : out) {
      if (c == '.') c = ',';
    }
  }
  return out;
}

std::string interface_decimal_text(std::string_view number) {
  return localize_decimal_point(number, i18n::current_locale());
}

std::string format_number_in(std::string_view locale, std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string_view separator = ",";
  if (locale == "de" || locale == "id" || locale == "pt-BR") separator = ".";
  // This narrow no-break space takes several bytes in UTF-8, so the separator is a string and not
  // a char.
  if (locale == "fr" || locale == "es") separator = "\u202F";
  // Spanish leaves four digits ungrouped: 1234 stays "1234", while 12345 is split.
  if (count < 1000 || (locale == "es" && count < 10000)) return digits;
  std::string out;
  const std::size_t head = digits.size() % 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // For 12345 head is 2, so the separator goes before index 2. Without the i >= head test, index
    // 1 would wrap the unsigned subtraction to a multiple of 3 and add a wrong separator.
    if (i > 0 && i >= head && (i - head) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

std::string format_number(std::uint64_t count) { return format_number_in(i18n::current_locale(), count); }

std::string format_elapsed(std::uint64_t seconds, std::uint32_t nanoseconds) {
  if (seconds == 0 && nanoseconds > 0) return i18n::text("time.under_second");
  // Whole seconds, halves away from zero; nanoseconds beyond one second carry over.
  std::uint64_t total = seconds + nanoseconds / 1'000'000'000u;
  // Rounding comes before the unit is chosen, so 59 s and 500,000,000 ns become 1 minute 0
  // seconds, not 60 seconds.
  if (nanoseconds % 1'000'000'000u >= 500'000'000u && total < UINT64_MAX) ++total;
  if (total >= 3600) return i18n::text("time.hours", {{"h", total / 3600}, {"m", (total / 60) % 60}});
  if (total >= 60) return i18n::text("time.minutes", {{"m", total / 60}, {"s", total % 60}});
  return i18n::text("time.seconds", {{"s", total}});
}

bool untranslated_file_exists(const std::filesystem::path& folder, std::string_view stem,
                              std::string_view extension) {
  // Appending keeps dots in the stem: "notes.v2" with "txt" gives "notes.v2.txt".
  std::string name(stem);
  name += '.';
  name += extension;
  std::error_code ec;
  const auto status = std::filesystem::status(folder / name, ec);
  // A failed status query counts as no file instead of throwing.
  return !ec && std::filesystem::is_regular_file(status);
}

bool is_language_tag(std::string_view text) {
  namespace al = appdata::languages;
  if (al::text::equals_ignoring_ascii_case(text, al::kJapaneseEasy)) return true;
  for (const auto& row : al::language_table()) {
    if (al::text::equals_ignoring_ascii_case(text, row.code)) return true;
  }
  const std::string lowered = al::text::ascii_lower(text);
  // These codes are compared exactly with the lowered text, so only lowercase entries can match.
  for (const auto& [source, target] : engine::hy_mt2::pair_table(engine::Family::HyMt2)) {
    if (lowered == source || lowered == target) return true;
  }
  return false;
}

}  // namespace tolvane::lang
