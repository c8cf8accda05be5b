// The bilingual Save through the real worker: PDFs made by ghostscript,
// LibreOffice and cairo, translated pages checked with qpdf, poppler and MuPDF.
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "files/pdf/text_document.hpp"
#include "files/pdf/worker/client.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;
namespace w = worker;

const std::string kTolvane = TOLVANE_EXECUTABLE;

// The standard output of a command, and whether it exited with 0.
struct Output {
  bool ok = false;
  std::string text;
};
Output capture(const std::string& command) {
  Output out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.text.append(buffer.data(), n);
  out.ok = ::pclose(pipe) == 0;
  return out;
}

std::string quoted(const fs::path& p) { return "'" + p.native() + "'"; }

// The text of one page as pdftotext reads it, white space collapsed.
std::string page_text(const fs::path& pdf, int page) {
  const auto out = capture(fmt::format("pdftotext -f {0} -l {0} {1} -", page, quoted(pdf)));
  std::string collapsed;
  std::istringstream words(out.text);
  for (std::string word; words >> word;) collapsed += (collapsed.empty() ? "" : " ") + word;
  return collapsed;
}

int page_count(const fs::path& pdf) {
  const auto out = capture("pdfinfo " + quoted(pdf));
  const auto at = out.text.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(out.text.c_str() + at + 6);
}

class Bilingual : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new fs::path(pdf_tools::make_temp_dir("tolvane-bilingual")); }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  // Opens the PDF in a real worker, saves it with the translations and writes the result.
  static std::expected<fs::path, FileError> save(const fs::path& source,
                                                 const std::function<std::optional<std::string>(const w::Unit&)>& translate,
                                                 const std::string& language, const std::string& name) {
    auto opened = w::spawn(kTolvane, source, PdfOutputMode::Bilingual);
    if (!opened) return std::unexpected(opened.error());
    w::Targets t;
    t.language = language;
    for (const w::Unit& u : (*opened)->units) t.text.push_back(translate(u));
    auto saved = w::request(**opened, w::SaveRequest{t}, w::kSaveSeconds);
    if (!saved) return std::unexpected(saved.error());
    const fs::path out = *dir_ / (name + ".pdf");
    pdf_tools::write_file(out, saved->pdf.value_or(""));
    // For looking at the pages: TOLVANE_TEST_OUTPUT names a folder that keeps a copy.
    if (const char* keep = std::getenv("TOLVANE_TEST_OUTPUT"))
      fs::copy_file(out, fs::path(keep) / out.filename(), fs::copy_options::overwrite_existing);
    return out;
  }

  // The file is clean for qpdf and renders in poppler and MuPDF.
  static void expect_valid(const fs::path& pdf) {
    const auto check = capture("qpdf --check " + quoted(pdf));
    EXPECT_TRUE(check.ok) << check.text;
    EXPECT_NE(check.text.find("No syntax or stream encoding errors found"), std::string::npos) << check.text;
    const auto poppler = capture(fmt::format("pdftoppm -r 30 -png {} {}", quoted(pdf), quoted(*dir_ / "poppler")));
    EXPECT_TRUE(poppler.ok) << poppler.text;
    EXPECT_EQ(poppler.text, "");
    const auto mupdf =
        capture(fmt::format("mutool draw -q -r 30 -o {} {}", quoted(*dir_ / "mupdf-%d.png"), quoted(pdf)));
    EXPECT_TRUE(mupdf.ok) << mupdf.text;
    // This MuPDF build has no colour management and says so on every run.
    std::string said = mupdf.text;
    if (const auto at = said.find("warning: ICC support is not available\n"); at != std::string::npos)
      said.erase(at, 38);
    EXPECT_EQ(said, "");
  }

  static fs::path* dir_;
};
fs::path* Bilingual::dir_ = nullptr;

TEST_F(Bilingual, EverySourcePageIsFollowedByItsTranslation) {
  const fs::path source = pdf_tools::ghostscript_pdf(*dir_, "text", pdf_tools::kTextPostscript);
  ASSERT_FALSE(source.empty());
  const std::map<std::string, std::string> german = {
      {"The quick brown fox jumps over the lazy dog and it ran.", "Der schnelle braune Fuchs springt."},
      {"Another paragraph after a wide gap.", "Ein weiterer Absatz nach einer Lücke."},
      {"Text of the second page.", "Text der zweiten Seite."}};
  auto out = save(source, [&](const w::Unit& u) { return german.at(u.text); }, "de", "german");
  ASSERT_TRUE(out) << out.error().message();
  expect_valid(*out);
  ASSERT_EQ(page_count(*out), 4);
  EXPECT_EQ(page_text(*out, 1), "The quick brown fox jumps over the lazy dog and it ran. Another paragraph after a wide gap.");
  EXPECT_EQ(page_text(*out, 2),
            "Maschinelle Übersetzung | Originalseite 1 | 1 Der schnelle braune Fuchs springt. Ein weiterer Absatz "
            "nach einer Lücke.");
  EXPECT_EQ(page_text(*out, 3), "Text of the second page.");
  EXPECT_EQ(page_text(*out, 4), "Maschinelle Übersetzung | Originalseite 2 | 1 Text der zweiten Seite.");
  const auto fonts = capture("pdffonts " + quoted(*out));
  EXPECT_NE(fonts.text.find("CID TrueType"), std::string::npos) << fonts.text;
}

}  // namespace
}  // namespace files::pdf
