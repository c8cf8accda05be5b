/*
 * Checks how numbers and elapsed times are written for a locale, which language tags are accepted,
 * and how an untranslated file is found on disk. Some functions take the locale as an argument,
 * others read the current one, which outlasts a single test; LocaleScope switches it for a block.
 * Checks that expect English text outside such a block rely on the current locale being en.
 */
#include "app/lang/format.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "app/i18n/i18n.hpp"

namespace tl = tolvane::lang;

namespace {

// The destructor sets en and not the locale found before, so scopes must not be nested: the end of
// an inner one would leave the rest of the outer block in English.
struct LocaleScope {
  explicit LocaleScope(std::string_view locale) { tolvane::i18n::set_current_locale(locale); }
  ~LocaleScope() { tolvane::i18n::set_current_locale("en"); }
};

TEST(LangFormat, DecimalPoint) {
  EXPECT_EQ(tl::localize_decimal_point("1.5", "de"), "1,5");
  EXPECT_EQ(tl::localize_decimal_point("1.5", "pt-BR"), "1,5");
  EXPECT_EQ(tl::localize_decimal_point("1.2.3", "fr"), "1,2,3");
  EXPECT_EQ(tl::localize_decimal_point("1.5", "ja"), "1.5");
  EXPECT_EQ(tl::localize_decimal_point("1.5", "pt"), "1.5");
  LocaleScope id("id");
  EXPECT_EQ(tl::interface_decimal_text("2.25"), "2,25");
}

TEST(LangFormat, DigitGrouping) {
  // Named because a narrow no-break space is hard to tell from a plain space in the source.
  const std::string nnbsp = "\u202F";
  struct Case {
    std::string_view locale;
    std::uint64_t count;
    std::string expected;
  };
  // Spanish groups only from five digits: 5000 stays whole while 12345 is split. French splits
  // 5000 too. The last row is the largest 64-bit value.
  const std::vector<Case> cases = {
      {"en", 999, "999"},
      {"de", 999, "999"},
      {"fr", 999, "999"},
      {"en", 1000, "1,000"},
      {"en", 1234567, "1,234,567"},
      {"de", 1234567, "1.234.567"},
      {"id", 1000000, "1.000.000"},
      {"pt-BR", 12345, "12.345"},
      {"fr", 12345, "12" + nnbsp + "345"},
      {"es", 12345, "12" + nnbsp + "345"},
      {"es", 5000, "5000"},
      {"es", 9999, "9999"},
      {"fr", 5000, "5" + nnbsp + "000"},
      {"ja", 100000, "100,000"},
      {"zh-Hant", 18446744073709551615ull, "18,446,744,073,709,551,615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tl::format_number_in(c.locale, c.count), c.expected) << c.locale << " " << c.count;
  }
  LocaleScope de("de");
  EXPECT_EQ(tl::format_number(1234), "1.234");
}

TEST(LangFormat, ElapsedTime) {
  struct Case {
    std::uint64_t s;
    std::uint32_t ns;
    std::string expected;
  };
  // Time is rounded to full seconds before the units are chosen: 59.5 s becomes 60 and so 1 min 0
  // s. Nanoseconds above a billion carry over, 2 s + 3 s = 5 s. From an hour on, seconds are
  // dropped: 7325 s is 2 h 2 min.
  const std::vector<Case> cases = {
      {0, 400'000'000, "under 1 s"},  {0, 0, "0 s"},
      {59, 500'000'000, "1 min 0 s"}, {3599, 500'000'000, "1 h 0 min"},
      {1, 999'999'999, "2 s"},        {1, 499'999'999, "1 s"},
      {61, 0, "1 min 1 s"},           {7325, 0, "2 h 2 min"},
      {2, 3'000'000'000u, "5 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(tl::format_elapsed(c.s, c.ns), c.expected) << c.s << "." << c.ns;
  {
    LocaleScope ja("ja");
    EXPECT_EQ(tl::format_elapsed(125, 0), "2 分 5 秒");
    EXPECT_EQ(tl::format_elapsed(0, 1), "1 秒未満");
  }
  {
    LocaleScope de("de");
    EXPECT_EQ(tl::format_elapsed(0, 1), "unter 1 s");
    EXPECT_EQ(tl::format_elapsed(3600, 0),
              tolvane::i18n::fill(*tolvane::i18n::translate("de", "time.hours"), {{"h", "1"}, {"m", "0"}}));
  }
}

TEST(LangFormat, UntranslatedFileExists) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("lang-format-" + std::to_string(getpid()));
  // Creates dir itself as well, so it has to come before the files.
  std::filesystem::create_directories(dir / "report.docx");  // a folder, not a file
  std::ofstream(dir / "notes.txt") << "x";
  std::filesystem::create_symlink(dir / "notes.txt", dir / "link.txt");
  EXPECT_TRUE(tl::untranslated_file_exists(dir, "notes", "txt"));
  EXPECT_TRUE(tl::untranslated_file_exists(dir, "link", "txt")) << "followed to a regular file";
  EXPECT_FALSE(tl::untranslated_file_exists(dir, "report", "docx"));
  EXPECT_FALSE(tl::untranslated_file_exists(dir, "missing", "txt"));
  // A folder that does not exist gives false, not an exception.
  EXPECT_FALSE(tl::untranslated_file_exists(dir / "nowhere", "notes", "txt"));
  std::filesystem::remove_all(dir);
}

TEST(LangFormat, LanguageTag) {
  // Case does not matter, but the tag must be one of the program's own codes: pt passes and pt-BR
  // does not, and zh needs its script.
  for (const char* yes :
       {"JA", "Ja(Easy)", "PT", "pt", "zh-HANS", "ceb", "cs", "tr", "uk", "it", "nl", "ru", "en"}) {
    EXPECT_TRUE(tl::is_language_tag(yes)) << yes;
  }
  for (const char* no : {"ja-JP", "por", "", "xx", "zh", "pt-BR"})
    EXPECT_FALSE(tl::is_language_tag(no)) << no;
}

}  // namespace
