/*
 * Checks how the bytes of a text file become UTF-8 text, together with the encoding they were in
 * and whether a UTF-8 byte-order mark was taken off. The loading tests pass their bytes through
 * load_bytes, which writes them to a temporary file and hands its path to load_text. Legacy input
 * is made by iconv from the UTF-8 text that is expected back, so both sides of a comparison have
 * one origin. The later tests call single steps directly: line endings, plausibility of a
 * decoding, region hints, UTF-8 validity and decoding from memory. Input that cannot be read with
 * enough confidence is expected to fail with FileError::Encoding instead of giving a guess.
 */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "files/text.hpp"
#include "test_support.hpp"

namespace {

using files::FileError;
using files_test::iconv_to;
using files_test::TempDir;
using files_test::write_file;
namespace text = files::text;

struct Loaded {
  std::expected<files::TextDocument, FileError> result;
};

// The name matters as much as the bytes: its extension decides whether the file is supported and
// how form feeds are treated. Tests reuse names, each call putting new content in the file before
// it is loaded.
std::expected<files::TextDocument, FileError> load_bytes(
    const TempDir& dir, std::string_view name, std::string_view bytes,
    std::optional<std::string_view> language = std::nullopt) {
  const auto path = dir / name;
  write_file(path, bytes);
  return text::load_text(path, language);
}

TEST(FilesCoreLoadText, LegacyEncodingsMadeByIconv) {
  TempDir dir;
  struct Case {
    const char* iconv_name;
    const char* label;
    std::optional<std::string_view> language;
    std::string text;
  };
  // The last two rows hold a single non-ASCII byte, at the end of "Groß". Attached to a word it is
  // enough to read the text as windows-1252, even without a language.
  const Case cases[] = {
      {"SHIFT_JIS", "Shift_JIS", std::nullopt,
       "日本語のテキストです。これはテスト用の文章で、ひらがなとカタカナと漢字を含みます。\n"
       "東京は日本の首都であり、多くの人々が毎日電車で通勤しています。\n"},
      {"EUC-JP", "EUC-JP", std::nullopt,
       "日本語のテキストです。これはテスト用の文章で、ひらがなとカタカナと漢字を含みます。\n"
       "東京は日本の首都であり、多くの人々が毎日電車で通勤しています。\n"},
      {"GBK", "GBK", std::nullopt,
       "这是一个用于测试的简体中文文本。我们希望检测器能够正确识别编码，并且把它转换成统一码。\n"
       "北京是中华人民共和国的首都，也是全国的政治和文化中心。\n"},
      {"BIG5", "Big5", std::nullopt,
       "這是一個用於測試的繁體中文文本。我們希望檢測器能夠正確識別編碼，並且把它轉換成統一碼。\n"
       "臺北是臺灣最大的城市之一，也是重要的政治與文化中心。\n"},
      {"EUC-KR", "EUC-KR", std::nullopt,
       "이것은 인코딩 감지를 위한 한국어 테스트 문장입니다. 검출기가 올바르게 인식하기를 바랍니다.\n"
       "서울은 대한민국의 수도이며 많은 사람들이 매일 지하철로 출근합니다.\n"},
      {"CP1252", "windows-1252", std::nullopt,
       "Le café était très bon, et l’été à Paris fut magnifique – voilà tout.\n"},
      {"CP1252", "windows-1252", "fr", "Le café était très bon.\n"},
      {"CP1252", "windows-1252", std::nullopt, "Groß"},
      {"CP1252", "windows-1252", "de", "Groß"},
  };
  for (const auto& c : cases) {
    const std::string bytes = iconv_to(dir, c.text, c.iconv_name);
    // Guards the test's own input: bytes that happened to be valid UTF-8 could be taken as such,
    // and the row would say nothing about detecting the legacy encoding.
    ASSERT_FALSE(text::is_valid_utf8(bytes)) << c.iconv_name;
    auto doc = load_bytes(dir, "legacy.txt", bytes, c.language);
    ASSERT_TRUE(doc.has_value()) << c.iconv_name << ": " << doc.error().message();
    EXPECT_EQ(doc->text, c.text) << c.iconv_name;
    // The label is the one the loader reports, not iconv's name: input made as CP1252 comes back
    // as "windows-1252".
    EXPECT_EQ(doc->encoding, std::optional<std::string>(c.label)) << c.iconv_name;
    EXPECT_FALSE(doc->utf8_bom);
  }
}

TEST(FilesCoreLoadText, Utf16WithByteOrderMark) {
  TempDir dir;
  const std::string utf8 = "Grüße, 世界 😀\r\nline two\r\n";
  for (const auto& [name, label, bom] :
       {std::tuple{"UTF-16LE", "UTF-16LE", "\xFF\xFE"}, std::tuple{"UTF-16BE", "UTF-16BE", "\xFE\xFF"}}) {
    // iconv writes no byte-order mark when the byte order is part of the encoding's name, so it is
    // put in front by hand.
    const std::string bytes = std::string(bom) + iconv_to(dir, utf8, name);
    auto doc = load_bytes(dir, "wide.md", bytes);
    ASSERT_TRUE(doc.has_value()) << name;
    EXPECT_EQ(doc->text, utf8);
    EXPECT_EQ(doc->encoding, std::optional<std::string>(label));
  }
  // A lone byte-order mark is an empty text; an odd rest or an unpaired surrogate is refused.
  auto empty = load_bytes(dir, "bom.txt", "\xFF\xFE");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->encoding, std::optional<std::string>("UTF-16LE"));
  EXPECT_EQ(load_bytes(dir, "odd.txt",
                       "\xFF\xFE"
                       "a\0b",
                       std::nullopt)
                .error(),
            FileError::Encoding);
  // One byte after the mark is half a UTF-16 unit. The length is given outright to fix the input
  // at 3 bytes.
  EXPECT_EQ(load_bytes(dir, "odd.txt",
                       std::string("\xFF\xFE"
                                   "a",
                                   3))
                .error(),
            FileError::Encoding);
  // The units are D800, a high surrogate, and "a", which cannot complete the pair. The explicit
  // length of 6 is needed because a string built from the bare literal would stop at the first
  // zero byte.
  EXPECT_EQ(load_bytes(dir, "sur.txt",
                       std::string("\xFF\xFE\x00\xD8"
                                   "a\0",
                                   6))
                .error(),
            FileError::Encoding);
}

TEST(FilesCoreLoadText, Utf8AndItsByteOrderMark) {
  TempDir dir;
  auto with = load_bytes(dir, "a.txt", "\xEF\xBB\xBFhello");
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(with->text, "hello");
  EXPECT_TRUE(with->utf8_bom);
  // No encoding is reported for UTF-8, with or without the mark; a value there means that the text
  // was converted from something else.
  EXPECT_FALSE(with->encoding.has_value());
  auto without = load_bytes(dir, "a.txt", "hello");
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->utf8_bom);
  EXPECT_FALSE(without->encoding.has_value());
  // After a UTF-8 mark the rest has to be UTF-8: the stray byte makes the load fail instead of
  // leading to a legacy reading.
  EXPECT_EQ(load_bytes(dir, "a.txt", "\xEF\xBB\xBF\xFFzz").error(), FileError::Encoding);

  auto empty = load_bytes(dir, "empty.md", "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->text, "");
  EXPECT_FALSE(empty->encoding.has_value());

  // U+FFFD and private-use characters are fine when the file is UTF-8.
  auto odd = load_bytes(dir, "odd.md", "a\uFFFDb\uE000c");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->text, "a\uFFFDb\uE000c");
}

TEST(FilesCoreLoadText, ControlCharactersAndFormFeeds) {
  TempDir dir;
  auto txt = load_bytes(dir, "ff.txt", "a\r\nb\fc");
  ASSERT_TRUE(txt.has_value());
  // In a .txt file a form feed turns into a line break of the kind the text already uses, here CR
  // LF. The next case has no other break and gets LF; its upper-case extension counts as .txt too.
  EXPECT_EQ(txt->text, "a\r\nb\r\nc");
  auto only_ff = load_bytes(dir, "ff2.TXT", "a\fb");
  ASSERT_TRUE(only_ff.has_value());
  EXPECT_EQ(only_ff->text, "a\nb");
  // The same bytes are refused as Markdown, where the form feed is not converted and stays a
  // forbidden control.
  EXPECT_EQ(load_bytes(dir, "ff.md", "a\r\nb\fc").error(), FileError::Encoding);
  // The second text needs its length because of the zero byte inside. The last is U+0085, a
  // control that takes two bytes in UTF-8, so looking at single ASCII bytes would not find it.
  for (std::string_view bad : {std::string_view("a\vb"), std::string_view("a\0b", 3),
                               std::string_view("a\x7f"), std::string_view("\xC2\x85")}) {
    EXPECT_EQ(load_bytes(dir, "c.txt", bad).error(), FileError::Encoding);
  }
  // The same controls inside UTF-16 and a legacy encoding.
  EXPECT_EQ(load_bytes(dir, "c16.txt",
                       std::string("\xFF\xFE"
                                   "a\0\v\0",
                                   6))
                .error(),
            FileError::Encoding);
  // iconv carries the vertical tab over as the same single byte, so the control has to be found
  // after decoding from Shift_JIS.
  const std::string sjis = iconv_to(dir, "日本語のテキストです。ひらがな\v", "SHIFT_JIS");
  EXPECT_EQ(load_bytes(dir, "csj.txt", sjis).error(), FileError::Encoding);
}

TEST(FilesCoreLoadText, KindsAndSizes) {
  TempDir dir;
  EXPECT_EQ(load_bytes(dir, "notes.rtf", "hello").error(), FileError::Unsupported);
  // A name that is nothing but ".txt" has no extension, so it is as unsupported as "README".
  EXPECT_EQ(load_bytes(dir, ".txt", "hello").error(), FileError::Unsupported);
  EXPECT_EQ(load_bytes(dir, "README", "hello").error(), FileError::Unsupported);
  EXPECT_TRUE(load_bytes(dir, "notes.Md", "hello").has_value());

  const std::string limit(text::kMaxTextBytes, 'a');
  // The bound is inclusive: exactly kMaxTextBytes loads, one byte more is too large.
  EXPECT_TRUE(load_bytes(dir, "big.txt", limit).has_value());
  EXPECT_EQ(load_bytes(dir, "big.txt", limit + "a").error(), FileError::TooLarge);
  // Too large wins over an unsupported kind.
  EXPECT_EQ(load_bytes(dir, "big.bin", limit + "a").error(), FileError::TooLarge);

  // A named pipe without a writer reads as empty instead of blocking.
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  auto pipe = text::load_text(dir / "pipe.txt", std::nullopt);
  ASSERT_TRUE(pipe.has_value());
  EXPECT_EQ(pipe->text, "");

  auto missing = text::load_text(dir / "missing.txt", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), FileError::Io);
  EXPECT_EQ(missing.error().io_error()->kind, files::IoErrorKind::NotFound);
}

TEST(FilesCoreLoadText, WesternTextNeedsWesternEvidence) {
  TempDir dir;
  // Only bytes that read as a lone high letter between spaces: no evidence for windows-1252.
  EXPECT_EQ(load_bytes(dir, "w.txt", "a \xE9 b").error(), FileError::Encoding);
  // The bytes refused above are accepted once the language is French: the language stands in for
  // the evidence that the text lacks.
  auto fr = load_bytes(dir, "w.txt", "a \xE9 b", std::string_view("fr"));
  ASSERT_TRUE(fr.has_value());
  EXPECT_EQ(fr->text, "a é b");
  EXPECT_EQ(fr->encoding, std::optional<std::string>("windows-1252"));
  auto mark = load_bytes(dir, "w.txt", "Copyright \xA9 2024 Example");
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(mark->text, "Copyright © 2024 Example");
}

TEST(FilesCoreLoadText, RegionHintRescuesJapanese) {
  TempDir dir;
  // Short Shift_JIS text that the detector alone reads as a Western code page;
  // no other East Asian reading of it is valid.
  const std::string utf8 = "ｱ1　東京の会議室です";
  const std::string bytes = iconv_to(dir, utf8, "SHIFT_JIS");
  EXPECT_EQ(load_bytes(dir, "j.txt", bytes).error(), FileError::Encoding);
  // Naming the language is the one difference from the refused load above, so it alone tips the
  // decision to Shift_JIS.
  auto ja = load_bytes(dir, "j.txt", bytes, std::string_view("ja"));
  ASSERT_TRUE(ja.has_value()) << ja.error().message();
  EXPECT_EQ(ja->text, utf8);
  EXPECT_EQ(ja->encoding, std::optional<std::string>("Shift_JIS"));
  // Two Han characters that read as Chinese just as well stay ambiguous.
  EXPECT_EQ(load_bytes(dir, "j.txt", iconv_to(dir, "東京", "SHIFT_JIS"), std::string_view("ja")).error(),
            FileError::Encoding);
}

TEST(FilesCoreLoadText, WesternReadingThatAlsoReadsAsChinese) {
  TempDir dir;
  // Its GBK reading holds two adjacent ideographs ("k\xF6z\xF6tt"), so without a
  // language the windows-1252 reading is not trusted; a Western language decides.
  const std::string utf8 = "Köln és Budapest között vannak városok.";
  // The letters ö, é and á have the same bytes in ISO-8859-2 and windows-1252. That is why reading
  // the file as windows-1252 gives back exactly this Hungarian text, though it was written in the
  // other encoding.
  const std::string bytes = iconv_to(dir, utf8, "ISO-8859-2");
  EXPECT_EQ(load_bytes(dir, "hu.txt", bytes).error(), FileError::Encoding);
  auto de = load_bytes(dir, "hu.txt", bytes, std::string_view("de"));
  ASSERT_TRUE(de.has_value());
  EXPECT_EQ(de->text, utf8);
  EXPECT_EQ(de->encoding, std::optional<std::string>("windows-1252"));
}

TEST(FilesCoreLineEnding, Table) {
  // An ending is returned only when all breaks are of one kind. CR LF counts as a single break,
  // but "\n\r" is an LF followed by a lone CR, so it is mixed and gives nothing, like a text
  // without breaks.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"a\nb\r\nc", std::nullopt},
      {"a\r\nb\r\n", "\r\n"},
      {"abc", std::nullopt},
      {"a\rb", "\r"},
      {"a\nb\n", "\n"},
      {"a\r\rb", "\r"},
      {"a\n\r", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(text::line_ending(input), expected) << input;
}

TEST(FilesCorePlausibleDecode, Rules) {
  TempDir dir;
  const std::string sjis = iconv_to(dir, "カ", "SHIFT_JIS");
  auto kana = text::plausible_decode(sjis, "Shift_JIS");
  ASSERT_TRUE(kana.has_value());
  // The second value tells strong evidence from a reading that is merely possible.
  EXPECT_TRUE(kana->second);  // one kana is strong
  // Half-width katakana only: implausible.
  EXPECT_FALSE(text::plausible_decode(iconv_to(dir, "ｶﾀｶﾅ", "SHIFT_JIS"), "Shift_JIS").has_value());
  // A single Han character is too little for Chinese.
  EXPECT_FALSE(text::plausible_decode(iconv_to(dir, "中", "GBK"), "GBK").has_value());
  auto two = text::plausible_decode(iconv_to(dir, "中文", "GBK"), "GBK");
  ASSERT_TRUE(two.has_value());
  // Two Han characters make the GBK reading possible but not strong, so this reading is weaker
  // evidence than the single kana above.
  EXPECT_FALSE(two->second);
  EXPECT_FALSE(text::plausible_decode("abc", "ISO-8859-2").has_value());
  EXPECT_FALSE(text::plausible_decode("", "windows-1252").has_value());
  // A private-use character out of a legacy decoding makes it implausible.
  EXPECT_FALSE(text::decode_clean("\xF0\x40", "Shift_JIS").has_value());
}

TEST(FilesCoreRegionHint, Codes) {
  // The results are region codes, not languages: Japanese gives "jp" and Korean "kr". A suffix
  // such as "(easy)" does not get in the way, and for Chinese the script decides between "cn" and
  // "tw".
  EXPECT_EQ(text::region_hint("ja"), std::optional<std::string_view>("jp"));
  EXPECT_EQ(text::region_hint("ja(easy)"), std::optional<std::string_view>("jp"));
  EXPECT_EQ(text::region_hint("zh-hans"), std::optional<std::string_view>("cn"));
  EXPECT_EQ(text::region_hint("zh-hant"), std::optional<std::string_view>("tw"));
  EXPECT_EQ(text::region_hint("ko"), std::optional<std::string_view>("kr"));
  EXPECT_EQ(text::region_hint("en"), std::nullopt);
  EXPECT_EQ(text::region_hint(std::nullopt), std::nullopt);
}

// Every case behind every amount of ASCII before it, so that each one falls on each position of
// the eight-byte steps, and with ASCII after it or at the very end.
TEST(FilesCoreValidUtf8, CasesAtEveryAlignment) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  // Besides cut-off sequences, the refused ones are an overlong form (C0 80), an encoded surrogate
  // (ED A0 80 is U+D800), a value just past the last code point (F4 90 80 80 is U+110000), lead
  // bytes that UTF-8 never uses, and a continuation byte too many.
  const Case cases[] = {
      {"\xC3\xA9", true},  {"\xE6\x97\xA5", true},  {"\xF0\x9F\x98\x80", true},  {"\xEF\xBF\xBD", true},
      {"\x80", false},     {"\xC3", false},         {"\xE6\x97", false},         {"\xF0\x9F\x98", false},
      {"\xC0\x80", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xF5\x80\x80\x80", false},
      {"\xFF", false},     {"\xC3\xA9\xA9", false},
  };
  for (const Case& c : cases) {
    // Ten offsets go once round the eight positions and on into the next step. With 7 letters in
    // front, a two-byte character has its first byte in one step and its second in the next.
    for (std::size_t before = 0; before < 10; ++before) {
      // A cut-off sequence has to be refused both where the input ends and where ASCII follows in
      // place of the continuation byte.
      for (std::string_view after : {std::string_view(""), std::string_view("tail of ascii")}) {
        const std::string bytes = std::string(before, 'a') + std::string(c.bytes) + std::string(after);
        EXPECT_EQ(text::is_valid_utf8(bytes), c.valid) << testing::PrintToString(bytes);
      }
    }
  }
}

// A control found wherever it falls, and the buffer of the owning form kept as the text.
TEST(FilesCoreDecodeText, ControlsAnywhereAndTheOwnedBuffer) {
  for (std::size_t before = 0; before < 10; ++before) {
    for (std::string_view control :
         {std::string_view("\v"), std::string_view("\x7F"), std::string_view("\xC2\x9F")}) {
      const std::string bytes = std::string(before, 'a') + std::string(control) + "b";
      // The view and the owned string select different overloads, so each control is tried on
      // both.
      EXPECT_EQ(text::decode_text(std::string_view(bytes), false, std::nullopt).error(), FileError::Encoding);
      EXPECT_EQ(text::decode_text(std::string(bytes), false, std::nullopt).error(), FileError::Encoding);
    }
    // U+00A0 is C2 A0 in UTF-8, the first character after the controls that end at C2 9F, so a
    // range check one too wide would refuse it. Tab, CR and LF are the controls a text may hold.
    const std::string fine = std::string(before, 'a') + "\xC2\xA0\t\r\n";
    EXPECT_TRUE(text::decode_text(std::string(fine), false, std::nullopt).has_value());
  }
  // The mark sits at the front of the buffer that is handed over, so it has to be removed from
  // there without losing any of the 4096 letters behind it.
  std::string owned = "\xEF\xBB\xBF" + std::string(4096, 'x');
  const auto doc = text::decode_text(std::move(owned), false, std::nullopt);
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE(doc->utf8_bom);
  EXPECT_EQ(doc->text, std::string(4096, 'x'));
  // Not UTF-8: the owning form decodes as the other does.
  const std::string utf16(
      "\xFF\xFE"
      "a\0b\0",
      6);
  // Passing a temporary selects the owning form; its UTF-16 bytes cannot serve as the text, so the
  // result must be newly decoded.
  const auto wide = text::decode_text(std::string(utf16), false, std::nullopt);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->text, "ab");
  EXPECT_EQ(wide->encoding, std::optional<std::string>("UTF-16LE"));
}

}  // namespace
