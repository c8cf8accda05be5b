/*
 * Checks how the target language and the interface locale are chosen from system languages, stored
 * settings and past choices. Most tests pass in a hand-built SystemLanguages record and a Settings
 * value, so the machine's own locale does not affect them. Many calls change Settings in place,
 * and later expectations rest on those changes, so statement order matters. The session record is
 * built once per process, which is why the last test forks a child for each environment and
 * compares a text report sent back through a pipe.
 */
#include "appdata/languages.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace al = appdata::languages;
using appdata::settings::AutoPair;
using appdata::settings::FirstLanguages;
using appdata::settings::FixedTarget;
using appdata::settings::LanguagePair;
using appdata::settings::Settings;
using appdata::settings::TargetLanguage;
using appdata::settings::TargetPair;
using appdata::settings::UiLanguage;

namespace {

TargetLanguage fixed(std::string c) { return FixedTarget{std::move(c)}; }
TargetLanguage pair(std::string a, std::string b) { return TargetPair{std::move(a), std::move(b)}; }

// Tags in order of preference, then languages added by input methods or layouts, then an explicit
// region. With no region given, the region is taken from the tags.
al::SystemLanguages sys(std::vector<std::string> preferred, std::vector<std::string> added = {},
                        std::optional<std::string> region = std::nullopt) {
  return al::SystemLanguages{std::move(preferred), std::move(added), std::move(region)};
}

TEST(LangPairRule, Table) {
  struct Case {
    std::string_view a, b;
    bool ok;
  };
  // In these cases cs, tr and uk pass with en but fail with the other partners tried, while ja and
  // ko pass together. A language paired with itself fails, even en.
  const std::vector<Case> cases = {
      {"cs", "en", true},  {"en", "uk", true}, {"cs", "ja", false},          {"tr", "uk", false},
      {"ja", "ja", false}, {"ja", "ko", true}, {"zh-hans", "zh-hant", true}, {"ja", "tr", false},
      {"en", "en", false}, {"tr", "en", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(al::pair_is_supported(c.a, c.b), c.ok) << c.a << "," << c.b;
    // The rule must not depend on order, so every case is also run with its sides swapped.
    EXPECT_EQ(al::pair_is_supported(c.b, c.a), c.ok) << "symmetric " << c.b << "," << c.a;
  }
}

TEST(LangDefaultTarget, FromSystemLanguages) {
  struct Case {
    const char* name;
    al::SystemLanguages system;
    TargetLanguage expected;
  };
  // The first tag that maps gives the main language. A partner comes from another preferred tag,
  // an added language or the region; failing that, a language other than English is paired with
  // en, and English stands alone. For en-GB with region AT the explicit region beats the GB in the
  // tag and yields de, so the result is (en, de). With "en", "xx_TW" the unknown language is
  // skipped, but its region still yields zh-hant. With "en_AU", "en_JP" the region is AU, which
  // adds nothing, and JP is not tried.
  const std::vector<Case> cases = {
      {"english then japanese", sys({"en-US", "ja-JP"}), pair("en", "ja")},
      {"japanese then english", sys({"ja-JP", "en-US"}), pair("ja", "en")},
      {"traditional chinese", sys({"zh-Hant-TW"}), pair("zh-hant", "en")},
      {"korean input method", sys({"en-US"}, {"ko"}), pair("en", "ko")},
      {"input method in locale form", sys({"en_US.UTF-8"}, {"zh-Hant"}), pair("en", "zh-hant")},
      {"brazilian layout", sys({"en"}, {"pt-BR"}), pair("en", "pt")},
      {"british, region GB", sys({"en-GB"}, {}, "GB"), fixed("en")},
      {"british, region AT", sys({"en-GB"}, {}, "AT"), pair("en", "de")},
      {"mexico", sys({"en-MX"}), pair("en", "es")},
      {"australia", sys({"en-AU"}), fixed("en")},
      {"region from a later entry", sys({"en", "xx_TW"}), pair("en", "zh-hant")},
      {"only the first region counts", sys({"en_AU", "en_JP"}), fixed("en")},
      {"unmapped entries skipped", sys({"yue-Hant", "fr-CA"}), pair("fr", "en")},
      {"empty record", sys({}), fixed("en")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(al::default_target_language(c.system), c.expected);
  }
}

TEST(LangAutoPair, TargetFromAutoPair) {
  struct Case {
    AutoPair pair;
    std::optional<TargetLanguage> expected;
  };
  // A missing second language gives a fixed target. No value means the pair is unusable: an
  // unknown code, ja(easy) on either side, the wrong case, or two languages the pair rule refuses,
  // such as tr with ja.
  const std::vector<Case> cases = {
      {{"ja", std::nullopt}, fixed("ja")}, {{"ja", "ja(easy)"}, std::nullopt},
      {{"ja", "xx"}, std::nullopt},        {{"ja(easy)", std::nullopt}, std::nullopt},
      {{"tr", "ja"}, std::nullopt},        {{"tr", "en"}, pair("tr", "en")},
      {{"ko", "fr"}, pair("ko", "fr")},    {{"JA", "en"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(al::pair_from_auto_pair(c.pair), c.expected) << c.pair.user;

  Settings s;
  const auto system = sys({"ja-JP"});
  s.auto_pair = AutoPair{"ja", "xx"};
  EXPECT_EQ(al::auto_pair_target(s, system), pair("ja", "en"))
      << "unusable auto pair falls back to the default";
  // A usable pair wins over the (ja, en) that the system languages would give.
  s.auto_pair = AutoPair{"ko", "fr"};
  EXPECT_EQ(al::auto_pair_target(s, system), pair("ko", "fr"));
}

TEST(LangTargetInForce, StoredAutomaticAndSwitch) {
  const auto system = sys({"ja-JP"});  // default (ja, en)
  Settings s;
  s.target_language = fixed("fr");
  // Unset switch: on exactly when the stored target is the automatic one.
  EXPECT_FALSE(al::target_auto_enabled(s, system));
  EXPECT_EQ(al::effective_target_language(s, system), fixed("fr"));
  // The switch is still unset, but the stored target now equals the automatic one, so it counts as
  // on.
  s.target_language = pair("ja", "en");
  EXPECT_TRUE(al::target_is_default(s, system));
  EXPECT_TRUE(al::target_auto_enabled(s, system));
  // Switch on: the automatic target wins over the stored one.
  s.target_language = fixed("fr");
  s.target_auto = true;
  EXPECT_EQ(al::effective_target_language(s, system), pair("ja", "en"));
  // The automatic target follows the auto pair, not just the system languages, so changing the
  // pair changes the target in force at once.
  s.auto_pair = AutoPair{"ko", std::nullopt};
  EXPECT_EQ(al::effective_target_language(s, system), fixed("ko"));
  // The stored "fr" was never overwritten while the switch was on, so switching off brings it
  // back.
  s.target_auto = false;
  EXPECT_EQ(al::effective_target_language(s, system), fixed("fr"));
}

TEST(LangTargetInForce, SetTargetAuto) {
  const auto system = sys({"ja-JP"});
  {
    // Already the automatic target, switch unset: no change in force, but the switch is recorded.
    Settings s;
    s.target_language = pair("ja", "en");
    TargetLanguage t = fixed("de");
    // The return value says whether the target in force changed, not whether Settings did: here it
    // is false although target_auto goes from unset to true. With the switch going on, the target
    // passed in is also overwritten, so "de" comes back as (ja, en).
    EXPECT_FALSE(al::set_target_auto(s, t, true, system));
    EXPECT_EQ(t, pair("ja", "en"));
    EXPECT_EQ(s.target_auto, true);
  }
  {
    Settings s;
    s.target_language = fixed("fr");
    s.target_auto = false;
    TargetLanguage t = fixed("de");
    // Switching on replaces the stored "fr" with the automatic target; the "de" passed in is not
    // stored.
    EXPECT_TRUE(al::set_target_auto(s, t, true, system));
    EXPECT_EQ(s.target_language, pair("ja", "en"));
    // Switching off with a new target stores it as passed.
    TargetLanguage t2 = fixed("de");
    EXPECT_TRUE(al::set_target_auto(s, t2, false, system));
    EXPECT_EQ(s.target_language, fixed("de"));
    EXPECT_EQ(s.target_auto, false);
    // The same choice again changes nothing.
    EXPECT_FALSE(al::set_target_auto(s, t2, false, system));
  }
}

TEST(LangLooksJapanese, Counts) {
  struct Case {
    std::string text;
    bool expected;
  };
  // The share of kana decides, and kanji alone are not enough. "あabcdefghi" has 1 kana in 10
  // characters and passes; one more letter makes it 1 in 11 and it fails. Half-width kana are
  // accepted in the mix, and empty text is not Japanese.
  const std::vector<Case> cases = {
      {"漢字だけ", true}, {"漢字漢字", false}, {"あabcdefghi", true},    {"あabcdefghij", false},
      {"ｶタカナ", true},  {"", false},         {"한국어 텍스트", false}, {"これは pen です", true},
  };
  for (const auto& c : cases) EXPECT_EQ(al::looks_japanese(c.text), c.expected) << c.text;
}

TEST(LangRecentTargets, RememberAndChoices) {
  Settings s;
  // The newest goes first and a repeat moves up instead of being added twice: de; fr, de; de, fr;
  // es, de, fr. Each step changes the list, so each call returns true.
  for (auto c : {"de", "fr", "de", "es"}) EXPECT_TRUE(al::remember_recent_target(s, fixed(c)));
  EXPECT_EQ(s.recent_targets, (std::vector<std::string>{"es", "de", "fr"}));
  // "es" is already first, so nothing changes. A pair is not remembered at all.
  EXPECT_FALSE(al::remember_recent_target(s, fixed("es")));
  EXPECT_FALSE(al::remember_recent_target(s, pair("ja", "en")));
  EXPECT_EQ(s.recent_targets, (std::vector<std::string>{"es", "de", "fr"}));

  // "xx" is unknown and skipped. Three choices are returned, so "fr", the fourth usable entry, is
  // left out. Unlike the language lists, this one accepts ja(easy).
  s.recent_targets = {"xx", "ja(easy)", "ko", "en", "fr"};
  EXPECT_EQ(al::recent_target_choices(s),
            (std::vector<TargetLanguage>{fixed("ja(easy)"), fixed("ko"), fixed("en")}));
}

TEST(LangSourceTargets, RememberPerSource) {
  // Stands in for the check of which source and target can be used together. It refuses only equal
  // codes, so the other refusals below come from the function itself.
  const al::PairSupport all = [](std::string_view a, std::string_view b) { return a != b; };
  Settings s;
  s.first_languages = FirstLanguages{{"ja", "en"}, false, false, false, false};
  EXPECT_FALSE(al::remember_source_target(s, "ja", fixed("fr"), all)) << "two languages: pair rules suffice";
  // A third first language makes remembering worthwhile: the same call that returned false above
  // now succeeds.
  s.first_languages->languages = {"ja", "en", "fr"};
  s.source_targets = {LanguagePair{"ko", "en"}, LanguagePair{"ja", "en"}};
  // A source has one entry. The old ja to en entry is replaced by ja to fr and moves ahead of ko.
  EXPECT_TRUE(al::remember_source_target(s, "ja", fixed("fr"), all));
  EXPECT_EQ(s.source_targets, (std::vector<LanguagePair>{{"ja", "fr"}, {"ko", "en"}}));
  EXPECT_FALSE(al::remember_source_target(s, "ja", fixed("fr"), all)) << "already first";
  // The source ja(easy) is filed under plain "ja", so it replaces the ja to fr entry.
  EXPECT_TRUE(al::remember_source_target(s, "ja(easy)", fixed("de"), all));
  EXPECT_EQ(s.source_targets.front(), (LanguagePair{"ja", "de"}));
  // Four refusals follow: easy Japanese as the target, a pair as the target, an unknown source,
  // and a source equal to its target.
  EXPECT_FALSE(al::remember_source_target(s, "ko", fixed("ja(easy)"), all));
  EXPECT_FALSE(al::remember_source_target(s, "ko", pair("ja", "en"), all));
  EXPECT_FALSE(al::remember_source_target(s, "xx", fixed("en"), all));
  EXPECT_FALSE(al::remember_source_target(s, "en", fixed("en"), all));
  const al::PairSupport none = [](std::string_view, std::string_view) { return false; };
  EXPECT_FALSE(al::remember_source_target(s, "ko", fixed("fr"), none));

  // The 17th distinct source pushes the oldest out.
  Settings t;
  t.first_languages = FirstLanguages{{"ja", "en", "fr"}, false, false, false, false};
  auto full = al::full_language_list();
  // The sources run from full[2] to full[18]. The list holds 16, newest first, so full[18] ends at
  // the front, full[2] falls off, and full[3] is left at the back.
  for (std::size_t i = 0; i < 17; ++i) {
    std::string src(full[i + 2]);
    ASSERT_TRUE(al::remember_source_target(t, src, fixed(src == "en" ? "ja" : "en"), all)) << src;
  }
  ASSERT_EQ(t.source_targets.size(), 16u);
  EXPECT_EQ(t.source_targets.front().source, std::string(full[18]));
  EXPECT_EQ(t.source_targets.back().source, std::string(full[3])) << "the first one is gone";
}

TEST(LangSourceTargets, RememberedEntries) {
  Settings s;
  // Entries are filtered when read: same language twice, ja(easy) as target, unknown "xx" and
  // wrongly cased "EN" all drop out. The tr to ja entry stays although pair_is_supported refuses
  // that pair, so the pair rule is not applied here.
  s.source_targets = {{"ja", "ja"}, {"ja", "ja(easy)"}, {"xx", "en"},
                      {"tr", "ja"}, {"ko", "EN"},       {"ko", "en"}};
  using P = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(al::remembered_source_targets(s), (std::vector<P>{{"tr", "ja"}, {"ko", "en"}}));
}

TEST(LangUiLanguage, LocaleForTag) {
  // A script in the tag beats the region, so zh-Hant-CN is Traditional; without either, zh is
  // Simplified and yue Traditional. Case is ignored, unlike in known_code. The results are
  // interface locales such as "zh-Hant", not language codes such as "zh-hant", and a language like
  // it can have a code but no interface locale.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"ja_JP", "ja"},
      {"zh_TW", "zh-Hant"},
      {"zh-Hant-CN", "zh-Hant"},
      {"zh", "zh-Hans"},
      {"zh_CN.UTF-8", "zh-Hans"},
      {"pt_PT", "pt-BR"},
      {"yue", "zh-Hant"},
      {"yue-Hans", "zh-Hans"},
      {"yue-HANS", "zh-Hans"},
      {"yue-Hant", "zh-Hant"},
      {"DE_ch", "de"},
      {"id", "id"},
      {"xx", std::nullopt},
      {"", std::nullopt},
      {"it_IT", std::nullopt},
      {"fil", std::nullopt},
  };
  for (const auto& [tag, locale] : cases) EXPECT_EQ(al::ui_locale_for_tag(tag), locale) << tag;
}

TEST(LangUiLanguage, LocaleInForce) {
  const auto de_system = sys({"it-IT", "de-CH"});
  const auto it_system = sys({"it-IT"});
  using O = std::optional<std::string>;
  // The second argument overrides the setting when it maps to a locale. An unknown tag, an empty
  // string or invalid UTF-8 is ignored, and the Korean setting applies.
  EXPECT_EQ(al::ui_language_code(UiLanguage::Korean, O("ja_JP"), it_system), "ja");
  EXPECT_EQ(al::ui_language_code(UiLanguage::Korean, O("xx"), it_system), "ko");
  EXPECT_EQ(al::ui_language_code(UiLanguage::Korean, O(""), it_system), "ko");
  EXPECT_EQ(al::ui_language_code(UiLanguage::Korean, O("ja\xff"), it_system), "ko");
  // it-IT has no interface locale, so the next preferred tag, de-CH, decides. If no tag maps, the
  // result is "en".
  EXPECT_EQ(al::ui_language_code(UiLanguage::System, std::nullopt, de_system), "de");
  EXPECT_EQ(al::ui_language_code(UiLanguage::System, std::nullopt, it_system), "en");
  EXPECT_EQ(al::ui_language_code(UiLanguage::BrazilianPortuguese, std::nullopt, it_system), "pt-BR");
  EXPECT_EQ(al::ui_language_code(UiLanguage::English, std::nullopt, de_system), "en");
  EXPECT_EQ(al::ui_locale_native_name("pt-BR"), "Português (Brasil)");
  EXPECT_EQ(al::ui_locale_native_name("xx"), "English");
}

TEST(LangUiLanguage, RepetitionNotice) {
  const std::string english = " [translation cut off here: it kept repeating]";
  // The lookup takes interface locales and matches exactly: "zh-Hans" finds the Chinese text,
  // while the language codes "zh-hans" and "pt" fall back to English.
  EXPECT_EQ(al::repetition_notice("en"), english);
  EXPECT_EQ(al::repetition_notice("zh-hans"), english);
  EXPECT_EQ(al::repetition_notice(""), english);
  EXPECT_EQ(al::repetition_notice("zh-Hans"), "〔译文持续重复，已在此截断〕");
  EXPECT_EQ(al::repetition_notice("pt-BR"), " [tradução interrompida aqui devido a repetições]");
  EXPECT_EQ(al::repetition_notice("pt"), english);
}

// The running session's record, built once from the real environment: run in a child process
// so that the environment is the test's own and the one-time record is fresh.
std::string child_report(const std::vector<std::pair<std::string, std::string>>& env,
                         const std::filesystem::path& config_home) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Cleared first, so that the locale and desktop of whoever runs the tests cannot leak into the
    // result. The variables of the case are set last and can bring any of these back.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME", "LANG", "TOLVANE_LOCAL_PREVIEW",
                             "TOLVANE_TEST_ADDED_LANGUAGES", "TOLVANE_LANG", "XDG_CURRENT_DESKTOP"}) {
      unsetenv(name);
    }
    setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    setenv("PATH", "/nonexistent", 1);  // no gsettings
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // Both calls return references. Equal addresses show that the second call reused the record
    // instead of building another.
    const auto& first = al::system_languages();
    const auto& again = al::system_languages();
    std::string out = (&first == &again) ? "same;" : "different;";
    auto target = al::default_target_language();
    if (auto* p = std::get_if<TargetPair>(&target)) {
      out += "pair " + p->first + "," + p->second;
    } else {
      out += "fixed " + std::get<FixedTarget>(target).code;
    }
    out += ";ui " + std::string(al::ui_language_code(UiLanguage::System));
    out += ";added";
    for (const auto& a : first.added) out += " " + a;
    (void)!write(fds[1], out.data(), out.size());
    // Leaves without running exit handlers or flushing output buffers copied from the parent,
    // which would otherwise print twice.
    _exit(0);
  }
  // The parent has to close its own write end, or the read loop would never see the end of the
  // pipe and would hang.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Reaps the child. Waiting comes after reading, so a child blocked on a full pipe could not
  // stall both sides.
  waitpid(pid, &status, 0);
  return out;
}

TEST(LangSystemSession, JapaneseDesktopGivesJapaneseEnglishPair) {
  // The process id keeps test runs going on at the same time out of each other's folders.
  auto dir = std::filesystem::temp_directory_path() / ("lang-session-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "fcitx5");
  // The temporary stream closes at the end of this statement, so the file is complete before any
  // child reads it. The mozc entry is what produces "added ja" in all three reports, and with it
  // the partner ja for the English desktops.
  std::ofstream(dir / "fcitx5" / "profile")
      << "[Groups/0/Items/0]\nName=keyboard-us\n[Groups/0/Items/1]\nName=mozc\n";
  EXPECT_EQ(child_report({{"LANGUAGE", "ja:en"}, {"LANG", "ja_JP.UTF-8"}}, dir),
            "same;pair ja,en;ui ja;added ja");
  // An English desktop with a Japanese input method.
  EXPECT_EQ(child_report({{"LANG", "en_US.UTF-8"}}, dir), "same;pair en,ja;ui en;added ja");
  // No variable of the environment stands in for the input sources, in preview mode either.
  EXPECT_EQ(child_report({{"LANG", "en_AU.UTF-8"},
                          {"TOLVANE_LOCAL_PREVIEW", "1"},
                          {"TOLVANE_TEST_ADDED_LANGUAGES", "ko"},
                          {"TOLVANE_LANG", "de"}},
                         dir),
            "same;pair en,ja;ui de;added ja");
  std::filesystem::remove_all(dir);
}

}  // namespace
