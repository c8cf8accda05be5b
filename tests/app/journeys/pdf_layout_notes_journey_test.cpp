// A PDF translated with "Translation only (preserve layout)" whose first page is set in a font
// whose text cannot be removed from the page (a standard font without its widths, as many
// PostScript makers leave it): after the Save, the file card's review lines say which page kept
// its text as printed and why, and the page whose text was replaced has no such line; and a
// paragraph under a link that cannot follow its translation is left as printed, with its line.

#include <cstdlib>

#include "journey.hpp"

namespace tolvane_journey {
namespace {

class LayoutNotesJourney : public Journey {
 protected:
  // files()/NAME.pdf, made by ghostscript from PostScript on US Letter pages.
  fs::path ghostscript_pdf(const std::string& name, const std::string& postscript) {
    const fs::path ps = files() / (name + ".ps");
    const fs::path pdf = files() / (name + ".pdf");
    std::ofstream(ps) << "%!PS\n<< /PageSize [612 792] >> setpagedevice\n" << postscript;
    EXPECT_EQ(std::system(("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o '" + pdf.string() + "' '" +
                           ps.string() + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    return pdf;
  }

  // The text pdftotext reads on one page of the saved copy beside the source.
  std::string saved_page_text(const fs::path& source, int page) {
    std::vector<fs::path> saved;
    for (const auto& entry : fs::directory_iterator(files()))
      if (entry.path().extension() == ".pdf" && entry.path() != source) saved.push_back(entry.path());
    EXPECT_EQ(saved.size(), 1u);
    if (saved.size() != 1) return {};
    const fs::path text = files() / "saved.txt";
    const std::string command =
        "pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + saved.front().string() + "' '" +
        text.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_text(text);
  }
};

TEST_F(LayoutNotesJourney, ALayoutSaveSaysWhyAPageKeptItsText) {
  const fs::path pdf = ghostscript_pdf("notes",
                                       "/Helvetica findfont 12 scalefont setfont\n"
                                       "72 700 moveto (The harbour opens at six in the morning.) show showpage\n"
                                       "/NimbusSans-Regular findfont 12 scalefont setfont\n"
                                       "72 700 moveto (The market closes at noon on Sundays.) show showpage\n");
  translate_and_save_with_layout_kept(pdf);
  if (HasFatalFailure()) return;

  const std::string notes = text_of("file-result-notes");
  EXPECT_NE(notes.find("Page 1: the font "), std::string::npos) << notes;
  EXPECT_NE(notes.find(" cannot be edited, so its text was left as printed."), std::string::npos) << notes;
  EXPECT_NE(notes.find("Page 1: 1 paragraph was left as printed ("), std::string::npos) << notes;
  EXPECT_NE(notes.find("Page 1: bilingual format was used (checks not passed: "), std::string::npos) << notes;
  EXPECT_EQ(notes.find("Page 2"), std::string::npos) << notes;
  // The saved copy beside the source: page 2 translated in place.
  const std::string second = saved_page_text(pdf, 2);
  EXPECT_NE(second.find("Guten Morgen."), std::string::npos) << second;
}

// A web link over a few words inside a paragraph of two lines: the translation would move the
// words from under the link, so the paragraph keeps its text, and the review lines say why.
TEST_F(LayoutNotesJourney, ALayoutSaveKeepsTheTextUnderALinkThatCannotFollowItsTranslation) {
  const fs::path pdf = ghostscript_pdf(
      "link",
      "/NimbusSans-Regular findfont 10 scalefont setfont\n"
      "72 690 moveto (The ferry timetable changes in the spring, and the evening boat will) show\n"
      "72 678 moveto (leave half an hour later on weekdays from the first of April onwards.) show\n"
      "72 640 moveto (The market moves to the square by the old mill in the summer.) show\n"
      "[ /Rect [230 686 300 700] /Border [0 0 0] /Action << /Subtype /URI /URI (https://example.org/ferry) >> "
      "/Subtype /Link /ANN pdfmark\nshowpage\n");
  translate_and_save_with_layout_kept(pdf);
  if (HasFatalFailure()) return;

  const std::string notes = text_of("file-result-notes");
  EXPECT_NE(notes.find("Page 1: 1 paragraph was left as printed (link-cannot-follow-translation)."),
            std::string::npos)
      << notes;
  // The saved copy still shows the linked paragraph's words on its first page.
  const std::string first = saved_page_text(pdf, 1);
  EXPECT_NE(first.find("The ferry timetable changes in the spring"), std::string::npos) << first;
}

}  // namespace
}  // namespace tolvane_journey
