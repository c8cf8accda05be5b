// A manual translated with "Translation only (preserve layout)": its contents page, whose
// entries are set with leader dots and page numbers, keeps them as printed, and its last page,
// turned a quarter with its text still drawn for the page unturned, keeps its sideways text.
// After the Save, the file card's review lines and the log say how many entries were kept and
// why, and why the turned page stands as printed.

#include <cstdlib>

#include "journey.hpp"

namespace tolvane_journey {
namespace {

TEST_F(Journey, ALayoutSaveSaysWhyContentsAndATurnedPageStandAsPrinted) {
  if (std::system("command -v pdflatex >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdflatex is not installed";
  std::string tex = "\\documentclass{article}\\begin{document}\\tableofcontents\\newpage\n";
  for (int n = 1; n <= 23; ++n)
    tex += "\\subsection{Part " + std::to_string(n) + " of the manual}The text of this part of the manual.\n";
  tex += "\\newpage The last page of the manual tells where to find more.\n\\end{document}\n";
  std::ofstream(files() / "manual.tex") << tex;
  const std::string latex = "cd '" + files().string() + "' && pdflatex -interaction=batchmode manual.tex >/dev/null 2>&1";
  ASSERT_EQ(std::system(latex.c_str()), 0);
  ASSERT_EQ(std::system(latex.c_str()), 0);
  const fs::path pdf = files() / "turned-manual.pdf";
  ASSERT_EQ(std::system(("qpdf --rotate=+90:z '" + (files() / "manual.pdf").string() + "' '" + pdf.string() +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  for (const char* made : {"manual.tex", "manual.aux", "manual.log", "manual.toc", "manual.pdf"})
    fs::remove(files() / made);
  const fs::path info = files() / "info.txt";
  ASSERT_EQ(std::system(("pdfinfo '" + pdf.string() + "' > '" + info.string() + "'").c_str()), 0);
  const std::string count = read_text(info);
  fs::remove(info);
  ASSERT_NE(count.find("Pages:"), std::string::npos) << count;
  const std::string last = count.substr(count.find("Pages:") + 6);
  const int pages = std::atoi(last.c_str());
  ASSERT_GE(pages, 3);

  ASSERT_NO_FATAL_FAILURE(translate_and_save_with_layout_kept(pdf));

  const std::string notes = text_of("file-result-notes");
  EXPECT_NE(notes.find("Page 1: 23 paragraphs were left as printed (laid out as a table or a table of contents)."),
            std::string::npos)
      << notes;
  const std::string turned = "Page " + std::to_string(pages) + ": its text runs sideways on the turned page and was left as printed";
  EXPECT_NE(notes.find(turned), std::string::npos) << notes;
  EXPECT_NE(log().find("layout PDF: page 1: 23 paragraphs kept as printed: laid out as a table or a table of contents"),
            std::string::npos)
      << log();
}

}  // namespace
}  // namespace tolvane_journey
