// The settings record's JSON form: the exact bytes written and the per-key reading rules.

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "appdata/settings.hpp"
#include "appdata/support/fixed_languages.hpp"

namespace {

using namespace appdata::settings;

// The expected text is compared byte for byte, so indentation, key order and the missing final
// newline all matter. Optional values such as model appear as null, while window_placement,
// source_targets, first_languages and quick_translation are left out altogether in their empty
// states. target_language is null although the record holds the pair ja and en, because that pair
// is the automatic target.
constexpr std::string_view kDefaultJson = R"({
  "first_run_setup_pending": true,
  "model": null,
  "model_fixed": false,
  "model_high_quality": false,
  "models_dir": null,
  "license_accepted": false,
  "backend": {
    "device": {
      "kind": "auto"
    },
    "measured": null
  },
  "glossary": "",
  "ui_language": "system",
  "theme": "system",
  "ui_scale": 100,
  "document": {
    "chunk_tokens": 1024,
    "history_tokens": 4096
  },
  "sync_scroll": true,
  "check_updates": true,
  "double_copy": false,
  "resident": false,
  "window_maximized": false,
  "pdf_layout": false,
  "babeldoc_engine": null,
  "pdf_babeldoc": false,
  "target_language": null,
  "target_auto": true,
  "translation_style": "default",
  "external_languages": null,
  "plamo_upgrade_dismissed": [],
  "auto_pair": null,
  "recent_targets": []
})";

// A failed read is reported without ending the test, and the caller goes on with a plain Settings
// record. The error is only asked for when there is one.
Settings read_ok(std::string_view text) {
  auto r = read_settings(text);
  EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error());
  return r.value_or(Settings{});
}

// As in read_ok, a failure is recorded and an empty text returned, so the caller's own checks
// still run.
std::string written(const Settings& s) {
  auto text = settings_json(s);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

TEST(SettingsJson, DefaultRecordOfAJapaneseSystemIsWrittenByteForByte) {
  Settings s = default_settings();
  // The pair follows from the system language, which is Japanese for these tests; it is not
  // visible in the text, where the key is null.
  EXPECT_EQ(s.target_language, TargetLanguage(TargetPair{"ja", "en"}));
  EXPECT_EQ(written(s), kDefaultJson);
}

TEST(SettingsJson, EmptyObjectIsTheDefaultRecordWithSetupNotPending) {
  Settings expected = default_settings();
  // The default record has setup pending, but a document without the key reads as not pending. A
  // missing file and an empty object therefore give different records.
  expected.first_run_setup_pending = false;
  EXPECT_EQ(read_ok("{}"), expected);
  EXPECT_EQ(read_ok(" \r\n\t{ } \n"), expected);
}

TEST(SettingsJson, DefaultTextReadsBackAsTheDefaultRecordWithTargetAutoRecorded) {
  Settings expected = default_settings();
  // The text states target_auto as true, whereas the default record leaves it unset, so the record
  // read back differs from the default in this one field.
  expected.target_auto = true;
  EXPECT_EQ(read_ok(kDefaultJson), expected);
}

TEST(SettingsJson, StrictKeysMakeTheWholeDocumentInvalid) {
  // For these keys a wrong type, an out-of-range number, an unknown name or a repeated key rejects
  // the whole document rather than one value. ui_scale must be a whole number from 0 to 65535, so
  // -1, 65536 and 100.5 all fail. The positional form obeys the same rules: the fifth array
  // element is models_dir, and its NUL byte is refused. The last entry shows that the parser
  // itself takes no byte order mark; load() deals with that before parsing.
  const char* invalid[] = {
      R"({"theme": "blue"})",
      R"({"theme": {"light": 1}})",
      R"({"theme": {"light": null, "dark": null}})",
      R"({"theme": 1})",
      R"({"ui_scale": 100.5})",
      R"({"ui_scale": -1})",
      R"({"ui_scale": 65536})",
      R"({"ui_scale": "100"})",
      R"({"sync_scroll": null})",
      R"({"pdf_layout": 1})",
      R"({"quick_translation": "true"})",
      R"({"glossary": null})",
      R"({"model": 5})",
      R"({"models_dir": false})",
      R"({"models_dir": "\u0000"})",
      R"({"models_dir": "/a\u0000b"})",
      R"([true, null, false, false, "/a\u0000"])",
      R"({"model": "a", "model": "b"})",
      R"({"document": {"chunk_tokens": -1}})",
      R"({"document": {"chunk_tokens": 1.5}})",
      R"({"document": {"chunk_tokens": 1, "chunk_tokens": 2}})",
      R"({"document": [1, 2, 3]})",
      R"({"backend": {"device": {"kind": "gpu"}}})",
      R"({"backend": {"device": {"kind": "device"}}})",
      R"({"backend": {"device": {"kind": "Auto"}}})",
      R"({"backend": {"device": {"name": "x"}}})",
      R"({"backend": {"device": {"kind": "cpu", "kind": "cpu"}}})",
      R"({"backend": {"measured": {"hardware": "h"}}})",
      R"({"backend": {"measured": {"results": []}}})",
      R"({"backend": {"measured": {"hardware": "h", "results": [{"tokens_per_second": 1}]}}})",
      R"({"backend": {"measured": {"hardware": "h", "results": [{"name": "CPU", "tokens_per_second": "1"}]}}})",
      R"({"backend": null})",
      R"({"backend": {"device": {"kind": "auto"}, "device": {"kind": "cpu"}}})",
      R"({} x)",
      R"({},)",
      R"({"a": 1,})",
      R"("settings")",
      R"(17)",
      "",
      "\xEF\xBB\xBF{}",
  };
  for (const char* text : invalid) {
    // The document is printed on failure, since the loop would otherwise not tell which entry was
    // accepted.
    EXPECT_FALSE(read_settings(text).has_value()) << text;
  }
}

TEST(SettingsJson, SyntaxErrorsCarryTheirPosition) {
  auto r = read_settings("{\n  \"model\": nul\n}");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find(" at line 2 column "), std::string::npos) << r.error();
}

TEST(SettingsJson, UnknownKeysAreSkippedButMustBeWellFormed) {
  // The nested value under the unknown key has to be skipped as a whole for ui_scale after it to
  // be read.
  EXPECT_EQ(read_ok(R"({"later_key": {"deep": [1, 2, {"x": null}]}, "ui_scale": 125})").ui_scale, 125);
  // Repeating a key is an error only for known keys; unknown ones may occur twice.
  EXPECT_EQ(read_ok(R"({"other": 1, "other": 2})").ui_scale, 100);
  // Skipping still parses the value, so an array closed by a brace is caught.
  EXPECT_FALSE(read_settings(R"({"later_key": [1, 2})").has_value());
}

// Pairs a document that must be accepted with a check on the record it gives; the checks differ in
// type from case to case, hence a function instead of an expected value.
struct TolerantCase {
  const char* json;
  std::function<bool(const Settings&)> holds;
};

TEST(SettingsJson, TolerantKeysFallBackWithoutError) {
  // The automatic target for this system, which a stored target falls back to when it is unusable.
  // The cases below cover an unknown code, a pair of equal languages, a variant or language not
  // accepted inside a pair, and a list of three.
  const TargetLanguage default_target = TargetPair{"ja", "en"};
  const TolerantCase cases[] = {
      {R"({"ui_language": "xx"})", [](const Settings& s) { return s.ui_language == UiLanguage::System; }},
      {R"({"ui_language": "EN"})", [](const Settings& s) { return s.ui_language == UiLanguage::System; }},
      {R"({"ui_language": 3})", [](const Settings& s) { return s.ui_language == UiLanguage::System; }},
      {R"({"ui_language": "ja"})", [](const Settings& s) { return s.ui_language == UiLanguage::Japanese; }},
      {R"({"ui_language": "en"})", [](const Settings& s) { return s.ui_language == UiLanguage::English; }},
      {R"({"ui_language": "pt-BR"})",
       [](const Settings& s) { return s.ui_language == UiLanguage::BrazilianPortuguese; }},
      {R"({"translation_style": 5})",
       [](const Settings& s) { return s.translation_style == StyleChoice::Default; }},
      {R"({"translation_style": "plain"})",
       [](const Settings& s) { return s.translation_style == StyleChoice::Plain; }},
      {R"({"window_placement": {"x": 1, "y": 2, "width": 3}})",
       [](const Settings& s) { return !s.window_placement.has_value(); }},
      {R"({"window_placement": {"x": "1", "y": 2, "width": 3, "height": 4}})",
       [](const Settings& s) { return !s.window_placement.has_value(); }},
      {R"({"window_placement": [null, 1, 2, 3, 4, 5]})",
       [](const Settings& s) { return !s.window_placement.has_value(); }},
      {R"({"window_placement": ["d", 1.5, 2, 3, 4]})",
       [](const Settings& s) {
         // The positional form is a text or null, then x, y, width and height. The case before it
         // has six elements, one too many, and loses the whole placement.
         return s.window_placement == WindowPlacement{std::string("d"), 1.5F, 2, 3, 4};
       }},
      {R"({"window_placement": {"x": 1e300, "y": 0, "width": 1, "height": 1}})",
       [](const Settings& s) { return s.window_placement && std::isinf(s.window_placement->x); }},
      {R"({"babeldoc_engine": 7})", [](const Settings& s) { return !s.babeldoc_engine.has_value(); }},
      {R"({"target_auto": "yes"})", [](const Settings& s) { return !s.target_auto.has_value(); }},
      {R"({"target_language": null})",
       [](const Settings& s) {
         // Null is no error here: it stands for the automatic target, just as the writer uses it.
         return s.target_language == TargetLanguage(TargetPair{"ja", "en"});
       }},
      {R"({"target_language": "ko"})",
       [](const Settings& s) { return s.target_language == TargetLanguage(FixedTarget{"ko"}); }},
      {R"j({"target_language": "ja(easy)"})j",
       [](const Settings& s) { return s.target_language == TargetLanguage(FixedTarget{"ja(easy)"}); }},
      {R"({"target_language": ["en", "ko"]})",
       [](const Settings& s) {
         // An array of two codes is a pair, a single string is a fixed target.
         return s.target_language == TargetLanguage(TargetPair{"en", "ko"});
       }},
      {R"({"target_language": "xx"})",
       [=](const Settings& s) { return s.target_language == default_target; }},
      {R"({"target_language": "zh-Hans"})",
       [=](const Settings& s) { return s.target_language == default_target; }},
      {R"({"target_language": ["ko", "ko"]})",
       [=](const Settings& s) { return s.target_language == default_target; }},
      {R"j({"target_language": ["ja(easy)", "en"]})j",
       [=](const Settings& s) { return s.target_language == default_target; }},
      {R"({"target_language": ["cs", "ja"]})",
       [=](const Settings& s) { return s.target_language == default_target; }},
      {R"({"target_language": ["ko", "en", "ja"]})",
       [=](const Settings& s) { return s.target_language == default_target; }},
      {R"({"external_languages": {"source": "ja"}})",
       [](const Settings& s) { return !s.external_languages.has_value(); }},
      {R"({"external_languages": ["ja", "en"]})",
       [](const Settings& s) {
         // The array form gives source first and target second. The object in the case before
         // lacks its target, so no pair is kept at all.
         return s.external_languages == LanguagePair{"ja", "en"};
       }},
      {R"({"recent_targets": ["ja", 1]})", [](const Settings& s) { return s.recent_targets.empty(); }},
      {R"({"plamo_upgrade_dismissed": "x"})",
       [](const Settings& s) { return s.plamo_upgrade_dismissed.empty(); }},
      {R"({"auto_pair": {"user": "ja", "user": "ko"}})",
       [](const Settings& s) {
         // In this tolerant value a repeated key is accepted and the last one wins, so user is
         // "ko". The strict parts of the document treat the same thing as an error.
         return s.auto_pair == AutoPair{"ko", std::nullopt};
       }},
      {R"({"auto_pair": {"other": "en"}})", [](const Settings& s) { return !s.auto_pair.has_value(); }},
      {R"({"auto_pair": ["ja", "en"]})",
       [](const Settings& s) {
         // Positional form again: user first, then other. If user is missing, as in the case
         // before, the whole pair is dropped, whereas other may be absent.
         return s.auto_pair == AutoPair{"ja", std::string("en")};
       }},
      {R"({"source_targets": [{"source": "ja", "target": "en"}, {"source": "ko"}]})",
       [](const Settings& s) { return s.source_targets.empty(); }},
      {R"({"source_targets": [{"source": "ja", "target": "en", "note": 1}, ["ko", "ja"]]})",
       [](const Settings& s) {
         // Object and array elements may be mixed in one list, and the extra key note is skipped.
         // One bad element empties the entire list, as the case before shows with a "ko" entry
         // that has no target.
         return s.source_targets == std::vector<LanguagePair>{{"ja", "en"}, {"ko", "ja"}};
       }},
      {R"({"first_languages": {"languages": ["ja", 2]}})",
       [](const Settings& s) { return !s.first_languages.has_value(); }},
      {R"({"first_languages": {"shown": true}})",
       [](const Settings& s) {
         // The languages may be absent; they are then empty and each flag not mentioned is false.
         // A non-string among the languages drops the whole value instead.
         return s.first_languages == FirstLanguages{{}, false, false, false, true};
       }},
      {R"({"first_languages": [["ja"], true]})",
       [](const Settings& s) {
         // The second array element sets the first flag after the languages; the positions that
         // are not given stay false.
         return s.first_languages == FirstLanguages{{"ja"}, true, false, false, false};
       }},
      {R"({"quick_translation": false})", [](const Settings& s) { return !s.quick_translation; }},
  };
  for (const TolerantCase& c : cases) {
    auto r = read_settings(c.json);
    // The assertion has to stop here on an error, because the next line dereferences the result.
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error();
    EXPECT_TRUE(c.holds(*r)) << c.json;
  }
}

TEST(SettingsJson, DeviceRecordsReadInEitherKeyOrder) {
  // name comes before kind, so the reader cannot decide on the device until the object has ended.
  // The extra key is skipped.
  Settings s = read_ok(R"({"backend": {"device": {"name": "Vulkan0", "kind": "device", "extra": 1},
    "measured": {"hardware": "CPU: x", "results": [{"name": "CPU"}, {"name": "Vulkan0", "tokens_per_second": 12}]}}})");
  EXPECT_EQ(s.backend.device, DeviceSetting::device("Vulkan0"));
  ASSERT_TRUE(s.backend.measured.has_value());
  // The measured object may omit its device, but omitting hardware or results makes the document
  // invalid, as the strict cases show.
  EXPECT_EQ(s.backend.measured->device, std::nullopt);
  ASSERT_EQ(s.backend.measured->results.size(), 2u);
  EXPECT_EQ(s.backend.measured->results[0].tokens_per_second, std::nullopt);
  // A whole number is accepted where a fractional one is stored: 12 reads as 12.0. The entry
  // before it has no speed at all, which reads as none.
  EXPECT_EQ(s.backend.measured->results[1].tokens_per_second, 12.0);
  EXPECT_EQ(read_ok(R"({"backend": {}})").backend, BackendSettings{});
  EXPECT_EQ(read_ok(R"({"backend": {"device": {"kind": "cpu"}}})").backend.device, DeviceSetting::cpu());
}

TEST(SettingsJson, PositionalArrayForm) {
  // Array elements fill the fields in the order in which the writer puts the keys. Fields past the
  // end of the array take the values they have when a key is missing, so ui_scale is 100.
  Settings s = read_ok(R"([true, "m", true])");
  EXPECT_TRUE(s.first_run_setup_pending);
  EXPECT_EQ(s.model, "m");
  EXPECT_TRUE(s.model_fixed);
  EXPECT_EQ(s.ui_scale, 100);
  std::string too_long = "[";
  for (int i = 0; i < 32; ++i) too_long += i == 0 ? "null" : ", null";
  too_long += "]";
  EXPECT_FALSE(read_settings(too_long).has_value());
}

// The values differ from those in kDefaultJson, so a field that the writer or the reader forgets
// shows up as a difference after a round trip. A new field of the record belongs here too.
Settings full_record() {
  Settings s;
  s.first_run_setup_pending = false;
  s.model = "plamo-3-translate-2b-Q4_K_M";
  s.model_fixed = true;
  s.model_high_quality = true;
  // The quotes, and in the glossary below the newline, tab, trailing backslash and Japanese
  // letters, exercise the escaping in both directions.
  s.models_dir = "/srv/models \"quoted\"";
  s.license_accepted = true;
  s.backend.device = DeviceSetting::device("Vulkan0");
  // One result has a speed and the other none, so both a number and a null are written for the
  // same key.
  s.backend.measured = MeasuredChoice{
      "CPU: Intel; Vulkan0: iGPU", std::string("Vulkan0"), {{"CPU", 10.25}, {"Vulkan0", std::nullopt}}};
  s.glossary = "assignee = responsable\n東京\t= Tokyo\\";
  s.ui_language = UiLanguage::TraditionalChinese;
  s.theme = ThemeSetting::Dark;
  s.ui_scale = 175;
  s.document = {2048, 0};
  s.sync_scroll = false;
  s.check_updates = false;
  s.double_copy = true;
  s.resident = true;
  s.window_maximized = true;
  s.window_placement =
      WindowPlacement{std::string("0F3B7C2E-1234-4ABC-9DEF-001122334455"), 0.1F, -20, 1280.5F, 800};
  s.pdf_layout = true;
  s.babeldoc_engine = "/opt/babeldoc/bin/babeldoc";
  s.pdf_babeldoc = true;
  s.target_language = TargetPair{"en", "ko"};
  // This must be false for the target above to survive: with true, reading puts the automatic
  // target in its place.
  s.target_auto = false;
  s.translation_style = StyleChoice::Polite;
  s.external_languages = LanguagePair{"zh-hans", "en"};
  s.plamo_upgrade_dismissed = {"plamo-3-translate-8b"};
  s.auto_pair = AutoPair{"en", std::nullopt};
  s.recent_targets = {"ko", "fr"};
  s.source_targets = {{"ja", "en"}, {"fr", "ja"}};
  s.first_languages = FirstLanguages{{"ja", "en"}, true, false, true, true};
  s.quick_translation = true;
  return s;
}

TEST(SettingsJson, SaveThenReadGivesBackEveryField) {
  Settings s = full_record();
  std::string text = written(s);
  // Equality of records shows that nothing is lost; the comparison of texts below shows that a
  // second save would not change a single byte.
  EXPECT_EQ(read_ok(text), s);
  // Writing is deterministic and stable.
  EXPECT_EQ(written(read_ok(text)), text);
}

TEST(SettingsJson, ValueFormsOfTheWriter) {
  std::string text = written(full_record());
  // The pieces include line breaks and indentation, so they pin the nesting and, where two keys
  // appear, their order as well. Whole floats keep a fraction: -20 is written as -20.0 and 800 as
  // 800.0.
  for (const char* piece : {
           "\n  \"models_dir\": \"/srv/models \\\"quoted\\\"\",\n",
           "\n  \"glossary\": \"assignee = responsable\\n東京\\t= Tokyo\\\\\",\n",
           "\n  \"ui_language\": \"zh-Hant\",\n",
           "\n  \"theme\": \"dark\",\n",
           "\n    \"device\": {\n      \"kind\": \"device\",\n      \"name\": \"Vulkan0\"\n    },\n",
           "\n        {\n          \"name\": \"CPU\",\n          \"tokens_per_second\": 10.25\n        },\n",
           "\"tokens_per_second\": null\n",
           "\n    \"x\": 0.1,\n    \"y\": -20.0,\n    \"width\": 1280.5,\n    \"height\": 800.0\n",
           "\n  \"target_language\": [\n    \"en\",\n    \"ko\"\n  ],\n  \"target_auto\": false,\n",
           "\n  \"translation_style\": \"polite\",\n",
           "\n  \"auto_pair\": {\n    \"user\": \"en\",\n    \"other\": null\n  },\n",
           "\n  \"source_targets\": [\n    {\n      \"source\": \"ja\",\n",
           "\n    \"shown\": true\n  },\n  \"quick_translation\": true\n}",
       }) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\nin\n" << text;
  }
  // The text ends with its closing brace, without a newline.
  EXPECT_NE(text.back(), '\n');
}

TEST(SettingsJson, ControlCharactersAreEscapedAndNonAsciiKeptAsIs) {
  Settings s;
  // The literal is split after \x7f because the letter b would otherwise be read as another hex
  // digit. The count of 9 is seven single bytes plus two for é in UTF-8.
  s.glossary = std::string(
      "a\x01\x1f\x7f"
      "b\b\fé",
      9);
  std::string text = written(s);
  EXPECT_NE(text.find(R"("glossary": "a\u0001\u001f)"
                      "\x7f"
                      R"(b\b\fé")"),
            std::string::npos)
      << text;
  EXPECT_EQ(read_ok(text).glossary, s.glossary);
}

TEST(SettingsJson, JapaneseUiLanguageIsWrittenByItsLongName) {
  Settings s = read_ok(R"({"ui_language": "ja"})");
  // The accepted name and the written name differ: "ja" goes in and "japanese" comes out. Other
  // languages are written by their tag, such as zh-Hant.
  EXPECT_NE(written(s).find("\"ui_language\": \"japanese\""), std::string::npos);
}

TEST(SettingsJson, KeysLeftOutInTheirEmptyStates) {
  Settings s = default_settings();
  std::string text = written(s);
  // These keys vanish rather than appear as null or an empty list, unlike model or recent_targets.
  // The default record has all four in their empty states.
  for (const char* key : {"window_placement", "source_targets", "first_languages", "quick_translation"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
}

TEST(SettingsJson, TargetAutoIsWrittenFromTheAutomaticTargetWhenUnset) {
  Settings s = default_settings();
  // An unset flag is still written as a definite value, derived from the target: ja and en equals
  // the automatic pair, which gives true, and the fixed target fr does not, which gives false. A
  // file that was saved therefore always states the choice.
  s.target_auto.reset();
  s.target_language = TargetPair{"ja", "en"};
  EXPECT_NE(written(s).find("\"target_auto\": true"), std::string::npos);
  s.target_language = FixedTarget{"fr"};
  std::string text = written(s);
  EXPECT_NE(text.find("\"target_language\": \"fr\",\n  \"target_auto\": false"), std::string::npos) << text;
}

TEST(SettingsJson, AutomaticTargetReplacesTheStoredOneWhenTargetAutoIsOn) {
  Settings s = default_settings();
  s.target_auto = true;
  // With the flag on, the automatic target comes from this pair, ko and en, instead of the
  // system's ja and en. The conflicting fr does not survive the round trip.
  s.auto_pair = AutoPair{"ko", std::string("en")};
  s.target_language = FixedTarget{"fr"};
  Settings back = read_ok(written(s));
  EXPECT_EQ(back.target_language, TargetLanguage(TargetPair{"ko", "en"}));
  EXPECT_EQ(back.target_auto, true);
}

TEST(SettingsJson, NonFiniteNumbersAreWrittenAsNull) {
  Settings s = default_settings();
  // JSON has no form for infinity or NaN, so both become null. Reading them back differs: a null x
  // costs the whole placement, but a null speed only leaves that one result without a speed.
  s.window_placement = WindowPlacement{std::nullopt, std::numeric_limits<float>::infinity(), 0, 10, 10};
  s.backend.measured = MeasuredChoice{"h", std::nullopt, {{"CPU", std::nan("")}}};
  std::string text = written(s);
  EXPECT_NE(text.find("\"x\": null"), std::string::npos);
  EXPECT_NE(text.find("\"tokens_per_second\": null"), std::string::npos);
  Settings back = read_ok(text);
  // x must be a number, so the placement is dropped without making the document invalid.
  EXPECT_FALSE(back.window_placement.has_value());
  EXPECT_EQ(back.backend.measured->results.at(0).tokens_per_second, std::nullopt);
}

TEST(SettingsJson, FloatsAreWrittenInTheirShortestForm) {
  Settings s = default_settings();
  // The shortest form is the fewest digits that still read back as the same float: 0.3F is written
  // as 0.3, not with the long tail that it has as a double. The other values cover 2 to the power
  // 24, a small fraction and the largest finite float.
  s.window_placement = WindowPlacement{std::nullopt, 0.3F, 16777216.0F, 1e-7F, 3.4028235e38F};
  std::string text = written(s);
  Settings back = read_ok(text);
  ASSERT_TRUE(back.window_placement.has_value());
  // The comparison is exact, so shortening may not cost even the last bit.
  EXPECT_EQ(*back.window_placement, *s.window_placement);
  EXPECT_NE(text.find("\"x\": 0.3,"), std::string::npos) << text;
}

TEST(SettingsJson, PathsThatAreNotUtf8CannotBeWritten) {
  Settings s = default_settings();
  // The byte 0xff never occurs in UTF-8. JSON text cannot carry such a path, so writing fails
  // instead of storing an altered one.
  s.models_dir = std::filesystem::path("/tmp/\xff");
  auto text = settings_json(s);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
  s.models_dir.reset();
  // A different defect on the other path field: 0xc3 opens a two-byte sequence that never
  // continues.
  s.babeldoc_engine = std::filesystem::path("/x/\xc3");
  EXPECT_FALSE(settings_json(s).has_value());
}

TEST(SettingsJson, PathsWithANulByteAreInvalidValues) {
  // The strict path reads as an error; the tolerant one falls back to none.
  EXPECT_EQ(read_settings(R"({"models_dir": "/m\u0000x"})").error(),
            "invalid value: path contains a NUL byte for key `models_dir`");
  // The NUL byte costs only this one value; the key after it is still read, so ui_scale is 90.
  auto engine = read_settings(R"({"babeldoc_engine": "/usr/bin/engine\u0000 --evil", "ui_scale": 90})");
  ASSERT_TRUE(engine.has_value());
  EXPECT_FALSE(engine->babeldoc_engine.has_value());
  EXPECT_EQ(engine->ui_scale, 90);
  // Other control characters are valid in a path; only the NUL byte is refused.
  EXPECT_EQ(read_settings(R"({"models_dir": "/m\u0001x"})")->models_dir, std::filesystem::path("/m\x01x"));

  // Such a path is never written, so a saved file always reads back.
  Settings s = default_settings();
  // The length is passed explicitly because a plain literal would end at the NUL byte and give the
  // valid path /m.
  s.models_dir = std::filesystem::path(std::string("/m\0x", 4));
  // The writer applies the reader's rule, but its message does not name the key.
  EXPECT_EQ(settings_json(s).error(), "invalid value: path contains a NUL byte");
  s.models_dir.reset();
  s.babeldoc_engine = std::filesystem::path(std::string("/e\0", 3));
  // Writing is stricter than reading for this field: the reader quietly drops such a path, whereas
  // the writer refuses the whole record.
  EXPECT_FALSE(settings_json(s).has_value());
}

TEST(SettingsJson, DeepNestingIsRefusedWithoutCrashing) {
  // The 100000 brackets are balanced, so it is the depth that must cause the refusal. Without a
  // limit, a parser that calls itself for each level could run out of stack, and this applies to
  // values under unknown keys as well.
  std::string deep = "{\"unknown\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(read_settings(deep).has_value());
}

}  // namespace
