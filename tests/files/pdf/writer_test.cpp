// Subset font embedding and the translated text writer, with Debian's real
// fonts, judged by qpdf, poppler and fontTools.
#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "embedded_fonts.hpp"
#include "files/pdf/erase/accessors.hpp"
#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf/writer/glyph_assignment.hpp"
#include "files/pdf/writer/shape.hpp"
#include "files/pdf/writer/subset.hpp"
#include "files/pdf/writer/translated_text.hpp"
#include "files/pdf/writer/writer_thread.hpp"
#include "folivar/creator.hpp"
#include "folivar/filters.hpp"
#include "folivar/page_tree.hpp"
#include "folivar/reader.hpp"
#include "folivar/writer.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoto = "/usr/share/fonts/truetype/noto/";
constexpr const char* kIpa = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using pdf_tools::capture;

// A chain of the given font files, in order (the bytes must outlive it).
fonts::FontFallbackChain chain_of(const std::vector<std::string>& files, std::vector<std::string>& keep,
                                  fonts::FontScript script = fonts::FontScript::Latin) {
  fonts::FontFallbackChain chain;
  keep.reserve(files.size());
  for (const std::string& f : files) {
    keep.push_back(read_all(f));
    auto face = fonts::FontFace::parse(keep.back());
    EXPECT_TRUE(face) << f;
    chain.faces.push_back(std::move(*face));
  }
  chain.first_script = script;
  return chain;
}

// A one-page PDF from ghostscript with a line of Helvetica.
std::string source_pdf(const fs::path& dir) {
  const fs::path p = pdf_tools::ghostscript_pdf(
      dir, "source", "%!PS\n/Helvetica findfont 12 scalefont setfont 72 720 moveto (Source line) show showpage\n");
  return read_all(p);
}

// The content stream the writer appended to the first page.
std::string added_content(const std::string& bytes) {
  auto doc = folivar::reader::load_mem(bytes);
  if (!doc) return {};
  const auto contents = folivar::document::get_page_contents(*doc, folivar::document::get_pages(*doc).at(1));
  return doc->objects.at(contents.back()).if_stream()->content;
}

class Writer : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = pdf_tools::make_temp_dir("tolvane-writer"); }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path p = dir_ / name;
    pdf_tools::write_file(p, bytes);
    if (const char* keep = std::getenv("TOLVANE_TEST_OUTPUT"))
      fs::copy_file(p, fs::path(keep) / name, fs::copy_options::overwrite_existing);
    return p;
  }
  std::string page_text(const fs::path& pdf, int page = 1) {
    auto out = capture(fmt::format("pdftotext -raw -f {0} -l {0} '{1}' -", page, pdf.native()));
    while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == '\f')) out.text.pop_back();
    return out.text;
  }
  fs::path dir_;
};

TEST(Shortest, NumbersAreWrittenInTheirShortestForm) {
  EXPECT_EQ(unicode::shortest(612), "612");
  EXPECT_EQ(unicode::shortest(0), "0");
  EXPECT_EQ(unicode::shortest(1), "1");
  EXPECT_EQ(unicode::shortest(-0.0), "-0");
  EXPECT_EQ(unicode::shortest(128 / 255.0), "0.5019607843137255");
  EXPECT_EQ(unicode::shortest(1e-7), "0.0000001");
  EXPECT_EQ(unicode::shortest(-2.5), "-2.5");
}

TEST(Subset, TagsAndNamesFollowTheGlyphSet) {
  const std::string tag = subset::subset_tag("head bytes", {0, 5, 9});
  EXPECT_EQ(tag.size(), 6u);
  EXPECT_TRUE(std::all_of(tag.begin(), tag.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  EXPECT_EQ(subset::subset_tag("head bytes", {0, 5, 9}), tag);
  EXPECT_NE(subset::subset_tag("head bytes", {0, 5, 10}), tag);
  // FNV-1a of nothing is 0x811C9DC5 = 2166136261; its base-26 digits, least significant first.
  std::uint32_t h = 0x811C9DC5u;
  std::string expected;
  for (int k = 0; k < 6; ++k, h /= 26) expected.push_back(static_cast<char>('A' + h % 26));
  EXPECT_EQ(subset::subset_tag("", {}), expected);

  EXPECT_EQ(subset::utf16_hex("A\u00E9\U0001F600"), "004100E9D83DDE00");
  for (const auto& [value, hex] : std::vector<std::pair<std::uint16_t, std::string>>{
           {0x0000, "0000"}, {0x0001, "0001"}, {0x00A0, "00A0"}, {0x0FFF, "0FFF"},
           {0xBEEF, "BEEF"}, {0xD83D, "D83D"}, {0xFFFF, "FFFF"}}) {
    std::string out = "<";
    subset::append_hex4(out, value);
    EXPECT_EQ(out, "<" + hex) << value;
  }
  // A format 1 name table is refused; so is one whose records run past its end.
  std::string format1("\x00\x01\x00\x00\x00\x06", 6);
  EXPECT_FALSE(subset::prefix_names(format1, "ABCDEF+"));
  std::string short_table("\x00\x00\x00\x02\x00\x1E", 6);
  EXPECT_FALSE(subset::prefix_names(short_table, "ABCDEF+"));
}

TEST(Subset, PrefixedNamesAreStoredAnewForEveryRecord) {
  // Two records sharing one string: name 6 (Windows, UTF-16) and name 2 (Mac, bytes).
  std::string table("\x00\x00\x00\x02\x00\x1E", 6);
  table += std::string("\x00\x03\x00\x01\x04\x09\x00\x06\x00\x02\x00\x00", 12);
  table += std::string("\x00\x01\x00\x00\x00\x00\x00\x02\x00\x02\x00\x00", 12);
  table += std::string("\x00X", 2);
  auto out = subset::prefix_names(table, "AB+");
  ASSERT_TRUE(out);
  const std::string expected = std::string("\x00\x00\x00\x02\x00\x1E", 6) +
                               std::string("\x00\x03\x00\x01\x04\x09\x00\x06\x00\x08\x00\x00", 12) +
                               std::string("\x00\x01\x00\x00\x00\x00\x00\x02\x00\x02\x00\x08", 12) +
                               std::string("\x00" "A\x00" "B\x00+\x00X", 8) + std::string("\x00X", 2);
  EXPECT_EQ(*out, expected);
}

TEST(Subset, TheSubsetFileKeepsGlyphNumbersAndOnlyTheNeededOutlines) {
  const std::string bytes = read_all(std::string(kNoto) + "NotoSans-Regular.ttf");
  auto face = subset::SfntFace::parse(bytes);
  ASSERT_TRUE(face);
  auto ffont = fonts::FontFace::parse(bytes);
  ASSERT_TRUE(ffont);
  // Ä is a composite of A and the diaeresis: both outlines come along, and glyph 0.
  const std::uint16_t a_umlaut = *ffont->glyph(U'Ä');
  auto glyphs = subset::glyph_closure(*face, {a_umlaut, 0});
  ASSERT_TRUE(glyphs);
  EXPECT_GE(glyphs->size(), 3u);
  EXPECT_TRUE(glyphs->contains(0));
  EXPECT_TRUE(glyphs->contains(a_umlaut));
  // A character above U+FFFF (here given Ä's glyph) brings a full-repertoire subtable beside the BMP one.
  auto file = subset::build_subset_file(*face, *glyphs,
                                        {{U'Ä', a_umlaut}, {U'Z', *ffont->glyph(U'Z')}, {U'\U0001F600', a_umlaut}});
  ASSERT_TRUE(file);
  auto parsed = subset::SfntFace::parse(file->bytes);
  ASSERT_TRUE(parsed);
  // The file ends with its highest glyph; the metrics of the kept glyphs are the face's.
  const std::uint16_t highest = *glyphs->rbegin();
  EXPECT_EQ(parsed->num_glyphs(), highest + 1u);
  EXPECT_LT(parsed->num_glyphs(), face->num_glyphs());
  EXPECT_EQ(parsed->advance(a_umlaut), face->advance(a_umlaut));
  EXPECT_EQ(parsed->advance(highest), face->advance(highest));
  EXPECT_EQ(parsed->table("hmtx")->size(), 4u * (highest + 1u));
  EXPECT_EQ(parsed->italic_angle(), face->italic_angle());
  const auto head = parsed->table("head");
  ASSERT_TRUE(head);
  EXPECT_EQ((*head)[50], 0);
  EXPECT_EQ((*head)[51], 1);
  EXPECT_EQ(parsed->table("loca")->size(), 4u * (highest + 2u));
  EXPECT_EQ(parsed->table("post")->size(), 32u);
  EXPECT_FALSE(parsed->table("GSUB"));
  EXPECT_FALSE(parsed->table("GPOS"));
  EXPECT_FALSE(parsed->table("vmtx"));
  std::vector<std::string> tags;
  for (const auto& t : parsed->tables()) {
    std::string tag;
    for (int s = 24; s >= 0; s -= 8) tag.push_back(static_cast<char>((t.tag >> s) & 0xFF));
    tags.push_back(tag);
  }
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  EXPECT_EQ(tags.front(), "OS/2");

  // fontTools reads the file, finds the checksums right, the kept outlines
  // only, and a cmap of the given characters whose glyph is kept (not Z):
  // format 4 without the one above U+FFFF, format 12 with it.
  const fs::path dir = pdf_tools::make_temp_dir("tolvane-subset");
  pdf_tools::write_file(dir / "subset.ttf", file->bytes);
  const auto oracle = capture(fmt::format(
      "/usr/bin/python3 -c \"import sys; from fontTools.ttLib import TTFont; f=TTFont(sys.argv[1], checkChecksums=2); "
      "g=f['glyf']; print(f['name'].getDebugName(6), sum(1 for n in f.getGlyphOrder() if g[n].numberOfContours != 0), "
      "[(t.platformID, t.platEncID, t.format, sorted((c, f.getGlyphID(n)) for c, n in t.cmap.items())) "
      "for t in f['cmap'].tables])\" "
      "'{}'",
      (dir / "subset.ttf").native()));
  EXPECT_TRUE(oracle.ok) << oracle.text;
  EXPECT_EQ(oracle.text, fmt::format("{0}+NotoSans-Regular {1} [(3, 1, 4, [(196, {2})]), "
                                     "(3, 10, 12, [(196, {2}), (128512, {2})])]\n",
                                     file->tag, glyphs->size(), a_umlaut))
      << oracle.text;
  // More ranges than a format 4 subtable can hold: format 12 alone maps them all.
  subset::CharGlyphs scattered;
  for (char32_t c = 0x4E00; scattered.size() < 9000; c += 2) scattered.emplace(c, a_umlaut);
  auto wide = subset::build_subset_file(*face, *glyphs, scattered);
  ASSERT_TRUE(wide);
  pdf_tools::write_file(dir / "wide.ttf", wide->bytes);
  const auto formats = capture(fmt::format(
      "/usr/bin/python3 -c \"import sys; from fontTools.ttLib import TTFont; f=TTFont(sys.argv[1]); "
      "print([(t.format, len(t.cmap)) for t in f['cmap'].tables])\" '{}'",
      (dir / "wide.ttf").native()));
  fs::remove_all(dir);
  EXPECT_EQ(formats.text, "[(12, 9000)]\n") << formats.text;
}

TEST(Subset, TheEmbeddedFontHasWidthsAMapAndAToUnicodeCMap) {
  const std::string bytes = read_all(std::string(kNoto) + "NotoSans-Regular.ttf");
  auto face = subset::SfntFace::parse(bytes);
  auto ffont = fonts::FontFace::parse(bytes);
  ASSERT_TRUE(face && ffont);
  subset::CharCids cids;
  subset::CharGlyphs glyphs;
  std::uint16_t cid = 1;
  for (char32_t c = U'!'; cids.size() < 101; ++c) {
    if (!ffont->glyph(c)) continue;
    cids.emplace(c, cid++);
    glyphs.emplace(c, *ffont->glyph(c));
  }
  const char32_t last = cids.rbegin()->first;
  subset::RunCids runs;
  runs.emplace(std::pair<std::uint16_t, std::string>{*ffont->glyph(U'f'), "fi"}, 102);
  runs.emplace(std::pair<std::uint16_t, std::string>{*ffont->glyph(U'i'), ""}, 103);
  folivar::Document doc = folivar::document::new_with_trailer({}, folivar::XrefKind::Table, 12);
  auto id = subset::embed_subset_font(doc, *face, cids, glyphs, runs);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, (folivar::ObjectId{18, 0}));
  const auto& cmap = doc.objects.at({16, 0}).if_stream()->content;
  EXPECT_TRUE(cmap.starts_with("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                               "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                               "/CMapName /TranslationUnicode def /CMapType 2 def\n"
                               "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                               "100 beginbfchar\n<0001> <0021>\n"));
  EXPECT_NE(cmap.find(fmt::format("endbfchar\n1 beginbfchar\n<0065> <{:04X}>\nendbfchar\n1 beginbfchar\n"
                                  "<0066> <00660069>\nendbfchar\n"
                                  "endcmap CMapName currentdict /CMap defineresource pop end end\n",
                                  static_cast<unsigned>(last))),
            std::string::npos)
      << cmap;
  // The map: two bytes per CID from 0 to 103, the glyph of each.
  const auto& map = doc.objects.at({15, 0}).if_stream()->content;
  ASSERT_EQ(map.size(), 2u * 104);
  EXPECT_EQ(static_cast<unsigned char>(map[2 * 103 + 1]) | (static_cast<unsigned char>(map[2 * 103]) << 8),
            *ffont->glyph(U'i'));
  const auto& cid_font = *doc.objects.at({17, 0}).if_dictionary();
  const auto& w = *cid_font.find("W")->if_array();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].if_array()->size(), 104u);
  EXPECT_EQ(folivar::writer::to_bytes(*cid_font.find("CIDSystemInfo")),
            "<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>");
  const auto& descriptor = *doc.objects.at({14, 0}).if_dictionary();
  EXPECT_EQ(descriptor.find("Flags")->if_integer() ? *descriptor.find("Flags")->if_integer() : -1, 4);

  // A character whose glyph has no advance fails before anything is added.
  folivar::Document empty = folivar::document::new_with_trailer({});
  subset::CharGlyphs past_end{{U'A', static_cast<std::uint16_t>(face->num_glyphs())}};
  auto refused = subset::embed_subset_font(empty, *face, {{U'A', 1}}, past_end, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(empty.objects.empty());
}

TEST(Subset, AFontWithoutAPostScriptNameIsCalledTranslationFont) {
  std::string bytes = read_all(std::string(kNoto) + "NotoSans-Regular.ttf");
  auto original = subset::SfntFace::parse(bytes);
  ASSERT_TRUE(original);
  EXPECT_EQ(original->postscript_name(), "NotoSans-Regular");
  // Every name 6 record becomes a name 5 record in place.
  const auto name = original->table("name");
  ASSERT_TRUE(name);
  const std::size_t at = static_cast<std::size_t>(name->data() - bytes.data());
  const std::size_t count = (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t id = at + 6 + 12 * i + 6;
    if (bytes[id] == 0 && bytes[id + 1] == 6) bytes[id + 1] = 5;
  }
  auto face = subset::SfntFace::parse(bytes);
  ASSERT_TRUE(face);
  EXPECT_FALSE(face->postscript_name());
  auto ffont = fonts::FontFace::parse(bytes);
  ASSERT_TRUE(ffont);
  folivar::Document doc = folivar::document::new_with_trailer({});
  auto id = subset::embed_subset_font(doc, *face, {{U'A', 1}}, {{U'A', *ffont->glyph(U'A')}}, {});
  ASSERT_TRUE(id) << id.error().message();
  const auto* base = doc.objects.at(*id).if_dictionary()->find("BaseFont")->if_name();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->bytes.substr(6), "+TranslationFont");
}

TEST(Subset, AFontWithoutOutlinesIsTheFontError) {
  // Noto CJK is a CFF font: it has no glyf table to cut.
  const std::string bytes = read_all("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  auto face = subset::SfntFace::parse(bytes);
  ASSERT_TRUE(face);
  folivar::Document doc = folivar::document::new_with_trailer({});
  auto refused = subset::embed_subset_font(doc, *face, {{U'A', 1}}, {{U'A', 34}}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), files::PdfError::Font);
  EXPECT_EQ(refused.error().message(),
            "a required PDF font is missing or invalid; check TOLVANE_PDF_FONT and TOLVANE_PDF_NOTO_DIR");
  // Cut short inside its table directory, a font does not parse at all.
  EXPECT_FALSE(subset::SfntFace::parse(std::string_view(bytes).substr(0, 40)));
}

TEST_F(Writer, PlainLinesAreDrawnOverThePageWithTheirOwnStates) {
  std::vector<std::string> keep;
  const auto latin = chain_of({std::string(kNoto) + "NotoSans-Regular.ttf", kIpa}, keep);
  const std::string source = source_pdf(dir_);
  TranslatedLine hello;
  hello.text = "Grüße aus 東京";
  hello.font_size = 12;
  hello.matrix = {1, 0, 0, 1, 72, 600};
  hello.color = {128, 0, 0};
  hello.alpha = 128;
  TranslatedLine nbsp;
  nbsp.text = "A\u00A0B";
  nbsp.matrix = {1, 0, 0, 1, 72, 580};
  TranslatedLine again = hello;
  again.text = "Ende";
  again.matrix = {1, 0, 0, 1, 72, 560};
  auto bytes = parser::run_parser_thread_for_export(source, {&latin}, {hello, nbsp, again}, true);
  ASSERT_TRUE(bytes) << bytes.error().message();
  const fs::path out = write("plain.pdf", *bytes);
  const auto check = capture("qpdf --check '" + out.native() + "'");
  EXPECT_TRUE(check.ok) << check.text;
  EXPECT_EQ(page_text(out), "Source line\nGrüße aus 東京\nA\u00A0B\nEnde");
  const auto fonts = capture("pdffonts '" + out.native() + "'");
  // Both faces are used: each is embedded once, as a subset with a ToUnicode map.
  EXPECT_NE(fonts.text.find("+NotoSans-Regular"), std::string::npos) << fonts.text;
  EXPECT_NE(fonts.text.find("+IPAGothic"), std::string::npos) << fonts.text;
  EXPECT_EQ(std::count(fonts.text.begin(), fonts.text.end(), '\n'), 5) << fonts.text;

  auto doc = folivar::reader::load_mem(*bytes);
  ASSERT_TRUE(doc);
  const auto pages = folivar::document::get_pages(*doc);
  const auto contents = folivar::document::get_page_contents(*doc, pages.at(1));
  ASSERT_EQ(contents.size(), 3u);
  auto* prefix = doc->objects.at(contents.front()).if_stream();
  EXPECT_EQ(prefix->content, "q\n");
  const std::string text = added_content(*bytes);
  EXPECT_TRUE(text.starts_with("\nQ\nq /TranslationState0 gs BT 0 Tc 0 Tw 100 Tz 0 Ts 0 Tr\n"
                               "0.5019607843137255 0 0 rg\n1 0 0 1 72 600 Tm /TranslationFont0 12 Tf <"))
      << text;
  // The no-break space gets an ActualText span with its own code unit.
  EXPECT_NE(text.find("/Span << /ActualText <FEFF004100A00042> >> BDC "), std::string::npos) << text;
  EXPECT_NE(text.find("/TranslationFont1 12 Tf <"), std::string::npos) << text;
  // The two lines of half opacity share its state; the opaque line has the other.
  EXPECT_NE(text.find("q /TranslationState1 gs BT"), std::string::npos) << text;
  EXPECT_NE(text.find("q /TranslationState0 gs BT", 1), text.rfind("q /TranslationState0 gs BT")) << text;
  auto resources = unicode::inherited_resources(*doc, pages.at(1));
  ASSERT_TRUE(resources);
  const folivar::Dictionary* states = resources->find("ExtGState")->if_dictionary();
  ASSERT_NE(states, nullptr);
  std::vector<std::pair<std::string, std::string>> added;
  for (const folivar::DictEntry& e : states->entries())
    if (e.key.starts_with("TranslationState"))
      added.emplace_back(e.key, folivar::writer::to_bytes(*e.value.if_dictionary()->find("ca")));
  EXPECT_EQ(added, (std::vector<std::pair<std::string, std::string>>{{"TranslationState0", "0.5019608"},
                                                                      {"TranslationState1", "1"}}));
}

TEST_F(Writer, ShapedRunsCarryTheirTextAndOffsets) {
  std::vector<std::string> keep;
  const auto chain = chain_of({std::string(kNoto) + "NotoSans-Regular.ttf"}, keep);
  const std::string source = source_pdf(dir_);
  auto face = fonts::FontFace::parse(keep[0]);
  TranslatedLine line;
  line.font_size = 12;
  line.matrix = {1, 0, 0, 1, 72, 600};
  ShapedRun two{"ab", {{500, 0, 0, *face->glyph(U'a')}, {500, 0.06f, 250, *face->glyph(U'b')}}, 0};
  line.runs = {two};
  auto bytes = parser::run_parser_thread_for_export(source, {&chain}, {line}, true);
  ASSERT_TRUE(bytes) << bytes.error().message();
  const std::string text = added_content(*bytes);
  // A run of two glyphs gets a span of its text; the second glyph is raised
  // 250 thousandths and moved by its offset against the pen.
  EXPECT_NE(text.find("/TranslationFont0 12 Tf /Span << /ActualText <FEFF00610062> >> BDC [<0001>] TJ 3.000 Ts ["),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<0002>] TJ EMC ET\nQ\n"), std::string::npos) << text;
  const fs::path out = write("shaped.pdf", *bytes);
  EXPECT_EQ(page_text(out), "Source line\nab");
}

using embedded_fonts::embedded_font_files;
using embedded_fonts::glyphs_with_outlines;

// The pixels of a page that PDFium draws darker than mid-grey in every channel, at 2x.
std::size_t inked_pixels(const std::string& pdf, int index = 0) {
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  auto handle = pdfium::load_library();
  EXPECT_TRUE(handle) << handle.error().message();
  if (!handle) return 0;
  const pdfium::Functions& fn = handle->fn();
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(pdf.data(), pdf.size(), nullptr);
  EXPECT_NE(doc, nullptr);
  if (doc == nullptr) return 0;
  FPDF_PAGE page = fn.FPDF_LoadPage(doc, index);
  const inplace::PageRaster raster = inplace::render_page_bitmap(handle->bindings(), page, 2.0);
  fn.FPDF_ClosePage(page);
  fn.FPDF_CloseDocument(doc);
  std::size_t dark = 0;
  for (std::size_t i = 0; i + 3 < raster.pixels.size(); i += 4)
    if (raster.pixels[i] < 128 && raster.pixels[i + 1] < 128 && raster.pixels[i + 2] < 128) ++dark;
  return dark;
}

// Lines of the scripts that are drawn only through shaped runs (their text comes back
// through ActualText, so reading the text back cannot tell a blank line from a drawn one):
// every glyph HarfBuzz gives them keeps its outline in the embedded subset, and PDFium
// draws the line.
TEST_F(Writer, ShapedLinesKeepEveryGlyphOutlineAndAreDrawn) {
  struct Case {
    const char* font;
    fonts::FontScript script;
    const char* text;
  };
  const Case cases[] = {
      {"NotoSansDevanagari-Regular.ttf", fonts::FontScript::Devanagari, "यह अनुच्छेद का अनुवाद है"},
      {"NotoSansBengali-Regular.ttf", fonts::FontScript::Bengali, "এটি অনুচ্ছেদের অনুবাদ"},
      {"NotoSansThai-Regular.ttf", fonts::FontScript::Thai, "นี่คือคำแปลของย่อหน้า"},
      {"NotoSansArabic-Regular.ttf", fonts::FontScript::Arabic, "هذه ترجمة الفقرة"},
  };
  const std::string blank = read_all(pdf_tools::ghostscript_pdf(dir_, "blank", "%!PS\nshowpage\n"));
  ASSERT_FALSE(blank.empty());
  ASSERT_EQ(inked_pixels(blank), 0u);
  for (const Case& c : cases) {
    std::vector<std::string> keep;
    const auto chain = chain_of({std::string(kNoto) + c.font}, keep, c.script);
    const shape::LineShaper shaper = shape::line_shaper(chain);
    TranslatedLine line;
    line.runs = shape::shape_line(shaper, c.text);
    line.actual_text = c.text;
    line.font_size = 20;
    line.matrix = {1, 0, 0, 1, 72, 600};
    auto bytes = parser::run_parser_thread_for_export(blank, {&chain}, {line}, true);
    ASSERT_TRUE(bytes) << c.font << ": " << bytes.error().message();

    const std::set<std::uint16_t> drawable = glyphs_with_outlines(keep[0]);
    std::set<std::uint16_t> shaped;
    for (const ShapedRun& run : line.runs)
      for (const ShapedGlyph& g : run.glyphs)
        if (drawable.contains(g.glyph_id)) shaped.insert(g.glyph_id);
    ASSERT_GE(shaped.size(), 5u) << c.font;
    const std::vector<std::string> files = embedded_font_files(*bytes);
    ASSERT_EQ(files.size(), 1u) << c.font;
    const std::set<std::uint16_t> kept = glyphs_with_outlines(files[0]);
    for (const std::uint16_t g : shaped) EXPECT_TRUE(kept.contains(g)) << c.font << ": glyph " << g;
    // And PDFium draws the line: these 20 pt lines at twice the size ink some 1,900 (Arabic)
    // to 3,800 pixels; with most of their glyphs left blank they ink a few hundred at most.
    EXPECT_GT(inked_pixels(*bytes), 1200u) << c.font;
    write(fmt::format("shaped-{}.pdf", static_cast<int>(c.script)), *bytes);
  }
}

// The PDF with every font name of a NotoSans subset given the tag AAAAAA,
// as a font of the face made elsewhere may be called.
std::string with_foreign_tags(const std::string& pdf) {
  auto doc = folivar::reader::load_mem(pdf);
  if (!doc) return {};
  for (auto& [id, object] : doc->objects) {
    folivar::Dictionary* d = object.if_dictionary();
    if (d == nullptr) continue;
    for (const char* key : {"BaseFont", "FontName"}) {
      const folivar::Object* name = d->find(key);
      if (name == nullptr || name->if_name() == nullptr || name->if_name()->bytes.find("+NotoSans") != 6) continue;
      const std::string renamed = "AAAAAA" + name->if_name()->bytes.substr(6);
      folivar::dictionary::set_name(*d, key, renamed);
    }
  }
  auto saved = folivar::writer::save_document(*doc);
  return saved ? std::move(*saved) : std::string();
}

// A face that a second write uses again (as the layout export draws its
// supplementary pages after the pages rewritten in place) is drawn from one
// font file, which holds the glyphs of both writes with their outlines and
// stays small for the few glyphs used; both pages are drawn. A font of the
// face whose name this writer did not make from its glyphs is left alone.
TEST_F(Writer, AFaceWrittenAgainIsDrawnFromOneSmallFontFile) {
  const std::string blank = read_all(pdf_tools::ghostscript_pdf(dir_, "two-blank", "%!PS\nshowpage\nshowpage\n"));
  ASSERT_EQ(inked_pixels(blank, 1), 0u);
  const std::string noto = std::string(kNoto) + "NotoSans-Regular.ttf";
  std::vector<std::string> keep_first, keep_second;
  const auto first_chain = chain_of({noto, kIpa}, keep_first);
  const auto second_chain = chain_of({noto}, keep_second);  // the same face, read apart
  const auto line_on = [](std::string text, std::uint64_t page) {
    TranslatedLine line;
    line.text = std::move(text);
    line.page_index = page;
    line.font_size = 20;
    line.matrix = {1, 0, 0, 1, 72, 600};
    return line;
  };
  const std::string first_text = "Harbour report", second_text = "Ferry timetable";
  auto first = parser::run_parser_thread_for_export(blank, {&first_chain}, {line_on(first_text, 0)}, true);
  ASSERT_TRUE(first) << first.error().message();

  struct Case {
    const char* name;
    std::string input;
    std::size_t files;
  };
  const Case cases[] = {{"again", *first, 1}, {"foreign", with_foreign_tags(*first), 2}};
  for (const Case& c : cases) {
    ASSERT_FALSE(c.input.empty()) << c.name;
    auto second = parser::run_parser_thread_for_export(c.input, {&second_chain}, {line_on(second_text, 1)}, true);
    ASSERT_TRUE(second) << c.name << ": " << second.error().message();
    const fs::path out = write(fmt::format("{}.pdf", c.name), *second);
    const auto check = capture("qpdf --check '" + out.native() + "'");
    EXPECT_TRUE(check.ok) << c.name << ": " << check.text;
    EXPECT_EQ(page_text(out, 1), first_text) << c.name;
    EXPECT_EQ(page_text(out, 2), second_text) << c.name;
    EXPECT_GT(inked_pixels(*second, 0), 500u) << c.name;
    EXPECT_GT(inked_pixels(*second, 1), 500u) << c.name;
    // MuPDF and ghostscript draw both pages with no word they do not say of the blank source.
    const auto mupdf = [](const fs::path& pdf) { return capture("mutool draw -q -o /dev/null '" + pdf.native() + "'"); };
    const auto drawn = mupdf(out);
    EXPECT_TRUE(drawn.ok) << c.name << ": " << drawn.text;
    EXPECT_EQ(drawn.text, mupdf(dir_ / "two-blank.pdf").text) << c.name;
    const auto gs = capture("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage '" + out.native() + "'");
    EXPECT_TRUE(gs.ok && gs.text.empty()) << c.name << ": " << gs.text;

    // qpdf writes only the objects the document reaches.
    const fs::path reached = dir_ / fmt::format("{}-reached.pdf", c.name);
    ASSERT_TRUE(pdf_tools::run(fmt::format("qpdf '{}' '{}'", out.native(), reached.native()))) << c.name;
    const std::vector<std::string> files = embedded_font_files(read_all(reached));
    ASSERT_EQ(files.size(), c.files) << c.name;
    const auto fonts = capture("pdffonts '" + reached.native() + "'");
    EXPECT_EQ(std::count(fonts.text.begin(), fonts.text.end(), '\n'), 4) << c.name << ": " << fonts.text;
    if (c.files != 1) continue;
    // Both fonts carry the one file's name.
    const std::size_t at = fonts.text.find("+NotoSans-Regular");
    ASSERT_NE(at, std::string::npos) << fonts.text;
    const std::string name = fonts.text.substr(at - 6, 23);
    EXPECT_NE(fonts.text.find(name, at + 1), std::string::npos) << fonts.text;
    const std::set<std::uint16_t> kept = glyphs_with_outlines(files[0]);
    for (const char32_t ch : std::u32string(U"HarbouepFytiml"))
      EXPECT_TRUE(kept.contains(*second_chain.faces[0].glyph(ch))) << static_cast<char>(ch);
    // The subsets that kept the face's hmtx, loca, post and cmap whole were 78 KB
    // of TrueType before compression; these 14 letters' file, its hinting programs and names.
    EXPECT_LT(files[0].size(), 16000u);
    auto face = subset::SfntFace::parse(files[0]);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->num_glyphs(), *kept.rbegin() + 1u);
  }
}

TEST_F(Writer, LinesAreCheckedBeforeAnythingIsParsed) {
  std::vector<std::string> keep;
  const auto chain = chain_of({std::string(kNoto) + "NotoSans-Regular.ttf"}, keep);
  // No lines: the bytes come back as they are, even when they are no PDF.
  auto same = parser::run_parser_thread_for_export("not a pdf", {&chain}, {}, true);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, "not a pdf");
  TranslatedLine line;
  line.text = "x";
  const std::string source = source_pdf(dir_);
  line.alpha = 30;
  EXPECT_FALSE(parser::run_parser_thread_for_export(source, {&chain}, {line}, true));
  line.alpha = 31;
  EXPECT_TRUE(parser::run_parser_thread_for_export(source, {&chain}, {line}, true));
  line.chain = 1;
  auto out_of_range = parser::run_parser_thread_for_export(source, {&chain}, {line}, true);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().kind(), PdfError::Pdf);
  ASSERT_NE(out_of_range.error().pdfium_error(), nullptr);
  EXPECT_EQ(out_of_range.error().pdfium_error()->code, 1u);
  // Not a PDF, with a line to draw: the writer's failure is the same error.
  line.chain = 0;
  EXPECT_FALSE(parser::run_parser_thread_for_export("not a pdf", {&chain}, {line}, true));
}

TEST_F(Writer, AGlyphNoFaceHasIsAPlaceholderOrTheWholeWriteFails) {
  std::vector<std::string> keep;
  const auto chain = chain_of({std::string(kNoto) + "NotoSans-Regular.ttf"}, keep);
  auto doc = folivar::reader::load_mem(source_pdf(dir_));
  ASSERT_TRUE(doc);
  TranslatedLine line;
  line.text = "A\u0E01";  // Thai ko kai: not in Noto Sans
  auto refused = unicode::write_translation(*doc, {&chain}, {line}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "PDF could not be processed: missing translation glyph");
  auto drawn = unicode::write_translation(*doc, {&chain}, {line}, true);
  ASSERT_TRUE(drawn) << drawn.error().message();
  // With placeholders the character is kept for copying out, behind a span.
  const std::string text = added_content(*drawn);
  EXPECT_NE(text.find("/Span << /ActualText <FEFF00410E01> >> BDC <00010002> Tj EMC "), std::string::npos) << text;
}

// Each character of a chain is looked up once: its face, its CID there and
// whether its text needs an ActualText span (a no-break space, a placeholder).
TEST_F(Writer, EachCharacterOfAChainHasOneSlot) {
  std::vector<std::string> keep;
  const auto chain = chain_of({std::string(kNoto) + "NotoSans-Regular.ttf", kIpa}, keep);
  auto doc = folivar::reader::load_mem(source_pdf(dir_));
  ASSERT_TRUE(doc);
  TranslatedLine line;
  line.text = "AB\u00A0\u6771A\u0E01";
  auto a = unicode::assign_glyphs(*doc, {&chain}, {line}, true);
  ASSERT_TRUE(a) << a.error().message();
  struct Case {
    char32_t c;
    std::optional<std::size_t> face;  // none: whichever draws the placeholder
    bool actual_text;
  };
  for (const Case& c : {Case{U'A', 0, false}, Case{U'B', 0, false}, Case{0x00A0, 0, true}, Case{0x6771, 1, false},
                        Case{0x0E01, std::nullopt, true}}) {
    const auto slot = a->char_slots.find({0, c.c});
    ASSERT_NE(slot, a->char_slots.end()) << static_cast<std::uint32_t>(c.c);
    if (c.face) {
      EXPECT_EQ(slot->second.face, *c.face) << static_cast<std::uint32_t>(c.c);
    }
    EXPECT_EQ(slot->second.actual_text, c.actual_text) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(slot->second.cid, a->char_cids[slot->second.face].at(c.c)) << static_cast<std::uint32_t>(c.c);
  }
  EXPECT_EQ(a->char_slots.size(), 5u);
}

// Many pages with lines of their own: each page gets its own lines, drawn
// with the names of its own resources, whatever order the pages' contents
// are made in.
TEST_F(Writer, EachPageOfManyGetsItsOwnLines) {
  std::vector<std::string> keep;
  const auto chain = chain_of({std::string(kNoto) + "NotoSans-Regular.ttf", kIpa}, keep);
  std::string ps = "%!PS\n/Helvetica findfont 12 scalefont setfont\n";
  constexpr int kPages = 24;
  for (int p = 1; p <= kPages; ++p) ps += fmt::format("72 720 moveto (Source {}) show showpage\n", p);
  const std::string source = read_all(pdf_tools::ghostscript_pdf(dir_, "many", ps));
  std::vector<TranslatedLine> lines;
  for (int p = kPages; p >= 1; --p) {
    // Pages listed out of order, two lines on every third page, and a CJK line on every fifth.
    for (int k = 0; k < (p % 3 == 0 ? 2 : 1); ++k) {
      TranslatedLine line;
      line.text = p % 5 == 0 ? fmt::format("東京 {} {}", p, k) : fmt::format("Seite {} Zeile {}", p, k);
      line.page_index = static_cast<std::uint64_t>(p - 1);
      line.font_size = 12;
      line.matrix = {1, 0, 0, 1, 72, 600.0 - 20 * k};
      lines.push_back(line);
    }
  }
  auto bytes = parser::run_parser_thread_for_export(source, {&chain}, lines, true);
  ASSERT_TRUE(bytes) << bytes.error().message();
  const fs::path out = write("many.pdf", *bytes);
  const auto check = capture("qpdf --check '" + out.native() + "'");
  EXPECT_TRUE(check.ok) << check.text;
  for (int p = 1; p <= kPages; ++p) {
    std::string expected = fmt::format("Source {}", p);
    for (int k = 0; k < (p % 3 == 0 ? 2 : 1); ++k)
      expected += p % 5 == 0 ? fmt::format("\n東京 {} {}", p, k) : fmt::format("\nSeite {} Zeile {}", p, k);
    EXPECT_EQ(page_text(out, p), expected) << p;
  }
}

// Two entries of the page tree that are one page object: the second write
// of it meets the first one's fonts and states in its resources and draws
// with names of its own beside them, as when the pages are written one after
// another.
TEST_F(Writer, APageObjectListedTwiceIsWrittenTwiceWithNamesOfItsOwn) {
  std::vector<std::string> keep;
  const auto chain = chain_of({std::string(kNoto) + "NotoSans-Regular.ttf"}, keep);
  auto doc = folivar::reader::load_mem(source_pdf(dir_));
  ASSERT_TRUE(doc);
  const folivar::ObjectId page = folivar::document::get_pages(*doc).at(1);
  auto catalog = folivar::document::catalog(*doc);
  ASSERT_TRUE(catalog);
  const folivar::ObjectId root = *(*catalog)->find("Pages")->if_reference();
  auto tree = folivar::document::get_object_mut(*doc, root);
  ASSERT_TRUE(tree);
  folivar::Dictionary* pages = (*tree)->if_dictionary();
  ASSERT_NE(pages, nullptr);
  pages->set("Kids", folivar::Object(folivar::Array{folivar::Object::reference(page), folivar::Object::reference(page)}));
  pages->set("Count", folivar::Object::integer(2));
  ASSERT_EQ(folivar::document::get_pages(*doc).size(), 2u);
  TranslatedLine first, second;
  first.text = "Erste";
  first.font_size = second.font_size = 12;
  first.matrix = {1, 0, 0, 1, 72, 600};
  second.text = "Zweite";
  second.page_index = 1;
  second.matrix = {1, 0, 0, 1, 72, 580};
  auto bytes = unicode::write_translation(*doc, {&chain}, {first, second}, true);
  ASSERT_TRUE(bytes) << bytes.error().message();
  const std::string text = added_content(*bytes);
  EXPECT_TRUE(text.starts_with("\nQ\nq /TranslationState0_ gs BT ")) << text;
  EXPECT_NE(text.find("/TranslationFont0_ 12 Tf <"), std::string::npos) << text;
  const fs::path out = write("twice.pdf", *bytes);
  EXPECT_EQ(page_text(out, 1), "Source line\nErste\nZweite");
}

// A page whose Resources are the object of a page written before it: its
// resources are what that page's object holds once written, as when the
// pages are written one after another.
TEST_F(Writer, ResourcesThatAreAnEarlierPageAreReadAsWritten) {
  std::vector<std::string> keep;
  const auto chain = chain_of({std::string(kNoto) + "NotoSans-Regular.ttf"}, keep);
  const std::string source = read_all(pdf_tools::ghostscript_pdf(
      dir_, "two", "%!PS\n/Helvetica findfont 12 scalefont setfont 72 720 moveto (One) show showpage\n"
                   "72 720 moveto (Two) show showpage\n"));
  auto doc = folivar::reader::load_mem(source);
  ASSERT_TRUE(doc);
  const auto pages = folivar::document::get_pages(*doc);
  ASSERT_EQ(pages.size(), 2u);
  auto second_page = folivar::document::get_object_mut(*doc, pages.at(2));
  ASSERT_TRUE(second_page);
  (*second_page)->if_dictionary()->set("Resources", folivar::Object::reference(pages.at(1)));
  TranslatedLine first, second;
  first.text = "Eins";
  second.text = "Zwei";
  second.page_index = 1;
  auto bytes = unicode::write_translation(*doc, {&chain}, {first, second}, true);
  ASSERT_TRUE(bytes) << bytes.error().message();
  auto out = folivar::reader::load_mem(*bytes);
  ASSERT_TRUE(out);
  const auto written = folivar::document::get_dictionary(*out, folivar::document::get_pages(*out).at(2));
  ASSERT_TRUE(written);
  const folivar::Object* resources = (*written)->find("Resources");
  ASSERT_NE(resources, nullptr);
  const folivar::Dictionary* dict = resources->if_dictionary();
  ASSERT_NE(dict, nullptr);
  // The first page's object, written, holds its new Contents (before, between and after): the second page's copy has them.
  const folivar::Object* contents = dict->find("Contents");
  ASSERT_NE(contents, nullptr);
  ASSERT_NE(contents->if_array(), nullptr);
  EXPECT_EQ(contents->if_array()->size(), 3u);
  EXPECT_NE(dict->find("Font"), nullptr);
}

TEST_F(Writer, GlyphTextsOfThaiAndLatinRuns) {
  ShapedRun thai{"\u0E01\u0E32\u0E23", {{1, 0, 0, 7}, {1, 0, 0, 8}, {1, 0, 0, 9}, {1, 0, 0, 10}}, 0};
  EXPECT_EQ(unicode::glyph_actual_text(thai, 0).second, "\u0E01");
  EXPECT_EQ(unicode::glyph_actual_text(thai, 2).second, "\u0E23");
  EXPECT_EQ(unicode::glyph_actual_text(thai, 3).second, "");
  thai.glyphs.resize(2);
  EXPECT_EQ(unicode::glyph_actual_text(thai, 0).second, thai.text);
  EXPECT_EQ(unicode::glyph_actual_text(thai, 1).second, "");
  ShapedRun latin{"abc", {{1, 0, 0, 3}, {1, 0, 0, 4}, {1, 0, 0, 5}}, 0};
  EXPECT_EQ(unicode::glyph_actual_text(latin, 0), (std::pair<std::uint16_t, std::string>{3, "abc"}));
  EXPECT_EQ(unicode::glyph_actual_text(latin, 1).second, "");
}

TEST_F(Writer, AnExhaustedBudgetFailsTheWriteBeforeParsing) {
  std::vector<std::string> keep;
  const auto chain = chain_of({std::string(kNoto) + "NotoSans-Regular.ttf"}, keep);
  TranslatedLine line;
  line.text = "x";
  auto spent = folivar::StreamBudget::create(16, 16);
  spent.shared->limit_hit = 16;
  auto written = unicode::rewrite_pdf_bytes(spent, source_pdf(dir_), {&chain}, {line}, true);
  ASSERT_FALSE(written);
  // The budget's own failure, the library's memory-limit error.
  EXPECT_EQ(written.error().message(), files::PdfError::library(folivar::Error::memory_limit(16)).message());
  // Through the parser thread the caller's spent budget is handed on.
  folivar::stream_budget::ScopedThreadBudget slot(spent);
  EXPECT_FALSE(parser::run_parser_thread_for_export(source_pdf(dir_), {&chain}, {line}, true));
}

TEST(Accessors, KindsAreReadWithoutFailing) {
  using folivar::Object;
  EXPECT_EQ(erase::as_number(Object::integer(16777217)), 16777216.0);
  EXPECT_EQ(erase::as_number(Object::real(0.5f)), 0.5);
  EXPECT_FALSE(erase::as_number(Object::name("N")));
  EXPECT_FALSE(erase::as_number(Object::reference(3, 0)));
  EXPECT_FALSE(erase::as_dictionary(Object(folivar::Stream{})));
  EXPECT_TRUE(erase::as_dictionary(Object(folivar::Dictionary{})));
  EXPECT_TRUE(erase::as_array(Object(folivar::Array{})));
  EXPECT_FALSE(erase::as_array(Object::null()));

  folivar::Dictionary d;
  d.set("A", Object::integer(1));
  d.set("B", Object::name("stop"));
  const auto copy_all = [](const Object& o) -> std::optional<Object> { return o; };
  const auto no_names = [](const Object& o) -> std::optional<Object> {
    if (o.is_name()) return std::nullopt;
    return o;
  };
  EXPECT_EQ(erase::copy_dictionary(d, copy_all), d);
  EXPECT_FALSE(erase::copy_dictionary(d, no_names));
  EXPECT_EQ(erase::copy_dictionary(folivar::Dictionary{}, no_names), folivar::Dictionary{});
}

}  // namespace
}  // namespace files::pdf
