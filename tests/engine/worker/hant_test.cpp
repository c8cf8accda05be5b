// Traditional Chinese conversion: characters, Taiwan wording, protected terms and streaming.

#include <gtest/gtest.h>

#include "engine/hant.hpp"
#include "engine/utf8.hpp"

using namespace engine::hant;

namespace {
// Takes the converter by value, so the caller's converter keeps its own state. One push of the
// full text followed by a final drain gives the reference result that streaming is measured
// against.
std::string whole(HantConverter c, std::string_view text) {
  std::string out = push_piece(c, text);
  return out + drain(c, true);
}
}  // namespace

TEST(Hant, TableAndCandidates) {
  const auto& t = taiwan_table();
  EXPECT_EQ(t.entries.size(), 427u);
  EXPECT_EQ(t.max_key_len, 15u);
  // Keys are compared with a plain less-than, so equal neighbours would still pass.
  EXPECT_TRUE(std::is_sorted(t.entries.begin(), t.entries.end(),
                             [](const TaiwanEntry& a, const TaiwanEntry& b) { return a.key < b.key; }));
  EXPECT_TRUE(is_simplified_candidate(U'们'));
  EXPECT_TRUE(is_simplified_candidate(U'种'));
  EXPECT_FALSE(is_simplified_candidate(U'們'));
  EXPECT_FALSE(is_simplified_candidate(U'a'));
  EXPECT_EQ(hans_to_hant("们"), std::optional<std::string>("們"));
  EXPECT_EQ(hans_to_hant("們 abc"), std::nullopt);
  // Script conversion swaps three-byte characters for three-byte ones here: 9 bytes in, 9 bytes
  // out.
  EXPECT_EQ(hans_to_hant("数据库")->size(), std::string("数据库").size());
}

// 上周 becomes 上週, yet 上周期 must stay, so a longer match has to win over the shorter one inside it. A
// term found in the glossary or in the source text is left as it is.
TEST(Hant, WordingCases) {
  const struct {
    std::vector<std::string> glossary;
    const char* source;
    bool chars, wording;
    const char* text;
    const char* want;
  } cases[] = {
      {{}, "", true, true, "数据库", "資料庫"},   {{}, "", true, true, "上周期", "上周期"},
      {{}, "", true, true, "上周", "上週"},       {{}, "", true, true, "周末", "週末"},
      {{}, "", true, true, "信息", "資訊"},       {{}, "信息", true, true, "信息", "信息"},
      {{"信息"}, "", true, true, "信息", "信息"}, {{"信息"}, "", true, true, "錯誤信息", "錯誤信息"},
      {{}, "", false, true, "數據庫", "資料庫"},  {{}, "", false, true, "数据库", "数据库"},
      {{}, "", true, false, "数据库", "數據庫"},
  };
  for (const auto& c : cases) {
    auto conv = make_converter(c.glossary, c.source, c.chars, c.wording);
    EXPECT_EQ(whole(conv, c.text), c.want) << c.text;
  }
}

TEST(Hant, StreamingHoldsBackAndMatchesWholeText) {
  auto c = make_converter({}, "", true, true);
  EXPECT_EQ(push_piece(c, "數據"), "");
  // 數據庫 could still become the blocking entry 數據庫存.
  EXPECT_EQ(push_piece(c, "庫"), "");
  // The full stop rules out the longer entry, so the held text and the stop come out together.
  EXPECT_EQ(push_piece(c, "。"), "資料庫。");
  auto d = make_converter({}, "", true, true);
  EXPECT_EQ(push_piece(d, "數據"), "");
  EXPECT_EQ(drain(d, true), "數據");

  // Fed one byte at a time, the output equals the whole-text conversion.
  const std::string text = "我们的数据库在互联网上，上周末和上周期都有错误信息。智能手机的软件 and text 們。";
  // The second glossary has one term as the text writes it and one in traditional form, where the
  // text has 软件.
  const std::vector<std::vector<std::string>> glossaries{{}, {"错误信息", "軟件"}};
  for (const auto& glossary : glossaries)
    for (bool wording : {true, false}) {
      auto bulk = make_converter(glossary, "", true, wording);
      const std::string want = whole(bulk, text);
      auto stream = make_converter(glossary, "", true, wording);
      std::string got;
      // Single bytes cut the three-byte characters apart, so the converter must also keep
      // incomplete characters between calls.
      for (std::size_t p = 0; p < text.size(); ++p)
        got += push_piece(stream, std::string_view(text).substr(p, 1));
      got += drain(stream, true);
      EXPECT_EQ(got, want);
    }
}
