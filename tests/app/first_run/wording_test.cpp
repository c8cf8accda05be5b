// The sentences of the model step, in English and in Japanese.

#include <gtest/gtest.h>

#include "app/first_run/wording.hpp"
#include "harness.hpp"

namespace fr = tolvane::first_run;
namespace em = engine::models;
using view_test::Locale;

namespace {

// The id must be in the catalogue, since the result of the lookup is dereferenced without a check.
// The reference points at the catalogue's own entry.
const em::CatalogEntry& entry(std::string_view id) { return *em::find_entry(id); }
const std::string kHy = "tencent/hy-mt2-7b/q4_k_m@ab8472660ac61fac25f1af43fac2599d52a8a775";
const std::string kPlamo = "plamo-3-translate-2b-Q4_K_M";

// English may stand on either side of a pair. Up to four partners are named in full; with five,
// three are named and the rest counted, so "1 more" doesn't appear there. A pair without English
// goes first even when it is listed second, as in the case with Korean.
TEST(PairWording, EnglishPairsNameTheOtherLanguages) {
  struct Case {
    std::vector<fr::Pair> pairs;
    std::string en, ja;
  } cases[] = {
      {{{"ja", "en"}}, "Japanese with English", "日本語と英語"},
      {{{"en", "ja"}, {"fr", "en"}, {"en", "de"}, {"ko", "en"}, {"en", "es"}},
       "Japanese, French, German, 2 more with English",
       ""},
      {{{"en", "ja"}, {"fr", "en"}, {"en", "de"}, {"ko", "en"}},
       "Japanese, French, German, Korean with English",
       ""},
      {{{"ja", "en"}, {"ja", "ko"}}, "Japanese with Korean, plus 1 more", ""},
      {{{"ja", "ko"}}, "Japanese with Korean", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fr::language_pairs_text(c.pairs), c.en);
    // An empty Japanese text means that the case is checked in English only.
    if (!c.ja.empty()) {
      // Limited to this block, so the next case is compared in English again.
      Locale ja("ja");
      EXPECT_EQ(fr::language_pairs_text(c.pairs), c.ja);
    }
  }
}

TEST(PairWording, JapaneseSentencesUseTheJapaneseTexts) {
  Locale ja("ja");
  const std::vector<fr::Pair> many{{"en", "ja"}, {"fr", "en"}, {"en", "de"}, {"ko", "en"}, {"en", "es"}};
  const std::string text = fr::language_pairs_text(many);
  EXPECT_NE(text.find("日本語"), std::string::npos) << text;
  // Five pairs with three names leave 2, and the count has to survive in the Japanese sentence
  // too.
  EXPECT_NE(text.find("2"), std::string::npos) << text;
  EXPECT_EQ(text.find("English"), std::string::npos) << text;
  const std::vector<fr::Pair> between{{"ja", "ko"}};
  EXPECT_NE(fr::language_pairs_text(between).find("韓国語"), std::string::npos);
}

// One covered pair is named. Several pairs are told apart by what is missing: none of the three
// gives "any combination", only the pair without English gives "to and from English", anything
// else just a count. With nothing covered, a single language gets the model's language count and
// two languages get no sentence.
TEST(CoverageSentence, DependsOnHowManyPairsTheModelCovers) {
  struct Case {
    std::vector<fr::Pair> covered;
    std::vector<std::string> languages;
    std::string model;
    std::string expected;
  } cases[] = {
      {{{"ja", "en"}}, {"ja", "en"}, kHy, "Translates between Japanese and English."},
      {{}, {"en"}, kHy, "Translates English with 16 languages"},
      {{}, {"en", "ja"}, kHy, ""},
      {{{"ja", "en"}, {"ko", "en"}},
       {"ja", "ko", "en"},
       kHy,
       "Translates each of the 2 other languages to and from English, but not between them."},
      {{{"ja", "ko"}, {"ja", "en"}, {"ko", "en"}},
       {"ja", "ko", "en"},
       kHy,
       "Translates between all 3 languages, in any combination."},
      {{{"ja", "ko"}, {"ja", "en"}}, {"ja", "ko", "en"}, kHy, "Translates 2 of the language pairs."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fr::coverage_sentence(c.covered, entry(c.model), c.languages), c.expected) << c.expected;
}

// The ratio is the shown model's figure over the lighter one's: 149/100 stays below 1.5 and is
// left out. Halves round to the even number, so 1.5 and 2.5 both give 2 while 3.5 gives 4. A
// lighter figure of 0 counts as 1, so 3 gives 3, and a missing figure drops the speed part.
TEST(LighterLabel, TheSpeedPartNeedsARatioOfOneAndAHalf) {
  struct Case {
    std::optional<std::uint32_t> shown, lighter;
    std::string expected;
  } cases[] = {
      {149, 100, "Start with the lighter model (1.31 GB)"},
      {150, 100, "Start with the lighter model (1.31 GB, about 2× faster)"},
      {250, 100, "Start with the lighter model (1.31 GB, about 2× faster)"},
      {350, 100, "Start with the lighter model (1.31 GB, about 4× faster)"},
      {3, 0, "Start with the lighter model (1.31 GB, about 3× faster)"},
      {std::nullopt, 100, "Start with the lighter model (1.31 GB)"},
  };
  for (const Case& c : cases) EXPECT_EQ(fr::lighter_label(1'310'000'000, c.shown, c.lighter), c.expected);
  (void)kPlamo;
}

}  // namespace

namespace {

TEST(CoverageSentence, InJapanese) {
  Locale ja("ja");
  const std::vector<std::string> languages{"ja", "ko", "en"};
  const std::vector<fr::Pair> with_english{{"ja", "en"}, {"ko", "en"}};
  EXPECT_EQ(fr::coverage_sentence(with_english, entry(kHy), languages),
            tolvane::i18n::text_in("ja", "setup.translates_with_english", {{"count", "2"}}));
  const std::vector<fr::Pair> one{{"ja", "en"}};
  // Three languages are chosen but only one pair is covered, so the sentence names that pair
  // instead of counting.
  EXPECT_EQ(fr::coverage_sentence(one, entry(kHy), languages),
            tolvane::i18n::text_in("ja", "setup.translates_pair", {{"a", "日本語"}, {"b", "英語"}}));
  EXPECT_EQ(fr::lighter_label(1'310'000'000, 150, 100), "軽いモデルで始める（1.31 GB、約 2 倍速い）");
}

}  // namespace
