/*
 * Pins the language table and the lookups built on it, using literal expected values. Row counts,
 * list positions and name lists are written out, so adding, dropping or moving a language means
 * updating them here. The tests keep no shared state: each one calls the lookups directly and
 * compares codes, names or keys. Two ideas recur: codes match exactly, and ja(easy) is a known
 * code that the lists of languages leave out.
 */
#include "appdata/languages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace al = appdata::languages;

namespace {

TEST(LangTable, RowsAndOrder) {
  auto table = al::language_table();
  ASSERT_EQ(table.size(), 53u);
  EXPECT_EQ(table[0].code, "ja");
  EXPECT_EQ(table[1].code, "en");
  EXPECT_EQ(table[2].code, "zh-hans");
  EXPECT_EQ(table[3].code, "zh-hant");
  EXPECT_EQ(table[4].code, "ko");
  EXPECT_EQ(table[52].code, "vi");
  EXPECT_EQ(al::table_row("uz")->native_name, "Oʻzbekcha");
  // A set drops repeats, so a set as large as the table shows that no code has two rows.
  std::set<std::string_view> codes;
  for (const auto& row : table) codes.insert(row.code);
  EXPECT_EQ(codes.size(), 53u);
  // "pt" is a known code in the next test, yet it has no row of its own. A caller must therefore
  // check for null before reading a row, even for a code that known_code accepts.
  EXPECT_EQ(al::table_row("pt"), nullptr);
}

struct Resolve {
  std::string text;
  std::optional<std::string_view> expected;
};

TEST(LangTable, KnownCodeIsExact) {
  // Nothing is normalised: "JA", "ja " and "ja-JP" all miss, so a system tag has to be mapped to a
  // code before it gets here.
  const std::vector<Resolve> cases = {
      {"ja", "ja"},
      {"JA", std::nullopt},
      {"ja ", std::nullopt},
      {"ja-JP", std::nullopt},
      {"zh-hans", "zh-hans"},
      {"zh-Hans", std::nullopt},
      {"pt-BR", std::nullopt},
      {"pt", "pt"},
      {"cs", "cs"},
      {"tr", "tr"},
      {"uk", "uk"},
      {"ceb", "ceb"},
      {"ja(easy)", "ja(easy)"},
      {"ja(EASY)", std::nullopt},
      {"", std::nullopt},
      {"xx", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = al::known_code(c.text);
    EXPECT_EQ(got, c.expected);
    if (got) {
      // The answer is the program's own copy, not the caller's text.
      EXPECT_NE(static_cast<const void*>(got->data()), static_cast<const void*>(c.text.data()));
    }
  }
  // The canonical copy is the same one whatever text asked for it.
  std::string a = "ko", b = "ko";
  // This compares addresses, not text. a and b are separate strings, so equal pointers mean both
  // views refer to one stored code.
  EXPECT_EQ(al::known_code(a)->data(), al::known_code(b)->data());
}

TEST(LangTable, UniqueKnownCodes) {
  // Leaves {"ja", "en"}: "xx" is unknown, the second "ja" is a repeat, and "ja(easy)" is dropped
  // although known_code accepts it. The order of first appearance is kept.
  std::vector<std::string> in = {"ja", "xx", "ja(easy)", "en", "ja"};
  EXPECT_EQ(al::unique_known_codes(in), (std::vector<std::string_view>{"ja", "en"}));
  // "PT" is dropped rather than folded into "pt". This input holds views instead of strings, so
  // both element types are covered.
  std::vector<std::string_view> in2 = {"pt", "PT", "uk", "pt", "zh-hant"};
  EXPECT_EQ(al::unique_known_codes(in2), (std::vector<std::string_view>{"pt", "uk", "zh-hant"}));
  EXPECT_TRUE(al::unique_known_codes(std::vector<std::string>{}).empty());
}

TEST(LangTable, FullListOrder) {
  auto list = al::full_language_list();
  // An assertion, because the iterator arithmetic below needs a list of at least six entries.
  ASSERT_EQ(list.size(), 57u);
  const std::vector<std::string_view> head = {"ja", "en", "zh-hans", "zh-hant", "ko", "ar"};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), list.begin()));
  // Gives the index of a code, or 57, the list size, when the code is absent.
  auto pos = [&](std::string_view c) { return std::find(list.begin(), list.end(), c) - list.begin(); };
  // The next checks pin cs, pt, tr and uk directly between their alphabetical neighbours, for
  // example ceb, cs, de.
  EXPECT_EQ(pos("cs"), pos("ceb") + 1);
  EXPECT_EQ(pos("de"), pos("cs") + 1);
  EXPECT_EQ(pos("pt"), pos("pl") + 1);
  EXPECT_EQ(pos("ru"), pos("pt") + 1);
  EXPECT_EQ(pos("tr"), pos("tl") + 1);
  EXPECT_EQ(pos("uk"), pos("tr") + 1);
  EXPECT_EQ(pos("ur"), pos("uk") + 1);
  // After the first five the codes ascend, and every code is known (never ja(easy)).
  EXPECT_TRUE(std::is_sorted(list.begin() + 5, list.end()));
  for (auto c : list) {
    EXPECT_EQ(al::known_code(c), c);
    EXPECT_NE(c, "ja(easy)");
  }
}

TEST(LangTable, SourceLanguages) {
  auto src = al::source_language_codes();
  EXPECT_EQ(std::vector<std::string_view>(src.begin(), src.end()),
            (std::vector<std::string_view>{"ja", "en", "zh-hans", "zh-hant", "ko", "ar", "cs", "de", "es",
                                           "fr", "id", "it", "nl", "pt", "ru", "tr", "uk"}));
}

TEST(LangTable, DisplayKeysAndEnglishNames) {
  // Hyphens and the opening parenthesis become underscores and the closing one disappears:
  // "ja(easy)" gives "lang.ja_easy".
  const std::vector<std::pair<std::string_view, std::string_view>> keys = {{"ja", "lang.ja"},
                                                                           {"zh-hans", "lang.zh_hans"},
                                                                           {"zh-hant", "lang.zh_hant"},
                                                                           {"ja(easy)", "lang.ja_easy"},
                                                                           {"ceb", "lang.ceb"}};
  for (const auto& [code, key] : keys) EXPECT_EQ(al::display_name_key(code), key);
  EXPECT_EQ(al::english_display_name("pt"), "Portuguese (Brazil)");
  EXPECT_EQ(al::english_display_name("cs"), "Czech");
  EXPECT_EQ(al::english_display_name("ja(easy)"), "Easy Japanese (experimental)");
  EXPECT_EQ(al::english_display_name("zh-hant"), "Chinese (Traditional)");
  EXPECT_EQ(al::english_display_name("xx"), std::nullopt);
}

TEST(LangTable, SearchNames) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(al::search_names("ja"), (V{"ja", "Japanese", "日本語"}));
  // The code comes first, then the English and native names, then extra spellings such as the
  // unaccented "Portugues".
  EXPECT_EQ(al::search_names("pt"), (V{"pt", "Portuguese", "Português", "Portugues", "Brazilian"}));
  EXPECT_EQ(al::search_names("uk"), (V{"uk", "Ukrainian", "Українська", "Ukrainska"}));
  EXPECT_EQ(al::search_names("ja(easy)"), (V{"ja(easy)"}));
}

}  // namespace
