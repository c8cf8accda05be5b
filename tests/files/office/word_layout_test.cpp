// The Word layout readers: paragraph and run properties, styles and theme
// fonts, style chains, cell margins and the resolved paragraph layout, as
// tables of cases over small XML texts.

#include <gtest/gtest.h>

#include "files/office/layout/word_layout.hpp"

namespace {

namespace fl = files::office::layout;
namespace fw = files::office::word_rows;

constexpr const char* kNs = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// The namespace is declared on the outer element only, and the children inherit the w prefix from
// it.
std::string element(const std::string& name, const std::string& children) {
  return "<w:" + name + " " + kNs + ">" + children + "</w:" + name + ">";
}

// The text is a local that ends with the call, so the returned properties must not refer into it.
// A failed read is recorded and replaced by empty properties, which lets the remaining cases of a
// table still run.
fl::WordParagraphProperties ppr(const std::string& children) {
  const std::string xml = element("pPr", children);
  auto r = fl::read_paragraph_properties(xml, 0, xml.size());
  EXPECT_TRUE(r.has_value()) << children;
  return r ? *r : fl::WordParagraphProperties{};
}

fl::WordRunProperties rpr(const std::string& children) {
  const std::string xml = element("rPr", children);
  auto r = fl::read_run_properties(xml, 0, xml.size());
  EXPECT_TRUE(r.has_value()) << children;
  return r ? *r : fl::WordRunProperties{};
}

TEST(WordProperties, ParagraphPropertiesAsTheEstimateReadsThem) {
  struct Case {
    const char* children;
    // Indents come out in points, a twentieth of the attribute: 720 gives 36.0. The first case
    // shows w:start winning over w:left, the second w:hanging winning over w:firstLine with a
    // negative sign, -360 / 20 = -18.0.
    std::optional<double> start, first;
    // An attribute that would change the measurement only counts when it is switched on. A
    // leftChars of 0 or an autospacing of "off", "false" or "0" leaves the paragraph measurable.
    bool unmeasurable;
  } cases[] = {
      {"<w:ind w:start=\"720\" w:left=\"1440\"/>", 36.0, std::nullopt, false},
      {"<w:ind w:left=\"1440\" w:firstLine=\"360\" w:hanging=\"360\"/>", 72.0, -18.0, false},
      {"<w:ind w:leftChars=\"0\"/>", std::nullopt, std::nullopt, false},
      {"<w:ind w:leftChars=\"100\"/>", std::nullopt, std::nullopt, true},
      {"<w:spacing w:beforeAutospacing=\"1\"/>", std::nullopt, std::nullopt, true},
      {"<w:spacing w:beforeAutospacing=\"off\"/>", std::nullopt, std::nullopt, false},
      {"<w:spacing w:beforeAutospacing=\"false\"/>", std::nullopt, std::nullopt, false},
      {"<w:spacing w:beforeAutospacing=\"0\"/>", std::nullopt, std::nullopt, false},
      {"<w:bidi/>", std::nullopt, std::nullopt, true},
      {"<w:bidi w:val=\"0\"/>", std::nullopt, std::nullopt, false},
      {"<w:numPr/>", std::nullopt, std::nullopt, true},
      {"<w:framePr/>", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto p = ppr(c.children);
    EXPECT_EQ(p.start_indent, c.start) << c.children;
    EXPECT_EQ(p.first_line_indent, c.first) << c.children;
    EXPECT_EQ(p.unmeasurable != 0, c.unmeasurable) << c.children;
  }
  const auto spacing = ppr("<w:spacing w:before=\"240\" w:after=\"120\" w:line=\"360\"/>");
  EXPECT_EQ(spacing.space_before, 12.0);
  EXPECT_EQ(spacing.space_after, 6.0);
  // The line value stays as written, unlike the spacing before and after, because its unit depends
  // on the rule: 240ths of a line for auto and twentieths of a point otherwise.
  EXPECT_EQ(spacing.line, 360.0);
  EXPECT_EQ(spacing.line_rule, 0);
  // A rule without a line value is ignored, and 255 marks it as not set. With a line value and no
  // rule the result is 0, the automatic rule.
  EXPECT_EQ(ppr("<w:spacing w:lineRule=\"atLeast\"/>").line_rule, 255);
  EXPECT_EQ(ppr("<w:spacing w:line=\"200\" w:lineRule=\"exact\"/>").line_rule, 2);
  // A broken number here fails the whole read. A broken font size in the run properties below only
  // marks the run as unmeasurable.
  const std::string bad = element("pPr", "<w:spacing w:before=\"x\"/>");
  EXPECT_FALSE(fl::read_paragraph_properties(bad, 0, bad.size()).has_value());
}

TEST(WordProperties, RunPropertiesAsTheEstimateReadsThem) {
  struct Case {
    const char* children;
    // Sizes are written in half points, so 21 gives 10.5.
    std::optional<double> size;
    // Bold has three states: 0 for off, 1 for on, and 2 for not stated, which leaves the decision
    // to the styles.
    std::uint8_t bold;
    // Neutral values such as a width scale of 100 or a letter spacing of 0 change nothing and stay
    // measurable, while 90 or 20 do not.
    bool unmeasurable;
  } cases[] = {
      {"<w:sz w:val=\"21\"/>", 10.5, 2, false},
      {"<w:sz w:val=\"abc\"/>", std::nullopt, 2, true},
      {"<w:b/>", std::nullopt, 1, false},
      {"<w:b w:val=\"0\"/>", std::nullopt, 0, false},
      {"<w:w w:val=\"100\"/>", std::nullopt, 2, false},
      {"<w:w w:val=\"90\"/>", std::nullopt, 2, true},
      {"<w:spacing w:val=\"0\"/>", std::nullopt, 2, false},
      {"<w:spacing w:val=\"20\"/>", std::nullopt, 2, true},
      {"<w:caps/>", std::nullopt, 2, true},
      {"<w:vanish w:val=\"false\"/>", std::nullopt, 2, false},
  };
  for (const auto& c : cases) {
    const auto r = rpr(c.children);
    EXPECT_EQ(r.size, c.size) << c.children;
    EXPECT_EQ(r.bold, c.bold) << c.children;
    EXPECT_EQ(r.unmeasurable != 0, c.unmeasurable) << c.children;
  }
  // A theme reference beats a font name given for the same slot, so "Arial" is dropped, while the
  // high ANSI slot without a theme keeps "Calibri". The flag in ThemeFontRef is true for the major
  // font.
  const auto fonts = rpr("<w:rFonts w:ascii=\"Arial\" w:asciiTheme=\"minorHAnsi\" w:hAnsi=\"Calibri\"/>");
  EXPECT_EQ(fonts.ascii_font, fl::FontSlot(fl::ThemeFontRef{false}));
  EXPECT_EQ(fonts.high_ansi_font, fl::FontSlot(std::string("Calibri")));
  EXPECT_EQ(rpr("<w:rFonts w:asciiTheme=\"majorHAnsi\"/>").ascii_font, fl::FontSlot(fl::ThemeFontRef{true}));
}

std::string styles_part(const std::string& body) { return element("styles", body); }

// The extra text is placed right behind the closing quote of styleId, so it has to begin with a
// space.
std::string style(const std::string& id, const std::string& type, const std::string& children,
                  const std::string& extra = "") {
  return "<w:style w:type=\"" + type + "\" w:styleId=\"" + id + "\"" + extra + ">" + children + "</w:style>";
}

TEST(WordStyles, DefaultsChainsAndThemeFonts) {
  // Missing parts are no error and give an empty set of styles.
  EXPECT_TRUE(fl::read_word_styles(std::nullopt, std::nullopt)->styles.empty());
  std::string body =
      "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault>"
      "<w:pPrDefault><w:pPr><w:spacing w:after=\"160\"/></w:pPr></w:pPrDefault></w:docDefaults>";
  // Of two table styles marked as default the later one is taken, T2. For paragraphs "P" remains
  // the default although "Q", marked "on", follows it.
  body += style("T1", "table", "", " w:default=\"1\"") + style("T2", "table", "", " w:default=\"1\"");
  body +=
      style("P", "paragraph", "", " w:default=\"true\"") + style("Q", "paragraph", "", " w:default=\"on\"");
  body += style("C", "character", "", " w:default=\"1\"");
  // A and B are based on each other. The chain has to stop when a style comes round again, which
  // leaves two entries instead of an endless walk.
  body += style("A", "paragraph", "<w:basedOn w:val=\"B\"/>") +
          style("B", "paragraph", "<w:basedOn w:val=\"A\"/>");
  // A parent that does not exist just ends the chain, so D stands alone in it.
  body += style("D", "paragraph", "<w:basedOn w:val=\"Missing\"/>");
  body += style("X", "paragraph", "<w:rPr><w:b/></w:rPr>") + style("X", "paragraph", "<w:rPr><w:i/></w:rPr>");
  // The left margin is 108 / 20 = 5.4 points. The top margin has no type and is read in the same
  // unit, and its 0.0 is a stated value, not an absent one.
  body += style("M", "table",
                "<w:tblPr><w:tblCellMar><w:left w:w=\"108\" w:type=\"dxa\"/><w:top w:w=\"0\"/>"
                "</w:tblCellMar></w:tblPr><w:tblStylePr w:type=\"firstRow\"/>");
  // The chain from S0 could run through 40 styles, and S39 names a parent that does not exist. The
  // expected 33 shows the cap: the style itself and 32 steps upward.
  for (int i = 0; i < 40; ++i)
    body +=
        style("S" + std::to_string(i), "paragraph", "<w:basedOn w:val=\"S" + std::to_string(i + 1) + "\"/>");
  // Only a latin element inside the major or minor font counts, so "Ignored" is passed over, and
  // the first one in each wins over "Second".
  const std::string theme =
      std::string("<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">") +
      "<a:objectDefaults><a:latin typeface=\"Ignored\"/></a:objectDefaults>"
      "<a:majorFont><a:latin typeface=\"Calibri Light\"/><a:latin typeface=\"Second\"/></a:majorFont>"
      "<a:minorFont><a:latin typeface=\"Calibri\"/></a:minorFont></a:theme>";
  const std::string part = styles_part(body);
  auto s = fl::read_word_styles(part, theme);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->default_run_properties.size, 11.0);
  EXPECT_EQ(s->default_paragraph_properties.space_after, 8.0);
  EXPECT_EQ(s->default_table_style, "T2");
  EXPECT_EQ(s->default_paragraph_style, "P");
  EXPECT_TRUE(s->styles.contains("C"));
  EXPECT_EQ(s->major_latin_font, "Calibri Light");
  EXPECT_EQ(s->minor_latin_font, "Calibri");
  EXPECT_EQ(fl::word_style_chain(*s, "A").size(), 2u);
  EXPECT_EQ(fl::word_style_chain(*s, "D").size(), 1u);
  EXPECT_EQ(fl::word_style_chain(*s, "S0").size(), 33u);
  EXPECT_TRUE(fl::word_style_chain(*s, std::nullopt).empty());
  // The replacement is complete: X no longer states bold, although the earlier definition did.
  EXPECT_EQ(s->styles.at("X").run_properties.bold, 2);  // the later "X" replaced the earlier
  const auto& m = s->styles.at("M");
  EXPECT_EQ(m.cell_margins.left, 5.4);
  EXPECT_EQ(m.cell_margins.top, 0.0);
  EXPECT_TRUE(m.has_cell_formatting);
  const std::string bad = styles_part(
      style("M", "table", "<w:tblPr><w:tblCellMar><w:top w:w=\"abc\"/></w:tblCellMar></w:tblPr>"));
  EXPECT_FALSE(fl::read_word_styles(bad, std::nullopt).has_value());
}

TEST(WordStyles, CellMargins) {
  struct Case {
    const char* children;
    // The values begin with top, bottom and left, and the last one tells that a margin cannot be
    // measured, as with the pct type. With both start and left present the result is 40 / 20 =
    // 2.0, and an empty right leaves nothing of the end value before it.
    fw::CellMargins margins;
  } cases[] = {
      {"<w:left w:w=\"108\" w:type=\"dxa\"/>", {std::nullopt, std::nullopt, 5.4, std::nullopt, false}},
      {"<w:left w:w=\"108\" w:type=\"pct\"/>",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}},
      {"<w:start w:w=\"20\"/><w:left w:w=\"40\"/>", {std::nullopt, std::nullopt, 2.0, std::nullopt, false}},
      {"<w:end w:w=\"20\"/><w:right/>", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}},
      {"<w:top w:w=\"100\"/><w:bottom w:w=\"60\"/>", {5.0, 3.0, std::nullopt, std::nullopt, false}},
  };
  for (const auto& c : cases) {
    const std::string xml = element("tblCellMar", c.children);
    auto m = fw::read_cell_margins(xml, 0, xml.size());
    ASSERT_TRUE(m.has_value()) << c.children;
    EXPECT_EQ(*m, c.margins) << c.children;
  }
}

TEST(WordLayout, ResolvedParagraphLayout) {
  fl::WordStyles styles;
  // Only the minor theme font is known. A run that refers to the major one therefore cannot be
  // resolved, and its paragraph cannot be measured.
  styles.minor_latin_font = "Calibri";
  const fl::StyleChain none;
  auto resolve = [&](const fl::WordParagraphProperties& own, std::vector<fl::WordRunProperties> runs) {
    // Each run needs a chain at the same index, here an empty one, so only the properties passed
    // in and the built-in defaults take effect.
    std::vector<fl::StyleChain> chains(runs.size());
    return fl::resolve_paragraph_layout(styles, own, runs, chains, none, none, false);
  };
  auto run = [](const std::string& children) { return rpr(children); };
  const auto spaced =
      resolve(ppr("<w:spacing w:before=\"240\" w:after=\"120\" w:line=\"360\"/>"),
              {run("<w:sz w:val=\"24\"/><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/>")});
  EXPECT_EQ(spaced.bold, 0);
  EXPECT_EQ(spaced.space_before, 12.0);
  EXPECT_EQ(spaced.space_after, 6.0);
  // The size is 24 / 2 = 12 points, times 1.221 for Calibri gives 14.652, and a line of 360 / 240
  // = 1.5 makes that 21.978.
  EXPECT_NEAR(spaced.line_height, 21.978, 1e-9);

  struct Case {
    const char* paragraph;
    const char* run_a;
    const char* run_b;  // empty: one run
    std::uint8_t bold;  // 2: cannot be measured
    // With atLeast the larger height wins: 200 / 20 = 10 loses to 12 * 1.149 = 13.788, while 400 /
    // 20 = 20 beats it. Without any size or font the layout falls back to 10 points and the factor
    // 1.149. In the mixed Arial and Calibri case one bold run makes the paragraph bold, and the
    // taller factor 1.221 sets the height.
    double line_height;
  } cases[] = {
      {"<w:spacing w:line=\"200\" w:lineRule=\"atLeast\"/>", "<w:sz w:val=\"24\"/>", "", 0, 13.788},
      {"<w:spacing w:line=\"400\" w:lineRule=\"atLeast\"/>", "<w:sz w:val=\"24\"/>", "", 0, 20.0},
      {"<w:spacing w:line=\"200\" w:lineRule=\"exact\"/>", "<w:sz w:val=\"24\"/>", "", 2, 0},
      {"", "", "", 0, 10 * 1.149},
      {"", "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/>",
       "<w:rFonts w:ascii=\" CALIBRI \" w:hAnsi=\"Calibri\"/><w:b/>", 1, 10 * 1.221},
      {"", "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/>",
       "<w:rFonts w:ascii=\"Georgia\" w:hAnsi=\"Georgia\"/>", 2, 0},
      {"", "<w:rFonts w:ascii=\"Arial Narrow\"/>", "", 2, 0},
      {"", "<w:rFonts w:asciiTheme=\"majorHAnsi\" w:hAnsi=\"Arial\"/>", "", 2, 0},
      {"", "<w:rFonts w:asciiTheme=\"minorHAnsi\" w:hAnsi=\"Arial\"/>", "", 0, 10 * 1.221},
  };
  for (const auto& c : cases) {
    std::vector<fl::WordRunProperties> runs{run(c.run_a)};
    if (*c.run_b) runs.push_back(run(c.run_b));
    const auto layout = resolve(ppr(c.paragraph), runs);
    EXPECT_EQ(layout.bold, c.bold) << c.paragraph << c.run_a << c.run_b;
    // An unmeasurable layout has no meaningful height, so the 0 in those rows is never compared.
    if (c.bold != 2) {
      EXPECT_NEAR(layout.line_height, c.line_height, 1e-9) << c.paragraph << c.run_a << c.run_b;
    }
  }
  EXPECT_EQ(resolve(ppr(""), {}).bold, 2);  // no runs
  const auto indented = resolve(ppr("<w:ind w:left=\"720\" w:right=\"360\" w:hanging=\"360\"/>"), {run("")});
  // Left and right add up, 36 + 18 = 54. The hanging indent of 18 is not subtracted.
  EXPECT_EQ(indented.indent, 54.0);
  auto other = spaced;
  other.space_before += 1;
  // A difference in one field is enough to make two layouts unequal.
  EXPECT_FALSE(fl::same_paragraph_layout(spaced, other));
  EXPECT_TRUE(fl::same_paragraph_layout(spaced, spaced));
  EXPECT_EQ(fl::font_metrics("Tinos").group, 0);
  EXPECT_EQ(fl::font_metrics("Verdana").group, 2);
  // An empty font name has no metrics, and 255 marks that it belongs to no group.
  EXPECT_EQ(fl::font_metrics("").group, 255);
}

TEST(WordLayout, StyleChainsAreConsultedInTheirOrder) {
  // The three styles set overlapping properties with different values, so each result shows which
  // style was asked first: spacing of 5 points from Para or 10 from Grid, and a size of 15 from
  // Grid or 10 from Strong.
  std::string body = style("Para", "paragraph", "<w:pPr><w:spacing w:before=\"100\"/></w:pPr>");
  body += style("Grid", "table",
                "<w:pPr><w:spacing w:before=\"200\"/></w:pPr><w:rPr><w:sz w:val=\"30\"/></w:rPr>");
  body += style("Strong", "character", "<w:rPr><w:b/><w:sz w:val=\"20\"/></w:rPr>");
  const std::string part = styles_part(body);
  auto s = fl::read_word_styles(part, std::nullopt);
  ASSERT_TRUE(s.has_value());
  const auto p = fl::word_style_chain(*s, "Para"), t = fl::word_style_chain(*s, "Grid");
  const std::vector<fl::WordRunProperties> runs{fl::WordRunProperties{}, fl::WordRunProperties{}};
  // Chains belong to runs by index: the first run has Strong, the second has no character style.
  const std::vector<fl::StyleChain> chains{fl::word_style_chain(*s, "Strong"), {}};
  const auto a = fl::resolve_paragraph_layout(*s, {}, runs, chains, p, t, false);
  // The last argument turns the order round: with false the paragraph style is asked before the
  // table style, with true the table style comes first. That is why the space before changes from
  // 5.0 to 10.0.
  const auto b = fl::resolve_paragraph_layout(*s, {}, runs, chains, p, t, true);
  EXPECT_EQ(a.space_before, 5.0);
  EXPECT_EQ(b.space_before, 10.0);
  EXPECT_EQ(a.font_size, 15.0);  // the second run takes the table style's size
  // Only the first run is bold, through Strong, and that already makes the paragraph count as
  // bold.
  EXPECT_EQ(a.bold, 1);
  EXPECT_FALSE(fl::same_paragraph_layout(a, b));
}

}  // namespace
