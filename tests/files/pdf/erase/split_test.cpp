// The eraser's content splitter: exact byte ranges on real content streams,
// the seam flags where streams are joined, and the fixed refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "erase/content_gaps.hpp"
#include "erase/real_pdfs.hpp"
#include "files/pdf/erase/split.hpp"
#include "pdf_tools.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using files::pdf::erase::ContentOperation;
using files::pdf::erase::ContentErrorKind;
using files::pdf::erase::split_content_operations;

using erase_checks::joined_pages;
using erase_checks::JoinedContent;

// The ranges, with the white space and comments between them, give the
// content back byte for byte, and each range decodes alone to the operation
// the object library reads at that place in the whole content.
void expect_exact_cut(const JoinedContent& page, const std::string& what) {
  // The trace names the file and page in each failure below. An ASSERT leaves only this function,
  // so the caller goes on to its next page.
  SCOPED_TRACE(what);
  const auto ops = split_content_operations(page.bytes, page.seams);
  ASSERT_TRUE(ops.has_value()) << ops.error().text();
  ASSERT_FALSE(ops->empty());
  auto whole = folivar::parser::content(page.bytes);
  ASSERT_TRUE(whole.has_value());
  // Equal counts come first because the loop indexes both lists with the same i.
  ASSERT_EQ(ops->size(), whole->operations.size());
  std::string rebuilt;
  // End of the operation before, 0 at the start. Everything ahead of this position has already
  // been copied into `rebuilt`.
  std::size_t previous_end = 0;
  for (std::size_t i = 0; i < ops->size(); ++i) {
    const ContentOperation& op = (*ops)[i];
    // Equality is allowed because two operations may touch, as in (a)Tj(b)Tj. The order also keeps
    // the unsigned subtraction for the gap from wrapping round.
    ASSERT_LE(previous_end, op.start);
    ASSERT_LT(op.start, op.end);
    const std::string_view gap = std::string_view(page.bytes).substr(previous_end, op.start - previous_end);
    ASSERT_TRUE(erase_checks::only_white_and_comments(gap)) << "operation " << i << " after [" << gap << "]";
    rebuilt += gap;
    rebuilt += page.bytes.substr(op.start, op.end - op.start);
    EXPECT_EQ(op.operation, whole->operations[i]) << "operation " << i;
    // Seams are passed in, yet no operation may be flagged, so this helper suits only pages whose
    // strings each stay within one stream.
    EXPECT_FALSE(op.crosses_boundary) << "operation " << i;
    previous_end = op.end;
  }
  // Operands left after the last operator would fail here: the splitter drops them without a
  // complaint, but they are neither white space nor a comment.
  const std::string_view tail = std::string_view(page.bytes).substr(previous_end);
  EXPECT_TRUE(erase_checks::only_white_and_comments(tail));
  rebuilt += tail;
  EXPECT_EQ(rebuilt, page.bytes);
}

// For content that must be accepted. A refusal is recorded as a failure and gives an empty list;
// the message calls error() only when the expectation has failed, since there is no error to read
// on success.
std::vector<ContentOperation> split(std::string_view content, std::vector<std::size_t> seams = {}) {
  auto ops = split_content_operations(content, seams);
  EXPECT_TRUE(ops.has_value()) << content << ": " << ops.error().text();
  return ops.value_or(std::vector<ContentOperation>{});
}

// Ranges are half-open: `end` is one past the operator's last byte, so the length is end - start.
std::string range_of(std::string_view content, const ContentOperation& op) {
  return std::string(content.substr(op.start, op.end - op.start));
}

TEST(ContentSplit, CutsOperationsAtTheirFirstTokenAndOperator) {
  const auto ops = split("BT /F1 12 Tf ET");
  ASSERT_EQ(ops.size(), 3u);
  using Range = std::pair<std::size_t, std::size_t>;
  // Counted in bytes: BT fills 0 and 1, the space is 2, and the second range runs from the slash
  // at 3 to the f of Tf at 11, which makes its end 12. The spaces between belong to no range.
  EXPECT_EQ(Range(ops[0].start, ops[0].end), Range(0, 2));
  EXPECT_EQ(Range(ops[1].start, ops[1].end), Range(3, 12));
  EXPECT_EQ(Range(ops[2].start, ops[2].end), Range(13, 15));
  EXPECT_EQ(ops[1].operation.operator_, "Tf");
  ASSERT_EQ(ops[1].operation.operands.size(), 2u);
  // The name is held without its slash.
  EXPECT_EQ(ops[1].operation.operands[0], folivar::Object(folivar::Name{"F1"}));
}

TEST(ContentSplit, OneOperationPerShowingOperator) {
  struct Case {
    std::string_view content;
    std::string_view range;  // of the only operation
    std::string_view op;
  };
  // White space and comments before the first operand stay outside the range. The first case
  // starts at 2, after its two spaces, and leaves out the trailing one; the case with the leading
  // comment starts at 7, after six bytes and the LF. Escaped or nested parentheses must not end a
  // string early, and operators are looked for only outside strings, arrays and dictionaries.
  const Case cases[] = {
      {"  (a \\) b) Tj ", "(a \\) b) Tj", "Tj"},
      {"(a (nested) b) Tj", "(a (nested) b) Tj", "Tj"},
      {"(line\\\r\nnext) Tj", "(line\\\r\nnext) Tj", "Tj"},
      {"% lead\n[(A) -120 (B) 3.5 <0041>] TJ", "[(A) -120 (B) 3.5 <0041>] TJ", "TJ"},
      {"/Span << /ActualText (x) /Lang (en) /MCID 3 /Flag true /N null >> BDC",
       "/Span << /ActualText (x) /Lang (en) /MCID 3 /Flag true /N null >> BDC", "BDC"},
      {"/P << /Words [ /one /two ] /Deep << /K [1 (a)] >> >> BDC",
       "/P << /Words [ /one /two ] /Deep << /K [1 (a)] >> >> BDC", "BDC"},
      {"/A#20B gs", "/A#20B gs", "gs"},
      {"1 0 0 1 +2 -.5 cm", "1 0 0 1 +2 -.5 cm", "cm"},
      {"(a) '", "(a) '", "'"},
      {"1 2 (b) \"", "1 2 (b) \"", "\""},
  };
  for (const Case& c : cases) {
    const auto ops = split(c.content);
    ASSERT_EQ(ops.size(), 1u) << c.content;
    EXPECT_EQ(range_of(c.content, ops[0]), c.range);
    EXPECT_EQ(ops[0].operation.operator_, c.op);
  }
}

TEST(ContentSplit, EmptyContentAndTrailingOperands) {
  // Content without operations is a success with an empty list, not a refusal.
  EXPECT_TRUE(split("").empty());
  EXPECT_TRUE(split(" \n\t\r\f%only a comment\n% and another").empty());
  // A comment without a line end at the end stops the scan without a complaint.
  EXPECT_EQ(split("q Q %tail").size(), 2u);
  // Operands that no operator follows are dropped.
  const auto ops = split("q 1 0 0 1 0 0");
  // The six loose numbers vanish without an error. An array or dictionary still open at the end is
  // refused instead, as the next test shows.
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].operation.operator_, "q");
}

TEST(ContentSplit, RefusalsCarryTheirFixedMessages) {
  struct Case {
    std::string_view content;
    ContentErrorKind kind;
    std::string_view message;
  };
  // The kinds follow how far the content gets. An open string swallows the rest, so the Tj and ET
  // after it are never seen as operators. The dictionary in "/F1 << /A 1 2 >> Tf" balances and an
  // operator follows, so it reaches the decoder, which fails because 2 stands where a key must be
  // a name.
  const Case cases[] = {
      {"BT (never closed Tj ET", ContentErrorKind::UnterminatedString, "unterminated string"},
      {"(ends on a backslash\\", ContentErrorKind::UnterminatedString, "unterminated string"},
      {"<0041 Tj", ContentErrorKind::UnterminatedHexString, "unterminated hex string"},
      {"q <", ContentErrorKind::UnterminatedHexString, "unterminated hex string"},
      {"] q", ContentErrorKind::UnbalancedContainer, "unbalanced container"},
      {">> q", ContentErrorKind::UnbalancedContainer, "unbalanced container"},
      {"[(a) Tj", ContentErrorKind::UnbalancedContainer, "unbalanced container"},
      {"<< /K 1 BDC", ContentErrorKind::UnbalancedContainer, "unbalanced container"},
      {"/ 1 Tf", ContentErrorKind::InvalidToken, "invalid token"},
      {"q /", ContentErrorKind::InvalidToken, "invalid token"},
      {"q > Q", ContentErrorKind::InvalidToken, "invalid token"},
      {"{ 1 } q", ContentErrorKind::InvalidToken, "invalid token"},
      {"(a) ) Tj", ContentErrorKind::InvalidToken, "invalid token"},
      {"q BI /W 1 /H 1 /BPC 8 /CS /G ID \x7f EI Q", ContentErrorKind::InlineImage, "inline-image"},
      {"/F1 << /A 1 2 >> Tf", ContentErrorKind::OperationParse, "operation parse"},
      {"5Q q", ContentErrorKind::OperationBoundary, "operation boundary"},
      // Bare words inside a container are never cut as operators: the whole
      // operation goes to the decoder, which does not read them.
      {"/P << /Lang en /K word >> BDC", ContentErrorKind::OperationParse, "operation parse"},
  };
  for (const Case& c : cases) {
    // One bad token refuses the whole content: "q > Q" starts with a valid q, but no partial list
    // comes back.
    const auto ops = split_content_operations(c.content, {});
    ASSERT_FALSE(ops.has_value()) << c.content;
    EXPECT_EQ(ops.error().kind(), c.kind) << c.content;
    // The text is compared whole, so adding a position or a piece of the content to a message
    // breaks this test.
    EXPECT_EQ(ops.error().text(), c.message) << c.content;
  }
}

TEST(ContentSplit, SeamInsideAStringMarksItsOperation) {
  // Two streams: "BT /F1 12 Tf (Hel" and "lo) Tj (next) Tj ET"; the LF after
  // the first is the seam at position 17.
  const std::string content = "BT /F1 12 Tf (Hel\nlo) Tj (next) Tj ET\n";
  const std::vector<std::size_t> seams = {17};
  const auto ops = split(content, seams);
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(range_of(content, ops[2]), "(Hel\nlo) Tj");
  // Only the operation that holds the cut string is flagged; its neighbours on both sides stay
  // clear.
  for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i].crosses_boundary, i == 2) << i;

  // Inside a TJ array and a hexadecimal string too.
  EXPECT_TRUE(split("[(a) <00\n41>] TJ", {7})[0].crosses_boundary);
  // A string that ends right before the seam does not cross it, and a seam
  // between operands outside any string marks nothing.
  EXPECT_FALSE(split("(abc)\nTj", {5})[0].crosses_boundary);
  // Position 3 lies within the operation's range, 0 to 9, and still sets no flag: what counts is a
  // seam inside a string, not one inside the range.
  EXPECT_FALSE(split("/F1\n12 Tf", {3})[0].crosses_boundary);
}

TEST(ContentSplit, SeamFlagsOnAPageWithTwoContentStreams) {
  // Length counts the body alone, without the line ends that set it off from the two keywords.
  const auto stream = [](std::string_view body) {
    return fmt::format("<< /Length {} >>\nstream\n{}\nendstream", body.size(), body);
  };
  // References go by place in this list, counted from 1: the page is 3, the streams 4 to 6 and the
  // font 7. An object put in between shifts those after it.
  const std::string pdf = pdf_tools::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents [4 0 R 5 0 R 6 0 R]"
      " /Resources << /Font << /F1 7 0 R >> >> >>",
      stream("BT /F1 12 Tf 20 150 Td (Split acr"),
      stream("oss) Tj (Whole) Tj"),
      stream("ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
  tolvane_test::TempDir dir("tolvane-erase-split");
  // The joined stream reads as one string to another reader as well.
  const auto text = pdf_tools::capture(fmt::format("pdftotext '{}' -", dir.write("seam.pdf", pdf).native()));
  ASSERT_TRUE(text.ok);
  EXPECT_NE(text.text.find("Split across"), std::string::npos) << text.text;

  const auto pages = joined_pages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  // Three streams give two seams, since the LF after the last is not one. The first body has 33
  // bytes, so its LF is at 33, inside the string; the second has 18, which puts the next at 34 +
  // 18 = 52, between Tj and ET.
  ASSERT_EQ(pages[0].seams.size(), 2u);
  const auto ops = split(pages[0].bytes, pages[0].seams);
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& op : ops) seen.emplace_back(op.operation.operator_, op.crosses_boundary);
  // The seam at 33 marks the first Tj, and the one at 52 marks nothing.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"BT", false}, {"Tf", false}, {"Td", false}, {"Tj", true}, {"Tj", false}, {"ET", false}};
  EXPECT_EQ(seen, expected);
}

class RealContent : public ::testing::Test {
 protected:
  // Runs once for all tests of the suite, as the tools are slow to start. Results are kept as
  // flags that each test asserts for itself, so a failing tool fails just the tests that depend on
  // it.
  static void SetUpTestSuite() {
    dir_ = new tolvane_test::TempDir("tolvane-erase-real");
    const fs::path& d = dir_->path();
    const std::string postscript = std::string(pdf_tools::kTextPostscript);
    made_gs_ = !pdf_tools::ghostscript_pdf(d, "gs", postscript).empty();
    // Cairo rewrites the ghostscript file, so it is tried only when that one exists.
    made_cairo_ = made_gs_ && erase_checks::cairo_pdf(d / "gs.pdf", d / "cairo.pdf");
    made_lo_ = erase_checks::libreoffice_text_pdf(
        d, "letter",
        "Dear reader,\n\nThe survey counted the birds of the valley in spring and autumn.\n"
        "It found (more) birds than the year before: 3 \\ 4 of them <rare>.\n\nKind regards\n");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static void expect_exact_cuts(const fs::path& pdf) {
    const auto pages = joined_pages(tolvane_test::read_file(pdf));
    // Without this check a file that yields no pages would pass with nothing compared.
    ASSERT_FALSE(pages.empty()) << pdf;
    for (std::size_t i = 0; i < pages.size(); ++i)
      expect_exact_cut(pages[i], fmt::format("{} page {}", pdf.filename().native(), i + 1));
  }

  // Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite, so the files in
  // it are shared and tests should only read them.
  static inline tolvane_test::TempDir* dir_ = nullptr;
  static inline bool made_gs_ = false;
  static inline bool made_cairo_ = false;
  static inline bool made_lo_ = false;
};

TEST_F(RealContent, GhostscriptPages) {
  ASSERT_TRUE(made_gs_);
  expect_exact_cuts(dir_->path() / "gs.pdf");
  expect_exact_cuts(fs::path(TOLVANE_PDF_FIXTURES) / "ok-gs-text.pdf");
}

TEST_F(RealContent, CairoPages) {
  ASSERT_TRUE(made_cairo_);
  expect_exact_cuts(dir_->path() / "cairo.pdf");
}

TEST_F(RealContent, LibreOfficePages) {
  ASSERT_TRUE(made_lo_);
  expect_exact_cuts(dir_->path() / "letter.pdf");
}

TEST_F(RealContent, PageWithAnInlineImageIsRefused) {
  const auto pages = joined_pages(tolvane_test::read_file(fs::path(TOLVANE_PDF_FIXTURES) / "ok-inline-image.pdf"));
  ASSERT_FALSE(pages.empty());
  const auto ops = split_content_operations(pages[0].bytes, pages[0].seams);
  ASSERT_FALSE(ops.has_value());
  // The same refusal as for the handwritten inline image above, here on content from a file.
  EXPECT_EQ(ops.error().kind(), ContentErrorKind::InlineImage);
}

TEST(ContentSplit, AMillionOperatorsAndDeepNesting) {
  std::string content;
  constexpr std::size_t kDepth = 500'000;
  for (std::size_t i = 0; i < kDepth; ++i) content += "q ";
  for (std::size_t i = 0; i < kDepth; ++i) content += "Q\n";
  const auto ops = split(content);
  ASSERT_EQ(ops.size(), 2 * kDepth);
  // The content is 2,000,000 bytes long and ends in an LF that belongs to no range, so the last Q
  // ends at 1,999,999.
  EXPECT_EQ(ops.back().end, content.size() - 1);

  // Arrays nested far deeper than the object library reads are refused as a
  // whole, without recursion in the cut itself.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']') + " TJ";
  // The brackets balance, so the cut itself succeeds and the refusal comes from decoding the
  // operation.
  const auto refused = split_content_operations(deep, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ContentErrorKind::OperationParse);
  // With no closing brackets the same depth is refused as unbalanced, before any decoding.
  EXPECT_EQ(split_content_operations(std::string(200'000, '['), {}).error().kind(), ContentErrorKind::UnbalancedContainer);
}

}  // namespace
