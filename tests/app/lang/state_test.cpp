#include "app/lang/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/i18n/i18n.hpp"

namespace tl = tolvane::lang;
using appdata::settings::AutoPair;
using appdata::settings::FirstLanguages;
using appdata::settings::FixedTarget;
using appdata::settings::LanguagePair;
using appdata::settings::Settings;
using appdata::settings::TargetLanguage;
using appdata::settings::TargetPair;

// The process's system languages are a Japanese locale without input sources (see lang_main.cpp):
// the default target is (ja, en).

namespace {

TargetLanguage fixed(std::string c) { return FixedTarget{std::move(c)}; }
TargetLanguage pair(std::string a, std::string b) { return TargetPair{std::move(a), std::move(b)}; }

tl::LanguageState explicit_state(engine::Family family) {
  tl::LanguageState st;
  st.automatic = false;
  st.family = family;
  return st;
}

std::vector<std::string> section_codes(const tl::TargetList& list, std::size_t section) {
  std::vector<std::string> out;
  for (const auto& row : list.sections[section]) {
    if (const auto* f = std::get_if<FixedTarget>(&row.value)) out.push_back(f->code);
    else out.push_back(std::get<TargetPair>(row.value).first + "+" + std::get<TargetPair>(row.value).second);
  }
  return out;
}

TEST(LangState, EffectivePairWithPlamo) {
  Settings s;
  s.target_language = fixed("pt");
  s.target_auto = false;
  auto st = explicit_state(engine::Family::Plamo);
  EXPECT_EQ(tl::effective_pair(st, s), pair("ja", "en")) << "pt is no table row: the automatic target";
  // Neither the stored nor the automatic target is valid, and neither is a pair.
  s.auto_pair = AutoPair{"pt", std::nullopt};
  EXPECT_EQ(tl::effective_pair(st, s), fixed("en"));
  st.source = "en";
  EXPECT_EQ(tl::effective_pair(st, s), fixed("ja"));
  // A pair in force with a table code first gives (that code, en).
  s.target_language = pair("cs", "en");
  EXPECT_EQ(tl::effective_pair(st, s), fixed("ja")) << "cs is no table row either";
  s.target_language = fixed("ja(easy)");
  EXPECT_EQ(tl::effective_pair(st, s), fixed("ja(easy)"));
  // Automatic direction follows the settings, or the pair kept by the switch.
  tl::LanguageState automatic;
  s.target_auto = true;
  EXPECT_EQ(tl::effective_pair(automatic, s), fixed("pt"));
  automatic.pair_changed = true;
  automatic.previous_pair = pair("ko", "en");
  EXPECT_EQ(tl::effective_pair(automatic, s), pair("ko", "en"));
}

TEST(LangState, ExplicitPairMode) {
  Settings s;
  auto st = explicit_state(engine::Family::HyMt2);
  st.source = "en";
  st.target = "ja";
  EXPECT_EQ(tl::effective_pair(st, s), fixed("ja"));
  EXPECT_FALSE(tl::apply_target_choice(st, pair("en", "ja"), false, s)) << "a pair is refused";
  auto no_target = explicit_state(engine::Family::HyMt2);
  EXPECT_EQ(tl::effective_pair(no_target, s), pair("ja", "en"))
      << "without an explicit target: the automatic one";
  ASSERT_TRUE(tl::is_usable_pair(engine::Family::HyMt2, "en", "fr"));
  EXPECT_TRUE(tl::apply_target_choice(st, fixed("fr"), false, s));
  EXPECT_EQ(st.target, std::optional<std::string_view>("fr"));
  EXPECT_EQ(s.external_languages, (LanguagePair{"en", "fr"}));
  EXPECT_FALSE(tl::apply_target_choice(st, fixed("fr"), false, s)) << "stored value unchanged";
  st.source = "cs";
  EXPECT_FALSE(tl::apply_target_choice(st, fixed("ja"), false, s)) << "(cs, ja) is not in the table";
  EXPECT_EQ(st.target, std::optional<std::string_view>("fr"));
  st.source.reset();
  EXPECT_FALSE(tl::apply_target_choice(st, fixed("en"), false, s));
}

TEST(LangState, TargetChoiceOutsideExplicitMode) {
  Settings s;
  tl::LanguageState st;
  st.pair_changed = true;
  EXPECT_TRUE(tl::apply_target_choice(st, fixed("fr"), false, s));
  EXPECT_FALSE(st.pair_changed);
  EXPECT_EQ(s.target_language, fixed("fr"));
  EXPECT_EQ(s.target_auto, false);
  EXPECT_TRUE(tl::apply_target_choice(st, fixed("de"), true, s)) << "the automatic row";
  EXPECT_EQ(s.target_language, pair("ja", "en"));
  EXPECT_EQ(s.target_auto, true);
}

TEST(LangState, ModelFamilySwitches) {
  Settings s;
  auto st = explicit_state(engine::Family::Plamo);
  st.source = "fr";
  tl::set_model_family(st, engine::Family::HyMt2, s);
  const auto pairs = tl::family_pairs(engine::Family::HyMt2);
  ASSERT_TRUE(pairs && !pairs->empty());
  EXPECT_EQ(st.source, pairs->front().first);
  EXPECT_EQ(st.target, pairs->front().second);
  tl::set_model_family(st, engine::Family::Plamo, s);
  EXPECT_EQ(st.source, std::optional<std::string_view>("fr")) << "the PLaMo source comes back";

  ASSERT_TRUE(tl::is_usable_pair(engine::Family::HyMt2, "en", "ko"));
  s.external_languages = LanguagePair{"en", "ko"};
  tl::set_model_family(st, engine::Family::HyMt2, s);
  EXPECT_EQ(st.source, std::optional<std::string_view>("en"));
  EXPECT_EQ(st.target, std::optional<std::string_view>("ko"));
  s.external_languages = LanguagePair{"ko", "fr"};
  st.source_chosen = true;
  tl::set_model_family(st, engine::Family::Index, s);
  EXPECT_FALSE(st.source_chosen);
  const auto index_pairs = tl::family_pairs(engine::Family::Index);
  ASSERT_TRUE(index_pairs && !index_pairs->empty());
  EXPECT_EQ(st.source, index_pairs->front().first) << "a stored pair not in the table is ignored";

  // In automatic direction only the family is recorded.
  tl::LanguageState automatic;
  automatic.source = "fr";
  tl::set_model_family(automatic, engine::Family::HyMt2, s);
  EXPECT_EQ(automatic.family, engine::Family::HyMt2);
  EXPECT_EQ(automatic.source, std::optional<std::string_view>("fr"));
  EXPECT_EQ(tl::family_pairs(engine::Family::Plamo), std::nullopt);
}

TEST(LangState, ResetKeepsTheShownPair) {
  Settings s;
  s.target_auto = true;
  s.auto_pair = AutoPair{"ko", "en"};  // the target in force is (ko, en)
  tl::LanguageState st;                // the window still shows (ja, en)
  st.pair_changed = true;
  st.previous_pair = pair("ja", "en");
  tl::reset_to_settings(st, s);
  EXPECT_TRUE(st.pair_changed);
  EXPECT_EQ(tl::effective_pair(st, s), pair("ja", "en"));
  EXPECT_FALSE(tl::sync_needed(st, s));
  EXPECT_TRUE(tl::apply_target_choice(st, fixed("de"), false, s));
  EXPECT_FALSE(st.pair_changed) << "until the next target choice";

  // The same pair on both sides clears the flag.
  Settings t;
  t.target_auto = true;
  tl::LanguageState same;
  same.pair_changed = true;
  same.previous_pair = pair("ja", "en");
  tl::reset_to_settings(same, t);
  EXPECT_FALSE(same.pair_changed);
}

TEST(LangState, ResetFromExplicitPairMode) {
  Settings s;
  s.target_auto = true;
  s.auto_pair = AutoPair{"ko", "en"};
  auto st = explicit_state(engine::Family::HyMt2);
  st.source = "ja";
  st.target = "en";
  tl::reset_to_settings(st, s);
  EXPECT_TRUE(st.automatic);
  EXPECT_TRUE(st.pair_changed);
  EXPECT_EQ(st.previous_pair, fixed("en"));
  EXPECT_FALSE(st.source) << "a source the user did not pick is cleared";
  auto chosen = explicit_state(engine::Family::HyMt2);
  chosen.source = "ja";
  chosen.target = "en";
  chosen.source_chosen = true;
  tl::reset_to_settings(chosen, s);
  EXPECT_EQ(chosen.source, std::optional<std::string_view>("ja"));
}

TEST(LangState, SyncNeeded) {
  Settings s;
  tl::LanguageState st;
  s.target_auto = true;
  EXPECT_TRUE(tl::sync_needed(st, s));
  s.target_auto = false;
  s.target_language = fixed("fr");
  EXPECT_FALSE(tl::sync_needed(st, s));
  auto plamo = explicit_state(engine::Family::Plamo);
  s.target_language = fixed("pt");
  EXPECT_TRUE(tl::sync_needed(plamo, s)) << "the window shows another target than the stored pt";
}

TEST(LangState, SwapLanguages) {
  Settings s;
  s.target_language = pair("ja", "en");
  tl::LanguageState st;
  EXPECT_EQ(tl::swap_languages(st, s, std::nullopt), std::nullopt) << "no source known";
  // Automatic direction with a detected source: no user pairs and no explicit source.
  EXPECT_EQ(tl::swap_languages(st, s, std::string_view("ja")), std::nullopt);
  st.source = "ja";
  EXPECT_EQ(tl::swap_languages(st, s, std::nullopt), (tl::SwapResult{"en", pair("ja", "en")}));
  st.source = "fr";
  EXPECT_EQ(tl::swap_languages(st, s, std::nullopt), (tl::SwapResult{"ja", pair("ja", "en")}));
  // A fixed target: the swapped direction translates into the old source.
  s.target_language = fixed("de");
  s.target_auto = false;
  st.source = "en";
  EXPECT_EQ(tl::swap_languages(st, s, std::nullopt), (tl::SwapResult{"de", fixed("en")}));
  // Explicit-pair mode: only when the reversed pair is usable.
  auto hy = explicit_state(engine::Family::HyMt2);
  hy.source = "en";
  hy.target = "ja";
  ASSERT_TRUE(tl::is_usable_pair(engine::Family::HyMt2, "ja", "en"));
  EXPECT_EQ(tl::swap_languages(hy, s, std::nullopt), (tl::SwapResult{"ja", fixed("en")}));
  hy.source = "fr";
  hy.target = "de";
  if (!tl::is_usable_pair(engine::Family::HyMt2, "de", "fr")) {
    EXPECT_EQ(tl::swap_languages(hy, s, std::nullopt), std::nullopt);
  }
}

TEST(LangState, SwapWithRememberedTargets) {
  Settings s;
  s.target_language = pair("ja", "en");
  s.target_auto = true;
  s.first_languages = FirstLanguages{{"ja", "en", "fr"}, false, false, false, false};
  s.source_targets = {LanguagePair{"ja", "fr"}};
  tl::LanguageState st;
  const auto pairs = tl::user_pairs(false, true, s);
  ASSERT_EQ(pairs, (std::vector<tl::CodePair>{{"ja", "fr"}}));
  EXPECT_TRUE(tl::user_pairs(true, true, s).empty()) << "while the shown pair is kept";
  EXPECT_TRUE(tl::user_pairs(false, false, s).empty());
  // ja -> fr (remembered); fr -> ja (the other side of the pair) = the source: keep P.
  EXPECT_EQ(tl::swap_languages(st, s, std::string_view("ja")), (tl::SwapResult{"fr", pair("ja", "en")}));
  // en -> ja (other side); ja -> fr (remembered) differs from en: fixed en.
  EXPECT_EQ(tl::swap_languages(st, s, std::string_view("en")), (tl::SwapResult{"ja", fixed("en")}));
  // Detected "ja(easy)" is read as ja.
  EXPECT_EQ(tl::swap_languages(st, s, std::string_view("ja(easy)")),
            (tl::SwapResult{"fr", pair("ja", "en")}));
}

TEST(LangTargetList, Sections) {
  Settings s;
  auto plain = tl::target_choices(s, false);
  auto frequent = section_codes(plain, 1);
  // "ja" is suggested (the system language) with the same row, so it leaves the frequent section.
  EXPECT_EQ(frequent,
            (std::vector<std::string>{"en", "zh-hans", "zh-hant", "ko", "es", "fr", "de", "id", "ar"}));
  auto all = tl::target_choices(s, true);
  EXPECT_EQ(section_codes(all, 1),
            (std::vector<std::string>{"en", "zh-hans", "zh-hant", "ko", "es", "fr", "de", "pt", "id", "ar"}));
  for (const auto* list : {&plain, &all}) {
    auto others = section_codes(*list, 2);
    ASSERT_FALSE(others.empty());
    EXPECT_EQ(others.front(), "ja(easy)");
    // Ordered by lower-cased English name.
    auto az = std::find(others.begin(), others.end(), "az");
    auto hy = std::find(others.begin(), others.end(), "hy");
    EXPECT_LT(hy, az) << "Armenian before Azerbaijani";
  }
  EXPECT_EQ(section_codes(plain, 2).size(), 1u + 53u - 10u);
  EXPECT_EQ(section_codes(all, 2).size(), 1u + 57u - 11u) << "cs, tr, uk offered with all codes";
  // Without a suggested "ja" row, "ja" heads the frequent section after the user's language.
  Settings korean;
  korean.auto_pair = AutoPair{"ko", "en"};
  korean.target_language = fixed("fr");
  korean.target_auto = true;
  korean.recent_targets = {"ja(easy)"};
  EXPECT_EQ(section_codes(tl::target_choices(korean, false), 1)[0], "ko");
  // Suggested: the automatic pair, then the system language (ja) as a fixed target.
  EXPECT_EQ(section_codes(plain, 0), (std::vector<std::string>{"ja+en", "ja"}));
  // The interface language (English) is named first.
  EXPECT_EQ(plain.sections[0][0].label_text(), "Auto: English or Japanese");
  EXPECT_EQ(plain.mode, 2);
  EXPECT_FALSE(*plain.automatic_row);
}

TEST(LangTargetList, SuggestedRowsAndLabels) {
  Settings s;
  s.target_auto = true;
  s.auto_pair = AutoPair{"fr", std::nullopt};
  s.recent_targets = {"fr", "de", "xx"};
  auto list = tl::target_choices(s, false);
  EXPECT_EQ(section_codes(list, 0), (std::vector<std::string>{"fr", "de", "ja"}));
  EXPECT_EQ(list.sections[0][0].label_text(), "French (auto)");
  // The recent "de" row removes "de" below; the automatic "fr" row has another label.
  auto frequent = section_codes(list, 1);
  EXPECT_EQ(std::count(frequent.begin(), frequent.end(), "fr"), 1);
  EXPECT_EQ(std::count(frequent.begin(), frequent.end(), "de"), 0);
  EXPECT_EQ(std::count(frequent.begin(), frequent.end(), "ja"), 0);

  // Many first-run languages with all codes: the automatic row is "Auto".
  s.first_languages = FirstLanguages{{"ja", "en", "fr"}, false, false, false, false};
  auto all = tl::target_choices(s, true);
  EXPECT_EQ(all.sections[0][0].label_text(), "Auto");
  // A stored pair is suggested while the switch is off.
  s.target_auto = false;
  s.target_language = pair("ko", "en");
  auto with_pair = tl::target_choices(s, false);
  EXPECT_EQ(section_codes(with_pair, 0)[1], "ko+en");
}

TEST(LangTargetList, ModesFlagAndPositions) {
  Settings s;
  s.target_auto = true;
  s.auto_pair = AutoPair{"fr", std::nullopt};
  auto list = tl::target_choices(s, false);
  // Mode 2: choosing the automatic row leaves the flag false.
  list.choose(0, 0);
  EXPECT_FALSE(*list.automatic_row);
  list.mode = 1;
  list.choose(0, 0);
  EXPECT_TRUE(*list.automatic_row);
  list.choose(1, 0);
  EXPECT_FALSE(*list.automatic_row);
  // Mode 1 finds the automatic row itself; mode 0 the language's own row further down.
  EXPECT_EQ(tl::target_position(list, fixed("fr")),
            (std::optional<std::pair<std::size_t, std::size_t>>{{0, 0}}));
  list.mode = 0;
  const auto pos = tl::target_position(list, fixed("fr"));
  ASSERT_TRUE(pos);
  EXPECT_NE(pos->first, 0u);
  EXPECT_EQ(
      list.sections[list.groups[pos->first].section][list.groups[pos->first].rows[pos->second]].label_text(),
      "French");
  // A list without the selected pair gives no position.
  EXPECT_EQ(tl::target_position(list, pair("ko", "fr")), std::nullopt);
  // Queries: "ja" finds Japanese and ja(easy).
  list.apply_query("ja");
  std::vector<std::string> found;
  for (const auto& g : list.groups) {
    for (auto r : g.rows) found.push_back(list.sections[g.section][r].label_text());
  }
  EXPECT_NE(std::find(found.begin(), found.end(), "Japanese"), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), "Easy Japanese (experimental)"), found.end());
  ASSERT_FALSE(list.groups.empty());
  EXPECT_EQ(tl::next_matching_row(list, list.groups[0], "ja", 0), 0u);
}

TEST(LangTargetList, PairTitles) {
  EXPECT_EQ(tl::pair_title(pair("en", "ja")), "Auto: English or Japanese");
  EXPECT_EQ(tl::pair_title(fixed("de")), "German");
  tolvane::i18n::set_current_locale("ja");
  const std::string ja = tl::pair_title(pair("en", "ja"));
  EXPECT_LT(ja.find("日本語"), ja.find("英語")) << ja;
  tolvane::i18n::set_current_locale("pt-BR");
  const std::string pt = tl::pair_title(pair("en", "pt"));
  const auto choice = tl::pair_choice(pair("en", "pt"));
  tolvane::i18n::set_current_locale("en");
  EXPECT_EQ(tl::pair_title(pair("en", "pt")), "Auto: English or Portuguese (Brazil)");
  EXPECT_NE(pt, tl::pair_title(pair("en", "pt")));
  EXPECT_NE(choice.search_text.find("\nauto\nen\npt"), std::string::npos);
}

TEST(LangTargetList, SourceSelect) {
  auto rows = tl::source_select_choices();
  ASSERT_EQ(rows.size(), 54u);
  EXPECT_EQ(rows[0].label_text(), "Detect language");
  EXPECT_EQ(rows[0].value, tl::SourceChoice{});
  EXPECT_EQ(rows[1].value, tl::SourceChoice{"ja"});
  EXPECT_TRUE(std::none_of(rows.begin(), rows.end(),
                           [](const auto& r) { return r.value.code == std::string_view("pt"); }));
  EXPECT_EQ(tl::selectable_codes().size(), 57u);
}

}  // namespace
