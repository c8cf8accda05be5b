// The real identifier on a corpus of sentences, each with the language it must be detected as.

#include "app/lang/detect.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "build_info.hpp"

namespace tl = tolvane::lang;

namespace {

// A data row has three fields split by tabs: the expected code, the language pair as two codes
// with a comma between them, and the sentence. A dash means no detection in the first field and no
// pair in the second.
TEST(LangCorpus, EverySentenceDetectedAsExpected) {
  const std::string path =
      std::string(tolvane::build::source_dir) + "/tests/fixtures/lang/detection_corpus.tsv";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto t1 = line.find('\t');
    const auto t2 = line.find('\t', t1 + 1);
    // With no tab at all, t1 is npos and t1 + 1 wraps to 0, so the second search fails as well and
    // this one check covers both tabs.
    ASSERT_NE(t2, std::string::npos) << line;
    const std::string expected = line.substr(0, t1);
    const std::string pair = line.substr(t1 + 1, t2 - t1 - 1);
    const std::string text = line.substr(t2 + 1);
    std::optional<tl::LanguagePairCodes> p;
    std::string a, b;
    if (pair != "-") {
      const auto comma = pair.find(',');
      a = pair.substr(0, comma);
      b = pair.substr(comma + 1);
      p = tl::LanguagePairCodes{a, b};
    }
    const auto got = tl::detect_language(text, p);
    EXPECT_EQ(got.value_or("-"), expected) << "pair " << pair << ": " << text;
    ++checked;
  }
  // Without a lower bound, an emptied corpus would pass with nothing checked.
  EXPECT_GT(checked, 52);
}

TEST(LangCorpus, ConfidentDetectionOfLongSamples) {
  const std::string ru =
      "Все люди рождаются свободными и равными в своём достоинстве и правах, они наделены разумом.";
  EXPECT_TRUE(tl::confidently_detected_as("ru", ru));
  EXPECT_FALSE(tl::confidently_detected_as("uk", ru));
  EXPECT_TRUE(tl::samples_confirm_language("ru", ru, ru, ru));
  EXPECT_FALSE(tl::confidently_detected_as("en", "Hello"));
}

}  // namespace
