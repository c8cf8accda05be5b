// The system font source PDFium gets: the faces read from fontconfig's
// caches, PDFium's requests answered from them, and documents whose fonts are
// not embedded read and drawn exactly as with PDFium's own scan of the fonts.
#include "files/pdf/fonts/system_fonts.hpp"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/pdf/document/text_document.hpp"
#include "files/pdf/fonts/location.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "pdf_tools.hpp"

namespace files::pdf {
namespace {

namespace fs = std::filesystem;
using fonts::InstalledFace;

const InstalledFace* named(std::string_view name) {
  const auto& faces = fonts::system_faces();
  const auto i = fonts::find_face(faces, name);
  return i ? &faces[*i] : nullptr;
}

std::string mapped(int weight, bool italic, int charset, int pitch, std::string_view face) {
  bool exact = false;
  const auto i = fonts::map_face(weight, italic, charset, pitch, face, &exact);
  return i ? fonts::system_faces()[*i].name : std::string("(none)");
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SystemFonts, ListsTheInstalledTrueTypeAndOpenTypeFacesByPdfiumName) {
  const auto& faces = fonts::system_faces();
  ASSERT_GT(faces.size(), 50u);
  for (const InstalledFace& f : faces) {
    EXPECT_EQ(f.file.rfind("/usr/share/fonts/", 0), 0u) << f.file;
    EXPECT_FALSE(f.file.ends_with(".pfb") || f.file.ends_with(".t1") || f.file.ends_with(".afm")) << f.file;
  }
  const InstalledFace* regular = named("Liberation Sans");
  const InstalledFace* bold_italic = named("Liberation Sans Bold Italic");
  const InstalledFace* gothic = named("IPAPGothic");
  ASSERT_NE(regular, nullptr);
  ASSERT_NE(bold_italic, nullptr);
  ASSERT_NE(gothic, nullptr);
  EXPECT_FALSE(regular->bold || regular->italic || regular->serif);
  EXPECT_TRUE(bold_italic->bold && bold_italic->italic);
  ASSERT_NE(named("Liberation Serif"), nullptr);
  EXPECT_TRUE(named("Liberation Serif")->serif);
  EXPECT_EQ(regular->charsets, 1u);  // every face is listed under the first charset
  EXPECT_EQ(gothic->charsets & 3u, 3u);  // and a Japanese one under Shift-JIS
  // One face per name, in name order.
  for (std::size_t i = 1; i < faces.size(); ++i) EXPECT_LT(faces[i - 1].name, faces[i].name);
}

TEST(SystemFonts, AnswersRequestsAsPdfiumWouldAndLeavesTheRestToItsBuiltInFaces) {
  using namespace fonts;
  // The standard fonts are found only under their Windows names; without
  // those PDFium draws them with its built-in faces.
  const std::string arial = named("Arial") != nullptr ? "Arial" : "(none)";
  const std::string times = named("Times New Roman Bold") != nullptr ? "Times New Roman Bold" : "(none)";
  struct Case {
    int weight;
    bool italic;
    int charset;
    int pitch;
    std::string_view face;
    std::string expected;
  };
  const Case cases[] = {
      {400, false, kCharsetAnsi, 0, "Liberation Sans", "Liberation Sans"},
      {700, false, kCharsetAnsi, 0, "Liberation Sans", "Liberation Sans Bold"},
      {400, true, kCharsetAnsi, 0, "Liberation Serif", "Liberation Serif Italic"},
      {700, true, kCharsetDefault, 0, "Liberation Sans", "Liberation Sans Bold Italic"},
      // Among equals the first in name order.
      {400, false, kCharsetAnsi, 0, "Liberation", "Liberation Mono"},
      {400, false, kCharsetAnsi, 0, "Helvetica", arial},
      {700, false, kCharsetAnsi, kFamilyRoman, "Times-Bold", times},
      {400, false, kCharsetAnsi, 0, "No Such Family", "(none)"},
      {400, false, kCharsetShiftJis, 0, "MS-Gothic", "IPAGothic"},
      {400, false, kCharsetShiftJis, 0, "MS-PGothic", "IPAPGothic"},
      // No Mincho installed: the Japanese face that fits the style best.
      {400, false, kCharsetShiftJis, kFamilyRoman, "MS-Mincho", "Noto Serif CJK HK"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mapped(c.weight, c.italic, c.charset, c.pitch, c.face), c.expected) << c.face;
  }
  // A CJK request gets a face that covers the language, even when it names a
  // face that does not.
  for (const auto& [charset, bit] :
       {std::pair{kCharsetGb2312, 3}, {kCharsetBig5, 4}, {kCharsetHangul, 2}, {kCharsetShiftJis, 1}}) {
    const auto i = map_face(400, false, charset, 0, "Liberation Sans", nullptr);
    ASSERT_TRUE(i) << charset;
    EXPECT_NE(system_faces()[*i].charsets & (1u << bit), 0u) << system_faces()[*i].name;
  }
  bool exact = false;
  ASSERT_TRUE(map_face(400, false, kCharsetAnsi, 0, "Liberation Sans", &exact));
  EXPECT_TRUE(exact);
  ASSERT_TRUE(map_face(400, false, kCharsetAnsi, 0, "Liberation", &exact));
  EXPECT_FALSE(exact);
}

TEST(SystemFonts, ReadsAFontsTablesAndACollectionsFaces) {
  const InstalledFace* sans = named("Liberation Sans");
  ASSERT_NE(sans, nullptr);
  const std::string file = file_bytes(sans->file);
  constexpr std::uint32_t kHead = 0x68656164, kTtcf = 0x74746366, kAbsent = 0x7a7a7a7a;
  EXPECT_EQ(fonts::read_font_data(*sans, 0, nullptr, 0), file.size());
  std::vector<unsigned char> whole(file.size());
  ASSERT_EQ(fonts::read_font_data(*sans, 0, whole.data(), whole.size()), file.size());
  EXPECT_EQ(std::memcmp(whole.data(), file.data(), file.size()), 0);
  EXPECT_EQ(fonts::read_font_data(*sans, kTtcf, nullptr, 0), 0u);
  EXPECT_EQ(fonts::read_font_data(*sans, kAbsent, nullptr, 0), 0u);
  unsigned char head[54] = {};
  ASSERT_EQ(fonts::read_font_data(*sans, kHead, head, 10), 54u);  // too small: the size alone
  EXPECT_EQ(head[0], 0);
  ASSERT_EQ(fonts::read_font_data(*sans, kHead, head, sizeof head), 54u);
  EXPECT_EQ(std::vector<unsigned char>(head, head + 4), (std::vector<unsigned char>{0, 1, 0, 0}));
  EXPECT_EQ(std::vector<unsigned char>(head + 12, head + 16),
            (std::vector<unsigned char>{0x5F, 0x0F, 0x3C, 0xF5}));  // the magic number

  // A face of a collection: "ttcf" is the whole file, table 0 nothing, and
  // the face's tables its own.
  const InstalledFace* collected = nullptr;
  for (const InstalledFace& f : fonts::system_faces())
    if (f.file.ends_with(".ttc") && f.index > 0) collected = &f;
  ASSERT_NE(collected, nullptr);
  const std::string ttc = file_bytes(collected->file);
  ASSERT_EQ(fonts::read_font_data(*collected, kTtcf, nullptr, 0), ttc.size());
  EXPECT_EQ(fonts::read_font_data(*collected, 0, nullptr, 0), 0u);
  ASSERT_EQ(fonts::read_font_data(*collected, kHead, head, sizeof head), 54u);
  // The face's own head table: the one its header, found through the collection's list, points to.
  const auto be32 = [&](std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(ttc.data()) + at;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  const std::uint32_t directory = be32(12 + 4 * static_cast<std::size_t>(collected->index));
  const unsigned tables = (static_cast<unsigned char>(ttc[directory + 4]) << 8) |
                          static_cast<unsigned char>(ttc[directory + 5]);
  std::uint32_t head_offset = 0;
  for (unsigned t = 0; t < tables; ++t)
    if (be32(directory + 12 + 16 * t) == kHead) head_offset = be32(directory + 12 + 16 * t + 8);
  ASSERT_GT(head_offset, 0u);
  EXPECT_EQ(std::memcmp(head, ttc.data() + head_offset, sizeof head), 0);

  // A file that is gone reads as nothing.
  InstalledFace gone = *sans;
  gone.file = "/nonexistent/font.ttf";
  EXPECT_EQ(fonts::read_font_data(gone, 0, nullptr, 0), 0u);
}

// One page drawing `content` with the font resources `fonts`; the objects
// from `objects` on are numbered from 5.
std::string one_page_pdf(std::string_view fonts, std::string_view content, std::vector<std::string> objects) {
  std::vector<std::string> all = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << {} >> >> "
                  "/Contents 4 0 R >>",
                  fonts),
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
  };
  for (auto& o : objects) all.push_back(std::move(o));
  return pdf_tools::build_pdf(all);
}

// A Japanese CID font that is not embedded (Adobe-Japan1, UCS-2 encoded), as
// objects `first` to `first` + 2.
std::vector<std::string> japanese_font(std::string_view name, int flags, int first) {
  return {
      fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /UniJIS-UCS2-H /DescendantFonts [{} 0 R] >>",
                  name, first + 1),
      fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} /CIDSystemInfo << /Registry (Adobe) "
                  "/Ordering (Japan1) /Supplement 2 >> /FontDescriptor {} 0 R /DW 1000 >>",
                  name, first + 2),
      fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags {} /FontBBox [0 -141 1000 859] /ItalicAngle 0 "
                  "/Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 >>",
                  name, flags),
  };
}

// A page of Japanese in two such fonts, a serif Mincho and a Gothic.
std::string japanese_pdf() {
  auto objects = japanese_font("MS-Mincho", 6, 5);
  for (auto& o : japanese_font("MS-Gothic", 4, 8)) objects.push_back(std::move(o));
  return one_page_pdf("/F1 5 0 R /F2 8 0 R",
                      "BT /F1 24 Tf 72 700 Td <65E5672C8A9E306E6587> Tj ET "
                      "BT /F2 24 Tf 72 650 Td <7FFB8A33> Tj ET",
                      std::move(objects));
}

// A TrueType font that is not embedded and that no system has.
std::string missing_font_pdf() {
  return one_page_pdf("/F1 5 0 R", "BT /F1 18 Tf 72 700 Td (A font nobody has installed) Tj ET",
                      {"<< /Type /Font /Subtype /TrueType /BaseFont /Quillfeather-Regular /Encoding /WinAnsiEncoding >>"});
}

struct Reading {
  std::vector<PageOutcome> pages;
  std::vector<inplace::PageRaster> rasters;
};

Reading read_with(const std::string& bytes, bool source) {
  fonts::set_system_font_source_enabled(source);
  Reading r;
  auto outcomes = read_page_range(bytes, 0, 1);
  if (outcomes) r.pages = std::move(*outcomes);
  auto handle = pdfium::load_library();
  EXPECT_TRUE(handle);
  if (handle) {
    const auto& fn = handle->fn();
    FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
    EXPECT_NE(doc, nullptr);
    if (doc != nullptr) {
      for (int i = 0; i < fn.FPDF_GetPageCount(doc); ++i) {
        FPDF_PAGE page = fn.FPDF_LoadPage(doc, i);
        r.rasters.push_back(inplace::render_page_bitmap(handle->bindings(), page, 0.5));
        fn.FPDF_ClosePage(page);
      }
      fn.FPDF_CloseDocument(doc);
    }
  }
  fonts::set_system_font_source_enabled(true);
  return r;
}

std::string text_of(const ReadPage& page) {
  std::string out;
  for (const auto& c : page.chars) {
    if (c.code < 0x80) out += static_cast<char>(c.code);
    else out += fmt::format("<{:04X}>", c.code);
  }
  return out;
}

// Pixels darker than white.
std::size_t ink(const inplace::PageRaster& raster) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < raster.pixels.size(); i += 4)
    if (raster.pixels[i] < 200 || raster.pixels[i + 1] < 200 || raster.pixels[i + 2] < 200) ++n;
  return n;
}

class NotEmbeddedFonts : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1); }
};

TEST_F(NotEmbeddedFonts, ReadAndDrawAsWithPdfiumsOwnScan) {
  const fs::path fixtures = TOLVANE_PDF_FIXTURES;
  struct Doc {
    std::string name;
    std::string bytes;
    std::string expected_start;
  };
  const Doc docs[] = {
      // ghostscript's Helvetica and Times-Roman, not embedded.
      {"gs-text", file_bytes(fixtures / "ok-gs-text.pdf"), ""},
      {"japanese", japanese_pdf(), "<65E5><672C><8A9E><306E><6587><7FFB><8A33>"},
      {"missing", missing_font_pdf(), "Afontnobodyhasinstalled"},
  };
  for (const Doc& d : docs) {
    SCOPED_TRACE(d.name);
    const Reading ours = read_with(d.bytes, true);
    const Reading scanned = read_with(d.bytes, false);
    ASSERT_EQ(ours.pages.size(), scanned.pages.size());
    ASSERT_FALSE(ours.pages.empty());
    for (std::size_t p = 0; p < ours.pages.size(); ++p) {
      const ReadPage& a = ours.pages[p].page;
      const ReadPage& b = scanned.pages[p].page;
      EXPECT_EQ(ours.pages[p].kind, PageOutcome::Kind::Read);
      ASSERT_EQ(a.chars.size(), b.chars.size());
      EXPECT_EQ(text_of(a), text_of(b));
      for (std::size_t k = 0; k < a.chars.size(); ++k) {
        EXPECT_EQ(a.chars[k].x, b.chars[k].x) << k;
        EXPECT_EQ(a.chars[k].right, b.chars[k].right) << k;
        EXPECT_EQ(a.chars[k].y, b.chars[k].y) << k;
        EXPECT_EQ(a.chars[k].size, b.chars[k].size) << k;
        EXPECT_EQ(a.chars[k].bold, b.chars[k].bold) << k;
      }
      if (!d.expected_start.empty()) {
        std::string compact;
        for (char c : text_of(a))
          if (c != ' ') compact += c;
        EXPECT_EQ(compact.rfind(d.expected_start, 0), 0u) << text_of(a);
      }
    }
    ASSERT_EQ(ours.rasters.size(), scanned.rasters.size());
    for (std::size_t p = 0; p < ours.rasters.size(); ++p) {
      EXPECT_GT(ink(ours.rasters[p]), 100u);
      EXPECT_EQ(ours.rasters[p].pixels, scanned.rasters[p].pixels) << "page " << p;
    }
  }
}

}  // namespace
}  // namespace files::pdf
