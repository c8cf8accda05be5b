/*
 * Chooses a sentence template by the shape of a pair list and fills it with display names and
 * counts through i18n::text, so the finished wording follows the interface locale in force at the
 * call. Lists whose pairs all contain "en" get shorter templates that leave English out of the
 * arguments, and other lists name a pair or give a count. The functions keep no state of their own
 * and can be called in any order.
 */
#include "app/first_run/wording.hpp"

#include <algorithm>
#include <cmath>

#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/models/models_list.hpp"

namespace tolvane::first_run {

namespace em = engine::models;

namespace {

std::string count_text(std::size_t n) { return std::to_string(n); }

bool has_english(Pair p) { return p.first == "en" || p.second == "en"; }

// The fixed list of the English-only count: the picker's languages without "en".
constexpr std::string_view kOtherLanguages[] = {"ja", "zh-hans", "zh-hant", "ko", "es", "fr", "de", "pt",
                                                "it", "nl", "ru",      "id",      "ar", "tr", "cs", "uk"};

}  // namespace

std::string language_pairs_text(std::span<const Pair> pairs) {
  const std::string separator = i18n::text("setup.list_separator");
  if (std::all_of(pairs.begin(), pairs.end(), has_english)) {
    std::vector<std::string> names;
    for (Pair p : pairs) names.push_back(lang::language_display_name(p.first == "en" ? p.second : p.first));
    // Up to four names are shown in full. Five pairs become three names plus a count of 5 - 3 = 2,
    // so the count shown is at least 2 and no template for a single remaining language is needed.
    if (names.size() > 4) {
      names.resize(3);
      names.push_back(i18n::text("setup.more_languages", {{"count", count_text(pairs.size() - 3)}}));
    }
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? separator : "") + names[i];
    return i18n::text("setup.with_english", {{"langs", joined}});
  }
  // The search must succeed, because a list in which every pair has English has already returned;
  // that is what makes dereferencing the result valid. The remaining count includes pairs with
  // English.
  const auto first = std::find_if(pairs.begin(), pairs.end(), [](Pair p) { return !has_english(p); });
  const std::string a = lang::language_display_name(first->first);
  const std::string b = lang::language_display_name(first->second);
  if (pairs.size() == 1) return i18n::text("setup.between", {{"a", a}, {"b", b}});
  return i18n::text("setup.between_more", {{"a", a}, {"b", b}, {"count", count_text(pairs.size() - 1)}});
}

std::string coverage_sentence(std::span<const Pair> covered, const CatalogEntry& shown,
                              std::span<const std::string> first_run_languages) {
  const std::size_t n = covered.size();
  if (n == 1)
    return i18n::text("setup.translates_pair", {{"a", lang::language_display_name(covered[0].first)},
                                                {"b", lang::language_display_name(covered[0].second)}});
  if (n == 0) {
    const ModelFamilyInfo* family = em::family_of(shown);
    // Only a user whose sole language is "en" reaches the count below. Any other user without a
    // covered pair gets an empty string, so callers must accept an empty sentence.
    if (family == nullptr || first_run_languages.size() != 1 || first_run_languages[0] != "en") return {};
    const auto count = std::count_if(std::begin(kOtherLanguages), std::end(kOtherLanguages),
                                     [&](std::string_view l) { return covers(*family, {"en", l}); });
    if (count == 0) return {};
    return i18n::text("setup.translates_english", {{"count", count_text(static_cast<std::size_t>(count))}});
  }
  if (std::all_of(covered.begin(), covered.end(), has_english))
    return i18n::text("setup.translates_with_english", {{"count", count_text(n)}});
  // Repeated languages must be dropped before counting: ja, ko, fr, ja has k = 3 and needs 3 * 2 /
  // 2 = 3 pairs, whereas k = 4 would ask for 6. The views point into the caller's strings, which
  // is why the loop binds by reference.
  std::vector<std::string_view> distinct;
  for (const std::string& c : first_run_languages)
    if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);
  const std::size_t k = distinct.size();
  if (n == k * (k - 1) / 2) return i18n::text("setup.translates_every", {{"count", count_text(k)}});
  return i18n::text("setup.translates_some", {{"count", count_text(n)}});
}

std::string lighter_label(std::uint64_t size, std::optional<std::uint32_t> shown_speed,
                          std::optional<std::uint32_t> lighter_speed) {
  const std::string size_text = models::format_size(size);
  if (shown_speed && lighter_speed) {
    // The floor of 1.0 keeps a reported speed of 0 from dividing by zero. Speeds 30 and 12 give
    // 2.5, which passes the threshold and, in the default rounding mode, rounds half to even and
    // shows 2.
    const double r = static_cast<double>(*shown_speed) / std::max(1.0, static_cast<double>(*lighter_speed));
    if (r >= 1.5)
      return i18n::text("setup.lighter_size_speed",
                        {{"size", size_text}, {"speed", std::to_string(static_cast<long long>(std::nearbyint(r)))}});
  }
  return i18n::text("setup.lighter_size", {{"size", size_text}});
}

}  // namespace tolvane::first_run
