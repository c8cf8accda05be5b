// Object-library passes: moving links, object numbers, retained parts, and the save step.
#include "files/pdf/document/passes.hpp"

#include <gtest/gtest.h>

#include "folivar/reader.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;
using pdf_tools::build_pdf;

folivar::StreamBudget budget() { return folivar::StreamBudget::create(1 << 26, 1 << 23); }

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";

// Catalog, pages, one page (3) listing `annots`, then the annotation objects from 4 on.
std::string page_with_annots(const std::vector<std::string>& annotations, std::string_view annots_list) {
  std::vector<std::string> objects = {
      kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>", annots_list)};
  for (const auto& a : annotations) objects.push_back(a);
  return build_pdf(objects);
}

std::string link(std::string_view rect, std::string_view extra = "") {
  return fmt::format(
      "<< /Type /Annot /Subtype /Link /Rect [{}] /A << /S /URI /URI (https://example.org/) >>{} >>", rect,
      extra);
}

const LinkMove kMove{{100, 200, 300, 220}, {50, 60, 250, 80}, 0};

TEST(CarryLinks, MovesTheOneMatchingWebLink) {
  const std::string pdf =
      page_with_annots({link("100.049 200.049 299.951 219.951", " /QuadPoints [1 2 3 4 5 6 7 8]")}, "4 0 R");
  auto r = carry_link_annotations(budget(), pdf, {kMove});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->moved, std::vector<std::uint64_t>{0});
  ASSERT_GT(r->bytes.size(), pdf.size());
  EXPECT_EQ(r->bytes.substr(0, pdf.size()), pdf);  // the earlier revision stays as it was
  auto doc = folivar::reader::load_mem(r->bytes);
  ASSERT_TRUE(doc);
  const auto* annot = folivar::document::get_dictionary(*doc, {4, 0}).value();
  auto rect = number_array(*doc, *annot->find("Rect"));
  ASSERT_TRUE(rect);
  EXPECT_EQ(*rect, (std::vector<double>{50, 60, 250, 80}));
  EXPECT_EQ(*number_array(*doc, *annot->find("QuadPoints")),
            (std::vector<double>{50, 80, 250, 80, 50, 60, 250, 60}));
}

TEST(CarryLinks, SkipsEveryLinkThatIsNotPlainlyTheOne) {
  struct Case {
    std::string name;
    std::string pdf;
  } cases[] = {
      {"off by 0.05", page_with_annots({link("100.05 200 300 220")}, "4 0 R")},
      {"two at the same place",
       page_with_annots({link("100 200 300 220"), link("100 200 300 220")}, "4 0 R 5 0 R")},
      {"appearance stream", page_with_annots({link("100 200 300 220", " /AP << >>")}, "4 0 R")},
      {"destination", page_with_annots({link("100 200 300 220", " /Dest [3 0 R /Fit]")}, "4 0 R")},
      {"go-to action",
       page_with_annots({"<< /Subtype /Link /Rect [100 200 300 220] /A << /S /GoTo >> >>"}, "4 0 R")},
      {"16 quad points",
       page_with_annots({link("100 200 300 220", " /QuadPoints [1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8]")},
                        "4 0 R")},
      {"listed twice", page_with_annots({link("100 200 300 220")}, "4 0 R 4 0 R")},
      {"not a link", page_with_annots({"<< /Subtype /Square /Rect [100 200 300 220] >>"}, "4 0 R")},
  };
  for (const auto& c : cases) {
    auto r = carry_link_annotations(budget(), c.pdf, {kMove, LinkMove{{}, {}, 7}});
    ASSERT_TRUE(r) << c.name;
    EXPECT_TRUE(r->moved.empty()) << c.name;
    EXPECT_EQ(r->bytes, c.pdf) << c.name;
  }
  auto reversed =
      carry_link_annotations(budget(), page_with_annots({link("300 220 100 200")}, "4 0 R"), {kMove});
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->moved.size(), 1u);
}

TEST(ObjectNumbers, TrailerSizeMustExceedTheHighestNumber) {
  std::vector<std::string> objects = {kCatalog, "<< /Type /Pages /Kids [] /Count 0 >>"};
  for (int i = 3; i <= 10; ++i) objects.push_back(fmt::format("{}", i));
  auto small = validate_object_numbers(budget(), build_pdf(objects, "", 10));
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind(), EraseError::IncompleteObjects);
  EXPECT_EQ(*small.error().detail(), "trailer Size is below maximum object number + 1");
  EXPECT_TRUE(validate_object_numbers(budget(), build_pdf(objects, "", 11)));
}

TEST(RetainedParts, WhatStaysInTheSourceLanguage) {
  const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  auto parts = [&](std::vector<std::string> objects, std::string_view trailer = "") {
    auto r = retained_parts(budget(), build_pdf(objects, trailer));
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r.value_or(RetainedParts{});
  };
  const std::string plain_page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
  EXPECT_EQ(parts({kCatalog, pages, plain_page}), RetainedParts{});
  EXPECT_FALSE(
      parts({kCatalog, pages, plain_page, "<< /Title () /Subject (   ) >>"}, " /Info 4 0 R").properties);
  EXPECT_TRUE(
      parts({kCatalog, pages, plain_page, "<< /Title () /Keywords (a) >>"}, " /Info 4 0 R").properties);
  EXPECT_FALSE(
      parts({"<< /Type /Catalog /Pages 2 0 R /Outlines << /Count 0 >> >>", pages, plain_page}).bookmarks);
  EXPECT_TRUE(
      parts({"<< /Type /Catalog /Pages 2 0 R /Outlines << /First 4 0 R >> >>", pages, plain_page, "<< >>"})
          .bookmarks);
  EXPECT_TRUE(
      parts({"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << >> >> >>", pages, plain_page})
          .attachments);
  auto annotated = [&](std::string annot) {
    return parts(
        {kCatalog, pages, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>", annot});
  };
  EXPECT_FALSE(annotated("<< /Subtype /Widget /Contents (field text) >>").annotations);
  EXPECT_TRUE(annotated("<< /Subtype /Square /Contents (a note) >>").annotations);
  EXPECT_FALSE(annotated("<< /Subtype /Square /Contents (  ) >>").annotations);
  EXPECT_TRUE(annotated("<< /Subtype /FreeText >>").annotations);
  EXPECT_TRUE(annotated("<< /Subtype /FileAttachment >>").attachments);
  EXPECT_FALSE(annotated("<< /Subtype /Link /Contents (a link) >>").annotations);
}

TEST(ExportOnParserThread, NamesAndRefusals) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-export");
  const fs::path source = dir / "report.pdf";
  pdf_tools::write_file(source, "%PDF-1.7");
  const parser::TranslationOutput text{parser::OutputKind::PdfText, "translated text"};
  for (std::string bad : {"", "d/e", "d:e", "d\\e"}) {
    auto r = parser::export_text_on_parser_thread(source, text, parser::Destination{std::nullopt, bad, false},
                                                  std::nullopt);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), FileError::Io);
    EXPECT_EQ(r.error().io_error()->text, "invalid target language code");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  auto first = parser::export_text_on_parser_thread(
      source, text, parser::Destination{std::nullopt, "de", false}, std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  auto second = parser::export_text_on_parser_thread(
      source, text, parser::Destination{std::nullopt, "de", false}, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_NE(first->path, second->path);
  EXPECT_NE(second->path.filename().native().find("(2)"), std::string::npos) << second->path;
  auto explicit_path = parser::export_text_on_parser_thread(
      source, text, parser::Destination{dir / "chosen.PDF", "de", false}, RetainedParts{3, true});
  ASSERT_TRUE(explicit_path);
  EXPECT_EQ(explicit_path->path, dir / "chosen.PDF.txt");
  EXPECT_EQ(explicit_path->retained, RetainedParts{});  // text output carries nothing retained
  const RetainedParts seen{0, false, true, true};
  auto pdf = parser::export_text_on_parser_thread(
      source, parser::TranslationOutput{parser::OutputKind::TranslatedPdf, "%PDF-1.7 translated"},
      parser::Destination{dir / "out.pdf", "de", false}, seen);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->retained, seen);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace files::pdf
