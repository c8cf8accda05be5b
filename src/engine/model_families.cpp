// Model families: the eight descriptors with their language-pair support rows, scores,
// ranks and licence flags, and the queries on them.

#include <algorithm>

#include "appdata/languages.hpp"
#include "engine/models.hpp"

namespace engine::models {

namespace {

constexpr std::string_view kBenchEvidence = "Translate Bench v0.1 (English with nine languages)";
constexpr std::string_view kHantEvidence =
    "the app's Traditional Chinese test (the Simplified Chinese hard cases), not Translate Bench";

// Nine languages, each to and from English, make 18 entries. The two Portuguese pairs must stay
// last: kPlamoBenchPairs views the first 16 entries, so a pair added or moved ahead of them would
// change what kPlamoRows claims.
constexpr LanguagePair kBenchPairs[] = {
    {"en", "ja"}, {"en", "fr"}, {"en", "de"},      {"ja", "en"}, {"fr", "en"}, {"de", "en"},
    {"en", "id"}, {"en", "ar"}, {"en", "zh-hans"}, {"id", "en"}, {"ar", "en"}, {"zh-hans", "en"},
    {"en", "es"}, {"en", "ko"}, {"es", "en"},      {"ko", "en"}, {"en", "pt"}, {"pt", "en"},
};
// The PLaMo benchmark list: the same pairs without English with Portuguese.
constexpr std::span<const LanguagePair> kPlamoBenchPairs(kBenchPairs, 16);

constexpr LanguagePair kHantPairs[] = {{"en", "zh-hant"}, {"zh-hant", "en"}};

constexpr LanguagePair kHySixPairs[] = {
    {"en", "it"}, {"en", "nl"}, {"en", "ru"}, {"en", "tr"}, {"en", "cs"}, {"en", "uk"},
    {"it", "en"}, {"nl", "en"}, {"ru", "en"}, {"tr", "en"}, {"cs", "en"}, {"uk", "en"},
};
constexpr LanguagePair kHyKoreanChinese[] = {
    {"ko", "zh-hans"}, {"ko", "zh-hant"}, {"zh-hans", "ko"}, {"zh-hant", "ko"}};
constexpr LanguagePair kHyTencentList[] = {
    {"ja", "zh-hans"}, {"ja", "zh-hant"}, {"ja", "ko"}, {"fr", "de"}, {"de", "es"}, {"fr", "es"},
    {"zh-hans", "ja"}, {"zh-hant", "ja"}, {"ko", "ja"}, {"de", "fr"}, {"es", "de"}, {"es", "fr"},
};

// The row finds a pair by looking it up in `pairs`, so both tests stay null. It keeps only views:
// the array and the evidence text must live as long as the tables, as namespace-scope arrays and
// string literals do.
constexpr LanguagePairSupport list_row(std::span<const LanguagePair> pairs, std::string_view evidence,
                                       bool extended) {
  return LanguagePairSupport{.kind = LanguagePairSupport::Kind::List,
                             .pairs = pairs,
                             .source_test = nullptr,
                             .target_test = nullptr,
                             .level = SupportLevel::Measured,
                             .evidence = evidence,
                             .enabled = true,
                             .extended = extended};
}

bool source_test(std::string_view code) { return is_supported_language(code); }
bool target_test(std::string_view code) { return is_supported_target(code); }

const LanguagePairSupport kIndexRows[] = {
    list_row(kBenchPairs, kBenchEvidence, false),
    list_row(kHantPairs, kHantEvidence, false),
};

// The last three rows are extended, so a query with only_benchmark passes over them. None of their
// pairs is in the first two rows, and is_pair_supported relies on that to tell such pairs apart.
const LanguagePairSupport kHyRows[] = {
    list_row(kBenchPairs, kBenchEvidence, false),
    list_row(kHantPairs, kHantEvidence, false),
    list_row(kHySixPairs, "the app's checks of each of the six languages with English, not Translate Bench",
             true),
    list_row(kHyKoreanChinese,
             "the app's direct Chinese (Simplified and Traditional)\u2013Korean checks, not Translate Bench",
             true),
    list_row(kHyTencentList,
             "Tencent language list and app checks in both directions (2026-12-14), outside Translate Bench",
             true),
};

// The last row accepts pairs by test instead of by list. It is not extended, so benchmark-only
// queries do not pass over it; is_pair_supported leaves out the families with these rows.
const LanguagePairSupport kPlamoRows[] = {
    list_row(kPlamoBenchPairs, kBenchEvidence, false),
    list_row(kHantPairs, kHantEvidence, false),
    LanguagePairSupport{.kind = LanguagePairSupport::Kind::Predicate,
                        .pairs = {},
                        .source_test = &source_test,
                        .target_test = &target_test,
                        .level = SupportLevel::Stated,
                        .evidence = "PLaMo 3 Translate's language list; the app has not measured every pair",
                        .enabled = true,
                        .extended = false},
};

constexpr std::string_view kByLanguage = "Translate Bench v0.1, results/overall.json, by_language";

// The four PlamoSize families share this table. A language can appear twice, told apart by the
// last field: ja has 10.8 with false and 10.5 with true, so a lookup by language alone meets two
// rows.
const LanguageScore kPlamoScores[] = {
    {0, kByLanguage, "ja", 10.8f, false},     {0, kHantEvidence, "zh-hant", 7.6f, false},
    {0, kByLanguage, "ko", 6.8f, false},      {0, kByLanguage, "ar", 5.6f, false},
    {0, kByLanguage, "de", 5.3f, false},      {0, kByLanguage, "fr", 4.2f, false},
    {0, kByLanguage, "zh-hans", 4.2f, false}, {0, kByLanguage, "ja", 10.5f, true},
    {0, kByLanguage, "ko", 4.3f, true},
};

using R = std::optional<std::uint8_t>;
constexpr R _ = std::nullopt;

// The arguments are positional, so their order here fixes what each column of kFamilies means. The
// last three are adjacent bools, and the compiler accepts them swapped.
ModelFamilyInfo family(FamilyKey key, PromptFormat format, std::span<const LanguagePairSupport> rows,
                       std::span<const LanguageScore> scores, R s1, R s2, R s3, ModeRanks m0, ModeRanks m1,
                       ModeRanks m2, bool large, bool open_licence, bool needs_agreement) {
  return ModelFamilyInfo{.key = key,
                         .pairs = rows,
                         .scores = scores,
                         .setup_ranks = {s1, s2, s3},
                         .mode_ranks = {m0, m1, m2},
                         .large = large,
                         .open_licence = open_licence,
                         .needs_agreement = needs_agreement,
                         .format = format};
}

// Ranks read down a column, across the families: the third setup rank runs 1, 2, 3, 4, 5 with no
// gap or repeat. Adding or dropping a ranked family means renumbering the columns it takes part
// in. An Id key contains the revision and must equal the id of its catalogue entry character for
// character, or family_of no longer finds the family.
const ModelFamilyInfo kFamilies[] = {
    family(
        {FamilyKey::Kind::Id, "indexteam/index-translate-9b/q4_k_m@645939fbab839a656f1bc39975a872bc8ad749f8"},
        PromptFormat::IndexTranslate, kIndexRows, {}, _, _, 1, {_, 1, false}, {_, 1, false}, {_, _, false},
        true, true, false),
    family({FamilyKey::Kind::Id, "tencent/hy-mt2-7b/q4_k_m@ab8472660ac61fac25f1af43fac2599d52a8a775"},
           PromptFormat::HyMt2, kHyRows, {}, 2, 1, 2, {_, 2, false}, {1, _, false}, {3, _, false}, true, true,
           false),
    family(
        {FamilyKey::Kind::Id, "indexteam/index-translate-2b/q4_k_m@3a0eca6ce931d88d00614d427ab3ed8ff0743902"},
        PromptFormat::IndexTranslate, kIndexRows, {}, 1, 2, 3, {1, _, false}, {2, _, true}, {_, _, false},
        false, true, false),
    family({FamilyKey::Kind::Id, "tencent/hy-mt2-1.8b/q4_k_m@a0c709d9fac510f2c807aa3af52872340dc37a4a"},
           PromptFormat::HyMt2, kHyRows, {}, _, _, _, {_, _, false}, {_, _, false}, {_, _, false}, false,
           true, false),
    family({FamilyKey::Kind::PlamoSize, "31b"}, PromptFormat::PlamoPfml, kPlamoRows, kPlamoScores, _, _, _,
           {_, _, false}, {_, _, false}, {_, _, false}, true, false, true),
    family({FamilyKey::Kind::PlamoSize, "8b"}, PromptFormat::PlamoPfml, kPlamoRows, kPlamoScores, _, _, 4,
           {_, 3, false}, {_, 2, false}, {2, 1, false}, true, false, true),
    family({FamilyKey::Kind::PlamoSize, "2b"}, PromptFormat::PlamoPfml, kPlamoRows, kPlamoScores, 3, 3, 5,
           {2, _, false}, {3, _, false}, {1, _, false}, false, false, true),
    family({FamilyKey::Kind::PlamoSize, "0.8b"}, PromptFormat::PlamoPfml, kPlamoRows, kPlamoScores, _, _, _,
           {_, _, false}, {_, _, false}, {_, _, false}, false, false, true),
};

// One row has to meet all the conditions by itself: it counts, it is not extended when
// only_benchmark is set, and it covers the pair.
bool row_supports_counting(std::span<const LanguagePairSupport> rows, std::string_view source,
                           std::string_view target, bool only_benchmark) {
  return std::any_of(rows.begin(), rows.end(), [&](const LanguagePairSupport& row) {
    return row.counts() && (!only_benchmark || !row.extended) && supports_pair(row, source, target);
  });
}

}  // namespace

std::span<const ModelFamilyInfo> families() { return kFamilies; }

bool is_supported_language(std::string_view code) { return appdata::languages::is_table_code(code); }

// Accepts one target code on top of the table; is_supported_language, which tests sources, asks
// the table alone.
bool is_supported_target(std::string_view code) {
  return code == appdata::languages::kJapaneseEasy || appdata::languages::is_table_code(code);
}

// A PlamoSize key matches on the size label, so all quantisations and revisions of that size share
// a family, discovered entries included, while an Id key matches one exact id. The format is
// compared first, so a 2b entry of another format cannot land in the PlamoSize 2b family. Null
// when nothing matches.
const ModelFamilyInfo* family_of(const CatalogEntry& entry) {
  for (const ModelFamilyInfo& family : kFamilies) {
    if (family.format != entry.format) continue;
    if (family.key.kind == FamilyKey::Kind::PlamoSize ? entry.size == family.key.text
                                                      : model_id(entry) == family.key.text)
      return &family;
  }
  return nullptr;
}

// Narrower than family_of for PlamoSize keys: of the 2b files, Q4_K_M passes and Q4_0 does not.
bool matches_recommended_file(const ModelFamilyInfo& family, const CatalogEntry& entry) {
  if (family.format != entry.format) return false;
  if (family.key.kind == FamilyKey::Kind::PlamoSize)
    return entry.size == family.key.text && entry.quant == "Q4_K_M";
  return model_id(entry) == family.key.text;
}

// A List row needs both sides and refuses if one is absent. A Predicate row skips the test of an
// absent side, so with both absent it accepts.
bool supports_pair(const LanguagePairSupport& row, std::optional<std::string_view> source,
                   std::optional<std::string_view> target) {
  if (source && target && *source == *target) return false;
  if (row.kind == LanguagePairSupport::Kind::List) {
    if (!source || !target) return false;
    return std::any_of(row.pairs.begin(), row.pairs.end(),
                       [&](const LanguagePair& p) { return p.source == *source && p.target == *target; });
  }
  if (source && !(row.source_test && row.source_test(*source))) return false;
  if (target && !(row.target_test && row.target_test(*target))) return false;
  return true;
}

// The two directions may be met by different rows, as long as both are in the span passed in.
bool supports_both_directions(std::span<const LanguagePairSupport> rows, std::string_view source,
                              std::string_view target) {
  return row_supports_counting(rows, source, target, false) &&
         row_supports_counting(rows, target, source, false);
}

// Asks whether some family covers the pair, whichever it is. With one side absent the rows are not
// consulted: the given code is only checked as a source or as a target.
bool family_supports_pair(std::optional<std::string_view> source, std::optional<std::string_view> target) {
  if (source && target) {
    if (*source == *target) return false;
    return std::any_of(std::begin(kFamilies), std::end(kFamilies), [&](const ModelFamilyInfo& f) {
      return row_supports_counting(f.pairs, *source, *target, false);
    });
  }
  if (source) return is_supported_language(*source);
  if (target) return is_supported_target(*target);
  return true;
}

// True only for a pair that the families needing no agreement reach through extended rows alone.
// Given rows that count, en to it yields true, as only kHySixPairs holds it; en to ja yields
// false, as kBenchPairs holds it; a pair in no row yields false too.
bool is_pair_supported(std::string_view source, std::string_view target, bool both_directions) {
  auto free_families = [] {
    std::vector<const ModelFamilyInfo*> list;
    for (const ModelFamilyInfo& f : kFamilies)
      if (!f.needs_agreement) list.push_back(&f);
    return list;
  }();
  if (!both_directions) {
    bool any = false;
    for (const ModelFamilyInfo* f : free_families) {
      // A benchmark row in a later family overrules an extended one found earlier, so `any` is
      // returned only after the whole list is read.
      if (row_supports_counting(f->pairs, source, target, true)) return false;
      any = any || row_supports_counting(f->pairs, source, target, false);
    }
    return any;
  }
  // Both directions must come from one family, for the match itself and for the benchmark match
  // that overrules it. Two families with one direction each do not add up.
  for (const ModelFamilyInfo* f : free_families) {
    if (!supports_both_directions(f->pairs, source, target)) continue;
    for (const ModelFamilyInfo* g : free_families) {
      if (row_supports_counting(g->pairs, source, target, true) &&
          row_supports_counting(g->pairs, target, source, true))
        return false;
    }
    return true;
  }
  return false;
}

bool family_flag(const CatalogEntry& entry) {
  if (const ModelFamilyInfo* family = family_of(entry)) return family->large;
  // Reached when the entry has no descriptor: a PlamoPfml label of 13b would count as large and 4b
  // would not. An unreadable label parses as 0 and so is not large.
  return entry.format == PromptFormat::PlamoPfml && parameter_billions(entry.size) >= 8.0f;
}

}  // namespace engine::models
