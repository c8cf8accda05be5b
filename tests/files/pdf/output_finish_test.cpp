// The last pass over a translated PDF and its reading back: nothing counts
// as made that the object library and PDFium do not read back with the
// pages of its plan.
#include "files/pdf/output/output_finish.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "files/pdf/output/checks.hpp"
#include "folivar/reader.hpp"
#include "pdf_tools.hpp"

namespace files::pdf::output {
namespace {

namespace fs = std::filesystem;

// Two pages, each with its own copy of one embedded font, and a link from
// the first page to the second (`link` is its destination entry).
std::string two_pages(const std::string& second_page_id = "4 0 R", const std::string& link = "/Dest [4 0 R /Fit]") {
  return pdf_tools::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      fmt::format("<< /Type /Pages /Kids [3 0 R {}] /Count 2 >>", second_page_id),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Annots [9 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Body /FontDescriptor 7 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Body /FontDescriptor 8 0 R >>",
      "<< /Type /FontDescriptor /FontName /Body /Flags 32 /FontFile 10 0 R >>",
      "<< /Type /FontDescriptor /FontName /Body /Flags 32 /FontFile 11 0 R >>",
      fmt::format("<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] {} >>", link),
      "<< /Length 4 >>\nstream\nfont\nendstream",
      "<< /Length 4 >>\nstream\nfont\nendstream",
  });
}

TEST(FinishOutput, CopiesAreKeptOnceAndTheFileReadsBackWithThePagesOfThePlan) {
  auto finished = finish_output(two_pages(), two_pages(), ShownPages{0, 1});
  ASSERT_TRUE(finished) << finished.error().message();
  auto doc = folivar::reader::load_mem(*finished);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->objects.size(), 8u);  // the second font's three objects went
  EXPECT_NE(finished->find("/Dest[4 0 R/Fit]"), std::string::npos);

  // A file that needs nothing stays as it is.
  auto again = finish_output(*finished, two_pages(), ShownPages{0, 1});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *finished);
}

// A file whose streams are all compressed and that holds no copies, made by
// qpdf with one object nothing refers to: dropping it is the pass's only
// change, and the file is saved without it.
TEST(FinishOutput, AnObjectNothingReachesGoesEvenWhenNothingElseChanges) {
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-finish");
  pdf_tools::write_file(dir / "plain.pdf", pdf_tools::build_pdf({
                                               "<< /Type /Catalog /Pages 2 0 R >>",
                                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                                               "<< /Length 11 >>\nstream\n0 0 m 9 9 l\nendstream",
                                               "<< /Left /Behind /Note (nothing refers to this) >>",
                                           }));
  ASSERT_TRUE(pdf_tools::run(fmt::format("qpdf --preserve-unreferenced --compress-streams=y --object-streams=disable {} {}",
                                         pdf_tools::quoted(dir / "plain.pdf"), pdf_tools::quoted(dir / "made.pdf"))));
  const std::string made = tolvane_test::read_file(dir / "made.pdf");
  ASSERT_NE(made.find("/Left /Behind"), std::string::npos);
  auto finished = finish_output(made, made, ShownPages{0});
  ASSERT_TRUE(finished) << finished.error().message();
  pdf_tools::write_output(dir / "finished.pdf", *finished);
  const auto objects = pdf_tools::capture("qpdf --show-xref " + pdf_tools::quoted(dir / "finished.pdf"));
  EXPECT_TRUE(objects.ok) << objects.text;
  EXPECT_EQ(std::ranges::count(objects.text, '\n'), 4) << objects.text;  // catalog, page tree, page, content
  EXPECT_EQ(finished->find("/Left"), std::string::npos);
  const auto check = pdf_tools::capture("qpdf --check " + pdf_tools::quoted(dir / "finished.pdf"));
  EXPECT_TRUE(check.ok) << check.text;
  fs::remove_all(dir);
}

TEST(FinishOutput, WhatDoesNotReadBackAsPlannedIsAFailure) {
  // The plan names more pages than the file has, or fewer.
  EXPECT_FALSE(finish_output(two_pages(), two_pages(), ShownPages{0, 1, std::nullopt}));
  EXPECT_FALSE(finish_output(two_pages(), two_pages(), ShownPages{0}));
  // A page tree that lists an object that is no page: the file has one page.
  EXPECT_FALSE(finish_output(two_pages("12 0 R"), two_pages(), ShownPages{0, 1}));
  EXPECT_FALSE(finish_output("%PDF-1.7\nnot a file", two_pages(), ShownPages{}));
  // A source the object library cannot read leaves the output's own destinations to go by.
  auto without_source = finish_output(two_pages(), "%PDF-1.7\nnot a file", ShownPages{0, 1});
  ASSERT_TRUE(without_source) << without_source.error().message();
  EXPECT_NE(without_source->find("/Dest[4 0 R/Fit]"), std::string::npos);
}

// PDFium opens a source whose cross-reference table is gone by scanning
// its objects; the destinations are read from it as the object library
// rebuilds it, so the link that lost its destination in the copy gets it back.
TEST(FinishOutput, ASourceWithADamagedCrossReferenceTableStillGivesItsDestinations) {
  std::string damaged = two_pages();
  damaged.replace(damaged.rfind("xref"), 4, "xxxx");
  ASSERT_FALSE(folivar::reader::load_mem(damaged));
  auto from_damaged = finish_output(two_pages("4 0 R", ""), damaged, ShownPages{0, 1});
  ASSERT_TRUE(from_damaged) << from_damaged.error().message();
  EXPECT_NE(from_damaged->find("/Dest[4 0 R/Fit]"), std::string::npos);
}

TEST(CheckSavedOutput, PdfiumReadsThePagesBack) {
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  auto handle = pdfium::load_library();
  ASSERT_TRUE(handle) << handle.error().message();
  const pdfium::Functions& fn = handle->fn();
  EXPECT_TRUE(check_saved_output(fn, two_pages(), 2));
  const auto fewer = check_saved_output(fn, two_pages(), 3);
  ASSERT_FALSE(fewer);
  EXPECT_EQ(fewer.error().kind(), PdfError::Pdf);
  EXPECT_EQ(fewer.error().message(), "PDF could not be processed: the translated PDF reads back with 2 pages of 3");
  const auto garbage = check_saved_output(fn, "%PDF-1.7\nnot a file", 1);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), PdfError::Pdf);
}

}  // namespace
}  // namespace files::pdf::output
