/*
 * Checks how the program decides on the language of a text: confirm_detection judges one answer of
 * the identifier, detect_language adds the rules for a language pair, and samples_confirm_language
 * wants three samples to agree. A scripted FakeIdentifier is passed to the functions that ask an
 * identifier, so the outcome depends on their rules and on the confidence numbers written in the
 * tests. It can be asked without restriction or with an allowlist of languages, and has a separate
 * answer for the two. An empty optional as the expected result means that no language is claimed.
 */
#include "app/lang/detect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tl = tolvane::lang;
using tl::DetectedLanguage;
using tl::IdentifierAnswer;
using Code = std::optional<std::string_view>;

namespace {

// A scripted identifier: one answer without restriction, one for an allowlist (given only
// when its language is allowed); it records what it was asked.
struct FakeIdentifier final : tl::LanguageIdentifier {
  // Left unset, these two answers stand for an identifier that recognises nothing.
  std::optional<IdentifierAnswer> unrestricted;
  std::optional<IdentifierAnswer> restricted;
  // mutable because detect is const in the interface but has to record its calls. texts gets an
  // entry for every question, allowlists only for a restricted one, so the indexes of the two do
  // not run in parallel.
  mutable std::vector<std::string> texts;
  mutable std::vector<std::vector<DetectedLanguage>> allowlists;

  std::optional<IdentifierAnswer> detect(std::string_view text,
                                         std::span<const DetectedLanguage> allowlist) const override {
    texts.emplace_back(text);
    if (allowlist.empty()) return unrestricted;
    allowlists.emplace_back(allowlist.begin(), allowlist.end());
    // An answer outside the allowlist is withheld, so a missing result can show that a language
    // was not allowed.
    if (restricted &&
        std::find(allowlist.begin(), allowlist.end(), restricted->language) != allowlist.end()) {
      return restricted;
    }
    return std::nullopt;
  }
};

// The bool is true for languages in Latin script; other is used here for Cyrillic, Han, kana and
// Hangul alike.
IdentifierAnswer latin(DetectedLanguage l, double c) { return {l, true, c}; }
IdentifierAnswer other(DetectedLanguage l, double c) { return {l, false, c}; }

std::optional<tl::LanguagePairCodes> pair(std::string_view a, std::string_view b) {
  return tl::LanguagePairCodes{a, b};
}

// Confidence alone is not enough: the text must also be long enough or have characters that fit
// the claimed language. Many rows come in pairs that sit on either side of a limit, so a shifted
// limit shows up by case name.
TEST(LangConfirmDetection, LimitsAndLanguageRules) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<IdentifierAnswer> answer;
    Code expected;
  };
  // Hello friends has 5 + 7 = 12 letters and passes, Hello friend has 11 and fails. Four check
  // words rescue English at 0.3, but a repeated word counts once. One Galician word is tolerated,
  // two refuse the answer. In the Japanese rows, 这说明 is 3 Han against 6 hiragana, which passes;
  // inside quotes the hiragana count as 0; with 11 Han, 4 hiragana are less than the 5.5 needed.
  const std::vector<Case> cases = {
      {"no answer", "Hello there my friend", std::nullopt, std::nullopt},
      {"latin, 12 letters", "Hello friends", latin(DetectedLanguage::English, 0.6), "en"},
      {"latin, 11 letters", "Hello friend", latin(DetectedLanguage::English, 0.9), std::nullopt},
      {"cyrillic, 23 letters", "Привет как дела у тебя сегод", other(DetectedLanguage::Russian, 0.99),
       std::nullopt},
      {"cyrillic, 24 letters", "Привет как дела у тебя сегодня", other(DetectedLanguage::Russian, 0.99),
       "ru"},
      {"cyrillic below 0.85", "Привет как дела у тебя сегодня", other(DetectedLanguage::Russian, 0.8),
       std::nullopt},
      {"english low, four check words", "you will have the keys", latin(DetectedLanguage::English, 0.3),
       "en"},
      {"english low, one word four times", "the the the the dog cat", latin(DetectedLanguage::English, 0.3),
       std::nullopt},
      {"french low", "vous avez les clefs pour", latin(DetectedLanguage::French, 0.3), std::nullopt},
      {"galician as portuguese", "unha persoa ten dereito", latin(DetectedLanguage::Portuguese, 0.9),
       std::nullopt},
      {"galician as spanish", "unha persoa con algo", latin(DetectedLanguage::Spanish, 0.9), std::nullopt},
      {"one galician word", "unha casa muito bonita", latin(DetectedLanguage::Portuguese, 0.9), "pt"},
      {"chinese simplified", "这是中文说明", other(DetectedLanguage::Chinese, 0.9), "zh-hans"},
      {"chinese one simplified", "这是中文", other(DetectedLanguage::Chinese, 0.9), std::nullopt},
      {"chinese traditional strong", "這是中文說明", other(DetectedLanguage::Chinese, 0.9), "zh-hant"},
      {"chinese traditional only, no strong", "漢字標準", other(DetectedLanguage::Chinese, 0.9),
       std::nullopt},
      {"chinese mixed sets", "這是中文说明", other(DetectedLanguage::Chinese, 0.9), std::nullopt},
      {"chinese dai", "帶子", other(DetectedLanguage::Chinese, 0.9), "zh-hant"},
      {"chinese below limit", "这是中文说明", other(DetectedLanguage::Chinese, 0.8), std::nullopt},
      {"chinese that looks japanese", "这是说明です", other(DetectedLanguage::Chinese, 0.9), std::nullopt},
      {"japanese", "日本語です", other(DetectedLanguage::Japanese, 0.9), "ja"},
      // Two Simplified-only characters need 4 hiragana outside quotes and half the Han count.
      {"japanese with simplified, enough hiragana", "这说明はあまりよい",
       other(DetectedLanguage::Japanese, 0.9), "ja"},
      {"japanese with simplified, quoted hiragana", "这说明「はあまりよい」",
       other(DetectedLanguage::Japanese, 0.9), std::nullopt},
      {"japanese with simplified, too much han", "这说明汉字汉字汉字汉字はあまり",
       other(DetectedLanguage::Japanese, 0.9), std::nullopt},
      {"korean", "한국어 텍스트", other(DetectedLanguage::Korean, 0.9), "ko"},
      {"korean with kana", "한국어カタカナ", other(DetectedLanguage::Korean, 0.9), std::nullopt},
      {"korean no hangul", "カタカナ", other(DetectedLanguage::Korean, 0.9), std::nullopt},
      {"unmapped language", "Todos os seres humanos nacen libres", latin(DetectedLanguage::Other, 0.9),
       std::nullopt},
      {"ukrainian answer, russian letters", "Это ещё один текст для проверки ответа",
       other(DetectedLanguage::Ukrainian, 0.9), std::nullopt},
      {"russian answer, ukrainian letters", "Їжак з'їв усі яблука які ми зібрали",
       other(DetectedLanguage::Russian, 0.9), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tl::confirm_detection(c.text, c.answer), c.expected);
  }
}

TEST(LangDetectLanguage, CutAt8192Bytes) {
  FakeIdentifier id;
  // The fake has no answers set and the result is ignored: what matters is the text the identifier
  // was given.
  tl::detect_language(std::string(9000, 'a'), std::nullopt, id);
  ASSERT_EQ(id.texts.size(), 1u);
  EXPECT_EQ(id.texts[0].size(), 8192u);
  id.texts.clear();
  // é takes two bytes in UTF-8, here the 8192nd and 8193rd. A cut at exactly 8192 would split it,
  // so the text ends after 8191 bytes and stays valid UTF-8.
  tl::detect_language(std::string(8191, 'a') + "é" + "bbb", std::nullopt, id);
  EXPECT_EQ(id.texts[0].size(), 8191u) << "a character across byte 8192 is left out whole";
}

TEST(LangDetectLanguage, PreparesText) {
  EXPECT_FALSE(tl::prepare_for_detection("plain text").changed());
  // Four half-width kana, not all the same, come out as カ four times: the script is kept, not the
  // word. Each full-width bracket becomes a space.
  EXPECT_EQ(tl::prepare_for_detection("ｶﾀｶﾅ（全角）").view(), "カカカカ 全角 ");
  EXPECT_EQ(tl::prepare_for_detection("㈱会社").view(), " 会社");
  // A letter followed by a combining accent is joined into the single composed character.
  EXPECT_EQ(tl::prepare_for_detection("e\u0301").view(), "\u00e9");
  std::string text = "unchanged";
  // When nothing changes, the view points into the caller's string, so that string has to outlive
  // the result.
  EXPECT_EQ(tl::prepare_for_detection(text).view().data(), text.data()) << "no copy";
}

// first feeds FakeIdentifier::unrestricted. A row that leaves it unset puts the decision on the
// characters, the stop words and the restricted answer.
struct PairCase {
  const char* name;
  std::string text;
  std::optional<tl::LanguagePairCodes> pair;
  std::optional<IdentifierAnswer> first;
  std::optional<IdentifierAnswer> restricted;
  Code expected;
};

// A confirmed answer is taken even when it lies outside the pair, as German is for ja/en. Without
// one, the characters, the stop words or the restricted answer can decide, and a doubtful text
// gives nothing instead of the nearer side of the pair.
TEST(LangDetectLanguage, PairRules) {
  // Used by the last row: Russian at 0.5 is too low to confirm, so the restricted answer at 0.9
  // decides.
  const std::string ru_latin = "Сегодня прекрасная погода и мы идем гулять в парк";
  // At 0.7 this text passes as Bulgarian through its letters. One added Latin x or one ы undoes
  // that, and a text whose hard signs stand only before vowels fails too. At 0.9 the answer is
  // confirmed without this help.
  const std::string bulgarian = "Съгласен съм с тебе за всичко това и благодаря";
  // Kana and Hangul are weighed by count: 4 to 1 gives ja, 1 to 3 gives ko. Stop words can decide
  // alone, and one is enough when the restricted answer agrees, even at 0.2; with none, 0.6 passes
  // and 0.4 does not. For English against Russian or Ukrainian the restricted answer meets more
  // conditions: capitals only, an address or an at sign give nothing, and next to digits a
  // lower-case word is needed, so Room 12 xyz is en and Room 12 Xyz is not.
  const std::vector<PairCase> cases = {
      {"empty", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"empty with pair", "", pair("ja", "en"), std::nullopt, std::nullopt, std::nullopt},
      {"no pair: the confirmed answer", "Hello friends", std::nullopt, latin(DetectedLanguage::English, 0.9),
       std::nullopt, "en"},
      {"confirmed side", "Hello friends", pair("ja", "en"), latin(DetectedLanguage::English, 0.9),
       std::nullopt, "en"},
      {"javanese with indonesian side", "Aku arep lunga menyang pasar", pair("id", "en"),
       latin(DetectedLanguage::Javanese, 0.6), std::nullopt, "id"},
      {"kana and kanji called chinese", "日本語の文章です", pair("ja", "en"),
       other(DetectedLanguage::Chinese, 0.9), std::nullopt, "ja"},
      {"many han, not ja", "我們今天在圖書館學習漢語", pair("ja", "zh-hans"),
       other(DetectedLanguage::Chinese, 0.9), std::nullopt, "zh-hans"},
      {"one han with ja side", "字", pair("ja", "zh-hans"), std::nullopt, std::nullopt, std::nullopt},
      {"few han, evidence", "你好", pair("ja", "zh-hans"), std::nullopt, std::nullopt, "zh-hans"},
      {"few han, no evidence", "東京", pair("ja", "zh-hans"), std::nullopt,
       latin(DetectedLanguage::English, 0.9), std::nullopt},
      {"kana without hiragana but chinese evidence", "这说カタカナ", pair("ja", "zh-hans"), std::nullopt,
       std::nullopt, "zh-hans"},
      {"hangul", "한국어 텍스트입니다", pair("ko", "en"), other(DetectedLanguage::Korean, 0.9), std::nullopt,
       "ko"},
      {"hangul confirmed english", "한국어 Hello my dear friends", pair("ko", "en"),
       latin(DetectedLanguage::English, 0.9), std::nullopt, "en"},
      {"kana against hangul", "カタカナ한", pair("ja", "ko"), std::nullopt, std::nullopt, "ja"},
      {"hangul against kana", "カ한국어", pair("ja", "ko"), std::nullopt, std::nullopt, "ko"},
      {"confirmed outside the pair", "Das Wetter ist heute schön", pair("ja", "en"),
       latin(DetectedLanguage::German, 0.9), std::nullopt, "de"},
      {"bulgarian while ru/en", bulgarian, pair("ru", "en"), other(DetectedLanguage::Bulgarian, 0.7),
       std::nullopt, "bg"},
      {"bulgarian while en/ru", bulgarian, pair("en", "ru"), other(DetectedLanguage::Bulgarian, 0.7),
       std::nullopt, "bg"},
      {"bulgarian with a latin letter", bulgarian + " x", pair("ru", "en"),
       other(DetectedLanguage::Bulgarian, 0.7), std::nullopt, std::nullopt},
      {"bulgarian with yery", bulgarian + " ы", pair("ru", "en"), other(DetectedLanguage::Bulgarian, 0.7),
       std::nullopt, std::nullopt},
      {"bulgarian, hard sign only before vowels",
       "Съединени объявиха отъ всичкото нещо и много други неща днес", pair("ru", "en"),
       other(DetectedLanguage::Bulgarian, 0.7), std::nullopt, std::nullopt},
      {"bulgarian confident", bulgarian, pair("ru", "en"), other(DetectedLanguage::Bulgarian, 0.9),
       std::nullopt, "bg"},
      {"stop words decide", "danke bis morgen", pair("de", "en"), std::nullopt, std::nullopt, "de"},
      {"one stop word with agreeing allowlist answer", "danke schön", pair("de", "en"), std::nullopt,
       latin(DetectedLanguage::German, 0.2), "de"},
      {"allowlist answer", "xyz qrs tuv", pair("de", "en"), std::nullopt,
       latin(DetectedLanguage::English, 0.6), "en"},
      {"allowlist answer below 0.5", "xyz qrs tuv", pair("de", "en"), std::nullopt,
       latin(DetectedLanguage::English, 0.4), std::nullopt},
      {"latin answer outside pair, long", std::string(48, 'x'), pair("de", "en"),
       latin(DetectedLanguage::Other, 0.3), latin(DetectedLanguage::English, 0.9), std::nullopt},
      {"latin answer outside pair, its stop words", "el la los xyz", pair("de", "en"),
       latin(DetectedLanguage::Spanish, 0.3), latin(DetectedLanguage::English, 0.9), std::nullopt},
      {"F: stop-word winner refused", "the and is el la los", pair("en", "it"),
       latin(DetectedLanguage::Spanish, 0.3), std::nullopt, std::nullopt},
      {"capitals only", "OK THANKS 2024", pair("en", "ru"), std::nullopt,
       latin(DetectedLanguage::English, 0.9), std::nullopt},
      {"en/uk with address", "look abc://x", pair("en", "uk"), std::nullopt,
       latin(DetectedLanguage::English, 0.9), std::nullopt},
      {"en/uk with at sign", "mail xyz@x", pair("en", "uk"), std::nullopt,
       latin(DetectedLanguage::English, 0.9), std::nullopt},
      {"en/ru digits and no lower-case word", "Room 12 Xyz", pair("en", "ru"), std::nullopt,
       latin(DetectedLanguage::English, 0.9), std::nullopt},
      {"en/ru digits and a lower-case word", "Room 12 xyz", pair("en", "ru"), std::nullopt,
       latin(DetectedLanguage::English, 0.9), "en"},
      {"en/ru without allowlist answer", "xyz", pair("en", "ru"), std::nullopt, std::nullopt, std::nullopt},
      {"no letters", "12345 !!!", pair("de", "en"), std::nullopt, latin(DetectedLanguage::English, 0.9),
       std::nullopt},
      {"cyrillic unconfirmed, russian allowlisted", ru_latin, pair("ru", "en"),
       other(DetectedLanguage::Russian, 0.5), other(DetectedLanguage::Russian, 0.9), "ru"},
  };
  for (const auto& c : cases) {
    // All rows fail on the same source line, so the case name is needed to tell which one it was.
    SCOPED_TRACE(c.name);
    // A fresh identifier per row, so that the count of texts below covers this row alone.
    FakeIdentifier id;
    id.unrestricted = c.first;
    id.restricted = c.restricted;
    EXPECT_EQ(tl::detect_language(c.text, c.pair, id), c.expected);
    EXPECT_LE(id.texts.size(), 2u) << "at most two questions";
  }
}

TEST(LangDetectLanguage, UkrainianTextIsNeverRussian) {
  const std::string text = "Їжак з'їв усі яблука, які ми зібрали в саду";
  FakeIdentifier id;
  // Both scripted answers claim Russian at 0.99, yet the letters Ї, ї and і in the text rule it
  // out.
  id.unrestricted = other(DetectedLanguage::Russian, 0.99);
  id.restricted = other(DetectedLanguage::Russian, 0.99);
  EXPECT_EQ(tl::detect_language(text, pair("ru", "uk"), id), std::nullopt);
  // ASSERT and not EXPECT, because the next check reads element 0.
  ASSERT_EQ(id.allowlists.size(), 1u);
  // Russian is struck from the allowlist although it is in the pair. The fake therefore withheld
  // its Russian answer above, while the Ukrainian one set next is allowed through.
  EXPECT_EQ(id.allowlists[0], (std::vector<DetectedLanguage>{DetectedLanguage::Ukrainian}));
  id.restricted = other(DetectedLanguage::Ukrainian, 0.9);
  EXPECT_EQ(tl::detect_language(text, pair("ru", "uk"), id), "uk");
}

TEST(LangDetectLanguage, Helpers) {
  EXPECT_EQ(tl::stop_word_score("The cat and THE dog", "en", "nl"), 2u) << "the and and, each once";
  EXPECT_EQ(tl::stop_word_score("de het een", "nl", "en"), 3u);
  // The third argument is the rival language: words it shares with the first tell nothing and are
  // not counted, which leaves de and het.
  EXPECT_EQ(tl::stop_word_score("in de het", "nl", "de"), 2u) << "in is on both lists";
  EXPECT_EQ(tl::stop_word_score("anything", "ja", "en"), 0u);
  // Case is ignored and punctuation ends a word, which gives please, tomorrow, with and this:
  // exactly the 4 asked for.
  EXPECT_TRUE(tl::has_stop_words("Please, tomorrow; with THIS", tl::english_check_words(), 4));
  EXPECT_FALSE(tl::has_stop_words("the'the the2the", tl::english_check_words(), 2));
  EXPECT_EQ(tl::chinese_evidence("这这們你"), 3u);
  EXPECT_TRUE(tl::contains_any_of("абвї", tl::UKRAINIAN_LETTERS));
  EXPECT_FALSE(tl::contains_any_of("абв", tl::UKRAINIAN_LETTERS));
  EXPECT_EQ(tl::code_of_detected_language(DetectedLanguage::Javanese), "jv");
  // Japanese has no entry in this table; ja comes out of confirm_detection, which checks the
  // characters as well.
  EXPECT_EQ(tl::code_of_detected_language(DetectedLanguage::Japanese), std::nullopt);
  // Gives the matching side of the pair and passes the confidence through unchanged. A language on
  // neither side, such as German below, gives nothing.
  EXPECT_EQ(tl::detected_code_in_pair({"en", "ru"}, DetectedLanguage::Russian, 0.7),
            (std::optional<std::pair<std::string_view, double>>{{"ru", 0.7}}));
  EXPECT_EQ(tl::detected_code_in_pair({"en", "ru"}, DetectedLanguage::German, 0.7), std::nullopt);
  // Every code of the identifier table is a known code.
  int mapped = 0;
  // Numbers are cast to the enum, so the loop relies on Other being the last value and on there
  // being no gaps before it.
  for (int i = 0; i <= static_cast<int>(DetectedLanguage::Other); ++i) {
    if (tl::code_of_detected_language(static_cast<DetectedLanguage>(i))) ++mapped;
  }
  // Adding a language to the table or dropping one changes this count, so the two have to be
  // updated together.
  EXPECT_EQ(mapped, 48);
}

TEST(LangDetectLanguage, SamplesConfirmLanguage) {
  FakeIdentifier id;
  // Only the unrestricted answer is set, so a confirmation below also shows that no allowlist was
  // used: the fake would answer a restricted question with nothing.
  id.unrestricted = other(DetectedLanguage::Russian, 0.9);
  const std::string ru = "Сегодня прекрасная погода и мы идём гулять в парк";
  EXPECT_TRUE(tl::samples_confirm_language("ru", ru, ru, ru, id));
  // One question per sample, none saved although the three texts are equal.
  EXPECT_EQ(id.texts.size(), 3u);
  // Here я иду replaces мы идём, so ы and ё are gone from the third sample, and a confidence of
  // 0.9 does not make up for it.
  EXPECT_FALSE(
      tl::samples_confirm_language("ru", ru, ru, "Сегодня прекрасная погода и я иду гулять в парк", id))
      << "third sample without Russian-only letters";
  // A single ї in one sample is enough to refuse Russian.
  EXPECT_FALSE(tl::samples_confirm_language("ru", ru, ru, ru + "ї", id));
  // The same samples passed at 0.9, so this refusal comes from the confidence alone.
  id.unrestricted = other(DetectedLanguage::Russian, 0.84);
  EXPECT_FALSE(tl::samples_confirm_language("ru", ru, ru, ru, id));
  id.unrestricted = latin(DetectedLanguage::Turkish, 0.9);
  const std::string tr = "Bugün hava çok güzel bu yüzden parkta yürüyeceğiz";
  EXPECT_TRUE(tl::samples_confirm_language("tr", tr, tr, tr, id));
  // ə is not a Turkish letter, and one of them in the first sample is enough to fail.
  EXPECT_FALSE(tl::samples_confirm_language("tr", tr + " ə", tr, tr, id));
  // The second sample is asked first, and the first failure ends the test.
  id.texts.clear();
  EXPECT_FALSE(tl::samples_confirm_language("tr", tr, "short", tr, id));
  // Finding only this text proves both the order and the early stop. It works because texts was
  // cleared after the earlier calls.
  EXPECT_EQ(id.texts, (std::vector<std::string>{"short"}));
}

}  // namespace
