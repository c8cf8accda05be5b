/*
 * Checks how the user's languages are worked out from keyboard layouts, input methods and locale
 * variables. The mapping functions are tested directly with tables; read_system_languages() is
 * tested through a FakeSession, whose probe() supplies environment, command output and file paths
 * in place of the real desktop. The record it returns keeps added languages, taken from input
 * sources, apart from the preferred list and region, taken from the locale. The last tests cover
 * the parsing of locale names and tags.
 */
#include "appdata/languages.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace al = appdata::languages;
namespace fs = std::filesystem;

namespace {

// A desktop session made of an environment, canned command output and files in a temp folder.
struct FakeSession {
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> commands;  // joined argv -> stdout
  // Commands are noted here whether or not they have canned output, so an empty list proves that
  // none was tried.
  std::vector<std::string> commands_run;
  fs::path root;

  FakeSession() {
    env["XDG_CURRENT_DESKTOP"] = "GNOME";
    // The process id keeps parallel test runs apart, and the counter keeps sessions within one
    // process apart.
    root = fs::temp_directory_path() /
           ("lang-system-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    fs::create_directories(root / "config");
  }
  ~FakeSession() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    fs::remove_all(root, ec);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  void write(const fs::path& relative, std::string_view text) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
  }
  // The callbacks capture this, so the session has to outlive the probe. They look into the maps
  // when called, so changes made to env or commands after probe() are still seen.
  al::SystemProbe probe() {
    al::SystemProbe p;
    p.getenv = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    p.run = [this](const std::vector<std::string>& argv) -> std::optional<std::string> {
      std::string key;
      // Arguments are joined with single spaces, and the result must equal a key in commands to
      // the letter.
      for (const auto& a : argv) key += (key.empty() ? "" : " ") + a;
      commands_run.push_back(key);
      auto it = commands.find(key);
      // A command with no canned output gives nullopt, which differs from one that ran and printed
      // nothing.
      if (it == commands.end()) return std::nullopt;
      return it->second;
    };
    p.config_home = root / "config";
    p.keyboard_defaults = root / "keyboard";
    return p;
  }
};

constexpr const char* kGnomeSources = "gsettings get org.gnome.desktop.input-sources sources";
constexpr const char* kIbusEngines = "gsettings get org.freedesktop.ibus.general preload-engines";

using Strings = std::vector<std::string>;

// Input-method identifiers are tried before the layout name, which decides only when they are
// blank or unknown: "com.example.other" with "French" gives "fr". Layout names match in either
// case. "U.S." gives no code, because that layout says nothing about an added language.
TEST(LangInputSources, MacStyleDerivationRules) {
  struct Case {
    al::InputSource source;
    std::optional<std::string_view> code;
  };
  const std::vector<Case> cases = {
      {{"com.apple.inputmethod.Kotoeri.RomajiTyping", "com.apple.inputmethod.Japanese", std::nullopt}, "ja"},
      {{"jp.sourceforge.inputmethod.aquaskk", std::nullopt, std::nullopt}, "ja"},
      {{"com.apple.inputmethod.Korean", std::nullopt, std::nullopt}, "ko"},
      // ".tcim" comes before "pinyin": a Traditional pinyin method is Traditional Chinese.
      {{"com.apple.inputmethod.TCIM", "com.apple.inputmethod.TCIM.Pinyin", std::nullopt}, "zh-Hant"},
      {{"com.apple.inputmethod.SCIM", "com.apple.inputmethod.SCIM.ITABC", std::nullopt}, "zh-Hans"},
      {{"x.cangjie", std::nullopt, std::nullopt}, "zh-Hant"},
      {{"com.apple.inputmethod.VietnameseIM", std::nullopt, std::nullopt}, "vi"},
      {{std::nullopt, std::nullopt, "Austrian"}, "de"},
      {{std::nullopt, std::nullopt, "BRAZILIAN"}, "pt-BR"},
      {{std::nullopt, std::nullopt, "latin american"}, "es"},
      {{std::nullopt, std::nullopt, "Canadian French - CSA"}, "fr"},
      {{std::nullopt, std::nullopt, "U.S."}, std::nullopt},
      // A blank input-method text falls through to the layout name.
      {{"  ", std::nullopt, "German"}, "de"},
      {{"com.example.other", std::nullopt, "French"}, "fr"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.bundle_id.value_or("-") + " / " + c.source.layout_name.value_or("-"));
    EXPECT_EQ(al::input_source_code(c.source), c.code);
  }
}

TEST(LangInputSources, LinuxEnginesAndLayoutsMapToTheSameCodes) {
  struct Case {
    std::string framework, engine;
    std::optional<std::string_view> code;
  };
  const std::vector<Case> engines = {
      {"ibus", "anthy", "ja"},
      {"ibus", "mozc-jp", "ja"},
      {"fcitx5", "mozc", "ja"},
      {"ibus", "kkc", "ja"},
      {"fcitx5", "skk", "ja"},
      {"ibus", "m17n:ja:anthy", "ja"},
      {"ibus", "hangul", "ko"},
      {"fcitx5", "hangul", "ko"},
      {"ibus", "libpinyin", "zh-Hans"},
      {"fcitx5", "pinyin", "zh-Hans"},
      {"fcitx5", "shuangpin", "zh-Hans"},
      {"ibus", "rime", "zh-Hans"},
      {"fcitx5", "wbx", "zh-Hans"},
      {"ibus", "table:wubi-jidian86", "zh-Hans"},
      {"ibus", "chewing", "zh-Hant"},
      {"fcitx5", "chewing", "zh-Hant"},
      {"ibus", "table:cangjie5", "zh-Hant"},
      {"fcitx5", "jyutping", "zh-Hant"},
      {"ibus", "Unikey", "vi"},
      {"fcitx5", "bamboo", "vi"},
      {"ibus", "m17n:vi:telex", "vi"},
      {"ibus", "xkb:de::ger", "de"},
      {"ibus", "xkb:us::eng", std::nullopt},
      {"fcitx5", "keyboard-de-nodeadkeys", "de"},
      {"fcitx5", "keyboard-br", "pt-BR"},
      {"fcitx5", "keyboard-us", std::nullopt},
      {"ibus", "m17n:hi:itrans", std::nullopt},
  };
  for (const auto& c : engines) {
    SCOPED_TRACE(c.framework + " " + c.engine);
    // Engine names are first turned into an InputSource and then go through the same rules as the
    // identifiers above, so both must agree on the codes.
    EXPECT_EQ(al::input_source_code(al::input_source_for_engine(c.framework, c.engine)), c.code);
  }
  struct Layout {
    std::string layout, variant;
    std::optional<std::string_view> code;
  };
  // The variant can change the answer: "ch" alone is German but "ch(fr)" French, and "ca" is
  // French until "eng" takes the code away. Layouts such as "be" that do not settle on one
  // language give none.
  const std::vector<Layout> layouts = {
      {"de", "", "de"},
      {"at", "", "de"},
      {"ch", "", "de"},
      {"ch", "fr", "fr"},
      {"fr", "oss", "fr"},
      {"be", "", std::nullopt},
      {"ca", "", "fr"},
      {"ca", "eng", std::nullopt},
      {"es", "", "es"},
      {"latam", "", "es"},
      {"br", "", "pt-BR"},
      {"pt", "", "pt-BR"},
      {"us", "intl", std::nullopt},
      {"gb", "", std::nullopt},
      {"jp", "", std::nullopt},
      {"ru", "", std::nullopt},
  };
  for (const auto& c : layouts) {
    SCOPED_TRACE(c.layout + "(" + c.variant + ")");
    EXPECT_EQ(al::input_source_code(al::input_source_for_layout(c.layout, c.variant)), c.code);
  }
}

TEST(LangSystemLanguages, GnomeSourcesGiveEachCodeOnce) {
  FakeSession s;
  // The "us" layout gives no code, "anthy" and "mozc-jp" both give "ja", which is kept once, and
  // "de+nodeadkeys" is layout plus variant and gives "de". The IBus list is not added, as the
  // missing "ko" for "hangul" shows.
  s.commands[kGnomeSources] =
      "[('xkb', 'us'), ('ibus', 'anthy'), ('ibus', 'mozc-jp'), ('xkb', 'de+nodeadkeys')]\n";
  s.commands[kIbusEngines] = "['hangul']\n";
  auto record = al::read_system_languages(s.probe());
  EXPECT_EQ(record.added, (Strings{"ja", "de"}));
}

TEST(LangSystemLanguages, SettingsStoreOnlyInsideADesktopSession) {
  FakeSession s;
  // Without a desktop name the settings store must not be asked at all, even though an answer is
  // ready. The keyboard defaults file is still read and gives "de".
  s.env.erase("XDG_CURRENT_DESKTOP");
  s.commands[kGnomeSources] = "[('ibus', 'anthy')]";
  s.write("keyboard", "XKBLAYOUT=\"de\"\n");
  EXPECT_EQ(al::read_system_languages(s.probe()).added, (Strings{"de"}));
  EXPECT_TRUE(s.commands_run.empty());
}

TEST(LangSystemLanguages, IbusEnginesWhenGnomeListsNothing) {
  FakeSession s;
  // This is how an empty list is printed with its type in front. It has to be read as no sources,
  // so that the IBus engines get their turn.
  s.commands[kGnomeSources] = "@a(ss) []\n";
  s.commands[kIbusEngines] = "['xkb:us::eng', 'hangul', 'chewing']\n";
  EXPECT_EQ(al::read_system_languages(s.probe()).added, (Strings{"ko", "zh-Hant"}));
}

TEST(LangSystemLanguages, Fcitx5ProfileAndKdeLayouts) {
  FakeSession s;
  // The profile gives "ja" and "zh-Hans" in item order, with nothing for "keyboard-us". The KDE
  // list then adds "es" for "latam". The "fr" in the keyboard defaults stays out, since the
  // desktop has already given languages.
  s.write("config/fcitx5/profile",
          "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=mozc\n\n"
          "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
          "[Groups/0/Items/1]\nName=mozc\nLayout=\n\n"
          "[Groups/0/Items/2]\nName=pinyin\nLayout=\n\n"
          "[GroupOrder]\n0=Default\n");
  s.write("config/kxkbrc", "[Layout]\nDisplayNames=,\nLayoutList=us,latam\nUse=true\nVariantList=,\n");
  s.write("keyboard", "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"fr\"\n");
  EXPECT_EQ(al::read_system_languages(s.probe()).added, (Strings{"ja", "zh-Hans", "es"}));
}

TEST(LangSystemLanguages, KdeLayoutsOnlyWhenInUse) {
  FakeSession s;
  s.write("config/kxkbrc", "[Layout]\nLayoutList=de\nUse=false\n");
  // Layouts and variants are matched by position in their comma-separated lists, so "," stands for
  // two empty variants.
  s.write("keyboard", "XKBLAYOUT=\"br,us\"\nXKBVARIANT=\",\"\n");
  // Nothing from the desktop: the system keyboard defaults count.
  EXPECT_EQ(al::read_system_languages(s.probe()).added, (Strings{"pt-BR"}));
}

// The added languages come from the input sources alone: no variable of the environment
// stands in for them, in preview mode either.
TEST(LangSystemLanguages, NoVariableReplacesTheInputSources) {
  FakeSession s;
  s.commands[kGnomeSources] = "[('ibus', 'anthy')]";
  s.env["TOLVANE_LOCAL_PREVIEW"] = "1";
  // Both a filled and an empty value are tried, as a variable that is set but empty could
  // otherwise pass for a list with no languages.
  for (const char* value : {" ko, , zh-Hant,ko", ""}) {
    s.env["TOLVANE_TEST_ADDED_LANGUAGES"] = value;
    EXPECT_EQ(al::read_system_languages(s.probe()).added, (Strings{"ja"})) << value;
  }
}

TEST(LangSystemLanguages, PreferredListFromLocaleEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    Strings preferred;
    std::optional<std::string> region;
  };
  // LANGUAGE entries come first and the message locale after them. LC_ALL goes before LANG, and
  // LC_MESSAGES before LANG. The region follows LC_TIME where that is set, so French messages with
  // "en_AU.UTF-8" give "AU".
  const std::vector<Case> cases = {
      {{{"LANGUAGE", "ja:en"}, {"LANG", "ja_JP.UTF-8"}}, {"ja", "en", "ja_JP.UTF-8"}, "JP"},
      {{{"LANGUAGE", "en_GB:en"}, {"LANG", "en_GB.UTF-8"}}, {"en_GB", "en", "en_GB.UTF-8"}, "GB"},
      {{{"LC_ALL", "de_AT.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"de_AT.UTF-8"}, "AT"},
      {{{"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "en_US.UTF-8"}, {"LC_TIME", "en_AU.UTF-8"}},
       {"fr_FR.UTF-8"},
       "AU"},
      // The list ends at its first empty entry; a repeated locale is listed once.
      {{{"LANGUAGE", "ko::en"}, {"LANG", "ko"}}, {"ko"}, std::nullopt},
      // gettext ignores LANGUAGE under the C locale.
      {{{"LANGUAGE", "ja"}, {"LANG", "C.UTF-8"}}, {}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeSession s;
    // Replaces the whole map, including the desktop name set by the constructor, so only the
    // variables of the case are present.
    s.env = c.env;
    auto record = al::read_system_languages(s.probe());
    EXPECT_EQ(record.preferred, c.preferred);
    EXPECT_EQ(record.region, c.region);
  }
}

TEST(LangSystemLanguages, RegionOfLocaleIdentifier) {
  // An "rg" keyword overrides the region by its first two letters: "ja_JP@rg=uszzzz" gives "US".
  // One too short to use, as in "en_GB@rg=u", leaves "GB" standing. A lone "JP" counts as a region
  // but a lone "jp" does not, since it could be a language; after a separator, as in "de_ch", case
  // does not matter.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"en_JP", "JP"},           {"ja_JP@calendar=japanese;rg=uszzzz", "US"},
      {"ja_JP@rg=uszzzz", "US"}, {"en@rg=1xzzzz", std::nullopt},
      {"en_GB@rg=u", "GB"},      {"es_419", std::nullopt},
      {"en", std::nullopt},      {"JP", "JP"},
      {"jp", std::nullopt},      {"zh-Hant_TW", "TW"},
      {"en_US.UTF-8", "US"},     {"sr_RS@latin", "RS"},
      {" de_ch ", "CH"},         {"C.UTF-8", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [id, region] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(al::region_from_locale_identifier(id), region);
  }
}

TEST(LangSystemTags, CodeFromSystemTag) {
  // For Chinese a script subtag outranks the region: "zh-Hans-HK" is simplified although "zh-HK"
  // alone is traditional, and a bare "zh" is simplified. Portuguese and English drop their region.
  // Tags for languages outside the known set give nothing instead of a near match.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"zh-Hant-TW", "zh-hant"},
      {"zh_TW", "zh-hant"},
      {"zh-HK", "zh-hant"},
      {"zh_MO.UTF-8", "zh-hant"},
      {"zh-Hans-HK", "zh-hans"},
      {"zh", "zh-hans"},
      {"zh_CN.UTF-8", "zh-hans"},
      {"pt-BR", "pt"},
      {"pt_PT", "pt"},
      {"en-GB", "en"},
      {"EN_us", "en"},
      {"ja_JP.UTF-8", "ja"},
      {"cs_CZ", "cs"},
      {"tr", "tr"},
      {"uk_UA", "uk"},
      {"ceb_PH", "ceb"},
      {"yue-Hant", std::nullopt},
      {"fil", std::nullopt},
      {"ja(easy)", std::nullopt},
      {"C", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [tag, code] : cases) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(al::code_from_system_tag(tag), code);
  }
  // The modifier after "@" belongs to neither part, and a tag without a second part gives nullopt,
  // not an empty string.
  auto [lang, sub] = al::split_language_tag("sr_RS@latin");
  EXPECT_EQ(lang, "sr");
  EXPECT_EQ(sub, "RS");
  EXPECT_EQ(al::split_language_tag("en").second, std::nullopt);
  EXPECT_TRUE(al::is_traditional_subtag("HANT"));
  EXPECT_FALSE(al::is_traditional_subtag("hans"));
}

TEST(LangSystemTags, SystemLanguageCodes) {
  al::SystemLanguages record;
  // Both English tags reduce to "en", which is kept once at its first place, and "xx" is left out.
  // The order of preference is otherwise kept.
  record.preferred = {"en-US", "en-GB", "ja-JP", "xx"};
  EXPECT_EQ(al::system_language_codes(record), (std::vector<std::string_view>{"en", "ja"}));
}

}  // namespace
