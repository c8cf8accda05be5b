// The output assembly's result holds no object that the trailer no longer
// reaches. Judged by qpdf and the object library.

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "files/pdf/export/output_assembly.hpp"
#include "fit_fixtures.hpp"
#include "folivar/prune.hpp"
#include "pdf_tools.hpp"
#include "support/temp_dir.hpp"

namespace files::pdf::parser {
namespace {

namespace fs = std::filesystem;

// Object ids of the file and the ids reachable from its trailer.
std::pair<std::size_t, std::size_t> object_counts(std::string_view pdf) {
  auto doc = folivar::reader::load_mem(pdf);
  if (!doc) return {0, 0};
  return {doc->objects.size(), folivar::document::reachable_ids(*doc).size()};
}

bool qpdf_clean(const tolvane_test::TempDir& dir, const std::string& pdf, std::string* report) {
  const fs::path path = dir.path() / "checked.pdf";
  tolvane_test::write_file(path, pdf);
  const auto check = pdf_tools::capture(fmt::format("qpdf --check '{}'", path.native()));
  *report = check.text;
  return check.ok && check.text.find("WARNING") == std::string::npos;
}

// Appends an incremental update that adds one object that nothing refers to.
bool append_stray_object(std::string& pdf) {
  auto doc = folivar::reader::load_mem(pdf);
  if (!doc) return false;
  const std::size_t startxref = pdf.rfind("startxref");
  if (startxref == std::string::npos) return false;
  const std::string previous = pdf.substr(startxref + 10, pdf.find('\n', startxref + 10) - startxref - 10);
  const std::uint32_t number = doc->max_id + 1;
  pdf += "\n";
  const std::size_t offset = pdf.size();
  pdf += fmt::format("{} 0 obj\n<< /Note (left behind by the writer) >>\nendobj\n", number);
  const std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 1\n0000000000 65535 f \n{} 1\n{:010} 00000 n \n", number, offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root {} 0 R /Prev {} >>\nstartxref\n{}\n%%EOF\n", number + 1,
                     doc->trailer.find("Root")->if_reference()->number, previous, xref);
  return true;
}

constexpr const char* kTwoPages = R"(%!PS
<< /PageSize [612 792] >> setpagedevice
/NimbusSans-Regular findfont 12 scalefont setfont
72 700 moveto (First page of the harbour report.) show showpage
72 700 moveto (Second page about the ferry timetable.) show showpage
)";

constexpr const char* kTwoPagesRewritten = R"(%!PS
<< /PageSize [612 792] >> setpagedevice
/NimbusSans-Regular findfont 12 scalefont setfont
72 700 moveto (Erste Seite des Hafenberichts, neu geschrieben.) show showpage
72 700 moveto (Zweite Seite zum Fahrplan der Faehre.) show showpage
)";

// A Bilingual page puts the source page in place of the rewritten one and is
// followed by a supplementary page, whose text the writer adds as an update
// over the saved pages: what the update replaced, and what the rewritten copy
// left behind, is in no output.
class AssembledOutput : public inplace::testing::FontVariantSuite {};

TEST_F(AssembledOutput, HoldsNoUnreachableObject) {
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  tolvane_test::TempDir dir("tolvane-prune-output");
  const fs::path source_path = pdf_tools::ghostscript_pdf(dir.path(), "source", kTwoPages);
  const fs::path base_path = pdf_tools::ghostscript_pdf(dir.path(), "base", kTwoPagesRewritten);
  ASSERT_FALSE(source_path.empty() || base_path.empty());
  const std::string source = tolvane_test::read_file(source_path);
  std::string base = tolvane_test::read_file(base_path);
  ASSERT_TRUE(append_stray_object(base));

  std::vector<inplace::LayoutUnit> units(2);
  units[0].id = "p1-0";
  units[0].source_text = "First page of the harbour report.";
  units[1].id = "p2-0";
  units[1].page_index = 1;
  units[1].source_text = "Second page about the ferry timetable.";
  const std::vector<inplace::LayoutPage> layout_pages(2);
  const inplace::TranslationMap translations{{"p1-0", "Erste Seite des Hafenberichts."}};
  export_::AssemblyInputs in;
  in.source = source;
  in.base = base;
  in.units = units;
  in.layout_pages = layout_pages;
  in.translations = &translations;
  in.language = "de";
  in.chain = &latin_->chain;
  std::vector<export_::ExportPage> records(2);
  records[0].page = 1;
  records[0].kind = export_::PageKind::Bilingual;
  records[0].appended = {"p1-0"};
  records[1].page = 2;
  records[1].kind = export_::PageKind::Layout;
  auto out = export_::assemble_output(in, records);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(records[0].added, 1u);

  const auto [objects, reachable] = object_counts(*out);
  EXPECT_GT(objects, 0u);
  EXPECT_EQ(objects, reachable);
  EXPECT_EQ(out->find("left behind"), std::string::npos);
  std::string report;
  EXPECT_TRUE(qpdf_clean(dir, *out, &report)) << report;
  const fs::path out_path = dir.path() / "out.pdf";
  tolvane_test::write_file(out_path, *out);
  const std::string text = pdf_tools::capture(fmt::format("pdftotext -enc UTF-8 '{}' -", out_path.native())).text;
  EXPECT_NE(text.find("First page of the harbour report."), std::string::npos) << text;
  EXPECT_NE(text.find("Erste Seite des Hafenberichts."), std::string::npos) << text;
  EXPECT_NE(text.find("Zweite Seite zum Fahrplan"), std::string::npos) << text;
  EXPECT_EQ(text.find("Erste Seite des Hafenberichts, neu"), std::string::npos) << text;
}

}  // namespace
}  // namespace files::pdf::parser
