#include <gtest/gtest.h>

#include "files/output_text.hpp"

namespace {

using files::FileError;
using files::OutputRange;
using files::OutputText;
namespace output_text = files::output_text;

OutputText make(std::string text, std::vector<OutputRange> ranges) {
  return OutputText{std::move(text), std::move(ranges), false};
}

TEST(FilesCoreAssembleOutput, KeepsSourceSpans) {
  auto result = output_text::assemble(make("Hallo Welt", {{0, 5, 0, 5}}), "Hello world");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "Hello Welt");
  EXPECT_EQ(result->lines, (std::vector<std::uint64_t>{1}));

  auto plain = output_text::assemble(make("Bonjour", {}), "Hello");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->text, "Bonjour");
  EXPECT_TRUE(plain->lines.empty());

  // Two ranges; the marked output is dropped and the source text put in.
  auto two = output_text::assemble(make("[x] und [y]!", {{0, 3, 0, 3}, {8, 11, 8, 11}}), "<a> and <b>");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->text, "<a> und <b>!");
}

TEST(FilesCoreAssembleOutput, LineNumbersCountEveryBreakKind) {
  const std::string source = "a\r\nb\r\nc\rd\ne";
  // 'd' follows two CR LF breaks and one lone CR: line 4; 'e' is on line 5.
  auto result = output_text::assemble(make("DE", {{8, 9, 0, 1}, {10, 11, 1, 2}}), source);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "de");
  EXPECT_EQ(result->lines, (std::vector<std::uint64_t>{4, 5}));
  // A range that starts between the CR and the LF of a break.
  auto inside = output_text::assemble(make("x", {{2, 3, 0, 1}, {5, 6, 1, 1}}), source);
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->lines, (std::vector<std::uint64_t>{2, 3}));
}

TEST(FilesCoreAssembleOutput, InconsistentRanges) {
  const std::string source = "Hello world";
  const std::vector<OutputRange> bad[] = {
      {{0, 5, 0, 5}, {6, 11, 3, 8}},  // output spans overlap
      {{0, 12, 0, 5}},                // source span ends beyond the source
      {{6, 11, 0, 2}, {0, 5, 3, 5}},  // source spans out of order
      {{0, 5, 1, 4}},                 // output_start inside "ä"
      {{0, 5, 5, 3}},                 // reversed span
  };
  for (const auto& ranges : bad) {
    auto result = output_text::assemble(make("äußerst gut", ranges), source);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), FileError::MismatchedResults);
  }
  auto broken = make("abc", {});
  broken.broken = true;
  EXPECT_EQ(output_text::assemble(std::move(broken), "abc").error(), FileError::MismatchedResults);
}

TEST(FilesCoreTruncateOutput, CutsAndDropsRanges) {
  auto same = make("abcdef", {{0, 1, 0, 2}});
  output_text::truncate(same, 6);
  EXPECT_EQ(same.text, "abcdef");
  EXPECT_EQ(same.ranges.size(), 1u);
  EXPECT_FALSE(same.broken);

  auto cut = make("abcdefgh", {{0, 1, 0, 2}, {1, 2, 2, 4}, {2, 3, 3, 6}});
  output_text::truncate(cut, 4);
  EXPECT_EQ(cut.text, "abcd");
  EXPECT_EQ(cut.ranges, (std::vector<OutputRange>{{0, 1, 0, 2}, {1, 2, 2, 4}}));
  EXPECT_FALSE(cut.broken);

  for (std::uint64_t position : {std::uint64_t{9}, std::uint64_t{2}}) {
    auto out = make("aéxxxx", {});
    output_text::truncate(out, position == 9 ? 9 : 2);  // past the end; inside "é"
    EXPECT_TRUE(out.broken);
    EXPECT_EQ(out.text, "aéxxxx");
    EXPECT_EQ(output_text::assemble(std::move(out), "src").error(), FileError::MismatchedResults);
  }
}

}  // namespace
