/*
 * Ranks candidate targets for a source, walks a pair table for the partners of a source, and
 * decides whether a detection outlives an edit of the text. Suggestions and remembered targets go
 * through the same catalogue support test, while the walk relies on the family's own table and its
 * usable pairs. The edit test stands apart: it compares two texts and needs no settings.
 */
#include "app/lang/targets.hpp"

#include <algorithm>

#include "app/lang/state.hpp"
#include "appdata/languages_text.hpp"
#include "appdata/utf8.hpp"
#include "engine/hy_mt2.hpp"
#include "engine/models.hpp"

namespace tolvane::lang {

namespace al = appdata::languages;

namespace {

bool catalogue_supports(std::string_view source, std::string_view target) {
  return engine::models::family_supports_pair(source, target);
}

}  // namespace

std::vector<std::string_view> suggested_targets(std::string_view source, const Settings& settings,
                                                std::span<const std::string_view> extra_codes,
                                                std::size_t limit) {
  return suggested_targets(source, settings, extra_codes, limit, catalogue_supports);
}

std::vector<std::string_view> suggested_targets(std::string_view source, const Settings& settings,
                                                std::span<const std::string_view> extra_codes,
                                                std::size_t limit, const al::PairSupport& supports) {
  // The order of insertion is the ranking: a code that comes up twice keeps its earliest place,
  // and later groups are cut off first when the limit is reached.
  std::vector<std::string_view> candidates;
  const TargetLanguage automatic = al::auto_pair_target(settings);
  for (auto c : al::target_codes(automatic)) candidates.push_back(c);
  const auto recent = al::recent_target_choices(settings);
  for (const auto& t : recent) candidates.push_back(al::first_code(t));
  std::vector<std::string_view> first_languages;
  if (settings.first_languages) first_languages = al::unique_known_codes(settings.first_languages->languages);
  candidates.insert(candidates.end(), first_languages.begin(), first_languages.end());
  candidates.insert(candidates.end(), extra_codes.begin(), extra_codes.end());

  std::vector<std::string_view> out;
  const auto consider = [&](std::string_view candidate) {
    // "ja(easy)" is folded into "ja" before the duplicate check, so the two can't both take a
    // place.
    auto code = al::known_code(candidate == al::kJapaneseEasy ? std::string_view("ja") : candidate);
    if (!code) return;
    // An empty support test rejects every candidate, which leaves the result empty.
    if (!supports || !supports(source, *code)) return;
    if (std::find(out.begin(), out.end(), *code) != out.end()) return;
    out.push_back(*code);
  };
  for (auto c : candidates) {
    if (out.size() >= limit) break;
    consider(c);
  }
  for (std::string_view c : {"en", "ja", "zh-hans", "zh-hant", "ko", "es", "fr", "de", "pt", "id", "ar"}) {
    // The top-up aims at three, not at the limit. With a limit of 5 and only "de" found, "en" and
    // "ja" are added if supported and the loop stops; with a limit of 2 it stops after "en".
    // Unsupported codes can leave fewer than three.
    if (out.size() >= 3 || out.size() >= limit) break;
    consider(c);
  }
  return out;
}

// The source is held as a view, so the caller's string must outlive the walk.
PairedTargetWalk::PairedTargetWalk(std::optional<std::string_view> source, engine::Family family)
    : source_(source), family_(family) {}

std::optional<std::string_view> PairedTargetWalk::next() {
  if (!source_ || !has_pair_table(family_)) return std::nullopt;
  const auto& table =
      engine::hy_mt2::pair_table(family_);
  while (position_ < table.size()) {
    // The position moves on before the row is tested, so the next call starts after a returned row
    // instead of giving it again. Once the table is used up, further calls keep returning none.
    const auto& [s, t] = table[position_++];
    if (s == *source_ && is_usable_pair(family_, s, t)) return t;
  }
  return std::nullopt;
}

std::optional<std::string_view> paired_target_for_source(std::optional<std::string_view> source,
                                                         engine::Family family) {
  return PairedTargetWalk(source, family).next();
}

bool remember_source_target(Settings& settings, std::string_view source, const TargetLanguage& target) {
  return al::remember_source_target(settings, source, target, catalogue_supports);
}

// Measures how much of the remembered text survives at the start and end of the new one. A kept
// text is not replaced by the new one, so a series of small edits is measured against the same
// remembered text and can add up to a reset.
void detection_still_applies(std::optional<std::string>& remembered, std::string_view new_text, bool forget) {
  namespace text = al::text;
  if (forget) remembered.reset();
  if (!remembered) return;
  // Code points of a text with the non-letters at both ends trimmed.
  const auto letters_trimmed = [](std::string_view s) {
    std::vector<char32_t> cps;
    for (std::size_t pos = 0; pos < s.size();) cps.push_back(text::next_code_point(s, pos));
    std::size_t b = 0;
    std::size_t e = cps.size();
    while (b < e && !text::is_letter(cps[b])) ++b;
    while (e > b && !text::is_letter(cps[e - 1])) --e;
    return std::vector<char32_t>(cps.begin() + static_cast<std::ptrdiff_t>(b),
                                 cps.begin() + static_cast<std::ptrdiff_t>(e));
  };
  const auto r = letters_trimmed(*remembered);
  const auto n = letters_trimmed(new_text);
  if (r == n) {
    // Two texts without letters are equal after trimming, but they give no ground for keeping a
    // detection.
    if (r.empty()) remembered.reset();
    return;
  }
  const auto letters_in = [](const std::vector<char32_t>& v, std::size_t from, std::size_t to) {
    std::size_t count = 0;
    for (std::size_t i = from; i < to; ++i) count += text::is_letter(v[i]) ? 1 : 0;
    return count;
  };
  const auto lower_cp = [](char32_t c) {
    // Encode one code point, lower-case it fully, compare the results.
    std::string one;
    appdata::utf8::append(one, c);
    return text::lower(one);
  };
  // Common prefix: the first characters may differ in case, later ones must be identical.
  std::size_t prefix = 0;
  while (prefix < r.size() && prefix < n.size()) {
    const bool same = prefix == 0 ? lower_cp(r[0]) == lower_cp(n[0]) : r[prefix] == n[prefix];
    if (!same) break;
    ++prefix;
  }
  // Common suffix, outside either prefix.
  std::size_t suffix = 0;
  // The bounds keep the suffix off the prefix. From "aaa" to "aaaa" the prefix takes 3 characters
  // and leaves none of the old text, so its letters aren't counted twice.
  while (suffix < r.size() - prefix && suffix < n.size() - prefix &&
         r[r.size() - 1 - suffix] == n[n.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::size_t p = letters_in(r, 0, prefix);
  const std::size_t s = letters_in(r, r.size() - suffix, r.size());
  const std::size_t f = std::max(letters_in(r, 0, r.size()), letters_in(n, 0, n.size()));
  // More than half the letters of the longer text must survive, with the half rounded down. "good
  // day" to "good days" keeps 7 of 8 and stays; "hello world" to "hello there" keeps 5 of 10 and
  // is cleared.
  if (!(p + s > f / 2)) remembered.reset();
}

}  // namespace tolvane::lang
