// Erase runs on pages made by real tools (LibreOffice, ghostscript, cairo)
// and on the font fixtures: the chosen words vanish from pdftotext's reading,
// every other word stays, the pages look the same outside the erased
// characters, the source bytes are a prefix of the output and qpdf accepts it.
#include <gtest/gtest.h>

#include "erase/erase_checks.hpp"
#include "erase/real_pdfs.hpp"
#include "folivar/creator.hpp"
#include "folivar/writer.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace erase_checks;

std::string fixture(const char* name) {
  return tolvane_test::read_file(fs::path(TOLVANE_PDF_FIXTURES) / "fonts" / name);
}

class RealPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    use_built_pdfium();
    dir_ = new tolvane_test::TempDir("tolvane-erase-real");
    const fs::path& d = dir_->path();
    std::string embedded = pdf_tools::kTextPostscript;
    for (std::size_t at; (at = embedded.find("/Helvetica ")) != std::string::npos;)
      embedded.replace(at, 11, "/NimbusSans-Regular ");
    made_gs_ = !pdf_tools::ghostscript_pdf(d, "gs", embedded).empty();
    made_cairo_ = made_gs_ && cairo_pdf(d / "gs.pdf", d / "cairo.pdf");
    // groff's PDF writer maps only its ligatures in the fonts' ToUnicode.
    tolvane_test::write_file(d / "groff.ms", ".PP\nThe flowers of the office\nfill the field in spring.\n");
    made_groff_ = pdf_tools::run(fmt::format("(groff -ms -Tpdf '{}' > '{}')", (d / "groff.ms").native(),
                                             (d / "groff.pdf").native()));
    made_lo_ = libreoffice_text_pdf(d, "letter",
                                    "The quick brown fox jumps over the lazy dog.\n"
                                    "Pack my box with five dozen liquor jugs, said Mr. Smith.\n"
                                    "Sphinx of black quartz, judge my vow!\n"
                                    "and 東京の春 ﬁne ﬂour\n");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Erases every other word of the first page (and of the second when asked),
  // and checks the file.
  // and checks the file. The words of `refused` must be refused as unmatched
  // and stay.
  void erase_alternate_words(const std::string& pdf, std::set<std::size_t> pages = {0},
                             std::set<std::string> refused = {}) {
    const auto words = page_words(pdf, pages);
    ASSERT_GE(words.size(), 2u);
    std::vector<std::size_t> chosen, erased;
    std::map<std::string, std::string> reasons;
    std::size_t erased_chars = 0;
    for (std::size_t i = 0; i < words.size(); i += 2) {
      chosen.push_back(i);
      if (refused.contains(words[i].text)) {
        reasons[fmt::format("{}:{}", i, words[i].text)] = "unmatched-or-ambiguous-character";
      } else {
        erased.push_back(i);
        erased_chars += words[i].chars.size();
      }
    }
    const auto chars = units_of(words, chosen);
    files::pdf::erase::ProbeCache cache;
    auto outcome = erase(pdf, chars, cache);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->refusals, reasons);
    EXPECT_EQ(outcome->erased_units.size(), erased.size());
    EXPECT_EQ(outcome->requested, chars.size());
    EXPECT_GE(outcome->matched_count, erased_chars);
    const fs::path out = dir_->path() / fmt::format("run{}", ++runs_);
    fs::create_directories(out);
    expect_erased(out, pdf, *outcome, words, erased);
  }

  static inline tolvane_test::TempDir* dir_ = nullptr;
  static inline bool made_gs_ = false;
  static inline bool made_cairo_ = false;
  static inline bool made_lo_ = false;
  static inline bool made_groff_ = false;
  static inline int runs_ = 0;
};

TEST_F(RealPages, LibreOfficeTrueTypeSubsets) {
  ASSERT_TRUE(made_lo_);
  erase_alternate_words(tolvane_test::read_file(dir_->path() / "letter.pdf"));
}

TEST_F(RealPages, GhostscriptType1OnTwoPages) {
  ASSERT_TRUE(made_gs_);
  erase_alternate_words(tolvane_test::read_file(dir_->path() / "gs.pdf"), {0, 1});
}

TEST_F(RealPages, CairoFonts) {
  ASSERT_TRUE(made_cairo_);
  erase_alternate_words(tolvane_test::read_file(dir_->path() / "cairo.pdf"));
}

TEST_F(RealPages, GroffFontsWithLigatureMaps) {
  ASSERT_TRUE(made_groff_);
  erase_alternate_words(tolvane_test::read_file(dir_->path() / "groff.pdf"));
}

TEST_F(RealPages, FontFixtures) {
  // A TrueType font with a symbolic cmap and ToUnicode, a Type0 font through
  // Identity-H, and a Type1 font re-encoded with Differences.
  for (const char* name : {"truetype.pdf", "type0-identity.pdf"}) {
    SCOPED_TRACE(name);
    erase_alternate_words(fixture(name));
  }
  // The built-in glyph names do not know "eacute": a code named so has no
  // text, and its word stays.
  erase_alternate_words(fixture("type1-differences.pdf"), {0}, {"Café"});
}

// Fonts whose codes cannot be read with certainty keep their text: the units
// are refused and the output is the source unchanged.
void expect_refused_whole(const std::string& pdf, std::string_view note_start) {
  const auto words = page_words(pdf, {0});
  ASSERT_FALSE(words.empty());
  const auto chars = units_of(words, {0});
  files::pdf::erase::ProbeCache cache;
  auto outcome = erase(pdf, chars, cache);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(outcome->pdf, pdf);
  EXPECT_TRUE(outcome->erased_units.empty());
  EXPECT_EQ(outcome->refusals, (std::map<std::string, std::string>{{chars[0].unit_text, "unmatched-or-ambiguous-character"}}));
  ASSERT_FALSE(outcome->notes.empty());
  EXPECT_TRUE(outcome->notes[0].starts_with(note_start)) << outcome->notes[0];
}

TEST_F(RealPages, Type3FontsAreNotErased) {
  expect_refused_whole(fixture("type3.pdf"), "page 1: unsupported font ");
}

TEST_F(RealPages, Type0WithAnEmbeddedCMapIsNotErased) {
  // Ghostscript's Identity-H font with its encoding written out as an
  // embedded CMap stream, which PDFium reads as before.
  auto doc = folivar::reader::load_mem(fixture("type0-identity.pdf"));
  ASSERT_TRUE(doc.has_value());
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
      "/CMapName /Embedded-H def /CMapType 1 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 begincidrange <0000> <FFFF> 0 endcidrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  folivar::Dictionary dict;
  dict.set("Type", folivar::Object::name("CMap"));
  dict.set("CMapName", folivar::Object::name("Embedded-H"));
  auto id = folivar::creator::add_object(*doc, folivar::Object(folivar::object::new_stream(std::move(dict), cmap)));
  ASSERT_TRUE(id.has_value());
  std::size_t changed = 0;
  for (auto& [oid, object] : doc->objects) {
    folivar::Dictionary* font = object.if_dictionary();
    const folivar::Object* subtype = font ? font->find("Subtype") : nullptr;
    if (subtype && subtype->if_name() && subtype->if_name()->bytes == "Type0") {
      font->set("Encoding", folivar::Object::reference(*id));
      ++changed;
    }
  }
  ASSERT_EQ(changed, 1u);
  doc->trailer.set("Size", folivar::Object::integer(doc->max_id + 1));
  auto bytes = folivar::writer::save_document(*doc);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(page_words(*bytes, {0}).front().text, page_words(fixture("type0-identity.pdf"), {0}).front().text);
  expect_refused_whole(*bytes, "page 1: unsupported font ");
}

}  // namespace
