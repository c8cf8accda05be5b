// A PDF translated with "Translation only (preserve layout)" whose first page is set in a font
// whose text cannot be removed from the page (a standard font without its widths, as many
// PostScript makers leave it): after the Save, the file card's review lines say which page kept
// its text as printed and why, and the page whose text was replaced has no such line.

#include <cstdlib>

#include "journey.hpp"

namespace tolvane_journey {
namespace {

TEST_F(Journey, ALayoutSaveSaysWhyAPageKeptItsText) {
  const fs::path ps = files() / "notes.ps";
  const fs::path pdf = files() / "notes.pdf";
  std::ofstream(ps) << "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
                       "/Helvetica findfont 12 scalefont setfont\n"
                       "72 700 moveto (The harbour opens at six in the morning.) show showpage\n"
                       "/NimbusSans-Regular findfont 12 scalefont setfont\n"
                       "72 700 moveto (The market closes at noon on Sundays.) show showpage\n";
  ASSERT_EQ(std::system(("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o '" + pdf.string() + "' '" +
                         ps.string() + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  write_settings(R"({"first_run_setup_pending": false, "target_language": "de", "pdf_layout": true})");
  start(test_model("journey-de"), {pdf.string()});
  ASSERT_TRUE(wait_for([this] { return log().find("model ready") != std::string::npos; })) << log();

  click("translate-file");
  ASSERT_NE(await("save-file", true), nullptr) << files_tab();
  click("save-file");
  ASSERT_NE(await("reveal-file", false, std::chrono::seconds(120)), nullptr) << files_tab();

  const std::string notes = text_of("file-result-notes");
  EXPECT_NE(notes.find("Page 1: the font "), std::string::npos) << notes;
  EXPECT_NE(notes.find(" cannot be edited, so its text was left as printed."), std::string::npos) << notes;
  EXPECT_NE(notes.find("Page 1: 1 paragraph was left as printed ("), std::string::npos) << notes;
  EXPECT_NE(notes.find("Page 1: bilingual format was used (checks not passed: "), std::string::npos) << notes;
  EXPECT_EQ(notes.find("Page 2"), std::string::npos) << notes;
  // The saved copy beside the source: page 2 translated in place.
  std::vector<fs::path> saved;
  for (const auto& entry : fs::directory_iterator(files()))
    if (entry.path().extension() == ".pdf" && entry.path() != pdf) saved.push_back(entry.path());
  ASSERT_EQ(saved.size(), 1u);
  const fs::path text = files() / "saved.txt";
  ASSERT_EQ(std::system(("pdftotext -f 2 -l 2 '" + saved.front().string() + "' '" + text.string() + "'").c_str()),
            0);
  EXPECT_NE(read_text(text).find("Guten Morgen."), std::string::npos) << read_text(text);
}

}  // namespace
}  // namespace tolvane_journey
