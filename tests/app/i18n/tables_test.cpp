// The built-in tables: every locale complete and consistent with English, and the packed form
// carried by the program equal to the editable sources.
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/i18n/i18n.hpp"
#include "app/i18n/placeholders.hpp"
#include "build_info.hpp"
#include "support/files.hpp"

namespace {

using tolvane::i18n::init_backend;
using tolvane::i18n::kLocales;
using tolvane::i18n::TextTable;

using tolvane_test::read_file;

// Compares the tables the running backend serves with the locale list, with each other, with the
// JSON sources and with the packed file of the build. The tests reach a locale's table through
// this helper, which records a failure and hands back an empty table when the locale is not
// registered, so that callers need no null check. That empty table is static because a reference
// to it is returned. The check is an EXPECT since ASSERT cannot be used in a function that returns
// a value.
const TextTable& table_of(std::string_view locale) {
  const TextTable* table = init_backend().table(locale);
  EXPECT_NE(table, nullptr) << locale;
  static const TextTable empty;
  return table != nullptr ? *table : empty;
}

TEST(I18nTables, BackendRegistersTheTenLocalesInOrder) {
  std::vector<std::string_view> expected(kLocales.begin(), kLocales.end());
  EXPECT_EQ(init_backend().locales(), expected);
}

TEST(I18nTables, EnglishHasTheKeysOfEveryArea) {
  // The areas a key may belong to; how many keys each holds is the texts' own business.
  const std::set<std::string> areas = {"about",    "action",     "app",    "backend", "files",  "lang",
                                       "menu",     "model_menu", "models", "options", "quick",  "search",
                                       "settings", "setup",      "size",   "source",  "status", "style",
                                       "target",   "text",       "time",   "toolkit", "tray",   "update"};
  std::set<std::string> seen;
  for (const auto& [key, text] : table_of("en")) {
    std::size_t dot = key.find('.');
    // Ends the test at a key without a dot, because the substr calls below rely on a real
    // position.
    ASSERT_NE(dot, std::string_view::npos) << key;
    std::string area(key.substr(0, dot));
    EXPECT_TRUE(areas.contains(area)) << key;
    seen.insert(area);
    std::string_view name = key.substr(dot + 1);
    for (char c : name) {
      // Toolkit keys such as "toolkit.Input.Select All" hold capitals, spaces and a second dot, so
      // the strict alphabet is not applied to them.
      if (area != "toolkit") {
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << key;
      }
    }
    EXPECT_FALSE(text.empty()) << key;
  }
  EXPECT_EQ(seen, areas);  // no area is left without a text
}

TEST(I18nTables, EveryLocaleHasExactlyTheEnglishKeysAndPlaceholders) {
  const TextTable& english = table_of("en");
  for (std::string_view locale : kLocales) {
    const TextTable& table = table_of(locale);
    // This direction finds missing keys; the loop after it finds keys English does not have. Both
    // are needed for equal key sets.
    for (const auto& [key, text] : english) {
      auto it = table.find(key);
      if (it == table.end()) {
        ADD_FAILURE() << locale << " lacks " << key;
        // Skips the checks below, which would dereference the end iterator.
        continue;
      }
      EXPECT_FALSE(it->second.empty()) << locale << " " << key;
      // Compares only the placeholder names: a translation that loses or renames one would leave a
      // value out or show the raw %{...}.
      EXPECT_EQ(tolvane::i18n::placeholder_names(it->second), tolvane::i18n::placeholder_names(text))
          << locale << " " << key << ": " << it->second;
      EXPECT_EQ(it->second.find('\n'), std::string_view::npos) << locale << " " << key;
    }
    for (const auto& entry : table) {
      EXPECT_TRUE(english.contains(entry.first)) << locale << " has the stray key " << entry.first;
    }
  }
}

TEST(I18nTables, EmbeddedTablesEqualTheSourceFiles) {
  for (std::string_view locale : kLocales) {
    std::string path =
        std::string(tolvane::build::source_dir) + "/resources/i18n/" + std::string(locale) + ".json";
    nlohmann::json source = nlohmann::json::parse(read_file(path));
    ASSERT_TRUE(source.is_object()) << path;
    const TextTable& table = table_of(locale);
    // Equal sizes, together with every source key being found below, rule out extra keys in the
    // embedded table.
    EXPECT_EQ(table.size(), source.size()) << locale;
    for (const auto& [key, value] : source.items()) {
      auto it = table.find(key);
      ASSERT_NE(it, table.end()) << locale << " " << key;
      // get throws if the source value is not a string, which also fails the test.
      EXPECT_EQ(it->second, value.get<std::string>()) << locale << " " << key;
    }
  }
}

TEST(I18nTables, PackedFileHoldsTheTenTablesOneAfterAnother) {
  std::string packed = read_file(TOLVANE_I18N_PACKED_FILE);
  ASSERT_FALSE(packed.empty());
  std::string_view rest = packed;
  std::span<const tolvane::i18n::PackedTable> embedded = tolvane::i18n::embedded_tables();
  // The loop indexes embedded by positions in kLocales, so the sizes must agree first.
  ASSERT_EQ(embedded.size(), kLocales.size());
  for (std::size_t i = 0; i < kLocales.size(); ++i) {
    EXPECT_EQ(embedded[i].locale, kLocales[i]);
    std::size_t used = 0;
    TextTable parsed = tolvane::i18n::parse_text_table(rest, &used);
    // Compares the raw bytes, which is stricter than the parsed comparison below: another entry
    // order could still parse to an equal table.
    EXPECT_EQ(rest.substr(0, used), embedded[i].packed) << kLocales[i];
    EXPECT_EQ(parsed, table_of(kLocales[i])) << kLocales[i];
    // Moves to the next table; there is no separator, so the byte count from the parser is the
    // only way to find it.
    rest.remove_prefix(used);
  }
  EXPECT_TRUE(rest.empty());
  // Entries are sorted by key, so the English table opens with its count and "about.log".
  const std::string head = std::to_string(table_of("en").size()) + ";9,13;about.logShow log file";
  EXPECT_TRUE(embedded[1].packed.starts_with(head))
      << embedded[1].packed.substr(0, 40);
}

}  // namespace
