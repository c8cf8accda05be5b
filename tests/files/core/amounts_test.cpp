/*
 * Checks how amounts of money, percentages and bare numbers are read from Japanese and English
 * text, and how a translation's amounts are compared with its source's. Tables of strings go
 * through the parser, the two yen readers and the two comparison checks. A generated run then
 * holds sole_plain_number against an answer built from amount_pattern and parse_amount_value, so a
 * change to the pattern or the parser can fail that test too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "files/office/core/amounts.hpp"

namespace {

namespace amounts = files::office::amounts;
using amounts::AmountValue;

// Integer millionths keep six decimals exact: 12.5 is 12'500'000. The constant carries the type
// AmountValue because 3'500 * M is already 3'500'000'000, more than a 32-bit int holds.
constexpr AmountValue M = 1'000'000;  // one unit in millionths

// One source and translation for the two comparison tables. The target is the language code of the
// translation, and an expected true also stands for pairs that the check does not judge.
struct PairCase {
  const char* source;
  const char* translation;
  const char* target;
  bool expected;
};

TEST(FilesCoreParseAmountValue, Table) {
  // The whole string must be a number, so "12a" and "1.2.3" give nothing, and a point needs a
  // digit before it. Seven decimals pass only if nothing is lost: "1.1234560" is exactly 1'123'456
  // millionths, while the final 7 of "1.1234567" would have to be dropped.
  const std::pair<const char*, std::optional<AmountValue>> cases[] = {
      {"１２．５０", 12'500'000},
      {"12.5", 12'500'000},
      {"1,234", 1234 * M},
      {"１，２３４", 1234 * M},
      {"+3", 3 * M},
      {"1.1234560", 1'123'456},
      {"1.1234567", std::nullopt},
      {"", std::nullopt},
      {".5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"12a", std::nullopt},
      {"0.000001", 1},
      {"999999999999999999999999999999999999999999", std::nullopt},  // beyond 128 bits
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(amounts::parse_amount_value(text), expected) << text;
  }
}

TEST(FilesCoreYenAmounts, JapaneseAndEnglish) {
  // The pieces of one amount are added up: 3億 is 300'000'000 and 5000万 is 50'000'000, together
  // 350'000'000. The second field is true for the amounts written with a large unit and false for
  // the plain 1,200円.
  const auto ja = amounts::japanese_yen_amounts("売上は3億5000万円で、費用は1,200円、残りは２兆円です。");
  ASSERT_EQ(ja.size(), 3u);
  EXPECT_EQ(ja[0], (amounts::Amount{350'000'000 * M, true}));
  EXPECT_EQ(ja[1], (amounts::Amount{1'200 * M, false}));
  EXPECT_EQ(ja[2], (amounts::Amount{2'000'000'000'000 * M, true}));
  EXPECT_EQ(amounts::japanese_yen_amounts("3千5百円")[0].value, 3'500 * M);
  // A gap between the pieces: skipped.
  EXPECT_TRUE(amounts::japanese_yen_amounts("3億 5000万円").size() == 1);
  // Only the piece that runs up to 円 is left: 5000 times 10'000 is 50'000'000. The 3億 before the
  // space is not added.
  EXPECT_EQ(amounts::japanese_yen_amounts("3億 5000万円")[0].value, 50'000'000 * M);

  // The currency may stand before or after the number, as a word, code or sign. "7 apples" has
  // none, so four numbers give three amounts.
  const auto en =
      amounts::english_yen_amounts("Sales were 350 million yen; JPY 2.5 billion; ¥1,000; 7 apples.");
  ASSERT_EQ(en.size(), 3u);
  EXPECT_EQ(en[0], (amounts::Amount{350'000'000 * M, true}));
  EXPECT_EQ(en[1], (amounts::Amount{2'500'000'000 * M, true}));
  EXPECT_EQ(en[2], (amounts::Amount{1'000 * M, false}));
  // A comma or "and" between large units joins them into one amount: 1'000'000'000 plus
  // 200'000'000. Letter case does not matter, as the next text shows.
  const auto joined = amounts::english_yen_amounts("1 billion, 200 million yen");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].value, 1'200'000'000 * M);
  EXPECT_EQ(amounts::english_yen_amounts("3 Billion And 5 MILLION JPY")[0].value, 3'005'000'000 * M);
}

TEST(FilesCoreAmountsConsistent, Table) {
  // With a large unit in the source, a translation without a matching amount fails, even if it has
  // no amount at all. 25億 is 25 times 100'000'000, so it equals 2.5 billion, while 2億5000万 is a
  // tenth of that. The German row passes with 1 yen because that target is not judged.
  const PairCase cases[] = {
      {"売上は3億5000万円です。", "Sales were 350 million yen.", "en", true},
      {"売上は3億5000万円です。", "Sales were 35 million yen.", "en", false},
      {"売上は3億5000万円です。", "Sales were large.", "en", false},
      {"価格は1,200円です。", "The price is 99 yen.", "en", true},  // no large unit in the source
      {"JPY 2.5 billion", "25億円", "ja", true},
      {"JPY 2.5 billion", "2億5000万円", "ja", false},
      {"¥1,000", "1,000円", "ja", true},
      {"¥1,000", "5円", "ja", true},  // not flagged: the check does not apply
      {"売上は3億5000万円です。", "Umsatz 1 Yen", "de", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(amounts::amounts_consistent(c.source, c.translation, c.target), c.expected)
        << c.source << " / " << c.translation;
  }
}

TEST(FilesCoreCheckTextAmounts, RatesDollarsPercentages) {
  // This check also covers exchange rates, dollars and percentages, beside the large yen amounts.
  // 5万ドル is 50'000 dollars, so "$50 thousand" agrees and "5,000 dollars" does not. A full-width
  // percent sign after a space still counts as the same percentage.
  const PairCase cases[] = {
      {"1ドル=150円で計算した。", "Calculated at 150 yen per dollar.", "en", true},
      {"1ドル=150円で計算した。", "Calculated at 140 yen per dollar.", "en", false},
      {"1ドル＝150円、売上は3億円。", "At 150 yen to the dollar, sales were 300 million yen.", "en", true},
      {"利益は10%増えた。", "Profit rose 10 ％.", "en", true},
      {"利益は10%増えた。", "Profit rose 1%.", "en", false},
      {"5万ドルを投資した。", "Invested $50 thousand.", "en", true},
      {"5万ドルを投資した。", "Invested 5,000 dollars.", "en", false},
      {"It costs US$3 million.", "300万ドルかかる。", "ja", true},
      {"It costs US$3 million.", "30万ドルかかる。", "ja", false},
      {"売上は3億5000万円です。", "Sales were 35 million yen.", "en", false},
      {"1ドル=150円", "anything 7%", "de", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(amounts::check_text_amounts(c.source, c.translation, c.target), c.expected)
        << c.source << " / " << c.translation;
  }
}

TEST(FilesCoreSolePlainNumber, Table) {
  const std::pair<const char*, std::optional<AmountValue>> cases[] = {
      {"1500", 1'500 * M},      {"１５００", 1'500 * M},     {"1,500", std::nullopt},
      {"1500円", std::nullopt}, {"15 and 16", std::nullopt}, {"no digits", std::nullopt},
      {"Total: 42", 42 * M},    {"3.5", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(amounts::sole_plain_number(text), expected) << text;
}

// The sole plain number of ASCII text is the amount pattern's answer, however
// the digits stand among currency words, signs, spaces and word characters.
TEST(FilesCoreSolePlainNumber, AgreesWithTheAmountPattern) {
  // The answer by way of the pattern: exactly one match, made of ASCII digits alone. A match that
  // takes in a currency word, sign, comma or point is an amount in another form and gives nothing.
  const auto by_pattern = [](const std::string& text) -> std::optional<AmountValue> {
    const auto matches = amounts::amount_pattern().find_all(text);
    if (matches.size() != 1) return std::nullopt;
    const std::string_view match = matches.front().str(text);
    if (match.empty() || match.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return amounts::parse_amount_value(match);
  };
  // The pieces are joined with nothing between them, so digits also meet letters and signs
  // directly: "7" and ",000" make "7,000", and "42" and "e3" make "42e3".
  const char* const pieces[] = {"42",  "7",    "1500", " ",   "  ",  "\t", "JPY", "jpy", "xJPY", "yen", "YEN",
                                "%",   ",",    ".",    ",000", "a",  "_",   "Total: ", "thousand", "million",
                                "and", "USD",  "$",    "-",   "+",   "(",   ")",   "\n", "e3"};
  // The fixed start value gives the same strings on each run, so a failure can be repeated. The
  // type must stay unsigned, as the generator relies on wrapping at 32 bits.
  std::uint32_t state = 20261227;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    // Between one and six pieces. The count is never zero, so the state moves on with each string.
    const int count = 1 + static_cast<int>((state >> 7) % 6);
    for (int k = 0; k < count; ++k) {
      state = state * 1103515245u + 12345u;
      // The upper bits pick the piece, because the low bits of such a generator repeat after a
      // short period.
      text += pieces[(state >> 16) % std::size(pieces)];
    }
    EXPECT_EQ(amounts::sole_plain_number(text), by_pattern(text)) << '"' << text << '"';
  }
  // Written-out answers, since the loop above would also pass if both ways were wrong alike. In
  // "xJPY 42" and "42yen" the currency letters touch other word characters, so the number counts
  // as plain.
  const std::pair<const char*, std::optional<AmountValue>> cases[] = {
      {"JPY 42", std::nullopt}, {"xJPY 42", 42 * M}, {"42 yen", std::nullopt}, {"42yen", 42 * M},
      {"order 42.", 42 * M},    {"42,5", std::nullopt},    {"42%", std::nullopt},    {"jpy\t42", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(amounts::sole_plain_number(text), expected) << text;
}

TEST(FilesCoreAmountPattern, FindsAmountsAcrossForms) {
  const std::string text = "¥1,000 and 3億5000万円, 2 million yen, 10%";
  const auto matches = amounts::amount_pattern().find_all(text);
  ASSERT_EQ(matches.size(), 4u);
  EXPECT_EQ(matches[0].str(text), "¥1,000");
  EXPECT_EQ(matches[1].str(text), "3億5000万円");
  EXPECT_EQ(matches[2].str(text), "2 million yen");
  EXPECT_EQ(matches[3].str(text), "10%");
}

}  // namespace
