// The blank-glyph probe with fonts made by real tools (LibreOffice's TrueType
// subsets, ghostscript's Type1, its Type3) and by hand, the object copier
// under its budget, and PDFium's page characters: rotation, line-end
// hyphens, generated characters and the pages asked for.
#include <gtest/gtest.h>

#include "erase/erase_checks.hpp"
#include "erase/real_pdfs.hpp"
#include "files/pdf/erase/blank_probe.hpp"
#include "files/pdf/erase/font_decoding.hpp"
#include "files/pdf/output/checks.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "folivar/creator.hpp"
#include "folivar/reader.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace erase_checks;
using files::pdf::erase::BlankGlyphProbe;
using files::pdf::erase::FontIds;
using files::pdf::erase::ProbeCache;

struct LoadedPage {
  folivar::Document doc;
  folivar::ObjectId page;
  folivar::document::FontMap fonts;
  FontIds ids;

  explicit LoadedPage(const std::string& pdf) {
    auto loaded = folivar::reader::load_mem(pdf);
    EXPECT_TRUE(loaded.has_value());
    if (!loaded) return;
    doc = std::move(*loaded);
    refresh();
  }
  // The page's fonts and the ids of the indirect ones, read again after the
  // document changed.
  void refresh() {
    page = folivar::document::get_pages(doc).at(1);
    fonts = folivar::document::get_page_fonts(doc, page).value_or(folivar::document::FontMap{});
    ids.clear();
    for (const auto& [id, object] : doc.objects)
      if (const auto* d = object.if_dictionary(); d && d->find("Type") && *d->find("Type") == folivar::Object::name("Font"))
        ids.emplace(d, id);
  }
  bool blank(ProbeCache& cache, std::string_view font, std::string_view codes) {
    BlankGlyphProbe probe{fonts, ids, cache, page, doc};
    return files::pdf::erase::is_blank_glyph(probe, font, codes);
  }
  // The code of the first character shown with the font whose ToUnicode or
  // encoding reads as `text`, from the first resource name.
  std::string first_font() const { return fonts.begin()->first; }
};

class Probe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    use_built_pdfium();
    dir_ = new tolvane_test::TempDir("tolvane-erase-probe");
    std::string embedded = pdf_tools::kTextPostscript;
    for (std::size_t at; (at = embedded.find("/Helvetica ")) != std::string::npos;)
      embedded.replace(at, 11, "/NimbusSans-Regular ");
    made_gs_ = !pdf_tools::ghostscript_pdf(dir_->path(), "gs", embedded).empty();
    made_lo_ = libreoffice_text_pdf(dir_->path(), "lo", "A b\n");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static inline tolvane_test::TempDir* dir_ = nullptr;
  static inline bool made_gs_ = false;
  static inline bool made_lo_ = false;
};

TEST_F(Probe, SpacesWithoutInkAndGlyphsWithIt) {
  ASSERT_TRUE(made_gs_ && made_lo_);
  LoadedPage gs(tolvane_test::read_file(dir_->path() / "gs.pdf"));
  ProbeCache cache;
  EXPECT_TRUE(gs.blank(cache, gs.first_font(), " "));
  EXPECT_FALSE(gs.blank(cache, gs.first_font(), "A"));
  EXPECT_FALSE(gs.blank(cache, gs.first_font(), " A "));
  EXPECT_EQ(cache.size(), 3u);

  // LibreOffice's TrueType subset: the code its ToUnicode reads as a space.
  LoadedPage lo(tolvane_test::read_file(dir_->path() / "lo.pdf"));
  std::vector<std::string> notes;
  files::pdf::erase::FontDecodingContext context{lo.doc, notes, 1};
  std::optional<std::string> space, letter;
  for (const auto& [name, dict] : lo.fonts) {
    auto decoded = files::pdf::erase::decode_font(context, name, *dict);
    ASSERT_TRUE(decoded.has_value());
    for (const auto& [code, text] : decoded->second.texts) {
      std::string bytes(1, static_cast<char>(code & 0xFF));
      if (decoded->second.code_length == 2) bytes.insert(bytes.begin(), static_cast<char>(code >> 8));
      if (text == U" " && lo.blank(cache, name, bytes)) space = bytes;
      if (text == U"A") {
        letter = bytes;
        EXPECT_FALSE(lo.blank(cache, name, bytes));
      }
    }
  }
  EXPECT_TRUE(space.has_value());
  EXPECT_TRUE(letter.has_value());
}

TEST_F(Probe, FontsWithoutTheirOwnProgramAreNeverBlank) {
  ProbeCache cache;
  LoadedPage type3(tolvane_test::read_file(fs::path(TOLVANE_PDF_FIXTURES) / "fonts" / "type3.pdf"));
  EXPECT_FALSE(type3.blank(cache, type3.first_font(), " "));
  const std::string plain = pdf_tools::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << /F1 4 0 R /F2 5 0 R /F3 "
       "<< /Type /Font /Subtype /TrueType /BaseFont /Arial >> >> >> >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 6 0 R >>",
       "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [] >>",
       "<< /Type /FontDescriptor /FontName /Helvetica >>"});
  LoadedPage hand(plain);
  for (const char* name : {"F1", "F2", "F3", "F9"}) EXPECT_FALSE(hand.blank(cache, name, " ")) << name;
  // Every answer is kept but that for a name the page does not have; the
  // direct font is known by its name on this page.
  EXPECT_EQ(cache.size(), 4u);
  const auto direct = std::find_if(cache.begin(), cache.end(), [&](const auto& entry) {
    return std::holds_alternative<std::pair<std::string, folivar::ObjectId>>(entry.first.font);
  });
  ASSERT_NE(direct, cache.end());
  EXPECT_EQ(std::get<1>(direct->first.font), (std::pair<std::string, folivar::ObjectId>{"F3", hand.page}));
}

TEST_F(Probe, AnswersComeFromTheCache) {
  ASSERT_TRUE(made_gs_);
  LoadedPage gs(tolvane_test::read_file(dir_->path() / "gs.pdf"));
  ProbeCache cache;
  ASSERT_TRUE(gs.blank(cache, gs.first_font(), " "));
  ASSERT_EQ(cache.size(), 1u);
  // A changed answer in the cache is what the next question gets: nothing is rendered again.
  cache.begin()->second = false;
  EXPECT_FALSE(gs.blank(cache, gs.first_font(), " "));
  EXPECT_EQ(cache.size(), 1u);

  // Without PDFium every answer is false.
  ::setenv("TOLVANE_PDFIUM_LIBRARY", "/nonexistent/libpdfium.so", 1);
  ProbeCache empty;
  EXPECT_FALSE(gs.blank(empty, gs.first_font(), " "));
  use_built_pdfium();
}

TEST_F(Probe, TheCopyIsBoundedToSixtyFourObjects) {
  ASSERT_TRUE(made_gs_);
  for (const std::size_t extra : {0u, 50u, 65u}) {
    LoadedPage gs(tolvane_test::read_file(dir_->path() / "gs.pdf"));
    // The font reaches `extra` more indirect objects besides its own few.
    folivar::Array refs;
    for (std::size_t i = 0; i < extra; ++i)
      refs.push_back(folivar::Object::reference(*folivar::creator::add_object(gs.doc, folivar::Object::integer(1))));
    const folivar::ObjectId font = gs.ids.begin()->second;
    (*folivar::document::get_object_mut(gs.doc, font))->if_dictionary()->set("Extra", folivar::Object(std::move(refs)));
    gs.refresh();
    ProbeCache cache;
    EXPECT_EQ(gs.blank(cache, gs.first_font(), " "), extra < 60) << extra;
  }
}

TEST(ObjectCopy, ReferencesCyclesAndTheBudget) {
  const std::string pdf = pdf_tools::build_pdf({"<< /Type /Catalog /Self 1 0 R /Next 2 0 R >>", "[1 0 R 3 0 R (s)]",
                                                "<< /Length 3 >>\nstream\nabc\nendstream"});
  auto source = folivar::reader::load_mem(pdf);
  ASSERT_TRUE(source.has_value());
  folivar::Document target = files::pdf::erase::new_probe_document();
  EXPECT_EQ(target.version, "1.7");
  files::pdf::erase::CopiedIds ids;
  std::size_t budget = 64;
  auto copied = files::pdf::erase::copy_object(*source, folivar::Object::reference(1, 0), target, ids, budget);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, folivar::Object::reference(1, 0));
  EXPECT_EQ(budget, 61u);
  EXPECT_EQ(target.objects.size(), 3u);
  const auto* catalog = target.objects.at({1, 0}).if_dictionary();
  EXPECT_EQ(*catalog->find("Self"), folivar::Object::reference(1, 0));
  const auto* stream = target.objects.at({3, 0}).if_stream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->content, "abc");

  std::size_t small = 2;
  files::pdf::erase::CopiedIds fresh;
  folivar::Document other = files::pdf::erase::new_probe_document();
  EXPECT_FALSE(files::pdf::erase::copy_object(*source, folivar::Object::reference(1, 0), other, fresh, small));
  EXPECT_FALSE(files::pdf::erase::copy_object(*source, folivar::Object::reference(9, 0), other, fresh, budget));

  EXPECT_EQ(files::pdf::erase::hex_codes(std::string("\x00\x2A\xff", 3)), "002AFF");
}

// PDFium's characters of hand-written pages.
std::string page_pdf(std::string_view content, std::string_view page_extra = "") {
  std::string widths;
  for (int c = 32; c <= 126; ++c) widths += "500 ";
  return pdf_tools::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
       fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] {} /Resources << /Font << /F1 6 0 R >> >> "
                   "/Contents 4 0 R >>",
                   page_extra),
       fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /Font << /F1 6 0 R >> >> /Contents 4 0 R >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [" + widths +
           "] /Encoding /WinAnsiEncoding >>"});
}

TEST(PageCharacters, PagesAskedFor) {
  use_built_pdfium();
  const std::string pdf = page_pdf("BT /F1 10 Tf 50 200 Td (Ab) Tj ET");
  EXPECT_TRUE(files::pdf::erase::read_page_characters(pdf, {})->empty());
  EXPECT_TRUE(files::pdf::erase::read_page_characters(pdf, {2, 9})->empty());
  const auto both = files::pdf::erase::read_page_characters(pdf, {0, 1, 5});
  ASSERT_TRUE(both.has_value());
  ASSERT_EQ(both->size(), 4u);
  EXPECT_EQ(both->at(0).page, 0u);
  EXPECT_EQ(both->at(2).page, 1u);
  EXPECT_EQ(both->at(0).code_point, 'A');
  EXPECT_EQ(both->at(0).x, 50);
  EXPECT_EQ(both->at(0).y, 200);
  EXPECT_EQ(both->at(1).x, 55);
  // Display boxes: y grows downwards from the top of the 400-point page.
  EXPECT_NEAR(both->at(0).bottom, 200, 0.5);
  EXPECT_LT(both->at(0).top, both->at(0).bottom);
  EXPECT_GE(both->at(0).left, 49.5);

  auto broken = files::pdf::erase::read_page_characters("not a pdf", {0});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), files::PdfError::Pdf);
}

// Pages of one line each, in the font of page_pdf; `widget` gives a page a form field.
std::string pages_pdf(std::size_t count, std::optional<std::size_t> widget = std::nullopt) {
  std::string widths;
  for (int c = 32; c <= 126; ++c) widths += "500 ";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", "<< /Length 31 >>\nstream\n"
                                      "BT /F1 10 Tf 50 200 Td (Ab) Tj ET\nendstream",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
                                      "/Widths [" + widths + "] /Encoding /WinAnsiEncoding >>"};
  std::string kids;
  for (std::size_t p = 0; p < count; ++p) {
    kids += fmt::format("{} 0 R ", objects.size() + 1);
    const std::string annots =
        widget == p ? "/Annots [<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /Rect [10 10 60 30] >>]" : "";
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /Font << /F1 4 0 R "
                                  ">> >> /Contents 3 0 R {} >>",
                                  annots));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, count);
  return pdf_tools::build_pdf(objects);
}

// The reading opens the bytes as open_document does: its refusals come
// first, whichever pages are asked for, and the characters are those of a
// reading without the checks; a reading whose checks another one makes only
// reads the pages.
TEST(PageCharacters, TheChecksOfOpenDocumentComeWithTheReading) {
  use_built_pdfium();
  namespace erase = files::pdf::erase;
  using files::PdfError;
  const auto opened = [](const std::string& pdf) -> std::optional<PdfError> {
    auto handle = files::pdf::pdfium::load_library();
    auto document = files::pdf::open_document(*handle, pdf);
    if (!document) return document.error();
    handle->fn().FPDF_CloseDocument(*document);
    return std::nullopt;
  };
  struct Case {
    std::string name;
    std::string pdf;
    std::optional<PdfError::Kind> refusal;
  };
  const std::vector<Case> cases = {
      {"plain", pages_pdf(5), std::nullopt},
      {"a widget on a page not read", pages_pdf(5, 3), PdfError::Interactive},
      {"a widget on the first page", pages_pdf(5, 0), PdfError::Interactive},
      {"more than 100 pages", pages_pdf(101), PdfError::Limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = opened(c.pdf);
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value());
    const auto checked = erase::read_page_characters(c.pdf, {0, 1});
    const auto unchecked = erase::read_page_characters(c.pdf, {0, 1}, erase::DocumentChecks::Elsewhere);
    ASSERT_TRUE(unchecked.has_value());
    ASSERT_EQ(unchecked->size(), 4u);
    EXPECT_EQ(unchecked->at(2).page, 1u);
    // Read with the boxes of the pages its checks load: every page's, or none when refused.
    std::vector<files::pdf::inplace::PageBox> boxes(1);
    const auto boxed = erase::read_page_characters(c.pdf, {0, 1}, boxes);
    if (c.refusal) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().kind(), *c.refusal);
      EXPECT_EQ(checked.error().message(), refusal->message());
      ASSERT_FALSE(boxed.has_value());
      EXPECT_EQ(boxed.error().message(), refusal->message());
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_TRUE(checked.has_value());
      EXPECT_EQ(*checked, *unchecked);
      ASSERT_TRUE(boxed.has_value());
      EXPECT_EQ(*boxed, *checked);
      ASSERT_EQ(boxes.size(), 5u);
      for (const auto& box : boxes) {
        EXPECT_EQ(box.view_width, 300);
        EXPECT_EQ(box.view_height, 400);
        EXPECT_EQ(box.quarter_turns, 0);
      }
    }
  }
  auto broken = erase::read_page_characters("not a pdf", {0}, erase::DocumentChecks::Elsewhere);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), PdfError::Pdf);
}

TEST(PageCharacters, RotatedPages) {
  use_built_pdfium();
  // A character near the left edge of the unrotated page, 100 points up.
  const auto chars = files::pdf::erase::read_page_characters(page_pdf("BT /F1 10 Tf 5 100 Td (A) Tj ET", "/Rotate 90"), {0});
  ASSERT_TRUE(chars.has_value());
  ASSERT_EQ(chars->size(), 1u);
  const auto& a = chars->at(0);
  EXPECT_EQ(a.x, 5);
  EXPECT_EQ(a.y, 100);
  EXPECT_NEAR(a.top, 5, 1.5);
  EXPECT_NEAR(a.left, 100, 0.5);
  EXPECT_GT(a.right, a.left);
}

TEST(PageCharacters, LineEndHyphensAndGeneratedCharacters) {
  use_built_pdfium();
  const auto chars =
      files::pdf::erase::read_page_characters(page_pdf("BT /F1 10 Tf 50 200 Td (exam-) Tj 0 -12 Td (ple) Tj 0 -12 Td (next) Tj ET"), {0});
  ASSERT_TRUE(chars.has_value());
  std::u32string text;
  for (const auto& c : *chars) text += static_cast<char32_t>(c.code_point);
  EXPECT_EQ(text, U"exam\x02plenext");
  EXPECT_TRUE(chars->at(4).hyphen);
  EXPECT_FALSE(chars->at(3).hyphen);
  // The hyphen stands in for the line break; the next line break PDFium adds
  // itself (CR, LF) is not listed, and the line after it keeps its indices.
  EXPECT_EQ(chars->at(7).key, 7u);
  EXPECT_EQ(chars->at(8).key, 10u);
}

}  // namespace
