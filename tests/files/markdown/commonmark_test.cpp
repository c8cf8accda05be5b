// The CommonMark specification's own examples, rendered through the test HTML renderer.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "build_info.hpp"
#include "files/markdown/html_render.hpp"
#include "files/markdown/markdown.hpp"

namespace {

// Examples whose expected HTML differs because an extension that is switched on reads the input
// differently; the value says which extension.
const std::map<int, std::string_view> kExtensionDifferences = {
    {96, "a document opening with a \"---\" line that is closed later starts with a metadata block"},
};

std::string with_tabs(std::string s) {
  // The arrow is the three UTF-8 bytes of U+2192, which the examples print where a tab is meant. A
  // match writes one tab and skips all three bytes, so an arrow followed by "foo" becomes a tab
  // and "foo". Near the end compare sees a shorter piece, which can't match, so nothing is read
  // past the text.
  std::string out;
  const std::string arrow = "\xE2\x86\x92";
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, arrow.size(), arrow) == 0) {
      out.push_back('\t');
      i += arrow.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

TEST(MarkdownCommonMark, SpecificationExamplesRenderAsExpected) {
  std::ifstream in(tolvane::build::commonmark_spec);
  ASSERT_TRUE(in) << "missing " << tolvane::build::commonmark_spec;
  nlohmann::json examples = nlohmann::json::parse(in);
  // A floor on the count keeps a truncated or wrong file from passing with few examples or none.
  ASSERT_GT(examples.size(), 600u);
  int failures = 0;
  int differing = 0;
  for (const auto& ex : examples) {
    int number = ex["number"].get<int>();
    std::string markdown = with_tabs(ex["markdown"].get<std::string>());
    std::string expected = with_tabs(ex["html"].get<std::string>());
    std::string actual = markdown_test::render_html(markdown);
    bool same = actual == expected;
    // Listed examples are tested the other way round: they must still differ, and the continue
    // keeps them out of the failure count.
    if (kExtensionDifferences.count(number)) {
      ++differing;
      EXPECT_FALSE(same) << "example " << number << " no longer differs; remove it from the table";
      continue;
    }
    if (!same) {
      ++failures;
      // ADD_FAILURE doesn't stop the test, so one run reports each mismatch with its input and
      // both outputs.
      ADD_FAILURE() << "example " << number << " (" << ex["section"].get<std::string>() << ")\n--- markdown\n"
                    << markdown << "--- expected\n"
                    << expected << "--- actual\n"
                    << actual;
    }
  }
  EXPECT_EQ(failures, 0);
  // Catches a listed number that the file no longer contains: with one entry and no such example,
  // differing stays 0 instead of 1.
  EXPECT_EQ(differing, static_cast<int>(kExtensionDifferences.size()));
}

TEST(MarkdownCommonMark, EveryExampleHasTheStructureOfItself) {
  std::ifstream in(tolvane::build::commonmark_spec);
  ASSERT_TRUE(in) << "missing " << tolvane::build::commonmark_spec;
  nlohmann::json examples = nlohmann::json::parse(in);
  ASSERT_GT(examples.size(), 600u);
  for (const auto& ex : examples) {
    std::string markdown = with_tabs(ex["markdown"].get<std::string>());
    // Both arguments are the same text, so only a comparison that fails to match a structure with
    // itself can fail here.
    EXPECT_TRUE(files::markdown::same_structure(markdown, markdown)) << "example " << ex["number"].get<int>();
  }
}

}  // namespace
