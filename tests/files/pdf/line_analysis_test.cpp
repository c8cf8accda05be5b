// Line analysis: recorded text chunks grouped into lines and marked as
// formula or prose, word tokens and classes, size keys and page regions; and
// the chunks of a real ghostscript PDF, read through PDFium, analysed the same.

#include "files/pdf/layout/line_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "files/pdf/layout/font_class.hpp"
#include "files/pdf/pdfium/pdfium.hpp"
#include "files/regex.hpp"
#include "pdf_tools.hpp"

namespace {

using namespace files::pdf;
using namespace files::pdf::layout;

// A chunk at x on the baseline y of a 10-point line, its extent 0.8 above and 0.2 below.
TextChunk chunk(std::string text, double x, double width, double y = 100, double size = 10,
                bool formula = false, std::string font = "Times-Roman") {
  TextChunk c;
  c.text = std::move(text);
  c.font_name = std::move(font);
  c.x = x;
  c.width = width;
  c.y = y;
  c.size = size;
  // Y grows downwards here, so the top is the smaller number: a 10-point chunk on baseline 100
  // spans 92 to 102.
  c.top = y - 0.8 * size;
  c.bottom = y + 0.2 * size;
  c.formula = formula;
  return c;
}

std::vector<std::string> texts(const std::vector<LayoutLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(line_text(l));
  return out;
}

// Gives one mark per chunk in chunk order, so position i of the string is the flag of chunk i. The
// script test relies on this when it reads index 2.
std::string formula_flags(const LayoutLine& line) {
  std::string out;
  for (const auto& c : line.chunks) out.push_back(c.formula ? 'F' : '.');
  return out;
}

TEST(PdfLineAnalysis, ChunksJoinTheCurrentLineOnlyWithinItsReach) {
  struct Case {
    const char* name;
    // The first chunk ends at x 40 with size 10, so the gap in sizes is (x - 40) / 10: x 52 gives
    // 1.2 and splits, 51.9 gives 1.19 and joins. A smaller x is a back-step: 34 gives 0.6 and
    // splits for plain text, while a formula at 11 steps back 2.9 and still joins.
    TextChunk second;
    std::size_t lines;
  } cases[] = {
      {"next word after a small gap", chunk("world", 42, 20), 1},
      {"gap of 1.2 sizes starts a line", chunk("world", 52, 20), 2},
      {"just inside 1.2 sizes", chunk("world", 51.9, 20), 1},
      {"back-step of 0.6 sizes starts a line", chunk("world", 34, 20), 2},
      {"back-step just short of 0.6 sizes", chunk("world", 34.1, 20), 1},
      {"formula back-step of 2.9 sizes joins", chunk("x", 11, 5, 100, 10, true), 1},
      {"formula back-step of 3 sizes starts a line", chunk("x", 10, 5, 100, 10, true), 2},
      {"baseline 0.6 sizes lower starts a line", chunk("world", 42, 20, 106), 2},
      {"baseline 0.5 sizes lower joins", chunk("world", 42, 20, 105), 1},
      {"raised formula overlapping the line joins", chunk("2", 42, 3, 93, 6, true), 1},
      {"raised plain text the same way starts a line", chunk("2", 42, 3, 93, 6, false), 2},
      {"NaN size on one side is ignored", chunk("world", 42, 20, 100, std::nan("")), 1},
  };
  for (auto& c : cases) {
    std::vector<TextChunk> chunks{chunk("Hello", 20, 20), c.second};
    const auto lines = analyze_lines(chunks);
    EXPECT_EQ(lines.size(), c.lines) << c.name;
    // However the chunks are split, both must come out again, so a chunk that is lost or put into
    // two lines fails here even when the number of lines is right.
    std::size_t moved = 0;
    for (const auto& l : lines) moved += l.chunks.size();
    EXPECT_EQ(moved, 2u) << c.name;
  }
  EXPECT_TRUE(analyze_lines({}).empty());
}

TEST(PdfLineAnalysis, ALargerChunkMovesTheBaselineOnlyAboveFivePercent) {
  struct Case {
    double size;
    double y;
    // Expected baseline of the line. The first chunk has size 10 and baseline 100, so 10.6 is 1.06
    // times larger and takes the line to 101, while 10.5 and 9 leave it at 100.
    double line_y;
  } cases[] = {
      {10.6, 101, 101},
      {10.5, 101, 100},  // exactly 1.05 times larger
      {9, 101, 100},
  };
  for (const auto& c : cases) {
    auto lines = analyze_lines({chunk("Hello", 20, 20), chunk("world", 42, 20, c.y, c.size)});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].y, c.line_y) << c.size;
    EXPECT_EQ(lines[0].x0, 20);
    EXPECT_EQ(lines[0].x1, 62);
    // The extent covers both chunks whichever baseline wins. With size 10.6 on baseline 101 the
    // second top is 92.52, so the line keeps 92 from the first chunk although its baseline moved.
    EXPECT_EQ(lines[0].top, std::min(92.0, c.y - 0.8 * c.size));
  }
  // The representative chunk gives the size: here the one whose font and size key hold the most letters.
  auto lines = analyze_lines({chunk("Hi", 20, 10), chunk("everyone here", 32, 60, 100, 12)});
  ASSERT_EQ(lines.size(), 1u);
  // "everyone here" has 12 letters against 2 in "Hi", so its size wins although it comes second.
  EXPECT_EQ(lines[0].size, 12);
  EXPECT_EQ(lines[0].y, 100);
}

// The flag is cleared only when several conditions meet. An arrow needs words of more than one
// letter on both sides ("heat", "work", but not "a", "b") and a size near theirs: 7.9 beside 10
// keeps its flag. A Greek letter also needs a font that is not a mathematics font and text before
// it on the line. Between "x" and "y" there is no prose, so nothing is cleared.
TEST(PdfLineAnalysis, SymbolsInsideProseLoseTheirFormulaFlag) {
  struct Case {
    const char* name;
    std::vector<TextChunk> chunks;
    std::string flags;
  } cases[] = {
      {"arrow between words",
       {chunk("heat ", 0, 25), chunk("→", 26, 8, 100, 10, true), chunk(" work goes", 35, 50)},
       "..."},
      {"arrow between single letters",
       {chunk("so a ", 0, 25), chunk("→", 26, 8, 100, 10, true), chunk(" b holds it", 35, 50)},
       ".F."},
      {"arrow next to a larger word",
       {chunk("heat ", 0, 25), chunk("→", 26, 8, 100, 7.9, true), chunk(" work goes", 35, 50)},
       ".F."},
      {"Greek letter in a text font",
       {chunk("the value ", 0, 45), chunk("α", 46, 5, 100, 10, true), chunk(" grows fast", 52, 50)},
       "..."},
      {"Greek letter in a math font",
       {chunk("the value ", 0, 45), chunk("α", 46, 5, 100, 10, true, "CMMI10"), chunk(" grows fast", 52, 50)},
       ".F."},
      {"Greek letter opening the line",
       {chunk("α", 0, 5, 100, 10, true), chunk(" grows fast here", 6, 70)},
       "F."},
      {"not a prose line", {chunk("x", 0, 5), chunk("→", 6, 8, 100, 10, true), chunk("y", 15, 5)}, ".F."},
  };
  for (auto& c : cases) {
    auto lines = analyze_lines(c.chunks);
    // This stops the whole test, not just the case, because the next line indexes the first line
    // and would read past an empty result.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(formula_flags(lines[0]), c.flags) << c.name;
  }
}

TEST(PdfLineAnalysis, ScriptsNextToAFormulaJoinIt) {
  struct Case {
    const char* name;
    TextChunk next;
    char flag;
  } cases[] = {
      {"small subscript digit", chunk("0", 31, 3, 102, 5), 'F'},
      {"normal-size word", chunk("where", 31, 25), '.'},
      {"function name", chunk("sin", 31, 15), 'F'},
      {"small letters", chunk("ij", 31, 4, 102, 6), 'F'},
      {"word too far away", chunk("where", 37, 25), '.'},
  };
  for (auto& c : cases) {
    // "Let" ends at 15 and the formula starts at 25, a gap of one size, which is inside the 1.2
    // that keeps them on one line. The formula ends at 30, so a next chunk at 31 is 0.1 sizes away
    // and one at 37 is 0.7 away, still on the same line but not flagged.
    auto lines = analyze_lines({chunk("Let", 0, 15), chunk("x", 25, 5, 100, 10, true), c.next});
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(formula_flags(lines[0])[2], c.flag) << c.name;
  }
  // The second pass sees what the first one flagged: a digit before a digit that joined.
  auto chain =
      analyze_lines({chunk("1", 0, 3, 102, 5), chunk("2", 3.5, 3, 102, 5), chunk("x", 7, 5, 100, 10, true)});
  ASSERT_EQ(chain.size(), 1u);
  // The gaps are 0.5 each: "1" ends at 3 before "2" at 3.5, which ends at 6.5 before "x" at 7.
  // Only "x" comes in with a flag, so the flags spread leftwards from it.
  EXPECT_EQ(formula_flags(chain[0]), "FFF");
}

TEST(PdfLineAnalysis, FormulaLinesAndCounts) {
  struct Case {
    const char* name;
    std::vector<TextChunk> chunks;
    bool formula;
    // Counts UTF-16 units without white space. "the temperature rises " gives 19, the sign 1 and "
    // two degrees" 10, which makes 30; each astral letter takes a surrogate pair, so two of them
    // give 4.
    std::uint64_t count;
  } cases[] = {
      {"ten formula units of twelve",
       {chunk("x+y=z-w+v", 0, 60, 100, 10, true), chunk("ab", 61, 10), chunk("q", 72, 5, 100, 10, true)},
       true,
       12},
      {"prose with one flagged symbol",
       {chunk("the temperature rises ", 0, 100), chunk("±", 101, 5, 100, 10, true),
        chunk(" two degrees", 107, 50)},
       false,
       30},
      {"no words and a formula unit", {chunk("12", 0, 10), chunk("x", 11, 5, 100, 10, true)}, true, 3},
      {"two words and three formula units",
       {chunk("let ", 0, 20), chunk("abc", 21, 15, 100, 10, true), chunk(" be", 37, 10)},
       true,
       8},
      {"only white space", {chunk("   ", 0, 10)}, false, 0},
      {"astral letters count two units", {chunk("\U0001D465\U0001D466", 0, 10)}, false, 4},
  };
  for (auto& c : cases) {
    auto lines = analyze_lines(c.chunks);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].formula, c.formula) << c.name;
    EXPECT_EQ(lines[0].char_count, c.count) << c.name;
  }
}

TEST(PdfLineAnalysis, TheRepresentativeChunkGivesTheLineStyle) {
  TextChunk bold = chunk("Heading words", 0, 60, 100, 10, false, "Helvetica-Bold");
  bold.bold = true;
  TextChunk serif = chunk(" and more text here", 61, 80);
  serif.serif = true;
  // With 24 letters and size 14 this chunk would win any count of letters. The expected size 10
  // shows that formula chunks have no say while the line also holds plain text.
  TextChunk math = chunk("xyzxyzxyzxyzxyzxyzxyzxyz", 150, 50, 100, 14, true);
  auto lines = analyze_lines({bold, serif, math});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].serif);
  EXPECT_FALSE(lines[0].bold);
  // " and more text here" has 16 letters against 12 in "Heading words", so the line is serif and
  // not bold. Both have size 10, which means that a 14 could come only from the formula chunk.
  EXPECT_EQ(lines[0].size, 10);
  // A tie goes to the key seen first.
  auto tie = analyze_lines({chunk("abcd", 0, 20, 100, 10, false, "Bold"), chunk(" efgh", 21, 20, 100, 11)});
  ASSERT_EQ(tie.size(), 1u);
  // The tie holds only if the leading space of " efgh" is left out: both chunks then have 4
  // letters. Counting the space would make it 5 to 4 and give size 11.
  EXPECT_EQ(tie[0].size, 10);
  // Only formula chunks: the first chunk.
  auto formulas = analyze_lines({chunk("x", 0, 5, 100, 9, true), chunk("y", 6, 5, 100, 12, true)});
  ASSERT_EQ(formulas.size(), 1u);
  // With no plain chunk to choose from, the larger second chunk does not win either; the order
  // decides.
  EXPECT_EQ(formulas[0].size, 9);
}

TEST(PdfLineAnalysis, SizeKeys) {
  struct Case {
    double size;
    const char* key;
  } cases[] = {{10.25, "10.3"}, {10.75, "10.8"},   {10.24, "10.2"}, {12, "12.0"},
               {10.5, "10.5"},  {-10.25, "-10.3"}, {0.05, "0.1"},   {9.95, "9.9"}};
  // Ties round away from zero: 10.25 is exact in binary and gives 10.3, where rounding half to
  // even would give 10.2. The value rounded is the stored double, not the decimal in the source:
  // 9.95 is held slightly below 9.95 and gives 9.9, and 0.05 slightly above and gives 0.1.
  for (const auto& c : cases) EXPECT_EQ(size_key(c.size), c.key) << c.size;
}

TEST(PdfLineAnalysis, WordClasses) {
  struct Case {
    const char* word;
    WordClass cls;
  } cases[] = {
      {"x", WordClass::Ambiguous},   {"H2O", WordClass::Technical}, {"NaCl", WordClass::Technical},
      {"Na", WordClass::Ambiguous},  {"ABC", WordClass::Ambiguous}, {"kHz", WordClass::Technical},
      {"sin", WordClass::Technical}, {"the", WordClass::Ordinary},  {"12", WordClass::NoLetters},
      {"", WordClass::NoLetters},    {"mol", WordClass::Technical}, {"Pr", WordClass::Technical},
      {"pr", WordClass::Ordinary},   {"Ωm", WordClass::Ambiguous},  {"Über", WordClass::Ordinary},
      {"On", WordClass::Ambiguous},  {"über", WordClass::Ordinary}, {"δx", WordClass::Ordinary},
      // Units with and without a prefix, capital-led words, function names and their look-alikes.
      {"mA", WordClass::Technical},  {"kcal", WordClass::Technical}, {"Hz", WordClass::Technical},
      {"dB", WordClass::Technical},  {"HCl", WordClass::Technical},  {"CaCO", WordClass::Technical},
      {"µm", WordClass::Technical},  {"max", WordClass::Technical},  {"maximum", WordClass::Ordinary},
      {"Cat", WordClass::Ordinary},  {"km", WordClass::Technical},   {"kmol", WordClass::Technical},
      {"xs", WordClass::Ordinary},   {"Mod", WordClass::Ordinary},   {"Ωmm", WordClass::Ordinary},
  };
  // Case and the whole word both matter: "Pr" is technical but "pr" ordinary, and "max" is
  // technical but "maximum" ordinary. A digit inside a word does not stop it being classed, as
  // "H2O" shows, while digits alone count as no letters, the same as an empty word.
  for (const auto& c : cases) EXPECT_EQ(word_class(c.word), c.cls) << c.word;
}

TEST(PdfLineAnalysis, WordTokens) {
  using K = WordToken::Kind;
  struct Case {
    const char* text;
    std::vector<WordToken> tokens;
  } cases[] = {
      {"式2の値x", {{K::CjkMark, {}}, {K::Word, "2"}, {K::CjkMark, {}}, {K::CjkMark, {}}, {K::Word, "x"}}},
      {"heat → work.", {{K::Word, "heat"}, {K::Word, "work"}}},
      {"１２３円", {{K::Word, "１２３"}, {K::CjkMark, {}}}},
      {"「東京」、", {{K::CjkMark, {}}, {K::CjkMark, {}}}},
      {"naïve-ly", {{K::Word, "naïve"}, {K::Word, "ly"}}},
      {"", {}},
  };
  // Each CJK character becomes a mark of its own without text, and other letters and digits run
  // together into words. Thus the first case yields mark, "2", mark, mark, "x". Arrows, full
  // stops, hyphens and CJK brackets end a word but leave no token, while full-width digits form a
  // word like plain ones.
  for (const auto& c : cases) EXPECT_EQ(tokenize_words(c.text), c.tokens) << c.text;
}

TEST(PdfLineAnalysis, WhiteSpaceAndCapitals) {
  EXPECT_EQ(strip_whitespace(" a\tb\u3000c\uFEFF\u0085d "), "abc\u0085d");
  EXPECT_TRUE(starts_uppercase("Über"));
  EXPECT_TRUE(starts_uppercase("A"));
  EXPECT_FALSE(starts_uppercase("über"));
  EXPECT_FALSE(starts_uppercase(""));
  // Only the first character counts; a capital after a digit does not help.
  EXPECT_FALSE(starts_uppercase("1A"));
}

TEST(PdfLineAnalysis, PageRegionsKeepOrderAndDropSpecks) {
  PageRegionRecord page;
  // Each rectangle is two low-high pairs, one per axis. The second one here has an area of only
  // 0.25 and is dropped.
  page.regions = {{0, 10, 0, 10}, {0, 0.5, 0, 0.5}};
  // The leading number is the id that excluded_objects refers to. Object 8 is just 0.05 wide but
  // 30 long, an area of 1.5, and it is kept: thinness alone does not make a speck.
  page.objects = {{7, {1, 2, 1, 2}}, {8, {0, 0.05, 0, 30}}, {9, {5, 6, 5, 6}}};
  page.rule_boxes = {{0, 100, 50, 50.2}};
  // One by 0.5, an area of 0.5, so it is dropped, while the 1 by 1 objects stay.
  page.extra_rects = {{3, 4, 3, 3.5}};
  const std::vector<RegionRect> all = {
      {0, 10, 0, 10}, {1, 2, 1, 2}, {0, 0.05, 0, 30}, {5, 6, 5, 6}, {0, 100, 50, 50.2}};
  EXPECT_EQ(prepare_page_regions(page), all);
  // The ids are given in reverse to show that their order has no effect: what remains keeps the
  // order of the page's own lists.
  page.excluded_objects = {9, 7};
  const std::vector<RegionRect> kept = {{0, 10, 0, 10}, {0, 0.05, 0, 30}, {0, 100, 50, 50.2}};
  EXPECT_EQ(prepare_page_regions(page), kept);
}

// Chunks of a real page: one per PDFium text object, as the in-place reader
// makes them (font name, size, extent from the loose boxes, y downwards, the
// formula flag from a mathematics font or symbol).
std::vector<TextChunk> read_chunks(const std::filesystem::path& pdf) {
  // PDFium reads from this buffer for as long as the document is open and does not copy it, so the
  // string must outlive FPDF_CloseDocument below.
  const std::string bytes = [&] {
    std::ifstream in(pdf, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  auto pdfium = pdfium::load_library();
  // ASSERT macros need a function that returns void, so the failure is recorded here and the early
  // return follows by hand.
  EXPECT_TRUE(pdfium);
  if (!pdfium) return {};
  const auto& fn = pdfium->fn();
  FPDF_DOCUMENT doc = fn.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  FPDF_PAGE page = fn.FPDF_LoadPage(doc, 0);
  FPDF_TEXTPAGE text = fn.FPDFText_LoadPage(page);
  // Greek letters, primes, invisible operators, arrows and mathematical operators. One such
  // character is enough to flag a chunk.
  const files::regex::Pattern math_symbol(
      "[\\x{0370}-\\x{03FF}\\x{2032}-\\x{2037}\\x{2061}-\\x{2064}\\x{2190}-\\x{21FF}\\x{2200}-\\x{22FF}]");
  std::vector<TextChunk> chunks;
  FPDF_PAGEOBJECT current = nullptr;
  for (int k = 0, n = fn.FPDFText_CountChars(text); k < n; ++k) {
    // Spaces and line breaks that PDFium adds itself belong to no text object and would otherwise
    // start chunks of their own.
    if (fn.FPDFText_IsGenerated(text, k) == 1) continue;
    const auto u = static_cast<char32_t>(fn.FPDFText_GetUnicode(text, k));
    FPDF_PAGEOBJECT object = fn.FPDFText_GetTextObject(text, k);
    double ox = 0, oy = 0;
    FS_RECTF box{};
    fn.FPDFText_GetCharOrigin(text, k, &ox, &oy);
    fn.FPDFText_GetLooseCharBox(text, k, &box);
    // A chunk lasts as long as consecutive characters share a text object. The empty check covers
    // a first character without an object: its null handle equals the initial value of current,
    // and back() below would then run on an empty vector.
    if (object != current || chunks.empty()) {
      current = object;
      TextChunk c;
      std::string name(256, '\0');
      int flags = 0;
      // The returned length includes the closing NUL, which the loop after this strips.
      name.resize(fn.FPDFText_GetFontInfo(text, k, name.data(), 256, &flags));
      while (!name.empty() && name.back() == '\0') name.pop_back();
      c.font_name = name;
      c.x = ox;
      // PDF coordinates grow upwards and the analysis expects them downwards, so y, top and bottom
      // are all negated.
      c.y = -oy;
      FS_MATRIX m{};
      fn.FPDFText_GetMatrix(text, k, &m);
      // The font size alone is not the size on the page: a font of size 1 under a matrix with d =
      // 12 is shown at 12. The absolute value covers a matrix that flips the text.
      c.size = std::fabs(fn.FPDFText_GetFontSize(text, k) * m.d);
      c.top = -box.top;
      c.bottom = -box.bottom;
      c.index = chunks.size();
      const auto style = classify_font(name, {});
      c.bold = style.bold;
      c.serif = style.serif;
      c.formula = font_name_matches(tex_math_font_pattern(), name);
      chunks.push_back(c);
    }
    // Taken only after a possible push_back, which may move the vector's elements and leave an
    // earlier reference dangling.
    TextChunk& c = chunks.back();
    append_char(c.text, u);
    // Measured from the origin of the chunk's first character to the right edge of the latest one,
    // so it is set anew with each character.
    c.width = box.right - c.x;
    // The type is spelled out because -box.top is a float and c.top a double, from which std::min
    // cannot deduce one type.
    c.top = std::min<double>(c.top, -box.top);
    c.bottom = std::max<double>(c.bottom, -box.bottom);
    if (math_symbol.find(c.text)) c.formula = true;
  }
  fn.FPDFText_ClosePage(text);
  fn.FPDF_ClosePage(page);
  fn.FPDF_CloseDocument(doc);
  return chunks;
}

TEST(PdfLineAnalysis, GhostscriptPageOfProseAndFormulas) {
  ::setenv("TOLVANE_PDFIUM_LIBRARY", TOLVANE_PDFIUM_PATH, 1);
  const auto dir = pdf_tools::make_temp_dir("tolvane-lines");
  // Prose, an equation with a raised exponent and a Symbol-font alpha, prose
  // with an arrow between words, and prose that continues.
  const std::string ps = R"(%!PS
/T { /Times-Roman findfont exch scalefont setfont } def
/S { /Symbol findfont exch scalefont setfont } def
12 T 72 700 moveto (The energy of a body at rest is) show
12 T 72 680 moveto (E = mc) show 6 T 0 5 rmoveto (2) show 12 T 0 -5 rmoveto ( + ) show 12 S (a) show
12 T 72 660 moveto (where heat ) show 12 S (\256) show 12 T ( work stays in the cycle.) show
12 T 72 640 moveto (The same holds for every other frame of reference.) show
showpage
)";
  const auto pdf = pdf_tools::ghostscript_pdf(dir, "lines", ps);
  ASSERT_FALSE(pdf.empty());
  auto chunks = read_chunks(pdf);
  ASSERT_FALSE(chunks.empty());
  // Read before the vector is moved into the analysis, after which its size can no longer be
  // relied on.
  const std::size_t count = chunks.size();
  const auto lines = analyze_lines(std::move(chunks));
  std::size_t moved = 0;
  for (const auto& l : lines) moved += l.chunks.size();
  EXPECT_EQ(moved, count);
  // The baselines lie 20 apart at size 12, about 1.7 sizes, well beyond the 0.6 at which plain
  // text starts a new line.
  ASSERT_EQ(lines.size(), 4u) << fmt::format("{}", fmt::join(texts(lines), " | "));
  EXPECT_EQ(line_text(lines[0]), "The energy of a body at rest is");
  EXPECT_EQ(line_text(lines[3]), "The same holds for every other frame of reference.");
  const std::vector<bool> formula = {lines[0].formula, lines[1].formula, lines[2].formula, lines[3].formula};
  EXPECT_EQ(formula, (std::vector<bool>{false, true, false, false}));
  // The exponent joined the equation's line and its formula.
  EXPECT_NE(line_text(lines[1]).find("mc2"), std::string::npos) << line_text(lines[1]);
  // The exponent of size 6 does not set the line's size. The tolerance is there because
  // read_chunks multiplies two floats to get it.
  EXPECT_NEAR(lines[1].size, 12, 0.01);
  // The arrow between two words of prose is prose.
  for (const auto& c : lines[2].chunks) EXPECT_FALSE(c.formula) << c.text;
  // read_chunks flags the arrow because U+2192 lies in its symbol ranges, so the analysis must
  // have cleared that flag, and it must do so without dropping the character.
  EXPECT_NE(line_text(lines[2]).find("→"), std::string::npos) << line_text(lines[2]);
  for (const auto& l : lines) EXPECT_GT(l.char_count, 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
