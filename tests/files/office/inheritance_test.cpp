// PowerPoint style inheritance over a small package written part by part:
// a slide whose placeholder states nothing takes its geometry from the
// layout, its size, direction and alignment from the master's body style,
// and its East Asian typeface through the theme; a text box falls back to
// the presentation's default text style.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/office/core/anchors.hpp"
#include "files/office/core/zip.hpp"
#include "files/office/layout/inheritance.hpp"
#include "files/office/layout/list_styles.hpp"
#include "files/office/loader.hpp"

namespace {

// Goes into the root tag of the presentation, slide, layout and master, so shapes passed in as
// text can use the a, p and r prefixes without declaring them.
constexpr const char* kNs =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
constexpr const char* kRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Builds a part with a single relationship, whose id is fixed as rId1. The slide list in
// presentation.xml refers to that id, so the two must change together.
std::string rels(const std::string& type, const std::string& target) {
  return std::string(
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"") +
         kRels + type + "\" Target=\"" + target + "\"/></Relationships>";
}

// Links the parts in one chain of relationships: presentation, slide, layout, master, theme. The
// shapes are pasted in unescaped and must be well-formed XML. The checks here are EXPECT because
// ASSERT can't be used in a function that returns a value; if finishing fails, an empty string is
// returned.
std::string package(const std::string& slide_shapes) {
  files::office::zip::Writer w;
  auto add = [&](const std::string& name, const std::string& data) {
    EXPECT_TRUE(w.add_deflated(name, 0, data));
  };
  add("[Content_Types].xml",
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  // The size is in hundredths of a point, so 1800 is the 18 points that the text box ends up with.
  add("ppt/presentation.xml",
      std::string("<p:presentation ") + kNs +
          "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/></p:sldIdLst><p:defaultTextStyle>"
          "<a:lvl1pPr><a:defRPr sz=\"1800\"/></a:lvl1pPr></p:defaultTextStyle></p:presentation>");
  add("ppt/_rels/presentation.xml.rels", rels("slide", "slides/slide1.xml"));
  add("ppt/slides/slide1.xml",
      std::string("<p:sld ") + kNs + "><p:cSld><p:spTree>" + slide_shapes + "</p:spTree></p:cSld></p:sld>");
  // Targets are relative to the folder of the part that owns them: from ppt/slides, this one leads
  // to ppt/slideLayouts/slideLayout1.xml.
  add("ppt/slides/_rels/slide1.xml.rels", rels("slideLayout", "../slideLayouts/slideLayout1.xml"));
  // Lengths are in EMU, 12700 to the point: the offset 127000, 254000 is 10, 20 and the extent
  // 6350000 by 3175000 is 500 by 250.
  add("ppt/slideLayouts/slideLayout1.xml",
      std::string("<p:sldLayout ") + kNs +
          "><p:cSld><p:spTree><p:sp><p:nvSpPr><p:nvPr><p:ph type=\"body\" "
          "idx=\"1\"/></p:nvPr></p:nvSpPr><p:spPr>"
          "<a:xfrm><a:off x=\"127000\" y=\"254000\"/><a:ext cx=\"6350000\" cy=\"3175000\"/></a:xfrm></p:spPr>"
          "<p:txBody><a:bodyPr lIns=\"0\" wrap=\"none\"><a:normAutofit "
          "fontScale=\"90000\"/></a:bodyPr><a:lstStyle/>"
          "<a:p><a:r><a:t>Layout "
          "prompt</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sldLayout>");
  add("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
      rels("slideMaster", "../slideMasters/slideMaster1.xml"));
  // The master's placeholder has the same idx but a tiny frame, which would show up in the test if
  // it won over the layout's. Each style also carries its own values, 4400 for titles and 3200 for
  // body text, so a value taken from the wrong style is noticed.
  add("ppt/slideMasters/slideMaster1.xml",
      std::string("<p:sldMaster ") + kNs +
          "><p:cSld><p:spTree><p:sp><p:nvSpPr><p:nvPr><p:ph type=\"body\" "
          "idx=\"1\"/></p:nvPr></p:nvSpPr><p:spPr>"
          "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"100\" "
          "cy=\"100\"/></a:xfrm></p:spPr><p:txBody><a:bodyPr/>"
          "<a:p><a:r><a:t>Master prompt</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld><p:txStyles>"
          "<p:titleStyle><a:lvl1pPr><a:defRPr sz=\"4400\"/></a:lvl1pPr></p:titleStyle><p:bodyStyle>"
          "<a:lvl1pPr rtl=\"1\" algn=\"r\"><a:defRPr sz=\"3200\"><a:ea "
          "typeface=\"+mn-ea\"/></a:defRPr></a:lvl1pPr>"
          "<a:lvl2pPr><a:defRPr sz=\"2800\"/></a:lvl2pPr></p:bodyStyle><p:otherStyle><a:defPPr algn=\"ctr\"/>"
          "</p:otherStyle></p:txStyles></p:sldMaster>");
  add("ppt/slideMasters/_rels/slideMaster1.xml.rels", rels("theme", "../theme/theme1.xml"));
  add("ppt/theme/theme1.xml",
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
      "<a:themeElements><a:fontScheme><a:majorFont><a:latin typeface=\"Calibri Light\"/>"
      "<a:ea typeface=\"\"/></a:majorFont><a:minorFont><a:latin typeface=\"Calibri\"/>"
      "<a:ea typeface=\"MS Gothic\"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>");
  auto bytes = w.finish();
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::string();
}

// The placeholder gives only idx 1, which ties it to the layout's body placeholder. Its paragraphs
// cover four sources of size: the master's first level, its second level (lvl counts from zero, so
// 1 is the second), the paragraph's own defRPr, and the run itself.
const std::string kBody =
    "<p:sp><p:nvSpPr><p:nvPr><p:ph idx=\"1\"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>"
    "<a:p><a:r><a:rPr lang=\"en-US\"/><a:t>Body text without a size</a:t></a:r></a:p>"
    "<a:p><a:pPr lvl=\"1\"/><a:r><a:rPr lang=\"en-US\"/><a:t>Second level text</a:t></a:r></a:p>"
    "<a:p><a:pPr><a:defRPr sz=\"1850\"/></a:pPr><a:r><a:rPr/><a:t>Default run properties "
    "win</a:t></a:r></a:p>"
    "<a:p><a:r><a:rPr sz=\"1200\"/><a:t>Fully sized text</a:t></a:r></a:p></p:txBody></p:sp>";
// This shape has its own frame and is no placeholder, so neither the layout nor the body style
// applies. Its Wingdings symbol font is what makes the loader read typefaces for the slide; the
// next test leaves the box out.
const std::string kTextBox =
    "<p:sp><p:nvSpPr><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"0\" y=\"5080000\"/><a:ext cx=\"2540000\" "
    "cy=\"508000\"/></a:xfrm></p:spPr><p:txBody><a:bodyPr/><a:p><a:r><a:rPr><a:sym "
    "typeface=\"Wingdings\"/></a:rPr>"
    "<a:t>Box words</a:t></a:r></a:p></p:txBody></p:sp>";

TEST(StyleInheritance, SlideTakesFromLayoutMasterThemeAndPresentation) {
  auto doc = files::office::load_office_package(
      std::make_shared<const std::string>(package(kBody + kTextBox)), files::office::OfficeKind::Pptx);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  const files::office::OfficePart* slide = nullptr;
  for (const auto& p : doc->parts) {
    if (p.name == "ppt/slides/slide1.xml") slide = &p;
  }
  ASSERT_NE(slide, nullptr);
  // Four paragraphs from the body and one from the text box, in two frames. These are ASSERT
  // because the code below indexes into both lists.
  ASSERT_EQ(slide->paragraphs.size(), 5u);
  ASSERT_EQ(slide->slide_frames.size(), 2u);

  // The placeholder had no geometry: the layout's, with its inset, wrap and autofit.
  const auto& frame = slide->slide_frames[0];
  EXPECT_EQ(frame.has_size, 1);
  EXPECT_DOUBLE_EQ(frame.x, 10);
  EXPECT_DOUBLE_EQ(frame.y, 20);
  EXPECT_DOUBLE_EQ(frame.width, 500);
  EXPECT_DOUBLE_EQ(frame.height, 250);
  EXPECT_DOUBLE_EQ(*frame.left_inset, 0);
  // The layout sets the left inset to 0 and says nothing of the right one, which keeps the
  // format's default of 91440 EMU, or 7.2 points.
  EXPECT_DOUBLE_EQ(frame.horizontal_insets, 7.2);
  EXPECT_EQ(frame.wrap_setting, 0);
  EXPECT_EQ(frame.wraps, 0);
  EXPECT_EQ(frame.autofit, "normAutofit");
  EXPECT_DOUBLE_EQ(*frame.font_scale, 0.9);
  EXPECT_EQ(frame.is_title, 0);

  // In rtl, 1 stands for right-to-left and 2 for nothing stated. In alignment, 1 is what algn r
  // gives, 2 what ctr gives, and 255 means nothing stated.
  struct Expected {
    const char* text;
    std::optional<double> inherited;
    double max_size;
    std::uint8_t rtl, alignment;
    std::optional<std::string> east_asian;
  };
  // The second level has a size of its own in the master but no direction, alignment or typeface,
  // and it doesn't borrow them from the first level. The fully sized paragraph needs no inherited
  // size, yet still inherits the rest. The text box is centred by the master's otherStyle and
  // sized by the presentation.
  const std::vector<Expected> expected = {
      {"Body text without a size", 32.0, 32.0, 1, 1, "+mn-ea"},
      {"Second level text", 28.0, 28.0, 2, 255, std::nullopt},
      {"Default run properties win", std::nullopt, 18.5, 1, 1, "+mn-ea"},
      {"Fully sized text", std::nullopt, 12.0, 1, 1, "+mn-ea"},
      {"Box words", 18.0, 18.0, 2, 2, std::nullopt},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& p = slide->paragraphs[i];
    const auto& e = expected[i];
    EXPECT_EQ(files::office::joined_piece_text(p.pieces), e.text);
    // The table's empty size for this row isn't compared; 1850 in the paragraph's own defRPr gives
    // 18.5.
    if (i == 2) {
      EXPECT_EQ(p.inherited_size, std::optional<double>(18.5)) << e.text;  // from its own defRPr
    } else {
      EXPECT_EQ(p.inherited_size, e.inherited) << e.text;
    }
    EXPECT_DOUBLE_EQ(p.max_size, e.max_size) << e.text;
    EXPECT_EQ(p.inherited_rtl, e.rtl) << e.text;
    EXPECT_EQ(p.inherited_alignment, e.alignment) << e.text;
    EXPECT_EQ(p.east_asian_typeface, e.east_asian) << e.text;
  }
  // The slide uses a symbol font: the theme's fonts come with the part.
  EXPECT_EQ(slide->styles.at("+mn-ea"), "MS Gothic");
  // Reading with at throws when a key is absent, so a font that wasn't loaded fails the test.
  EXPECT_EQ(slide->styles.at("+mj-ea"), "");
  EXPECT_EQ(slide->styles.at("+mn-lt"), "Calibri");
}

// Only the typefaces depend on a symbol font being present: sizes are still inherited, as the 32
// points of the first paragraph show.
TEST(StyleInheritance, WithoutSymbolsNoTypefacesAreRead) {
  auto doc = files::office::load_office_package(std::make_shared<const std::string>(package(kBody)),
                                                files::office::OfficeKind::Pptx);
  ASSERT_TRUE(doc.has_value());
  for (const auto& part : doc->parts) {
    if (part.name != "ppt/slides/slide1.xml") continue;
    EXPECT_TRUE(part.styles.empty());
    for (const auto& p : part.paragraphs) EXPECT_FALSE(p.east_asian_typeface.has_value());
    EXPECT_EQ(part.paragraphs[0].inherited_size, std::optional<double>(32.0));
  }
}

TEST(StyleInheritance, ListStyleReaders) {
  // The list style has defaults and levels 2 and 9 only, so the other levels show the fallback.
  // The other element holds a size and typeface outside bodyStyle that must not be picked up.
  const std::string master =
      "<m><p:bodyStyle xmlns:p=\"p\" xmlns:a=\"a\"><a:defPPr rtl=\"true\" algn=\"l\"><a:defRPr><a:ea "
      "typeface=\"Def\"/>"
      "</a:defRPr></a:defPPr><a:lvl2pPr algn=\"just\"><a:defRPr sz=\"x\"><a:ea typeface=\"Two\"/></a:defRPr>"
      "</a:lvl2pPr><a:lvl9pPr rtl=\"0\"><a:defRPr sz=\"1000\"/></a:lvl9pPr></p:bodyStyle>"
      "<other><a:lvl1pPr xmlns:a=\"a\"><a:defRPr sz=\"999\"><a:ea "
      "typeface=\"Elsewhere\"/></a:defRPr></a:lvl1pPr></other></m>";
  auto sizes = files::office::inheritance::read_list_style_sizes(master, "bodyStyle");
  ASSERT_TRUE(sizes.has_value());
  // Index 0 is level 1. It isn't written, and the defaults have no size, so there is nothing to
  // give.
  EXPECT_EQ((*sizes)[0], std::nullopt);
  EXPECT_EQ((*sizes)[1], std::nullopt);  // "x" is no size
  EXPECT_EQ((*sizes)[8], std::optional<double>(10.0));
  auto alignments = files::office::symbols::read_list_style_alignment(master, "bodyStyle");
  ASSERT_TRUE(alignments.has_value());
  using Align = files::office::ParagraphAlignment::Align;
  // Direction and alignment fall back separately. Level 1 takes both from defPPr, level 2 states
  // just (read as Other) and takes the direction, and level 9 states its direction and takes the
  // left alignment.
  EXPECT_EQ((*alignments)[0], (files::office::ParagraphAlignment{true, Align::Left}));
  EXPECT_EQ((*alignments)[1], (files::office::ParagraphAlignment{true, Align::Other}));
  EXPECT_EQ((*alignments)[8], (files::office::ParagraphAlignment{false, Align::Left}));
  auto faces = files::office::symbols::read_list_style_ea_fonts(master, "bodyStyle");
  ASSERT_TRUE(faces.has_value());
  EXPECT_EQ((*faces)[0], "Def");
  EXPECT_EQ((*faces)[1], "Two");
  // Index 5 is level 6, which isn't written and so takes the default typeface.
  EXPECT_EQ((*faces)[5], "Def");
}

TEST(StyleInheritance, ParagraphLevelsAndKinds) {
  using files::office::inheritance::paragraph_level;
  // The level counts from zero, so 8 is the ninth and last. The reader takes a whole paragraph or
  // its properties alone, allows a plus sign, and gives 0 for a value that is no number or when
  // there are no properties.
  EXPECT_EQ(paragraph_level("<a:p><a:pPr lvl=\"8\"/></a:p>"), 8u);
  EXPECT_EQ(paragraph_level("<a:pPr lvl=\"+2\"><a:x/></a:pPr>"), 2u);
  EXPECT_EQ(paragraph_level("<a:pPr lvl=\"two\"/>"), 0u);
  EXPECT_EQ(paragraph_level("<a:r/>"), 0u);
  using files::office::inheritance::text_style_kind;
  // 0 is a title, 1 is body text and 2 is the rest, in the order of titleStyle, bodyStyle and
  // otherStyle in a master.
  EXPECT_EQ(text_style_kind("ctrTitle"), 0);
  EXPECT_EQ(text_style_kind("subTitle"), 1);
  EXPECT_EQ(text_style_kind("obj"), 1);
  EXPECT_EQ(text_style_kind("dt"), 2);
}

}  // namespace
