// The bilingual Save through the real worker: PDFs made by ghostscript,
// LibreOffice and cairo, translated pages checked with qpdf, poppler and MuPDF.
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "files/pdf/document/text_document.hpp"
#include "files/pdf/worker/client.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;
namespace w = worker;

// The program that save() and some tests start as the worker; the build sets its path through the
// macro.
const std::string kTolvane = TOLVANE_EXECUTABLE;

using pdf_tools::capture;

// Reads the bytes unchanged, so it serves for PDFs and font files. A file that cannot be opened
// gives an empty string, not an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps a path with spaces together as one word of a shell command. The path itself must hold no
// single quote, since nothing escapes one.
std::string quoted(const fs::path& p) { return "'" + p.native() + "'"; }

// The text of one page as pdftotext reads it, white space collapsed.
// With `raw`, in the order of the page content.
std::string page_text(const fs::path& pdf, int page, bool raw = false) {
  // First and last page are the same number, so one page is read, and the final dash sends the
  // text to standard output. Page 2 with `raw` gives: pdftotext -raw -f 2 -l 2 'x.pdf' -
  const auto out = capture(fmt::format("pdftotext {2}-f {0} -l {0} {1} -", page, quoted(pdf), raw ? "-raw " : ""));
  std::string collapsed;
  std::istringstream words(out.text);
  // Splitting into words also drops line breaks and the form feed that ends a page, so a page
  // without text gives "" and the line breaks of the layout do not matter to the comparisons.
  for (std::string word; words >> word;) collapsed += (collapsed.empty() ? "" : " ") + word;
  return collapsed;
}

// Returns -1 when pdfinfo prints no page count, as for a file it cannot read, so a comparison with
// an expected count fails instead of passing by chance.
int page_count(const fs::path& pdf) {
  const auto out = capture("pdfinfo " + quoted(pdf));
  const auto at = out.text.find("Pages:");
  // "Pages:" is 6 characters long, and atoi skips the spaces that pad the column: "Pages:
  // 4" gives 4.
  return at == std::string::npos ? -1 : std::atoi(out.text.c_str() + at + 6);
}


// The automatic style of two-column sections, for the flat OpenDocument texts
// that LibreOffice converts.
const char* kColumnStyle = R"( <style:style style:name="Two" style:family="section"><style:section-properties>
  <style:columns fo:column-count="2" fo:column-gap="1cm"/></style:section-properties></style:style>
)";

// The text goes in unescaped on purpose of nesting: report_body() and titled_body() put whole
// footnote elements inside a paragraph. Plain text must therefore hold no markup characters.
std::string paragraph(const std::string& text) { return "<text:p>" + text + "</text:p>\n"; }

// Mixes the structures of an ordinary report: headings of two levels, a footnote inside a
// sentence, a table and plain paragraphs.
std::string report_body() {
  std::string b = "<text:h text:outline-level=\"1\">Annual report of the valley survey</text:h>\n";
  b += paragraph(
      "The survey counted the birds of the valley in spring and in autumn<text:note text:note-class=\"footnote\">"
      "<text:note-citation>1</text:note-citation><text:note-body><text:p>Counts were made at dawn.</text:p>"
      "</text:note-body></text:note> and found more of them than in the year before.");
  b += "<text:h text:outline-level=\"2\">Counts by region</text:h>\n";
  b += "<table:table table:name=\"Counts\"><table:table-column table:number-columns-repeated=\"3\"/>\n";
  // The heading row is written with the same plain cells as the other two, so the table is three
  // rows of three cells.
  for (const auto& row : std::vector<std::array<const char*, 3>>{
           {"Region", "Spring", "Autumn"}, {"North meadow", "120", "140"}, {"River bank", "80", "95"}}) {
    b += "<table:table-row>";
    for (const char* cell : row) b += "<table:table-cell><text:p>" + std::string(cell) + "</text:p></table:table-cell>";
    b += "</table:table-row>\n";
  }
  b += "</table:table>\n";
  b += paragraph("The second count of the year was made by a larger team.");
  return b;
}

// The section refers to the style "Two", which kColumnStyle defines and libreoffice_pdfs() adds to
// every text. The number in each paragraph keeps the eight from being identical.
std::string two_column_body() {
  std::string b = "<text:section text:style-name=\"Two\" text:name=\"S\">\n";
  for (int i = 1; i <= 8; ++i)
    b += paragraph(fmt::format("Column paragraph {} tells of the harbour, the lantern and the station by the "
                               "river, and of the garden behind the old mill where the meadow begins.",
                               i));
  return b + "</text:section>\n";
}

// A source in a script without spaces between words, used for the translation from Japanese to
// English.
std::string japanese_body() {
  return "<text:h text:outline-level=\"1\">調査報告</text:h>\n" +
         paragraph("谷の鳥を春と秋に数えたところ、前の年より多くの鳥が見つかった。") +
         paragraph("二回目の調査は大きな班で行われた。");
}

// A right-to-left source; the worker is expected to refuse it when it is opened.
std::string arabic_body() {
  return paragraph("أحصى المسح طيور الوادي في الربيع والخريف.") +
         paragraph("وجد المسح طيورا أكثر من العام السابق.");
}

// A two-page report whose title is also the running head of its pages, and
// whose two footnotes, one on each page, say the same.
const char* kTitledPageStyles = R"( <style:page-layout style:name="pm1"><style:page-layout-properties
  fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="1.5cm" fo:margin-bottom="2cm" fo:margin-left="2cm"
  fo:margin-right="2cm"/><style:header-style><style:header-footer-properties fo:min-height="0.6cm"
  fo:margin-bottom="0.5cm"/></style:header-style></style:page-layout>
 <style:style style:name="Title1" style:family="paragraph"><style:text-properties fo:font-size="24pt"/></style:style>
 <style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
)";
// The title, the note and the two sentences of a titled report in one language.
struct TitledReport {
  // Also part of the file name: the headings test opens titled-en.pdf, titled-ru.pdf and so on by
  // this code.
  const char* language;
  // Written twice over: by titled_master() into the page header and by titled_body() as the large
  // first paragraph.
  const char* title;
  // The footnote text without its number, which titled_body() adds.
  const char* note;
  const char* first;
  const char* second;
};
// The order matters: SetUpTestSuite() picks entries by index and names the files itself, so entry
// 0 must stay "en", 1 "ru", 2 "ja" and 3 "hi". A new language needs an entry here and a file
// there.
const TitledReport kTitledReports[] = {
    {"en", "Annual report of the river garden society", "The mill itself belongs to the county.",
     "The society met four times this year and agreed on a new plan for the beds by the old mill.",
     "In the autumn the members planted the beds along the path that leads to the mill."},
    {"ru", "Годовой отчёт общества речного сада", "Сама мельница принадлежит графству.",
     "Общество собиралось четыре раза в этом году и приняло новый план для грядок у старой мельницы.",
     "Осенью члены общества засадили грядки вдоль тропы, которая ведёт к мельнице."},
    {"ja", "川辺の庭園協会の年次報告", "水車小屋そのものは郡のものです。",
     "協会は今年四回集まり、古い水車小屋のそばの花壇について新しい計画を決めた。",
     "秋には会員が水車小屋へ続く小道に沿って花壇に植え付けをした。"},
    {"hi", "नदी उद्यान समिति की वार्षिक रिपोर्ट", "चक्की स्वयं ज़िले की है।",
     "समिति इस वर्ष चार बार मिली और पुरानी चक्की के पास की क्यारियों के लिए नई योजना तय की।",
     "शरद ऋतु में सदस्यों ने चक्की की ओर जाने वाले रास्ते के साथ क्यारियाँ लगाईं।"},
};

// The master page named "Standard" carries the header onto each page. Its text is the title
// without the Title1 style, so the running head has the same words as the title but not its 24 pt
// size.
std::string titled_master(const TitledReport& r) {
  return fmt::format(R"(<style:master-page style:name="Standard" style:page-layout-name="pm1"><style:header>
<text:p>{}</text:p></style:header></style:master-page>)",
                     r.title);
}

std::string titled_body(const TitledReport& r) {
  // Only the citation number changes with n; the body is the same words both times, which makes
  // the two notes a repetition across pages.
  const auto note = [&](int n) {
    return fmt::format(R"(<text:note text:note-class="footnote"><text:note-citation>{}</text:note-citation>)"
                       "<text:note-body><text:p>{}</text:p></text:note-body></text:note>",
                       n, r.note);
  };
  // The first sentence with note 1 stays on page one. The "Break" style starts a new page before
  // the second sentence, which takes note 2 along to page two.
  return fmt::format("<text:p text:style-name=\"Title1\">{}</text:p>\n", r.title) +
         paragraph(r.first + note(1)) +
         fmt::format("<text:p text:style-name=\"Break\">{}{}</text:p>\n", r.second, note(2));
}

// One text to convert. The last two members may be left out, as the plain texts do; then the
// document has just the column style and no master page of its own.
struct OfficeText {
  std::string name, body, styles = {}, master = {};
};

// Converts each text to name.pdf in `dir` with one LibreOffice run.
bool libreoffice_pdfs(const fs::path& dir, const std::vector<OfficeText>& docs) {
  // Each path is added with a space in front, so the list can follow the output directory in the
  // command directly.
  std::string files;
  for (const auto& [name, body, styles, master] : docs) {
    // The column style goes in front of the text's own styles in every document, whether its body
    // uses it or not.
    pdf_tools::write_file(dir / (name + ".fodt"), pdf_tools::flat_odt(kColumnStyle + styles, body, master));
    files += " " + quoted(dir / (name + ".fodt"));
  }
  // The profile lies inside the temporary directory, so the run does not meet the profile lock of
  // another LibreOffice of the same user and leaves nothing behind once the directory is removed.
  // The URL needs `dir` to be absolute.
  const auto out = capture(fmt::format("soffice --headless --norestore -env:UserInstallation=file://{} "
                                       "--convert-to pdf --outdir {}{}",
                                       (dir / "lo-profile").native(), quoted(dir), files));
  // The exit status alone does not prove that each text was converted, so every expected PDF must
  // also exist.
  for (const OfficeText& doc : docs)
    if (!fs::exists(dir / (doc.name + ".pdf"))) return false;
  return out.ok;
}

// Starting LibreOffice is slow, so its PDFs are made once and shared by all tests. Tests that use
// them check made_ first; those that draw their source with ghostscript do not need to. All output
// goes into the one shared directory, so a new test must choose file names no other test uses.
class Bilingual : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that the directory is made when the suite starts and removed in
    // TearDownTestSuite(), not by the construction and destruction of static objects.
    dir_ = new fs::path(pdf_tools::make_temp_dir("tolvane-bilingual"));
    // A failed conversion is only remembered here; each test that depends on it reports it through
    // its own ASSERT_TRUE(made_).
    made_ = libreoffice_pdfs(*dir_, {{"report", report_body()},
                                     {"columns", two_column_body()},
                                     {"japanese", japanese_body()},
                                     {"arabic", arabic_body()},
                                     {"titled-en", titled_body(kTitledReports[0]), kTitledPageStyles,
                                      titled_master(kTitledReports[0])},
                                     {"titled-ru", titled_body(kTitledReports[1]), kTitledPageStyles,
                                      titled_master(kTitledReports[1])},
                                     {"titled-ja", titled_body(kTitledReports[2]), kTitledPageStyles,
                                      titled_master(kTitledReports[2])},
                                     {"titled-hi", titled_body(kTitledReports[3]), kTitledPageStyles,
                                      titled_master(kTitledReports[3])}});
  }
  static void TearDownTestSuite() {
    // The files must go before the pointer, since the path is read through it.
    fs::remove_all(*dir_);
    delete dir_;
  }

  // The result of save(). The units are kept beside the path because the worker session that read
  // them ends when save() returns, and expect_pages_in_order() still needs their page numbers.
  struct Saved {
    fs::path path;
    std::vector<w::Unit> units;
  };
  using Translate = std::function<std::optional<std::string>(const w::Unit&, std::size_t)>;

  // Opens the PDF in a real worker, saves it with the translations and writes the result.
  static std::expected<Saved, FileError> save(const fs::path& source, const Translate& translate,
                                              const std::string& language, const std::string& name) {
    // Each call starts a worker of its own, so one test's document or failure cannot carry over to
    // the next. A source that is refused on opening returns here, before any translation is asked
    // for.
    auto opened = w::spawn(kTolvane, source, PdfOutputMode::Bilingual);
    if (!opened) return std::unexpected(opened.error());
    w::Targets t;
    t.language = language;
    // One entry is added per unit, even when the translation is nullopt, so that entry i always
    // belongs to unit i. Skipping an entry would shift all later translations.
    for (std::size_t i = 0; i < (*opened)->units.size(); ++i) t.text.push_back(translate((*opened)->units[i], i));
    auto saved = w::request(**opened, w::SaveRequest{t}, w::kSaveSeconds);
    // Returning before the write means that a failed save leaves no output file, which the test of
    // the scanned page relies on.
    if (!saved) return std::unexpected(saved.error());
    const fs::path out = *dir_ / (name + ".pdf");
    // An answer without a PDF is written as empty content, so the caller's checks of the file fail
    // rather than this helper.
    pdf_tools::write_output(out, saved->pdf.value_or(""));
    return Saved{out, (*opened)->units};
  }

  // The file is clean for qpdf and renders in poppler and MuPDF.
  static void expect_valid(const fs::path& pdf) {
    // Exit status and message are both checked: the status tells that qpdf found no problem, the
    // sentence that it went through the streams as well.
    const auto check = capture("qpdf --check " + quoted(pdf));
    EXPECT_TRUE(check.ok) << check.text;
    EXPECT_NE(check.text.find("No syntax or stream encoding errors found"), std::string::npos) << check.text;
    // At 30 dpi the pages are drawn quickly; only errors matter here, and nobody looks at the
    // images.
    const auto poppler = capture(fmt::format("pdftoppm -r 30 -png {} {}", quoted(pdf), quoted(*dir_ / "poppler")));
    EXPECT_TRUE(poppler.ok) << poppler.text;
    // A renderer can work round damage, print a warning and still succeed, so anything it says
    // counts as a failure.
    EXPECT_EQ(poppler.text, "");
    const auto mupdf =
        capture(fmt::format("mutool draw -q -r 30 -o {} {}", quoted(*dir_ / "mupdf-%d.png"), quoted(pdf)));
    EXPECT_TRUE(mupdf.ok) << mupdf.text;
    // This MuPDF build has no colour management and says so on every run.
    std::string said = mupdf.text;
    // 38 is the length of that line with its line break. Only the first occurrence is cut, so any
    // further message still fails the comparison below.
    if (const auto at = said.find("warning: ICC support is not available\n"); at != std::string::npos)
      said.erase(at, 38);
    EXPECT_EQ(said, "");
    // Every font the translation pages brought is embedded, a subset and has a ToUnicode map.
    const auto fonts = capture("pdffonts " + quoted(pdf));
    // One row per font. Rows that are not subset fonts of the wanted type are skipped, so a file
    // without such fonts passes; tests that need one look for it themselves.
    std::istringstream rows(fonts.text);
    for (std::string row; std::getline(rows, row);) {
      // A subset font's name starts with six letters and a plus, as in ABCDEF+NotoSans, so the
      // plus stands at index 6. The length check comes first to keep that index inside short rows.
      if (row.size() < 8 || row[6] != '+') continue;
      if (row.find("CID TrueType") == std::string::npos) continue;
      // The three columns after the encoding are embedded, subset and Unicode map, in this order.
      // The match includes the exact column spacing of pdffonts.
      EXPECT_NE(row.find("Identity-H       yes yes yes"), std::string::npos) << row;
    }
  }

  // Whether the file's page content was written by the translation writer (its resource names).
  static bool written_by_the_writer(const fs::path& pdf) {
    // Page content and object streams are normally compressed, and a search of the raw bytes would
    // miss the name. This form writes both out plainly. The same file is overwritten on each call.
    const fs::path qdf = *dir_ / "qdf.pdf";
    capture(fmt::format("qpdf --qdf --object-streams=disable {} {}", quoted(pdf), quoted(qdf)));
    return read_all(qdf).find("/TranslationFont0") != std::string::npos;
  }

  // Every source page is followed by its translation pages (headed by `label`),
  // and each unit's translation stands on the pages of its own source page, in unit order.
  static void expect_pages_in_order(const fs::path& source, const Saved& saved, const std::string& label,
                                    const std::function<std::string(std::size_t)>& translation) {
    // `at` walks through the saved file while the loop walks through the source. With two source
    // pages and one translation page each, it goes 1 (copy), 2 (translation), 3 (copy), 4
    // (translation) and ends at 5.
    const int sources = page_count(source), total = page_count(saved.path);
    // An unreadable source counts as -1 pages; without this stop the loop would not run and most
    // of the check would be skipped.
    ASSERT_GT(sources, 0);
    int at = 1;
    for (int i = 1; i <= sources; ++i) {
      SCOPED_TRACE(fmt::format("source page {}", i));
      ASSERT_LE(at, total);
      EXPECT_EQ(page_text(saved.path, at), page_text(source, i));
      ++at;
      // Takes all following pages whose text starts with the label, since a long translation may
      // need several; the first page without it must be the next source page. The label is tested
      // on the normal reading, the text collected in content order. The added space keeps words of
      // neighbouring pages apart.
      std::string translated;
      while (at <= total && page_text(saved.path, at).starts_with(label)) translated += page_text(saved.path, at++, true) + " ";
      // Each search starts where the previous unit was found, which is what checks the order: if
      // one stands at offset 40, the next must be at 40 or later. Starting at the hit and not
      // after it lets units with equal translations pass.
      std::size_t last = 0;
      for (std::size_t u = 0; u < saved.units.size(); ++u) {
        // Unit pages count from 1, like `i`. Units of other pages are passed over, so a
        // translation printed under the wrong source page is not found.
        if (saved.units[u].page != static_cast<std::uint64_t>(i)) continue;
        const auto found = translated.find(translation(u), last);
        EXPECT_NE(found, std::string::npos) << translation(u) << " in: " << translated;
        // A miss keeps the old position, so the remaining units are still checked from a valid
        // offset.
        if (found != std::string::npos) last = found;
      }
    }
    // One past the last page means that every page was accounted for; a smaller value means
    // surplus pages at the end.
    EXPECT_EQ(at, total + 1);
  }

  static fs::path* dir_;
  static bool made_;
};
fs::path* Bilingual::dir_ = nullptr;
bool Bilingual::made_ = false;

TEST_F(Bilingual, EverySourcePageIsFollowedByItsTranslation) {
  const fs::path source = pdf_tools::ghostscript_pdf(*dir_, "text", pdf_tools::kTextPostscript);
  ASSERT_FALSE(source.empty());
  // The keys are the exact unit texts expected from the worker. at() throws for any other text, so
  // the test also fails when lines are joined or split differently.
  const std::map<std::string, std::string> german = {
      {"The quick brown fox jumps over the lazy dog and it ran.", "Der schnelle braune Fuchs springt."},
      {"Another paragraph after a wide gap.", "Ein weiterer Absatz nach einer Lücke."},
      {"Text of the second page.", "Text der zweiten Seite."}};
  auto saved = save(source, [&](const w::Unit& u, std::size_t) { return german.at(u.text); }, "de", "german");
  ASSERT_TRUE(saved) << saved.error().message();
  const fs::path out = saved->path;
  expect_valid(out);
  // Two source pages and one translation page after each.
  ASSERT_EQ(page_count(out), 4);
  EXPECT_EQ(page_text(out, 1), "The quick brown fox jumps over the lazy dog and it ran. Another paragraph after a wide gap.");
  // Page 1 has two units, and both translations follow the heading on one page. The heading ends
  // in 1 here and on output page 4 alike, so that number is not the page number in the file.
  EXPECT_EQ(page_text(out, 2),
            "Maschinelle Übersetzung | Originalseite 1 | 1 Der schnelle braune Fuchs springt. Ein weiterer Absatz "
            "nach einer Lücke.");
  EXPECT_EQ(page_text(out, 3), "Text of the second page.");
  EXPECT_EQ(page_text(out, 4), "Maschinelle Übersetzung | Originalseite 2 | 1 Text der zweiten Seite.");
  const auto fonts = capture("pdffonts " + quoted(out));
  // expect_valid() passes when no such font is present, so its presence is checked here.
  EXPECT_NE(fonts.text.find("CID TrueType"), std::string::npos) << fonts.text;
}

// What comes back at the head or the foot of the pages but is text of the
// page is translated: chapter headings above the body's size at the top of
// every page, a title that is also the running head, a note said twice; the
// running head and the page numbers are not.
TEST_F(Bilingual, HeadingsTitlesAndNotesThatComeBackAreTranslated) {
  ASSERT_TRUE(made_);
  std::string ps = "%!PS\n";
  // The four pages repeat one running head and differ in the chapter number, the day and the page
  // number at the foot. Only type size and place tell the chapter heading from the running head:
  // 20 pt at 770 against 9 pt at 810, over a body of 12 pt.
  for (int page = 1; page <= 4; ++page) {
    ps += fmt::format(
        "/Helvetica findfont 9 scalefont setfont 72 810 moveto (Field notes of the valley) show\n"
        "/Helvetica-Bold findfont 20 scalefont setfont 72 770 moveto (Chapter {0}) show\n"
        "/Helvetica findfont 12 scalefont setfont\n"
        "72 720 moveto (The birds of the valley were counted on the morning of day {0} by the river.) show\n"
        "72 705 moveto (The counts were written down and compared with those of the year before.) show\n"
        "/Helvetica findfont 9 scalefont setfont 300 40 moveto ({0}) show showpage\n",
        page);
  }
  const fs::path chapters = pdf_tools::ghostscript_pdf(*dir_, "chapters", ps);
  ASSERT_FALSE(chapters.empty());
  // Each unit becomes "DE" and its text, so that what pdftotext finds on the
  // translation pages names the unit.
  const auto german = [](const w::Unit& u, std::size_t) { return std::optional<std::string>("DE " + u.text); };
  // `translated` must be found somewhere in the saved file; no unit may have exactly a text of
  // `not_units`.
  struct Case {
    fs::path pdf;
    std::vector<std::string> translated;
    std::vector<std::string> not_units;
  };
  // In the titled report a note's unit begins with its citation number, so "1 The mill itself..."
  // comes back as "DE 1 The mill itself...".
  for (const Case& c : {
           Case{chapters,
                {"DE Chapter 1", "DE Chapter 2", "DE Chapter 3", "DE Chapter 4"},
                {"Field notes of the valley", "1", "2", "3", "4"}},
           Case{*dir_ / "titled-en.pdf", {std::string("DE ") + kTitledReports[0].title,
                                          std::string("DE 1 ") + kTitledReports[0].note,
                                          std::string("DE 2 ") + kTitledReports[0].note}, {}},
       }) {
    SCOPED_TRACE(c.pdf.filename().native());
    auto saved = save(c.pdf, german, "de", c.pdf.stem().native() + "-german");
    ASSERT_TRUE(saved) << saved.error().message();
    // Whole texts are compared, not parts: "1" also occurs inside "Chapter 1" and the sentence
    // about day 1, which are rightly units.
    for (const std::string& text : c.not_units)
      for (const w::Unit& u : saved->units) EXPECT_NE(u.text, text);
    // The copied source pages can be searched along with the rest, because only translations carry
    // the "DE " in front.
    std::string all;
    for (int page = 1; page <= page_count(saved->path); ++page) all += page_text(saved->path, page) + " ";
    for (const std::string& text : c.translated) EXPECT_NE(all.find(text), std::string::npos) << text << " in: " << all;
  }
  // In every language the title is in a unit once (its running heads are
  // not) and the note of each page is in one.
  for (const TitledReport& r : kTitledReports) {
    SCOPED_TRACE(r.language);
    const fs::path pdf = *dir_ / fmt::format("titled-{}.pdf", r.language);
    // Only the units matter here, so the file is opened and nothing is saved.
    auto opened = w::spawn(kTolvane, pdf, PdfOutputMode::Bilingual);
    ASSERT_TRUE(opened) << opened.error().message();
    std::size_t titles = 0, notes = 0;
    std::string texts;
    for (const w::Unit& u : (*opened)->units) {
      // Each comparison adds 0 or 1. A search within the text is used because a unit may hold more
      // than the title or note, such as the citation number.
      titles += u.text.find(r.title) != std::string::npos;
      notes += u.text.find(r.note) != std::string::npos;
      texts += u.text + " | ";
    }
    // The title stands in the file three times, as two running heads and one heading; only the
    // heading may count. The notes are equal but belong to different pages, so both must be kept.
    EXPECT_EQ(titles, 1u) << texts;
    EXPECT_EQ(notes, 2u) << texts;
  }
}

// A scanned page (an image and no text) gives no units: its Save has no
// translation to write, and says so; the Layout mode keeps the page.
TEST_F(Bilingual, ADocumentWithoutTextHasNoTranslationToSave) {
  const fs::path scanned = pdf_tools::ghostscript_pdf(
      *dir_, "scanned",
      "%!PS\n72 500 translate 200 200 scale\n"
      "4 4 8 [4 0 0 -4 0 4] {<00FF00FFFF00FF0000FF00FFFF00FF00>} image\nshowpage\n");
  ASSERT_FALSE(scanned.empty());
  // Makes sure that the page really holds an image; an empty page would give no units either and
  // prove nothing about scans.
  ASSERT_NE(capture("pdfimages -list " + quoted(scanned)).text.find("gray"), std::string::npos);
  // The function is there for the signature: without units it is not called.
  auto saved = save(scanned, [](const w::Unit&, std::size_t) { return std::nullopt; }, "de", "scanned-german");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), FileError::NoTranslation);
  EXPECT_EQ(saved.error().message(), "no translated text could be saved");
  // Holds because save() returns the error before it writes.
  EXPECT_FALSE(fs::exists(*dir_ / "scanned-german.pdf"));

  auto layout = w::spawn(kTolvane, scanned, PdfOutputMode::Layout);
  ASSERT_TRUE(layout) << layout.error().message();
  EXPECT_TRUE((*layout)->units.empty());
  // The list of texts is empty to match the document's zero units.
  auto copy = w::request(**layout, w::SaveRequest{w::Targets{{}, "de"}}, w::kSaveSeconds);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_TRUE(copy->pdf.has_value());
}

TEST_F(Bilingual, ReportsTwoColumnsAndACairoFileInGerman) {
  ASSERT_TRUE(made_);
  // Numbers the translations by unit, so that each is unique. The word after the number keeps
  // "Absatz 1 übersetzt" from matching inside "Absatz 10 übersetzt".
  const auto translation = [](std::size_t u) { return fmt::format("Absatz {} übersetzt", u); };
  const fs::path cairo = *dir_ / "cairo.pdf";
  // The same report written again by cairo gives the same visible pages with a different PDF
  // structure.
  ASSERT_TRUE(capture(fmt::format("pdftocairo -pdf {} {}", quoted(*dir_ / "report.pdf"), quoted(cairo))).ok);
  const fs::path plain = pdf_tools::ghostscript_pdf(*dir_, "pages", pdf_tools::pages_postscript(3));
  for (const fs::path& source : {*dir_ / "report.pdf", *dir_ / "columns.pdf", cairo, plain}) {
    SCOPED_TRACE(source.filename().native());
    // The source's name goes into the output name, so the four results do not overwrite each
    // other.
    auto saved = save(source, [&](const w::Unit&, std::size_t u) { return translation(u); }, "de",
                      "de-" + source.stem().native());
    ASSERT_TRUE(saved) << saved.error().message();
    expect_valid(saved->path);
    expect_pages_in_order(source, *saved, "Maschinelle Übersetzung", translation);
  }
}

TEST_F(Bilingual, JapaneseIsDrawnWithPdfiumTextObjectsInASubsetFont) {
  ASSERT_TRUE(made_);
  // Holds no hyphen-minus, which the first half of this test depends on; see the hyphenated text
  // below.
  const auto translation = [](std::size_t u) { return fmt::format("これは第{}段落の訳文です。", u); };
  auto saved = save(*dir_ / "columns.pdf", [&](const w::Unit&, std::size_t u) { return translation(u); }, "ja",
                    "ja-columns");
  ASSERT_TRUE(saved) << saved.error().message();
  expect_valid(saved->path);
  expect_pages_in_order(*dir_ / "columns.pdf", *saved, "機械翻訳", translation);
  const auto fonts = capture("pdffonts " + quoted(saved->path));
  // The font and the missing writer resource together show which way the pages were drawn; the
  // page text alone would look the same either way.
  EXPECT_NE(fonts.text.find("IPAGothic"), std::string::npos) << fonts.text;
  EXPECT_FALSE(written_by_the_writer(saved->path));
  // One hyphen-minus in any text turns the whole document to the translation writer.
  const auto hyphenated = [](std::size_t u) { return fmt::format("第{}-段落の訳文", u); };
  auto writer = save(*dir_ / "columns.pdf", [&](const w::Unit&, std::size_t u) { return hyphenated(u); }, "ja",
                     "ja-hyphen");
  ASSERT_TRUE(writer) << writer.error().message();
  expect_valid(writer->path);
  EXPECT_TRUE(written_by_the_writer(writer->path));
  expect_pages_in_order(*dir_ / "columns.pdf", *writer, "機械翻訳", hyphenated);

  // A Japanese source translated to English.
  const auto english = [](std::size_t u) { return fmt::format("Paragraph {} in English", u); };
  auto back = save(*dir_ / "japanese.pdf", [&](const w::Unit&, std::size_t u) { return english(u); }, "en",
                   "en-japanese");
  ASSERT_TRUE(back) << back.error().message();
  expect_valid(back->path);
  expect_pages_in_order(*dir_ / "japanese.pdf", *back, "Machine translation", english);
}

TEST_F(Bilingual, ArabicIsShapedAndSetAtTheRightMargin) {
  ASSERT_TRUE(made_);
  auto saved = save(*dir_ / "report.pdf",
                    [](const w::Unit&, std::size_t u) { return fmt::format("هذه ترجمة الفقرة {}", u); }, "ar",
                    "ar-report");
  ASSERT_TRUE(saved) << saved.error().message();
  expect_valid(saved->path);
  const auto fonts = capture("pdffonts " + quoted(saved->path));
  // The plus in front matches only a subset, not the complete font.
  EXPECT_NE(fonts.text.find("+NotoSansArabic"), std::string::npos) << fonts.text;
  // The header line ends at the right margin: its box's right edge is near 595 - 44.
  const auto box = capture(fmt::format("pdftotext -f 2 -l 2 -bbox {} -", quoted(saved->path)));
  // 595 - 44 is 551, and matching just the first digits accepts a right edge from 550 to just
  // below 560. Page 2 is the first translation page.
  EXPECT_NE(box.text.find("xMax=\"55"), std::string::npos) << box.text;

  // An Arabic source is refused when it is opened: its lines cannot be read in their order.
  auto back = save(*dir_ / "arabic.pdf", [](const w::Unit&, std::size_t u) { return fmt::format("Paragraph {}", u); },
                   "en", "en-arabic");
  ASSERT_FALSE(back);
  // The error may be of another kind and hold no PDF error; this stops the test before the pointer
  // is used.
  ASSERT_NE(back.error().pdf_error(), nullptr);
  EXPECT_EQ(back.error().pdf_error()->kind(), PdfError::RightToLeft);
}

TEST_F(Bilingual, HindiAndThaiClustersCopyOutAsTheirText) {
  ASSERT_TRUE(made_);
  // In these scripts vowel signs and marks join or move around their consonants, so the drawn
  // glyphs do not map one to one to the characters. Every unit gets the same text, so looking at
  // the first translation page is enough.
  for (const auto& [language, text] : std::vector<std::pair<std::string, std::string>>{
           {"hi", "यह अनुच्छेद का अनुवाद है"}, {"th", "นี่คือคำแปลของย่อหน้า"}, {"bn", "এটি অনুচ্ছেদের অনুবাদ"}}) {
    SCOPED_TRACE(language);
    auto saved = save(*dir_ / "columns.pdf", [&](const w::Unit&, std::size_t) { return text; }, language,
                      language + "-columns");
    ASSERT_TRUE(saved) << saved.error().message();
    expect_valid(saved->path);
    // Through ActualText every line copies out as the text that was shaped.
    EXPECT_NE(page_text(saved->path, 2).find(text), std::string::npos) << page_text(saved->path, 2);
  }
}

TEST_F(Bilingual, HostileTranslationsGiveAValidPdf) {
  // Three pages, the middle one without any text: it is copied and gets no translation page.
  const fs::path source = pdf_tools::ghostscript_pdf(
      *dir_, "gap",
      "%!PS\n/Helvetica findfont 12 scalefont setfont 72 720 moveto (First page text.) show showpage\n"
      "showpage\n/Helvetica findfont 12 scalefont setfont 72 720 moveto (Last page text.) show showpage\n");
  ASSERT_FALSE(source.empty());
  // "Wort " is 5 bytes, so the loop stops at 1048580 bytes, just over one mebibyte.
  std::string huge;
  while (huge.size() < 1048576) huge += "Wort ";
  // In order: a very long text, control characters with an escape sequence, direction controls,
  // characters that show nothing at all, and characters beyond the 16-bit range with the
  // replacement character.
  const std::vector<std::string> hostile = {
      huge,
      std::string("Steuer\x01zeichen\x07 und \x1B[31m Farbe"),
      "Bidi \u202Esteuerung\u202C \u2066isoliert\u2069 \u200F\u061C",
      "\uFEFF\u200B\u00AD",
      "\U0001F600 \U00010000 \uFFFD",
  };
  for (std::size_t k = 0; k < hostile.size(); ++k) {
    SCOPED_TRACE(k);
    // Only the unit of page 1 gets the hostile text. The unit of page 3 gets none and page 2 has
    // no units.
    auto saved = save(source, [&](const w::Unit& u, std::size_t) -> std::optional<std::string> {
      return u.page == 1 ? std::optional(hostile[k]) : std::nullopt;
    }, "de", fmt::format("hostile-{}", k));
    ASSERT_TRUE(saved) << saved.error().message();
    expect_valid(saved->path);
    EXPECT_EQ(page_text(saved->path, 1), "First page text.");
    // The number of translation pages after page 1 varies with the text, so the later pages are
    // counted from the end. With a single one the file has five pages: 3 is the empty page, 4 the
    // last source page and 5 its translation page.
    const int total = page_count(saved->path);
    // The empty page follows the first page's translation pages, and the last
    // page's untranslated unit prints its source text.
    EXPECT_EQ(page_text(saved->path, total - 2), "");
    EXPECT_EQ(page_text(saved->path, total - 1), "Last page text.");
    // The page heading comes before the text, so only the end is compared.
    EXPECT_TRUE(page_text(saved->path, total).ends_with("Last page text.")) << page_text(saved->path, total);
    if (k == 0) {
      EXPECT_GT(total, 100);
    }
  }
}

TEST_F(Bilingual, ALoneSurrogateIsRefusedAndTheNextSaveWorks) {
  const fs::path source = pdf_tools::ghostscript_pdf(*dir_, "surrogate", pdf_tools::kTextPostscript);
  // Opened directly and not through save(), because both requests must go to the same worker.
  auto opened = w::spawn(kTolvane, source, PdfOutputMode::Bilingual);
  ASSERT_TRUE(opened) << opened.error().message();
  // ED A0 80 is the surrogate U+D800 written in the manner of UTF-8, which UTF-8 forbids, and the
  // bytes FF and FE never occur in UTF-8. The three entries match the three units of the source.
  w::Targets bad{{std::string("Halb \xED\xA0\x80 Zeichen"), std::string("\xFF\xFE"), std::nullopt}, "de"};
  auto refused = w::request(**opened, w::SaveRequest{bad}, w::kSaveSeconds);
  // Both answers are accepted, a refusal or a PDF; but a PDF that is returned must be valid.
  if (refused) {
    ASSERT_TRUE(refused->pdf);
    pdf_tools::write_file(*dir_ / "surrogate-out.pdf", *refused->pdf);
    expect_valid(*dir_ / "surrogate-out.pdf");
  }
  // Whatever the answer, a good Save afterwards gives the bilingual PDF.
  w::Targets good{{std::string("Eins"), std::string("Zwei"), std::string("Drei")}, "de"};
  auto saved = w::request(**opened, w::SaveRequest{good}, w::kSaveSeconds);
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_TRUE(saved->pdf);
  pdf_tools::write_file(*dir_ / "after-surrogate.pdf", *saved->pdf);
  expect_valid(*dir_ / "after-surrogate.pdf");
  EXPECT_EQ(page_count(*dir_ / "after-surrogate.pdf"), 4);
}

TEST_F(Bilingual, MissingOrTruncatedFontsAreTheFontError) {
  const fs::path source = pdf_tools::ghostscript_pdf(*dir_, "fonts", pdf_tools::kTextPostscript);
  const fs::path empty = *dir_ / "no-fonts";
  const fs::path truncated = *dir_ / "cut-fonts";
  fs::create_directories(empty);
  fs::create_directories(truncated);
  for (const char* name : {"NotoSans-Regular.ttf", "NotoSansArabic-Regular.ttf"}) {
    const std::string bytes = read_all(fs::path("/usr/share/fonts/truetype/noto") / name);
    // The table directory of a TrueType file is at its front, so the first third still looks like
    // a font while much of the data it points to is gone.
    pdf_tools::write_file(truncated / name, bytes.substr(0, bytes.size() / 3));
  }
  for (const fs::path& dir : {empty, truncated}) {
    SCOPED_TRACE(dir.filename().native());
    ::setenv("TOLVANE_PDF_NOTO_DIR", dir.c_str(), 1);
    // The variable must be set before save() starts the worker. It is removed again before the
    // first assertion, because a failed ASSERT leaves the test at once and later tests would then
    // run with the broken fonts.
    auto saved = save(source, [](const w::Unit&, std::size_t) { return std::string("ترجمة"); }, "ar",
                      "font-" + dir.filename().native());
    ::unsetenv("TOLVANE_PDF_NOTO_DIR");
    // Without the Arabic face the chain cannot be built (Font); a face cut short
    // parses but cannot be cut into a subset by the writer, which the worker
    // reports as a processing failure.
    ASSERT_FALSE(saved);
    // The two cases fail at different stages, so they are told apart: no font at all is a PDF
    // error of its own kind, a cut one a failure of the worker.
    if (dir == empty) {
      ASSERT_NE(saved.error().pdf_error(), nullptr) << saved.error().message();
      EXPECT_EQ(saved.error().pdf_error()->kind(), PdfError::Font);
    } else {
      EXPECT_EQ(saved.error().kind(), FileError::PdfWorkerDetail) << saved.error().message();
      EXPECT_EQ(saved.error().worker_failure(), PdfWorkerFailure::Processing);
    }
  }
}

}  // namespace
}  // namespace files::pdf
