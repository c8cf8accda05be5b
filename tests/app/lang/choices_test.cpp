/*
 * Checks the rows offered in the program's choice lists: their labels, values, order and search
 * text, and how a typed query finds them. The tests build rows with functions of tolvane::lang and
 * mostly reduce them through labels or matches to plain vectors that compare in one step. Fixed
 * indexes such as rows[9] or user[14] tie the tests to the current order, so adding or moving a
 * language means updating them. The expected labels are English, and the system rows need a system
 * that prefers Japanese.
 */
#include "app/lang/choices.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/i18n/i18n.hpp"

namespace tl = tolvane::lang;
using appdata::settings::UiLanguage;

namespace {

template <typename V>
std::vector<std::string> labels(const std::vector<tl::Choice<V>>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label_text());
  return out;
}

// Collects the indexes of all matching rows by asking again from one past the last hit. The index
// returned counts from the start of rows, not from pos, and must not be below pos, or the loop
// would not end.
template <typename V>
std::vector<std::size_t> matches(const std::vector<tl::Choice<V>>& rows, std::string_view query) {
  std::vector<std::size_t> out;
  std::size_t pos = 0;
  while (const auto i = tl::find_matching_row(rows, query, pos)) {
    out.push_back(*i);
    pos = *i + 1;
  }
  return out;
}

TEST(LangChoices, RowShape) {
  const std::string_view names[] = {"Deutsch", "ÄÖÜ"};
  auto row = tl::choice_item(std::string("German Row"), 7, names);
  // The search text is the label and then the extra names, one per line, all lower-cased, also
  // outside ASCII: ÄÖÜ becomes äöü. The label itself keeps its case.
  EXPECT_EQ(row.search_text, "german row\ndeutsch\näöü");
  EXPECT_EQ(row.label_text(), "German Row");
  EXPECT_FALSE(row.selected_label);
  EXPECT_TRUE(row.codes.empty());
  EXPECT_FALSE(row.special);
  auto lang = tl::language_choice_item(std::string_view("pt"), "pt");
  EXPECT_EQ(lang.label_text(), "Portuguese (Brazil)");
  EXPECT_EQ(lang.codes, (std::vector<std::string_view>{"pt"}));
  // The leading line break shows that brazilian starts a name of its own; the label only
  // contributes (brazil).
  EXPECT_NE(lang.search_text.find("\nbrazilian"), std::string::npos);
}

TEST(LangChoices, UiScale) {
  EXPECT_EQ(labels(tl::ui_scale_choices(100)),
            (std::vector<std::string>{"100% (default)", "125%", "150%", "175%", "200%"}));
  // A current value outside the fixed steps gets its own row in sorted place: 110 goes between 100
  // and 125, so five rows become six.
  auto rows = tl::ui_scale_choices(110);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1].label_text(), "110%");
  EXPECT_EQ(rows[1].value, 110);
}

TEST(LangChoices, UiLanguageRows) {
  auto rows = tl::ui_language_rows();
  ASSERT_EQ(rows.size(), 11u);
  // The system of these tests prefers Japanese.
  EXPECT_EQ(rows[0].label_text(), "System (日本語)");
  // The special row carries a second text with its two parts in the other order. Rows straight
  // from choice_item leave selected_label unset.
  EXPECT_EQ(rows[0].selected_label, "日本語 (system)");
  EXPECT_TRUE(rows[0].special);
  EXPECT_EQ(rows[0].value, UiLanguage::System);
  EXPECT_EQ(rows[9].label_text(), "Português (Brasil)");
  EXPECT_EQ(matches(rows, "pt-br"), (std::vector<std::size_t>{9}));
}

TEST(LangChoices, AutomaticPairRows) {
  auto user = tl::pair_user_choices();
  ASSERT_EQ(user.size(), 58u);
  EXPECT_EQ(user[0].label_text(), "System (Japanese)");
  EXPECT_EQ(user[0].selected_label, "Japanese (system)");
  // Following the system is stored as no value and not as ja, so it stays distinct from an
  // explicit choice of Japanese.
  EXPECT_EQ(user[0].value, std::nullopt);
  EXPECT_EQ(matches(user, "sys"), (std::vector<std::size_t>{0}));
  EXPECT_EQ(matches(user, "  DE "), (std::vector<std::size_t>{14})) << "German only; the special row hidden";
  EXPECT_EQ(user[14].value, std::optional<std::string_view>("de"));
  EXPECT_FALSE(matches(user, "deu").empty());

  // The second list depends on the first language: cs pairs with English alone, so cs appears in
  // the list for en but not in the one for ja, which leaves out ja itself too.
  auto cs = tl::pair_other_choices("cs");
  EXPECT_EQ(labels(cs), (std::vector<std::string>{"None", "English"}));
  auto en = tl::pair_other_choices("en");
  EXPECT_EQ(en.size(), 57u) << "none row and 56 languages";
  for (std::string_view c : {"cs", "tr", "uk"}) {
    EXPECT_TRUE(std::any_of(en.begin(), en.end(), [&](const auto& r) { return r.value == c; })) << c;
  }
  auto ja = tl::pair_other_choices("ja");
  EXPECT_FALSE(
      std::any_of(ja.begin(), ja.end(), [](const auto& r) { return r.value == std::string_view("cs"); }));
  EXPECT_FALSE(
      std::any_of(ja.begin(), ja.end(), [](const auto& r) { return r.value == std::string_view("ja"); }));
}

TEST(LangChoices, SourceRows) {
  auto rows = tl::source_choices();
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_EQ(rows[0].value, std::optional<std::string_view>("ja"));
  EXPECT_EQ(rows[16].value, std::optional<std::string_view>("uk"));
  EXPECT_TRUE(tl::is_source_language("zh-hant"));
  EXPECT_FALSE(tl::is_source_language("ja(easy)"));
  EXPECT_FALSE(tl::is_source_language("pl"));
}

TEST(LangChoices, QueryMatching) {
  std::vector<tl::CodeChoice> rows;
  rows.push_back(tl::language_choice_item(std::string_view("ja"), "ja"));
  rows.push_back(tl::language_choice_item(std::string_view("ja(easy)"), "ja(easy)"));
  rows.push_back(tl::language_choice_item(std::string_view("de"), "de"));
  rows.push_back(tl::language_choice_item(std::string_view("id"), "id"));
  auto special = tl::choice_item<std::optional<std::string_view>>("Nothing", std::nullopt);
  special.special = true;
  // Inserting at the front moves the others by one, so the expected indexes below mean 0 Nothing,
  // 1 ja, 2 ja(easy), 3 de, 4 id.
  rows.insert(rows.begin(), special);
  EXPECT_EQ(matches(rows, "ja"), (std::vector<std::size_t>{1, 2})) << "ja finds ja(easy) too";
  EXPECT_EQ(matches(rows, "ja(easy)"), (std::vector<std::size_t>{2}));
  EXPECT_EQ(matches(rows, "de"), (std::vector<std::size_t>{3})) << "not every name containing de";
  EXPECT_EQ(matches(rows, "ind"), (std::vector<std::size_t>{4}));
  EXPECT_EQ(matches(rows, "noth"), (std::vector<std::size_t>{0}));
  EXPECT_EQ(matches(rows, ""), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(matches(rows, "日本"), (std::vector<std::size_t>{1}));
  // Rows 1 and 2 match ja, but the search starts at 3 and does not wrap around.
  EXPECT_EQ(tl::find_matching_row(rows, "ja", 3), std::nullopt);
}

TEST(LangChoices, SearchIndexEntries) {
  const std::string_view codes[] = {"ja", "pt", "ceb", "de"};
  const std::string_view excluded[] = {"de"};
  using E = std::vector<std::pair<std::string, std::string_view>>;
  // de is excluded with either flag. The flag decides about pt here: false drops it, true keeps
  // it. The result follows the order of codes.
  EXPECT_EQ(tl::search_index_entries(codes, excluded, false), (E{{"japanese", "ja"}, {"cebuano", "ceb"}}));
  EXPECT_EQ(tl::search_index_entries(codes, excluded, true),
            (E{{"japanese", "ja"}, {"portuguese (brazil)", "pt"}, {"cebuano", "ceb"}}));
}

TEST(LangChoices, StyleAndTokenRows) {
  EXPECT_EQ(labels(tl::style_choices()),
            (std::vector<std::string>{"Default style", "Polite (desu/masu)", "Plain (da/dearu)"}));
  const std::uint64_t chunk[] = {256, 512, 1024, 2048, 4096};
  // 3000 is the current value and not a listed one, so it is added between 2048 and 4096. 1024 is
  // the default and gets the mark.
  EXPECT_EQ(labels(tl::token_choices(chunk, 3000, 1024)),
            (std::vector<std::string>{"256 tokens", "512 tokens", "1024 tokens (default)", "2048 tokens",
                                      "3000 tokens", "4096 tokens"}));
  const std::uint64_t history[] = {0, 1024, 2048, 4096, 8192};
  // The current value 0 is already listed here, so no row is added, and zero reads None instead of
  // 0 tokens.
  auto rows = tl::token_choices(history, 0, 4096);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].label_text(), "None");
  EXPECT_EQ(rows[3].label_text(), "4096 tokens (default)");
  EXPECT_EQ(tl::token_choices(history, 0, 0)[0].label_text(), "None (default)");
}

TEST(LangChoices, SkipNoticesAndUnlistedEntries) {
  EXPECT_EQ(tl::skip_notices(0, 2, 0), (std::vector<std::string>{"Duplicates skipped: 2."}));
  // A count of zero gives no sentence, so 1, 0, 5 yields two of the three notices, in argument
  // order.
  EXPECT_EQ(
      tl::skip_notices(1, 0, 5),
      (std::vector<std::string>{"Likely translations skipped: 1. Select any files you need individually.",
                                "Added the first 200 files per folder. Skipped 5 more."}));
  EXPECT_TRUE(tl::skip_notices(0, 0, 0).empty());

  const std::vector<std::pair<std::string, std::string>> entries = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
  const std::set<std::string, std::less<>> seen = {"a", "c"};
  std::size_t pos = 0;
  // pos is both read and written: the search starts at 0, skips a, returns b from index 1 and
  // leaves pos at 2. The next call skips c, finds nothing and leaves pos at the size, 3.
  EXPECT_EQ(tl::next_unlisted_entry(entries, pos, seen),
            (std::optional<std::pair<std::string, std::string>>{{"b", "B"}}));
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(tl::next_unlisted_entry(entries, pos, seen), std::nullopt);
  EXPECT_EQ(pos, 3u);
}

}  // namespace
