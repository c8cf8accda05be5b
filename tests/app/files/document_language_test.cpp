// The language of a presentation from its sample: the paragraphs of the sample vote with their
// letters; a sample made of windows of a longer deck needs a clear majority.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/files/detect.hpp"
#include "files/source/document.hpp"

namespace {

namespace tf = tolvane::files;

// 50 letters each.
constexpr const char* kEnglish = "The annual report of our association is now ready for you all";
constexpr const char* kJapanese = "本日は年次報告会にお越しいただき、誠にありがとうございます。今年の成果は昨年よりも良くなりました。皆に感謝";

// A presentation whose sample holds `english` English paragraphs and `japanese` Japanese ones,
// alternating, made of windows of a longer deck when `windowed`.
files::SourceDocument deck(int english, int japanese, bool windowed) {
  auto sample = std::make_shared<files::office::PresentationSample>();
  for (int i = 0; i < english || i < japanese; ++i)
    for (const char* line : {i < english ? kEnglish : nullptr, i < japanese ? kJapanese : nullptr}) {
      if (line == nullptr) continue;
      sample->text += line;
      sample->line_ends.push_back(static_cast<std::uint16_t>(sample->text.size()));
      sample->text += '\n';
    }
  sample->sampled = windowed;
  files::office::OfficeSource office;
  office.file_kind = files::FileKind::Pptx;
  office.presentation_sample = std::move(sample);
  office.unit_count = static_cast<std::uint64_t>(english + japanese);
  return files::SourceDocument{std::move(office)};
}

TEST(PresentationLanguage, AWindowedSampleNeedsMoreThanFiftyFivePercent) {
  const struct {
    int english, japanese;
    bool windowed;
    std::optional<std::string> language;
  } cases[] = {
      {27, 23, false, "en"},         // 54 % of the letters in a short deck
      {27, 23, true, std::nullopt},  // 54 % in a sample of a long deck
      {28, 22, true, "en"},          // 56 %
      {22, 28, true, "ja"},
      {25, 25, false, std::nullopt},  // half and half
      {10, 0, true, "en"},            // one language alone
  };
  for (const auto& c : cases) {
    const auto found = tf::detect_document_language(deck(c.english, c.japanese, c.windowed), {});
    EXPECT_EQ(found.language, c.language) << c.english << "/" << c.japanese << (c.windowed ? " windowed" : "");
  }
}

}  // namespace
