// The output assembly of the layout export through the real PDFium and text
// writer: source pages put back for Bilingual pages, supplementary pages after
// the pages with appended translations, their source lines, reuse notes and
// the □ legend, judged by qpdf and pdftotext.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "embedded_fonts.hpp"
#include "files/pdf/export/output_assembly.hpp"
#include "files/pdf/layout/text.hpp"
#include "files/pdf/writer/writer_thread.hpp"
#include "fit_fixtures.hpp"
#include "pdf_tools.hpp"
#include "support/temp_dir.hpp"

namespace files::pdf::export_ {
namespace {

namespace fs = std::filesystem;
using inplace::Box;

// Each showpage ends a page, so Ghostscript makes three pages of 612 by 792 points with one line
// of text apiece. The sentences must stay the same as the source texts in units_, because the
// tests look for them both in the source lines and in what pdftotext reads.
constexpr const char* kThreePages = R"(%!PS
<< /PageSize [612 792] >> setpagedevice
/NimbusSans-Regular findfont 12 scalefont setfont
72 700 moveto (First page of the harbour report.) show showpage
72 700 moveto (Second page about the ferry timetable.) show showpage
72 700 moveto (Third page on the sea wall repairs.) show showpage
)";

// The page is counted from zero here, while record() counts from one: unit("p1-0", 0, ...) belongs
// to record(1, ...). The box is left, right, top, bottom with y running down, so the baseline at
// 700 on a 792-point page lies at 792 - 700 = 92, the box's bottom.
LayoutUnit unit(std::string id, std::uint64_t page, std::string text) {
  LayoutUnit u;
  u.id = std::move(id);
  u.page_index = page;
  u.source_text = std::move(text);
  u.box = Box{72, 300, 80, 92};
  u.line_count = 1;
  return u;
}

// Sets the kind and the appended ids by hand, so that these tests choose the case themselves
// instead of getting it from page verification.
ExportPage record(std::uint64_t page, PageKind kind, std::vector<std::string> appended = {}) {
  ExportPage r;
  r.page = page;
  r.kind = kind;
  r.appended = std::move(appended);
  return r;
}

// The directory and the source PDF are static and shared by the suite, so tests only read the
// source. The units, pages and translations are plain members, which GoogleTest builds anew for
// each test, so a test may change them freely.
class OutputAssembly : public inplace::testing::FontVariantSuite {
 protected:
  // The directory has to exist before Ghostscript writes the source PDF into it. The conversion is
  // not checked here; a test that needs the file sees an empty path if it failed.
  static void SetUpTestSuite() {
    FontVariantSuite::SetUpTestSuite();
    ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
    dir_ = new tolvane_test::TempDir("tolvane-output-assembly");
    source_path_ = new fs::path(pdf_tools::ghostscript_pdf(dir_->path(), "three", kThreePages));
  }
  static void TearDownTestSuite() {
    delete source_path_;
    delete dir_;
    FontVariantSuite::TearDownTestSuite();
  }

  // The translations and the font chain are handed over as pointers into the fixture, so the
  // result must not outlive it. Tests change units_ and layout_pages_ before they call this. The
  // base and the output saved ahead keep their defaults until a test sets them.
  AssemblyInputs inputs(std::string_view source, std::string_view language = "en") const {
    AssemblyInputs in;
    in.source = source;
    in.units = units_;
    in.layout_pages = layout_pages_;
    in.translations = &translations_;
    in.language = language;
    in.chain = &latin_->chain;
    return in;
  }

  std::vector<LayoutUnit> units_{unit("p1-0", 0, "First page of the harbour report."),
                                 unit("p2-0", 1, "Second page about the ferry timetable."),
                                 unit("p3-0", 2, "Third page on the sea wall repairs.")};
  std::vector<LayoutPage> layout_pages_ = std::vector<LayoutPage>(3);
  // The second translation holds a run of spaces and a line break on purpose: it has to come out
  // as "Zweite Seite zum Fahrplan.", with each run of white space as one space.
  TranslationMap translations_{{"p1-0", "Erste Seite des Hafenberichts."},
                               {"p2-0", "Zweite   Seite\nzum Fahrplan."},
                               {"p3-0", "Dritte Seite zur Ufermauer."}};
  static inline tolvane_test::TempDir* dir_ = nullptr;
  static inline fs::path* source_path_ = nullptr;
};

// Skips the heading (item 0) and the note or legend (item 1) and ends each remaining item with a
// newline. A page of two items or fewer gives an empty string.
std::string body_text(const TranslationPage& page) {
  std::string out;
  for (std::size_t i = 2; i < page.size(); ++i) out += page[i].text + "\n";
  return out;
}

TEST_F(OutputAssembly, SupplementPagesHaveSourceLinesAndBilingualPagesDoNot) {
  const AssemblyInputs in = inputs("");
  // The record is a named variable because supplement_pages writes to it: it sets markers when the
  // page needs the □ legend.
  ExportPage supplement = record(1, PageKind::Supplement, {"p1-0"});
  auto pages = supplement_pages(in, supplement, {});
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0][0].text.find("Supplementary translation"), std::string::npos) << pages[0][0].text;
  EXPECT_EQ(body_text(pages[0]), "Source: First page of the harbour report.\nErste Seite des Hafenberichts.\n");
  EXPECT_FALSE(supplement.markers);

  ExportPage bilingual = record(2, PageKind::Bilingual, {"p2-0"});
  pages = supplement_pages(in, bilingual, {});
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0][0].text.find("Machine translation"), std::string::npos) << pages[0][0].text;
  // No "Source:" line here, since a Bilingual page already has its source page in the output just
  // before it.
  EXPECT_EQ(body_text(pages[0]), "Zweite Seite zum Fahrplan.\n");

  ExportPage layout = record(3, PageKind::Layout);
  EXPECT_TRUE(supplement_pages(in, layout, {}).empty());
}

TEST_F(OutputAssembly, SourceLabelsExcerptsAndSuffixes) {
  // 200 characters are far beyond the excerpt's limit, so the source line keeps the first 60 and
  // drops the other 140 without an ellipsis.
  units_[0].source_text = std::string(200, 'x');
  // A kept value that the translation does not contain is added after it with a space, which gives
  // "Erste Seite des Hafenberichts. 42 kg" below.
  layout_pages_[0].kept_values["p1-0"] = "42 kg";
  ExportPage r = record(1, PageKind::Supplement, {"p1-0"});
  auto groups = supplement_groups(inputs("", "ja"), r, {});
  ASSERT_GE(groups.size(), 3u);
  EXPECT_EQ(groups[0].at(0).text, "原文： " + std::string(60, 'x'));
  EXPECT_EQ(groups[1].at(0).text, "Erste Seite des Hafenberichts. 42 kg");
  EXPECT_TRUE(groups.back().empty());
  // Only the label differs from the first call: "ja(easy)" gets the English "Source: ", so the
  // Japanese label must not be chosen by a mere "ja" at the start of the language.
  groups = supplement_groups(inputs("", "ja(easy)"), r, {});
  EXPECT_EQ(groups[0].at(0).text, "Source: " + std::string(60, 'x'));
}

TEST_F(OutputAssembly, ConsolidatedHeadingsNameTheirPagesOnce) {
  std::vector<ExportPage> records{record(1, PageKind::Supplement), record(2, PageKind::Layout),
                                  record(5, PageKind::Layout), record(9, PageKind::Layout),
                                  record(5, PageKind::Layout)};
  // The fields are the unit's own key, the key of the unit shown in its place and that unit's
  // page. Five records thus point to p1-0 on page 1; the first is then given its own key and shows
  // the heading for the others.
  for (ExportPage& p : records) p.repeated.push_back({"x", "p1-0", 1});
  records[0].repeated[0].key = "p1-0";
  records[0].consolidated = {"p1-0"};
  const auto repeats = repeat_map(records);
  // repeat_map keeps the order of the records and does not drop the second 5, so whoever prints
  // the list has to deal with duplicates.
  EXPECT_EQ(repeats.at("p1-0"), (std::vector<std::uint64_t>{1, 2, 5, 9, 5}));
  const auto groups = supplement_groups(inputs(""), records[0], repeats);
  std::string all;
  // The items are joined with spaces because the note may be broken over several lines; "1, 2,"
  // and "5, 9" on two lines still read as "1, 2, 5, 9".
  for (const LaidLine& g : groups)
    for (const LineItem& l : g) all += l.text + " ";
  EXPECT_NE(all.find("1, 2, 5, 9"), std::string::npos) << all;
}

TEST_F(OutputAssembly, TheLegendReplacesTheNoteWhereTheFontFails) {
  TranslationPage page{{44, 798, 12, "heading"}, {44, 781, 9, "note"}, {44, 764, 11, "plain text"}};
  EXPECT_FALSE(needs_legend(page, latin_->chain));
  // The □ in the text is reason enough for the legend, apart from characters that no face can
  // draw.
  page[2].text = "a \u25A1 b";
  EXPECT_TRUE(needs_legend(page, latin_->chain));
  page[2].text = "\U0001F600";  // no face draws it
  EXPECT_TRUE(needs_legend(page, latin_->chain));
  // A chain without faces draws nothing, so even a plain "x" needs the legend.
  fonts::FontFallbackChain empty;
  page[2].text = "x";
  EXPECT_TRUE(needs_legend(page, empty));

  translations_["p1-0"] = "Kästchen \u25A1 hier";
  ExportPage r = record(1, PageKind::Bilingual, {"p1-0"});
  auto pages = supplement_pages(inputs(""), r, {});
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(r.markers);
  EXPECT_EQ(pages[0][1].text, std::string(kLegend));
  EXPECT_EQ(pages[0][1].size, kLegendSize);
  // The record is used again, so the flag is cleared first; the Japanese legend then comes from
  // what the second call finds and not from a flag left by the first.
  r.markers = false;
  pages = supplement_pages(inputs("", "ja"), r, {});
  EXPECT_EQ(pages[0][1].text, std::string(kLegendJapanese));
}

TEST_F(OutputAssembly, WritesTheOutputWithItsInsertedPages) {
  ASSERT_FALSE(source_path_->empty());
  const std::string source = tolvane_test::read_file(*source_path_);
  std::vector<ExportPage> records{record(1, PageKind::Bilingual, {"p1-0"}), record(2, PageKind::Supplement, {"p2-0"}),
                                  record(3, PageKind::Layout)};
  auto out = assemble_output(inputs(source), records);
  ASSERT_TRUE(out) << out.error().message();
  // Each output page is the one before plus its added pages plus one: page 1 has one page added,
  // so page 2 lands on 1 + 1 + 1 = 3, and page 3 on 3 + 1 + 1 = 5. That is also the page count
  // qpdf reports.
  EXPECT_EQ(records[0].output_page, 1u);
  EXPECT_EQ(records[0].added, 1u);
  EXPECT_EQ(records[1].output_page, 3u);
  EXPECT_EQ(records[1].added, 1u);
  EXPECT_EQ(records[2].output_page, 5u);
  EXPECT_EQ(records[2].added, 0u);

  const fs::path pdf = dir_->path() / "out.pdf";
  tolvane_test::write_file(pdf, *out);
  const auto check = pdf_tools::capture(fmt::format("qpdf --check '{}'", pdf.native()));
  EXPECT_TRUE(check.ok) << check.text;
  const auto count = pdf_tools::capture(fmt::format("qpdf --show-npages '{}'", pdf.native()));
  EXPECT_EQ(count.text, "5\n");
  const auto page_text = [&](int n) {
    return pdf_tools::capture(fmt::format("pdftotext -enc UTF-8 -f {0} -l {0} '{1}' -", n, pdf.native())).text;
  };
  EXPECT_NE(page_text(1).find("First page of the harbour report."), std::string::npos);
  EXPECT_NE(page_text(2).find("Machine translation"), std::string::npos) << page_text(2);
  EXPECT_NE(page_text(2).find("Erste Seite des Hafenberichts."), std::string::npos) << page_text(2);
  EXPECT_NE(page_text(3).find("Second page about the ferry timetable."), std::string::npos);
  EXPECT_NE(page_text(4).find("Supplementary translation"), std::string::npos) << page_text(4);
  EXPECT_NE(page_text(4).find("Source: Second page"), std::string::npos) << page_text(4);
  EXPECT_NE(page_text(4).find("Zweite Seite zum Fahrplan."), std::string::npos) << page_text(4);
  EXPECT_NE(page_text(5).find("Third page on the sea wall repairs."), std::string::npos);
}

// A face drawn on a page rewritten in place and on the supplementary pages is
// embedded once: the finished output holds one font file, which keeps the
// outline of every glyph that either writer drew, and both kinds of page read.
TEST_F(OutputAssembly, AFaceOfInPlaceAndSupplementaryPagesIsEmbeddedOnce) {
  const std::string source = tolvane_test::read_file(*source_path_);
  TranslatedLine in_place;
  in_place.text = "Dritte Seite zur Ufermauer, quer gesetzt.";
  // Counted from zero, so this is the third source page, which ends up as page 5 after the two
  // inserted pages.
  in_place.page_index = 2;
  // No scaling or turning, only a move to x 72 and y 650, which is 50 points below the source line
  // at 700.
  in_place.matrix = {1, 0, 0, 1, 72, 650};
  auto base = parser::run_parser_thread_for_export(source, {&latin_->chain}, {in_place}, true);
  ASSERT_TRUE(base) << base.error().message();
  AssemblyInputs in = inputs(source);
  in.base = *base;
  std::vector<ExportPage> records{record(1, PageKind::Bilingual, {"p1-0"}), record(2, PageKind::Supplement, {"p2-0"}),
                                  record(3, PageKind::Layout)};
  auto out = assemble_output(in, records);
  ASSERT_TRUE(out) << out.error().message();
  const fs::path pdf = dir_->path() / "once.pdf";
  tolvane_test::write_file(pdf, *out);
  const auto check = pdf_tools::capture(fmt::format("qpdf --check '{}'", pdf.native()));
  EXPECT_TRUE(check.ok) << check.text;
  const auto page_text = [&](int n) {
    return pdf_tools::capture(fmt::format("pdftotext -enc UTF-8 -f {0} -l {0} '{1}' -", n, pdf.native())).text;
  };
  EXPECT_NE(page_text(2).find("Erste Seite des Hafenberichts."), std::string::npos) << page_text(2);
  EXPECT_NE(page_text(4).find("Zweite Seite zum Fahrplan."), std::string::npos) << page_text(4);
  EXPECT_NE(page_text(5).find(in_place.text), std::string::npos) << page_text(5);

  const std::vector<std::string> files = embedded_fonts::embedded_font_files(*out);
  ASSERT_EQ(files.size(), 1u);
  const std::set<std::uint16_t> kept = embedded_fonts::glyphs_with_outlines(files[0]);
  const fonts::FontFace& face = latin_->chain.faces.front();
  // The pages' headings and notes count too, so the text of pages 2 and 4 is taken from pdftotext
  // rather than from the translations alone.
  std::string drawn = in_place.text;
  for (const int n : {2, 4}) drawn += page_text(n);
  for (std::size_t pos = 0; pos < drawn.size();) {
    const char32_t c = layout::next_char(drawn, pos);
    // Spaces and control characters have no outline to look for, and a character that the first
    // face lacks was not drawn with it.
    if (c <= U' ' || !face.glyph(c)) continue;
    // The lookup uses the glyph numbers of the full face, so it holds only while the embedded font
    // file keeps that numbering.
    EXPECT_TRUE(kept.contains(*face.glyph(c))) << "U+" << fmt::format("{:04X}", static_cast<unsigned>(c));
  }
}

// The output saved ahead is the assembly's own when no page is replaced or
// added, and is passed over when one is.
TEST_F(OutputAssembly, TheOutputSavedAheadIsTheOneOfAnAssemblyThatChangesNoPage) {
  const std::string source = tolvane_test::read_file(*source_path_);
  std::optional<std::string> ahead;
  {
    auto handle = pdfium::load_library();
    ASSERT_TRUE(handle);
    ahead = unchanged_output(*handle, source, source);
    // A base that cannot be opened gives no output at all rather than an empty one.
    EXPECT_FALSE(unchanged_output(*handle, source, "%PDF-1.4 broken"));
  }
  ASSERT_TRUE(ahead);
  AssemblyInputs in = inputs(source);
  in.base = source;
  using Records = std::vector<ExportPage>;
  const Records kept{record(1, PageKind::Layout), record(2, PageKind::Layout), record(3, PageKind::Layout)};
  // assemble_output writes output_page and added into the records it is given, so each run gets a
  // copy of its own and the two can be compared afterwards.
  Records plain = kept, taken = kept;
  auto made = assemble_output(in, plain);
  in.unchanged = &*ahead;
  auto from_ahead = assemble_output(in, taken);
  ASSERT_TRUE(made && from_ahead);
  EXPECT_EQ(*from_ahead, *ahead);
  // The file identifier may differ between two savings of the same content, so it is left out of
  // the comparison; the output taken from ahead was compared byte for byte just above.
  EXPECT_EQ(pdf_tools::without_file_identifier(*from_ahead), pdf_tools::without_file_identifier(*made));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(taken[i].output_page, plain[i].output_page);
    EXPECT_EQ(taken[i].added, 0u);
  }

  // Not a PDF at all: if an assembly took it although a page changes, the result could not match
  // the normal one.
  const std::string not_this = "not the output";
  // The first case changes the output by putting a source page back, with nothing appended; the
  // second by adding a page after page 2.
  for (const Records& changing : {Records{record(1, PageKind::Bilingual), record(2, PageKind::Layout)},
                                  Records{record(1, PageKind::Layout), record(2, PageKind::Supplement, {"p2-0"})}}) {
    Records a = changing, b = changing;
    in.unchanged = nullptr;
    auto normal = assemble_output(in, a);
    in.unchanged = &not_this;
    auto passed_over = assemble_output(in, b);
    ASSERT_TRUE(normal && passed_over);
    EXPECT_EQ(pdf_tools::without_file_identifier(*passed_over), pdf_tools::without_file_identifier(*normal));
    EXPECT_EQ(b[1].output_page, a[1].output_page);
    EXPECT_EQ(b[1].added, a[1].added);
  }
}

TEST_F(OutputAssembly, ABaseThatCannotBeOpenedIsAnError) {
  const std::string source = tolvane_test::read_file(*source_path_);
  AssemblyInputs in = inputs(source);
  // The source itself is readable, so this also shows that a broken base is reported and not
  // quietly replaced by the source.
  in.base = std::string_view("%PDF-1.4 broken");
  std::vector<ExportPage> records{record(1, PageKind::Layout)};
  EXPECT_FALSE(assemble_output(in, records));
}

}  // namespace
}  // namespace files::pdf::export_
