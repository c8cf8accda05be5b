// Font decoding for erasure: which fonts are accepted, their widths, and the
// text of each code, on font dictionaries written by hand and on the fonts
// of PDFs made by ghostscript, LibreOffice and cairo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "erase/real_pdfs.hpp"
#include "files/pdf/erase/font_decoding.hpp"
#include "files/pdf/erase/split.hpp"
#include "files/pdf/fonts/font_files.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/pdf/writer/translated_text.hpp"
#include "files/pdf/writer/writer_thread.hpp"
#include "folivar/document.hpp"
#include "folivar/page_tree.hpp"
#include "folivar/reader.hpp"
#include "pdf_tools.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using files::pdf::erase::decode_font;
using files::pdf::erase::FontDecoding;
using files::pdf::erase::FontDecodingContext;
using files::pdf::erase::glyph_text_for_name;

// The length is taken from the body itself, so a test can change the body freely. The line break
// before endstream is not counted in it.
std::string stream(std::string_view dict, std::string_view body) {
  return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, body.size(), body);
}

// Wraps the mappings in a complete CMap. The pairs bring their own count and operators, such as "1
// beginbfrange ... endbfrange", and the codespace decides how many bytes its codes are written
// with.
std::string to_unicode(std::string_view codespace, std::string_view pairs) {
  return stream("", fmt::format("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                "/CMapName /Test def /CMapType 2 def\n1 begincodespacerange {} endcodespacerange\n"
                                "{} endcmap CMapName currentdict /CMap defineresource pop end end",
                                codespace, pairs));
}

// Fonts written as the objects of a small PDF: object 1 is the catalog, the
// font under test is object 2, the further objects follow from 3.
class Fonts : public ::testing::Test {
 protected:
  // Builds a fresh document for each call, where more[0] becomes object 3, more[1] object 4 and so
  // on. An empty result means that the font was refused; if the PDF itself could not be built, an
  // expectation fails as well. The notes are not cleared between calls, so a test sees those of
  // all its calls together.
  std::optional<FontDecoding> decode(const std::string& font, std::vector<std::string> more = {},
                                     std::string_view name = "F1", std::uint32_t page = 1) {
    std::vector<std::string> objects = {"<< /Type /Catalog >>", font};
    for (auto& o : more) objects.push_back(std::move(o));
    auto doc = folivar::reader::load_mem(pdf_tools::build_pdf(objects));
    EXPECT_TRUE(doc.has_value());
    if (!doc) return std::nullopt;
    // Moved into the fixture before the lookup, so that the dictionary found next belongs to the
    // document the context refers to.
    document_ = std::move(*doc);
    auto dict = folivar::document::get_dictionary(document_, {2, 0});
    EXPECT_TRUE(dict.has_value());
    if (!dict) return std::nullopt;
    FontDecodingContext context{document_, notes_, page};
    auto decoded = decode_font(context, name, **dict);
    if (!decoded) return std::nullopt;
    // The name has to come back unchanged: shown_text stores the returned pair in a map and later
    // finds the font there by the name a Tf operator gives.
    EXPECT_EQ(decoded->first, name);
    return std::move(decoded->second);
  }

  folivar::Document document_;
  std::vector<std::string> notes_;
};

TEST_F(Fonts, SimpleFontWidths) {
  // Widths are given to consecutive codes from FirstChar on, so 250 belongs to code 32 and 333 to
  // code 33.
  const auto font = decode("<< /Type /Font /Subtype /TrueType /FirstChar 32 /Widths [250 333] >>");
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(font->widths, (std::map<std::uint32_t, double>{{32, 250}, {33, 333}}));
  // Without a MissingWidth there is no default for a simple font, unlike a Type0 font, which falls
  // back on 1000.
  EXPECT_FALSE(font->default_width.has_value());
  EXPECT_EQ(font->code_length, 1);
  EXPECT_TRUE(notes_.empty());

  // The same entries behind references: object 3 is FirstChar, 4 the widths, 5 the descriptor, and
  // 6 the MissingWidth inside it. With FirstChar 65, the widths 722 and 0.5 belong to codes 65 and
  // 66.
  const auto described = decode(
      "<< /Type /Font /Subtype /Type1 /FirstChar 3 0 R /Widths 4 0 R /FontDescriptor 5 0 R"
      " /Encoding /WinAnsiEncoding >>",
      {"65", "[ 722 0.5 ]", "<< /Type /FontDescriptor /MissingWidth 6 0 R >>", "278"});
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->widths, (std::map<std::uint32_t, double>{{65, 722}, {66, 0.5}}));
  EXPECT_EQ(described->default_width, 278.0);
  EXPECT_EQ(described->texts.at(65), U"A");
  // Code 0x80 is the euro sign in WinAnsi, so this fails if codes are simply taken as Unicode
  // values. It also lies outside Widths: a code can have a text without having a width of its own.
  EXPECT_EQ(described->texts.at(0x80), U"\u20AC");
}

TEST_F(Fonts, UnsupportedFontsLeaveANote) {
  // Each font has one reason to be refused. The references matter: object 3 is the name TrueType
  // and object 5 the name Identity-H, both accepted when written directly, so these two cases show
  // that Subtype and Encoding are not followed through a reference. As a width or as a descendant
  // font, object 3 is simply the wrong type. Object 4 is a usable CID font, which leaves
  // Identity-V as the only reason in its case.
  const std::string fonts[] = {
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Font /Subtype /Type3 /FirstChar 0 /Widths [1] >>",
      "<< /Type /Font /Subtype 3 0 R /FirstChar 0 /Widths [1] >>",
      "<< /Type /Font /FirstChar 0 /Widths [1] >>",
      "<< /Type /Font /Subtype /TrueType /FirstChar 0.5 /Widths [1] >>",
      "<< /Type /Font /Subtype /TrueType /FirstChar 0 /Widths [1 /x] >>",
      "<< /Type /Font /Subtype /TrueType /FirstChar 0 /Widths [1 3 0 R] >>",
      "<< /Type /Font /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [4 0 R] >>",
      "<< /Type /Font /Subtype /Type0 /Encoding 5 0 R /DescendantFonts [4 0 R] >>",
      "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [] >>",
      "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [3 0 R] >>",
  };
  const std::vector<std::string> more = {"/TrueType", "<< /Type /Font /Subtype /CIDFontType2 >>", "/Identity-H"};
  for (const std::string& font : fonts) EXPECT_FALSE(decode(font, more, "F1", 3).has_value()) << font;
  // One note for each refused font, no more and no fewer, since the notes add up over the whole
  // loop.
  EXPECT_EQ(notes_.size(), std::size(fonts));
  EXPECT_EQ(notes_.front(), "page 3: unsupported font F1");

  // The resource name is shown as UTF-8, an ill-formed sequence as U+FFFD.
  EXPECT_FALSE(decode(fonts[0], {}, "F\xff" "2", 7).has_value());
  // The name is the three bytes F, 0xFF and 2. Only the middle one is replaced; the digit after it
  // is kept.
  EXPECT_EQ(notes_.back(), "page 7: unsupported font F\uFFFD2");
}

TEST_F(Fonts, Type0Widths) {
  // DescendantFonts is reached through two references, first to the array in object 3 and then to
  // the CID font in object 4. Object 5 is a list of widths which a W array can refer to.
  const auto type0 = [&](std::string_view cid_font) {
    return decode("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts 3 0 R >>",
                  {"[4 0 R]", std::string(cid_font), "[500 600]"});
  };
  // W mixes two forms here. A first code with a list gives consecutive widths, 1 to 500 and 2 to
  // 600; a first code, a last code and a number give one width to the range, both ends included,
  // so 10 to 20 are eleven codes of 700.
  const auto font = type0("<< /Type /Font /Subtype /CIDFontType2 /W [1 5 0 R 10 20 700] >>");
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(font->code_length, 2);
  EXPECT_EQ(font->default_width, 1000.0);
  std::map<std::uint32_t, double> expected = {{1, 500}, {2, 600}};
  for (std::uint32_t c = 10; c <= 20; ++c) expected[c] = 700;
  EXPECT_EQ(font->widths, expected);

  EXPECT_EQ(type0("<< /DW 480 >>")->default_width, 480.0);
  // A DW that is not a number is passed over in favour of 1000, whereas a malformed W refuses the
  // whole font, as the cases below show.
  EXPECT_EQ(type0("<< /DW /Wide /W [] >>")->default_width, 1000.0);
  // The widest range that is accepted: 0 to 65536 holds 65537 codes. One code more, 0 to 65537, is
  // among the bad cases below.
  EXPECT_EQ(type0("<< /W [0 65536 1] >>")->widths.size(), 65537u);
  // The last code is the largest 32-bit value. A loop that counts a 32-bit code up while it is not
  // above the last one would wrap to 0 here and never end.
  EXPECT_EQ(type0("<< /W [4294967295 4294967295 3] >>")->widths, (std::map<std::uint32_t, double>{{4294967295u, 3}}));
  // In order: a code with nothing after it, a range that runs backwards, one that is too wide, one
  // without its width, a list with a name in it, a name as the first code, and a string as the
  // last.
  for (const char* bad : {"<< /W [5] >>", "<< /W [5 4 100] >>", "<< /W [0 65537 1] >>", "<< /W [0 1] >>",
                          "<< /W [0 [1 /x]] >>", "<< /W [/a [1]] >>", "<< /W [0 (s) 1] >>"})
    EXPECT_FALSE(type0(bad).has_value()) << bad;
}

TEST_F(Fonts, TextsFromToUnicode) {
  // Code 65 is 0x41, so it has both a Difference and a mapping. 0x42 is mapped to U+FFFD, 0x43 is
  // left out of the map, and 0x44 is mapped to two characters.
  const auto font = decode("<< /Type /Font /Subtype /TrueType /FirstChar 65 /Widths [1 1 1] /ToUnicode 3 0 R"
                           " /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /bullet] >> >>",
                           {to_unicode("<00> <FF>", "3 beginbfchar <41> <FB01> <42> <FFFD> <44> <00410308> endbfchar\n")});
  ASSERT_TRUE(font.has_value());
  // The ligature is spelt out; the Differences are ignored for the codes the
  // map names, and a code it leaves out reads as its encoding gives it.
  EXPECT_EQ(font->texts.at(0x41), U"fi");
  // A mapping to U+FFFD leaves the code without a text. It does not fall back on the B of the
  // encoding, as a code missing from the map would.
  EXPECT_FALSE(font->texts.contains(0x42));
  EXPECT_EQ(font->texts.at(0x43), U"C");
  // The letter and its combining diaeresis stay two characters; they are not composed into one.
  EXPECT_EQ(font->texts.at(0x44), U"A\u0308");

  // groff's gropdf maps only its ligatures, in two-byte codes: every other
  // code reads through the encoding and its Differences.
  const auto partial = decode("<< /Type /Font /Subtype /Type1 /FirstChar 0 /Widths [1 1 1] /ToUnicode 3 0 R"
                              " /Encoding << /Differences [0 /asciicircum 97 /a /b 141 /fl] >> >>",
                              {to_unicode("<0000> <FFFF>", "1 beginbfrange <008b> <008d> [<00660066> <00660069> <0066006c>]"
                                                           " endbfrange\n")});
  ASSERT_TRUE(partial.has_value());
  // The map writes <008b> while the font reads one-byte codes, so the two are matched by value and
  // not by length. The range gives its list out in order: 0x8b is ff, 0x8c is ffi and 0x8d is fl.
  EXPECT_EQ(partial->texts.at(0x8b), U"ff");
  EXPECT_EQ(partial->texts.at(0x8d), U"fl");
  EXPECT_EQ(partial->texts.at(0), U"^");
  EXPECT_EQ(partial->texts.at(0x61), U"a");
  EXPECT_EQ(partial->texts.at(0x62), U"b");
  // No Difference names 0x65 and there is no BaseEncoding, yet the code still reads as e.
  EXPECT_EQ(partial->texts.at(0x65), U"e");

  const auto type0 = decode(
      "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [4 0 R] /ToUnicode 3 0 R >>",
      {to_unicode("<0000> <FFFF>", "2 beginbfchar <0003> <0048> <0104> <D83DDE00> endbfchar\n"),
       "<< /Type /Font /Subtype /CIDFontType2 >>"});
  ASSERT_TRUE(type0.has_value());
  // D83D DE00 is a surrogate pair and has to become one character: 0x10000 + 0x3D * 0x400 + 0x200
  // is 0x1F600. The whole map is compared, because a Type0 font has no encoding to fill in the
  // codes that its ToUnicode leaves out.
  EXPECT_EQ(type0->texts, (std::map<std::uint32_t, std::u32string>{{3, U"H"}, {0x104, U"\U0001F600"}}));
}

TEST_F(Fonts, TextsFromTheEncodingAndDifferences) {
  // A number in Differences sets the code and each name after it takes the next one, so space is
  // 32, bullet is 33, and uni0041 starts again at 65.
  const auto font = decode(
      "<< /Type /Font /Subtype /Type1 /FirstChar 32 /Widths [1] /Encoding 3 0 R >>",
      {"<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [32 /space /bullet 65 /uni0041] >>"});
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(font->texts.at(32), U" ");
  EXPECT_EQ(font->texts.at(33), U"\u2022");
  // A name that is not in the table takes the text of its code away. The A of the base encoding
  // would be wrong, since the font says that it draws another glyph there.
  EXPECT_FALSE(font->texts.contains(65));
  EXPECT_EQ(font->texts.at(66), U"B");

  // A ToUnicode that cannot be read falls back on the encoding.
  const auto fallback = decode(
      "<< /Type /Font /Subtype /TrueType /FirstChar 0 /Widths [1] /ToUnicode 4 0 R /Encoding 3 0 R >>",
      {"<< /Differences [/ffi /A 97 /zero /nosuchname] >>", "42"});
  // Names before the first number count from code 0, so ffi is 0 and A is 1. After 97, zero is 97
  // and the unknown name 98, which loses its b, while 99 is untouched and keeps its c. The
  // ToUnicode is the number 42 and not a stream.
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->texts.at(0), U"ffi");
  EXPECT_EQ(fallback->texts.at(1), U"A");
  EXPECT_EQ(fallback->texts.at(97), U"0");
  EXPECT_FALSE(fallback->texts.contains(98));
  EXPECT_EQ(fallback->texts.at(99), U"c");

  // Without Type Font the object library gives no encoding: only the names count.
  const auto untyped = decode("<< /Subtype /Type1 /FirstChar 0 /Widths [1] /Encoding << /Differences [7 /fl] >> >>");
  ASSERT_TRUE(untyped.has_value());
  EXPECT_EQ(untyped->texts, (std::map<std::uint32_t, std::u32string>{{7, U"fl"}}));
}

TEST(GlyphNames, BuiltInTable) {
  EXPECT_EQ(glyph_text_for_name("Q"), U"Q");
  EXPECT_EQ(glyph_text_for_name("z"), U"z");
  EXPECT_EQ(glyph_text_for_name("seven"), U"7");
  EXPECT_EQ(glyph_text_for_name("quotedblright"), U"\u201D");
  // Ligature names give their separate letters, in the same way as ligatures in a ToUnicode map
  // are spelt out.
  EXPECT_EQ(glyph_text_for_name("ffl"), U"ffl");
  EXPECT_EQ(glyph_text_for_name("asciitilde"), U"~");
  // An unknown name gives no text at all, not a guess. That includes uniXXXX names, whose value
  // could be computed, and accented letters such as Eacute.
  for (const char* unknown : {"", "AB", "uni0041", "Eacute", "g123", "é"})
    EXPECT_FALSE(glyph_text_for_name(unknown).has_value()) << unknown;
}

// The texts of everything a page shows, read through the page's fonts: what
// the matcher will compare against the characters PDFium reports.
std::u32string shown_text(const std::string& pdf, std::vector<std::string>& notes) {
  auto doc = folivar::reader::load_mem(pdf);
  EXPECT_TRUE(doc.has_value());
  if (!doc) return {};
  std::u32string text;
  for (const auto& joined : erase_checks::joined_pages(*doc)) {
    // Made anew for each page, since the same resource name can stand for different fonts on
    // different pages.
    std::map<std::string, FontDecoding> fonts;
    FontDecodingContext context{*doc, notes, joined.page};
    // A refused font leaves its note and stays out of the map, so text drawn with it is skipped
    // later on.
    for (const auto& [name, dict] :
         folivar::document::get_page_fonts(*doc, joined.id).value_or(folivar::document::FontMap{}))
      if (auto decoded = decode_font(context, name, *dict)) fonts.insert(std::move(*decoded));
    auto ops = files::pdf::erase::split_content_operations(joined.bytes, joined.seams);
    EXPECT_TRUE(ops.has_value());
    const FontDecoding* font = nullptr;
    // Anything but a string is ignored, so the elements of a TJ array can be passed in one by one,
    // position adjustments included.
    const auto show = [&](const folivar::Object& o) {
      const folivar::String* s = o.if_string();
      if (!s || !font) return;
      // A code cut off at the end of the string is dropped: three bytes in a font with two-byte
      // codes give one code.
      for (std::size_t i = 0; i + font->code_length <= s->bytes.size(); i += font->code_length) {
        std::uint32_t code = 0;
        // The high byte comes first, so the bytes 01 04 are code 0x104. Without the cast, a byte
        // from 0x80 up could be negative where char is signed and would set all the higher bits of
        // the code.
        for (std::size_t k = 0; k < font->code_length; ++k) code = code << 8 | static_cast<unsigned char>(s->bytes[i + k]);
        // A code without a text leaves a question mark, so that a gap breaks the comparison in the
        // tests and does not go unnoticed.
        if (auto it = font->texts.find(code); it != font->texts.end()) text += it->second;
        else text += U'?';
      }
    };
    for (const auto& op : ops.value_or(std::vector<files::pdf::erase::ContentOperation>{})) {
      const auto& [name, operands] = op.operation;
      if (name == "Tf" && !operands.empty() && operands[0].if_name()) {
        auto it = fonts.find(operands[0].if_name()->bytes);
        // The pointer stays valid because the map is filled before the first operation and not
        // changed afterwards. It is null for a font that was refused.
        font = it == fonts.end() ? nullptr : &it->second;
      } else if ((name == "Tj" || name == "'" || name == "\"") && !operands.empty()) {
        // The string is the last operand of all three operators; the double quote operator has two
        // spacing numbers before it.
        show(operands.back());
      } else if (name == "TJ" && !operands.empty() && operands[0].if_array()) {
        for (const auto& element : *operands[0].if_array()) show(element);
      }
    }
  }
  // Some producers write a space and others only move the position, so spaces are left out of the
  // comparison and the expected texts are written without them.
  std::erase(text, U' ');
  return text;
}

// The PDFs are made once for all the tests here, as running the tools is slow. Each flag tells
// whether its files could be made, and a test asserts the flags it needs before it reads them.
class RealFonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tolvane_test::TempDir("tolvane-erase-fonts");
    const fs::path& d = dir_->path();
    // Ghostscript embeds this font with its widths; the standard Helvetica
    // it writes as a bare name without any.
    std::string embedded = pdf_tools::kTextPostscript;
    // The 11 characters are the slash, the name and the space after it. That space keeps longer
    // names such as Helvetica-Bold from matching, and the replacement does not contain the
    // searched text, so the loop ends.
    for (std::size_t at; (at = embedded.find("/Helvetica ")) != std::string::npos;)
      embedded.replace(at, 11, "/NimbusSans-Regular ");
    // The flag stands for both files, the one with the embedded font and the one with the standard
    // font. The cairo file is made from the first, so it is tried only after this has succeeded.
    made_gs_ = !pdf_tools::ghostscript_pdf(d, "gs", embedded).empty() &&
               !pdf_tools::ghostscript_pdf(d, "gs-standard", pdf_tools::kTextPostscript).empty();
    made_cairo_ = made_gs_ && erase_checks::cairo_pdf(d / "gs.pdf", d / "cairo.pdf");
    made_lo_ = erase_checks::libreoffice_text_pdf(
        d, "letter", "The quick brown fox jumps over the lazy dog.\nﬁne ﬂour, “quoted” — 東京の春\n");
    // Ghostscript writes LibreOffice's TrueType subsets again as Type1 fonts
    // with an encoding dictionary of Differences.
    made_gs_lo_ = made_lo_ && pdf_tools::run(fmt::format("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite "
                                                         "-sOutputFile='{}' '{}'",
                                                         (d / "gs-letter.pdf").native(), (d / "letter.pdf").native()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A pointer, so that the directory is made and removed with the suite and not with the program's
  // other static objects.
  static inline tolvane_test::TempDir* dir_ = nullptr;
  static inline bool made_gs_ = false;
  static inline bool made_cairo_ = false;
  static inline bool made_lo_ = false;
  static inline bool made_gs_lo_ = false;
};

TEST_F(RealFonts, GhostscriptAndCairoFontsReadTheirText) {
  ASSERT_TRUE(made_gs_ && made_cairo_);
  for (const char* name : {"gs.pdf", "cairo.pdf"}) {
    std::vector<std::string> notes;
    const std::u32string text = shown_text(tolvane_test::read_file(dir_->path() / name), notes);
    // The message is only evaluated when the expectation fails, and then there is at least one
    // note, so front() is never called on an empty list.
    EXPECT_TRUE(notes.empty()) << name << ": " << notes.front();
    EXPECT_NE(text.find(U"Thequickbrownfoxjumpsoverthelazydogand"), std::u32string::npos) << name;
    EXPECT_NE(text.find(U"Anotherparagraphafterawidegap."), std::u32string::npos) << name;
    EXPECT_NE(text.find(U"Textofthesecondpage."), std::u32string::npos) << name;
  }
}

TEST_F(RealFonts, StandardFontWithoutWidthsIsUnsupported) {
  ASSERT_TRUE(made_gs_);
  std::vector<std::string> notes;
  const std::u32string text = shown_text(tolvane_test::read_file(dir_->path() / "gs-standard.pdf"), notes);
  // An assertion and not an expectation, because the lines below index both notes.
  ASSERT_EQ(notes.size(), 2u);  // one per page
  EXPECT_TRUE(notes[0].starts_with("page 1: unsupported font ")) << notes[0];
  EXPECT_TRUE(notes[1].starts_with("page 2: unsupported font ")) << notes[1];
  // Empty, without even question marks: those stand for unknown codes of an accepted font, whereas
  // text in a refused font is skipped as a whole.
  EXPECT_TRUE(text.empty());
}

TEST_F(RealFonts, LibreOfficeFontsReadTheirText) {
  ASSERT_TRUE(made_lo_);
  std::vector<std::string> notes;
  const std::u32string text = shown_text(tolvane_test::read_file(dir_->path() / "letter.pdf"), notes);
  EXPECT_TRUE(notes.empty()) << notes.front();
  EXPECT_NE(text.find(U"Thequickbrownfoxjumpsoverthelazydog."), std::u32string::npos);
  // These characters are far outside any one-byte encoding, so their texts can only come from the
  // ToUnicode map.
  EXPECT_NE(text.find(U"東京の春"), std::u32string::npos);
}

TEST_F(RealFonts, GhostscriptDifferencesReadTheirText) {
  ASSERT_TRUE(made_gs_lo_);
  std::vector<std::string> notes;
  const std::u32string text = shown_text(tolvane_test::read_file(dir_->path() / "gs-letter.pdf"), notes);
  EXPECT_TRUE(notes.empty()) << notes.front();
  EXPECT_NE(text.find(U"Thequickbrownfoxjumpsoverthelazydog."), std::u32string::npos);
}

// The text PDFium reads from the first page: its characters from the
// content, without spaces and the line ends it adds itself.
std::u32string pdfium_text(const std::string& pdf) {
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  auto handle = files::pdf::pdfium::load_library();
  EXPECT_TRUE(handle.has_value());
  if (!handle) return {};
  const auto& fn = handle->fn();
  std::u32string text;
  // PDFium does not copy the buffer, so the string has to stay alive until the document is closed.
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(pdf.data(), pdf.size(), nullptr);
  EXPECT_NE(doc, nullptr);
  if (!doc) return text;
  FPDF_PAGE page = fn.FPDF_LoadPage(doc, 0);
  FPDF_TEXTPAGE text_page = page ? fn.FPDFText_LoadPage(page) : nullptr;
  // If the page or its text cannot be loaded the count is 0, and the empty result then fails the
  // caller's comparison.
  for (int i = 0, n = text_page ? fn.FPDFText_CountChars(text_page) : 0; i < n; ++i) {
    const auto c = static_cast<char32_t>(fn.FPDFText_GetUnicode(text_page, i));
    if (fn.FPDFText_IsGenerated(text_page, i) == 0 && c != U' ' && c != U'\r' && c != U'\n') text += c;
  }
  // Closed in the reverse order of loading, since the text page depends on the page and the page
  // on the document.
  if (text_page) fn.FPDFText_ClosePage(text_page);
  if (page) fn.FPDF_ClosePage(page);
  fn.FPDF_CloseDocument(doc);
  return text;
}

std::string read_bytes(const std::string& path) { return tolvane_test::read_file(path); }

// The translated text writer embeds Type0 Identity-H subsets with W arrays
// and ToUnicode maps, and draws them in a content stream of its own beside the
// page's: what is read of them matches what PDFium reads.
TEST_F(RealFonts, Type0FontsOfTheTranslatedTextWriter) {
  ASSERT_TRUE(made_gs_);
  // Declared before the chain, so that the bytes outlive the faces parsed from them.
  std::vector<std::string> keep = {read_bytes("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"),
                                   read_bytes("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf")};
  files::pdf::fonts::FontFallbackChain chain;
  for (const std::string& bytes : keep) {
    auto face = files::pdf::fonts::FontFace::parse(bytes);
    ASSERT_TRUE(face.has_value());
    chain.faces.push_back(std::move(*face));
  }
  chain.first_script = files::pdf::fonts::FontScript::Latin;
  files::pdf::TranslatedLine line;
  // Noto Sans has no glyphs for the Japanese characters, so this one line needs both faces. It
  // also holds a ligature character, which has to read as the two letters f and i.
  line.text = "Grüße aus 東京 ﬁnal";
  line.font_size = 12;
  line.matrix = {1, 0, 0, 1, 72, 600};
  auto written = files::pdf::parser::run_parser_thread_for_export(
      tolvane_test::read_file(dir_->path() / "gs.pdf"), {&chain}, {line}, true);
  ASSERT_TRUE(written.has_value()) << written.error().message();

  auto doc = folivar::reader::load_mem(*written);
  ASSERT_TRUE(doc.has_value());
  const folivar::ObjectId first = folivar::document::get_pages(*doc).at(1);
  std::vector<std::string> notes;
  FontDecodingContext context{*doc, notes, 1};
  std::size_t type0 = 0;
  for (const auto& [name, dict] : folivar::document::get_page_fonts(*doc, first).value_or(folivar::document::FontMap{})) {
    // The page still has the fonts it came with; only those added by the writer are checked here.
    if (!name.starts_with("TranslationFont")) continue;
    const auto decoded = decode_font(context, name, *dict);
    ASSERT_TRUE(decoded.has_value()) << name;
    EXPECT_EQ(decoded->second.code_length, 2);
    EXPECT_FALSE(decoded->second.widths.empty());
    EXPECT_FALSE(decoded->second.texts.empty());
    // A code with a text but no width could be read but not placed, so each one needs an entry of
    // its own in W and not just the default.
    for (const auto& [code, text] : decoded->second.texts) EXPECT_TRUE(decoded->second.widths.contains(code)) << code;
    ++type0;
  }
  // One subset for each of the two faces. The count also proves that the loop above has checked
  // something.
  EXPECT_EQ(type0, 2u);
  EXPECT_TRUE(notes.empty()) << notes.front();

  std::vector<std::string> page_notes;
  const std::u32string decoded = shown_text(*written, page_notes);
  const std::u32string expected = U"Grüßeaus東京final";
  // Searched for and not compared as a whole, because the page still shows its original text as
  // well.
  EXPECT_NE(decoded.find(expected), std::u32string::npos);
  const std::u32string read = pdfium_text(*written);
  EXPECT_NE(read.find(expected), std::u32string::npos);
}

// The font fixtures made by ghostscript: a TrueType font with a symbolic
// cmap and a ToUnicode map, and a CID-keyed TrueType font through
// Identity-H, read back with the text PDFium reads; a Type3 font is refused.
TEST(FontFixtures, TextsAgreeWithPdfium) {
  const fs::path dir = fs::path(TOLVANE_PDF_FIXTURES) / "fonts";
  for (const auto& [name, code_length] : std::vector<std::pair<const char*, int>>{{"truetype.pdf", 1}, {"type0-identity.pdf", 2}}) {
    const std::string pdf = tolvane_test::read_file(dir / name);
    auto doc = folivar::reader::load_mem(pdf);
    ASSERT_TRUE(doc.has_value()) << name;
    std::vector<std::string> notes;
    FontDecodingContext context{*doc, notes, 1};
    const auto fonts = folivar::document::get_page_fonts(*doc, folivar::document::get_pages(*doc).at(1));
    // Without a font the loop below would pass without checking anything.
    ASSERT_TRUE(fonts.has_value() && !fonts->empty()) << name;
    for (const auto& [resource, dict] : *fonts) {
      const auto decoded = decode_font(context, resource, *dict);
      ASSERT_TRUE(decoded.has_value()) << name;
      EXPECT_EQ(decoded->second.code_length, code_length) << name;
      EXPECT_FALSE(decoded->second.widths.empty()) << name;
    }
    std::vector<std::string> shown_notes;
    const std::u32string shown = shown_text(pdf, shown_notes);
    // Here the whole texts have to be equal, so a single unknown code, read as a question mark, is
    // enough to fail. pdfium_text reads the first page only while shown_text reads all of them, so
    // these fixtures must not show text on a further page.
    EXPECT_EQ(shown, pdfium_text(pdf)) << name;
    EXPECT_TRUE(shown_notes.empty()) << name;
  }
  std::vector<std::string> notes;
  EXPECT_TRUE(shown_text(tolvane_test::read_file(dir / "type3.pdf"), notes).empty());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("page 1: unsupported font ")) << notes[0];
}

}  // namespace
