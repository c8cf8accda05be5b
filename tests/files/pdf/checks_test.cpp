// Suitability checks on real PDFs made by ghostscript and qpdf, through the real worker.
#include "files/pdf/output/checks.hpp"

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "files/pdf/worker/client.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;
namespace w = worker;

const std::string kTolvane = TOLVANE_EXECUTABLE;

// A page of `lines` lines of 100 characters in 2-point type; 340 lines are
// more than one page may hold.
std::string crowded_page(int lines = 340) {
  std::string ps = "/Helvetica findfont 2 scalefont setfont\n";
  const std::string line(100, 'x');
  for (int i = 0; i < lines; ++i) ps += fmt::format("10 {:.1f} moveto ({}) show\n", 20 + i * 2.2, line);
  return ps + "showpage\n";
}

std::string repeated(const std::string& page, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += page;
  return out;
}

std::string page_with(const std::string& pdfmarks) {
  return "%!PS\n/Helvetica findfont 12 scalefont setfont\n72 720 moveto (A page of text.) show\n" + pdfmarks +
         "\nshowpage\n";
}

constexpr const char* kWidget = R"(
[ /_objdef {field1} /type /dict /OBJ pdfmark
[ {field1} << /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [72 600 300 620] /F 4 /P {ThisPage} >> /PUT pdfmark
[ {ThisPage} << /Annots [ {field1} ] >> /PUT pdfmark
[ {Catalog} << /AcroForm << /Fields [ {field1} ] >> >> /PUT pdfmark)";
constexpr const char* kSignature = R"(
[ /_objdef {sig} /type /dict /OBJ pdfmark
[ {sig} << /Type /Annot /Subtype /Widget /FT /Sig /T (signature) /Rect [0 0 0 0] /F 4 /P {ThisPage} >> /PUT pdfmark
[ {ThisPage} << /Annots [ {sig} ] >> /PUT pdfmark
[ {Catalog} << /AcroForm << /Fields [ {sig} ] /SigFlags 3 >> >> /PUT pdfmark)";
constexpr const char* kEmptyForm = "[ {Catalog} << /AcroForm << /Fields [ ] >> >> /PUT pdfmark";
constexpr const char* kFieldsNotArray = "[ {Catalog} << /AcroForm << /Fields 5 >> >> /PUT pdfmark";
constexpr const char* kLinkAndNote = R"(
[ /Rect [72 700 300 730] /Border [0 0 0] /Action << /Subtype /URI /URI (https://example.org/) >> /Subtype /Link /ANN pdfmark
[ /Rect [72 650 100 680] /Contents (A note) /Subtype /Text /ANN pdfmark)";

class Suitability : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new fs::path(pdf_tools::make_temp_dir("tolvane-checks")); }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static fs::path gs(const std::string& name, const std::string& ps) {
    auto p = pdf_tools::ghostscript_pdf(*dir_, name, ps);
    EXPECT_FALSE(p.empty()) << name;
    return p;
  }
  static fs::path qpdf(const std::string& name, const fs::path& in, const std::string& args) {
    const fs::path out = *dir_ / (name + ".pdf");
    EXPECT_TRUE(pdf_tools::run(fmt::format("qpdf '{}' {} '{}'", in.native(), args, out.native()))) << name;
    return out;
  }
  // A copy of `in` with every `from` replaced by `to` of the same length.
  static fs::path edited(const std::string& name, const fs::path& in, std::string_view from,
                         std::string_view to) {
    std::ifstream f(in, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(f), {}};
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
      bytes.replace(at, from.size(), to);
    const fs::path out = *dir_ / (name + ".pdf");
    pdf_tools::write_file(out, bytes);
    return out;
  }
  // The Open outcome: "ok" or the error's debug form.
  static std::string open(const fs::path& pdf) {
    auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::TextOnly);
    if (opened) return "ok";
    std::string text;
    fmt_file_error_debug(opened.error(), text);
    return text;
  }
  static fs::path* dir_;
};
fs::path* Suitability::dir_ = nullptr;

TEST_F(Suitability, RealFilesAreRefusedForTheirReasons) {
  const fs::path plain = gs("plain", page_with(""));
  const std::string big_data = (*dir_ / "big.bin").native();
  {
    // Incompressible, so that the attached file keeps the PDF above 32 MiB.
    std::mt19937_64 random(7);
    std::string data(34000000, '\0');
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      const std::uint64_t v = random();
      std::memcpy(data.data() + i, &v, 8);
    }
    pdf_tools::write_file(big_data, data);
  }
  struct Case {
    std::string name;
    fs::path pdf;
    std::string outcome;
  } cases[] = {
      {"plain", plain, "ok"},
      {"user password", qpdf("user-password", plain, "--encrypt secret owner 256 --"), "Pdf(Encrypted)"},
      {"empty user password, may modify", qpdf("protected", plain, "--encrypt '' owner 256 --"),
       "Pdf(Protected)"},
      {"empty user password, may not modify",
       qpdf("restricted", plain, "--encrypt '' owner 256 --modify=none --"), "Pdf(EditingRestricted)"},
      {"RC4, may not modify",
       qpdf("restricted-rc4", plain,
            "--allow-weak-crypto --encrypt '' owner 128 --modify=none --use-aes=n --"),
       "Pdf(EditingRestricted)"},
      // A crypt filter method no reader knows opens with no password at all.
      {"unknown crypt filter method, empty user password",
       edited("unknown-method", qpdf("aes128", plain, "--encrypt '' owner 128 --use-aes=y --"), "/AESV2",
              "/XYZV2"),
       "Pdf(Protected)"},
      {"form field", gs("form", page_with(kWidget)), "Pdf(Interactive)"},
      {"signature field", gs("signed", page_with(kSignature)), "Pdf(Interactive)"},
      {"empty form", gs("empty-form", page_with(kEmptyForm)), "ok"},
      {"form fields not a list", gs("bad-form", page_with(kFieldsNotArray)), "Pdf(Interactive)"},
      {"links and notes", gs("annotated", page_with(kLinkAndNote)), "ok"},
      {"100 pages", gs("pages-100", pdf_tools::pages_postscript(100)), "ok"},
      {"101 pages", gs("pages-101", pdf_tools::pages_postscript(101)), "Pdf(Limit)"},
      {"a page over the character limit", gs("crowded", "%!PS\n" + crowded_page()), "Pdf(Limit)"},
      // Every page's form fields are checked before a page's reading can fail.
      {"a crowded page, then a form field",
       gs("crowded-form", "%!PS\n" + crowded_page() + page_with(kWidget)), "Pdf(Interactive)"},
      {"pages of text, then a crowded page",
       gs("late-crowded", "%!PS\n" + repeated(page_with(""), 5) + crowded_page()), "Pdf(Limit)"},
      // 13 pages of 31,000 characters: each page within its limit, the document over its own.
      {"more characters than a document may hold",
       gs("full-document", "%!PS\n" + repeated(crowded_page(310), 13)), "Pdf(Limit)"},
      {"12 such pages", gs("nearly-full-document", "%!PS\n" + repeated(crowded_page(310), 12)), "ok"},
      {"over 32 MiB", qpdf("large", plain, "--add-attachment '" + big_data + "' --"), "Pdf(Limit)"},
      {"not a PDF",
       [&] {
         pdf_tools::write_file(*dir_ / "text.pdf", "just some text, no PDF at all\n");
         return *dir_ / "text.pdf";
       }(),
       "PdfWorkerDetail(Processing)"},
  };
  for (const auto& c : cases) EXPECT_EQ(open(c.pdf), c.outcome) << c.name;
}

TEST_F(Suitability, FormPassOnTheParserThread) {
  auto bytes_of = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto budget = folivar::StreamBudget::create(1 << 26, 1 << 23);
  auto empty = acroform_is_empty(budget, bytes_of(gs("pass-empty", page_with(kEmptyForm))), 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(*empty);
  auto count_differs = acroform_is_empty(budget, bytes_of(gs("pass-empty2", page_with(kEmptyForm))), 2);
  ASSERT_TRUE(count_differs);
  EXPECT_FALSE(*count_differs);
  auto with_field = acroform_is_empty(budget, bytes_of(gs("pass-field", page_with(kWidget))), 1);
  ASSERT_TRUE(with_field);
  EXPECT_FALSE(*with_field);
  auto not_array = acroform_is_empty(budget, bytes_of(gs("pass-bad", page_with(kFieldsNotArray))), 1);
  ASSERT_FALSE(not_array);
  auto no_form = acroform_is_empty(budget, bytes_of(gs("pass-none", page_with(""))), 1);
  EXPECT_FALSE(no_form);  // a missing AcroForm key is an error of the pass
}

// Where a double-Flate bomb of 1 GiB sits decides whether PDFium would
// inflate it to read or draw the page: in the page's content, a form it
// draws (also one inside a form), a font's ToUnicode map or program (also a
// CID font's) or an annotation's appearance it is refused with the budget's
// limit at its per-stream cap (a font program of 20 MiB passes); in
// an image or an object no page uses it is left to PDFium, which reads
// neither for text. Past the per-stream cap a stream deflated once is refused
// too, one without filters never (it is no bigger than the file); many
// streams of a page share the page's total, and each page gets a total of
// its own.
TEST(PageStreams, BombsThatPdfiumWouldInflateAreRefused) {
  const std::string bomb = pdf_tools::double_flate(1u << 30);
  const std::string filters = " /Filter [/FlateDecode /FlateDecode]";
  const auto stream = [](const std::string& dict, const std::string& data) {
    return fmt::format("<< {} /Length {} >>\nstream\n", dict, data.size()) + data + "\nendstream";
  };
  const std::string text = "BT /F1 12 Tf 72 700 Td (A page) Tj ET\n";
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 100 100]";
  // Objects 1 to 5: catalog, pages, page (with `page` inside its dictionary), the font and the content;
  // then `extra` from 6 on.
  const auto pdf = [&](const std::string& page, const std::string& content, const std::vector<std::string>& extra,
                       const std::string& font = "") {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R " + page + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica" + font + " >>", content};
    objects.insert(objects.end(), extra.begin(), extra.end());
    return pdf_tools::build_pdf(objects);
  };
  const std::string fonts = "/Resources << /Font << /F1 4 0 R >> ";
  const std::string plain = stream("", text);
  const std::string nine_mib(9u << 20, ' ');
  const std::string deflated_nine_mib = pdf_tools::flate(text + nine_mib);
  struct Case {
    const char* where;
    std::string pdf;
    bool refused;
  };
  const Case cases[] = {
      {"content", pdf(fonts + ">>", stream(filters, bomb), {}), true},
      {"form", pdf(fonts + "/XObject << /Fm1 6 0 R >> >>", stream("", text + "/Fm1 Do\n"), {stream(form + filters, bomb)}),
       true},
      {"form in a form",
       pdf(fonts + "/XObject << /Fm1 6 0 R >> >>", stream("", text + "/Fm1 Do\n"),
           {stream(form + " /Resources << /XObject << /Fm2 7 0 R >> >>", "/Fm2 Do"), stream(form + filters, bomb)}),
       true},
      {"ToUnicode", pdf(fonts + ">>", plain, {stream(filters, bomb)}, " /ToUnicode 6 0 R"), true},
      {"appearance", pdf(fonts + ">> /Annots [7 0 R]", plain,
                         {stream(form + filters, bomb),
                          "<< /Type /Annot /Subtype /Square /Rect [72 400 172 500] /AP << /N 6 0 R >> >>"}),
       true},
      {"deflated content past the cap", pdf(fonts + ">>", stream("/Filter /FlateDecode", deflated_nine_mib), {}), true},
      {"content past the cap without filters", pdf(fonts + ">>", stream("", text + nine_mib), {}), false},
      {"font program", pdf(fonts + ">>", plain,
                           {"<< /Type /FontDescriptor /FontName /Bomb /Flags 32 /FontFile2 7 0 R >>",
                            stream("/Length1 1073741824" + filters, bomb)},
                           " /FontDescriptor 6 0 R"),
       true},
      {"font program of a CID font",
       pdf(fonts + ">>", plain,
           {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Bomb /FontDescriptor 7 0 R >>",
            "<< /Type /FontDescriptor /FontName /Bomb /Flags 32 /FontFile3 8 0 R >>", stream(filters, bomb)},
           " /Subtype /Type0 /DescendantFonts [6 0 R]"),
       true},
      {"a font program of 20 MiB",
       pdf(fonts + ">>", plain,
           {"<< /Type /FontDescriptor /FontName /Big /Flags 32 /FontFile2 7 0 R >>",
            stream("/Filter /FlateDecode", pdf_tools::flate(std::string(20u << 20, 'f')))},
           " /FontDescriptor 6 0 R"),
       false},
      {"image", pdf(fonts + "/XObject << /Im1 6 0 R >> >>", stream("", text + "q 9 0 0 9 0 0 cm /Im1 Do Q\n"),
                    {stream("/Type /XObject /Subtype /Image /Width 32768 /Height 32768 /BitsPerComponent 8 "
                            "/ColorSpace /DeviceGray" + filters, bomb)}),
       false},
      {"unused object", pdf(fonts + ">>", plain, {stream(filters, bomb)}), false},
      {"a plain page", pdf(fonts + ">>", plain, {}), false},
  };
  for (const Case& c : cases) {
    const auto fit = page_streams_fit(c.pdf);
    EXPECT_EQ(!fit, c.refused) << c.where;
    if (!fit) {
      EXPECT_TRUE(fit.error().is_memory_limit()) << c.where;
      EXPECT_EQ(fit.error().message(), "couldn't decompress stream") << c.where;
    }
  }
  // Eight content streams of 6 MiB each fit one page's total (64 MiB); twelve do not. Two pages
  // of eight each fit, as each page has its own.
  const std::string six_mib = stream("/Filter /FlateDecode", pdf_tools::flate(std::string(6u << 20, ' ')));
  const auto pages_of = [&](int pages, int streams) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int p = 0; p < pages; ++p) {
      const std::size_t page_id = objects.size() + 1;
      kids += fmt::format("{} 0 R ", page_id);
      std::string contents;
      for (int k = 0; k < streams; ++k) contents += fmt::format("{} 0 R ", page_id + 1 + k);
      objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" + contents + "] >>");
      for (int k = 0; k < streams; ++k) objects.push_back(six_mib);
    }
    objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
    return pdf_tools::build_pdf(objects);
  };
  EXPECT_TRUE(page_streams_fit(pages_of(1, 8)));
  EXPECT_FALSE(page_streams_fit(pages_of(1, 12)));
  EXPECT_TRUE(page_streams_fit(pages_of(2, 8)));
}

TEST(PdfiumFailures, CodesAndTexts) {
  EXPECT_EQ(pdfium_failure(4), PdfError::Encrypted);
  const PdfError format = pdfium_failure(3);
  EXPECT_EQ(format.message(),
            "PDF could not be processed: PDFium error 3: file not in PDF format or corrupted");
  EXPECT_EQ(pdfium_failure(99).pdfium_error()->code, 1u);
  EXPECT_EQ(pdfium_failure(0).pdfium_error()->code, 1u);
}

}  // namespace
}  // namespace files::pdf
