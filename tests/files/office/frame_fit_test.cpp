// Slide text frame fitting over slides read by the real loader: which frames
// need a record, the scale, wrap or line spacing chosen, the review mark, and
// the harmonising of scales within one slide.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/office/fit_apply.hpp"
#include "files/office/frame_fit.hpp"
#include "slide_support.hpp"

namespace {

using files::office::FrameFit;
using files::office::PreparedText;
using files::office::PreparedTexts;
using slide_support::text_box;

// The value is wrapped twice: the inner expected can also carry an error, and std::nullopt in the
// same list stands for a paragraph without a translation.
PreparedText tr(std::string s) {
  return PreparedText(std::expected<std::string, files::OfficeError>(std::move(s)));
}

// The document is returned with the fits so that a failed load can be told from a slide that needs
// no records. Both leave fits empty, but only the failure leaves doc null.
struct Fitted {
  std::shared_ptr<const files::office::OfficeDocument> doc;
  std::vector<FrameFit> fits;
};

Fitted fit(const std::string& shapes, PreparedTexts translations) {
  Fitted out;
  out.doc = slide_support::load_slide(shapes);
  if (!out.doc) return out;
  const auto* part = slide_support::slide_part(*out.doc);
  // This function returns a value, so an ASSERT macro cannot be used here. The failure is recorded
  // and the null check below leaves by hand.
  EXPECT_NE(part, nullptr);
  if (part == nullptr) return out;
  // The input takes a pointer to the list, not a copy. Being static, the list is still alive after
  // the return, but the next call replaces its content.
  static PreparedTexts keep;
  keep = std::move(translations);
  const files::office::FrameFitInput input{.part = part, .translations = &keep, .render = {}};
  out.fits = files::office::fit_slide_frames(input);
  return out;
}

const std::string kTen = "aaaaaaaaaa";                // 5.6 em
const std::string kFour = "aaaaa aaaaa aaaaa aaaaa";  // four words of 2.8 em
const std::string kSpacing = "<a:pPr><a:lnSpc><a:spcPct val=\"100000\"/></a:lnSpc></a:pPr>";

struct Case {
  const char* name;
  std::string shapes;
  PreparedTexts translations;
  std::optional<FrameFit> expected;  // only scale, line factor, review and wrap are compared
};

// The paragraph range is left at its default, because the tests check it separately.
FrameFit expect(double scale, double line_factor, bool review, bool wrap) {
  FrameFit f;
  f.scale = scale;
  f.line_factor = line_factor;
  f.review = review;
  f.wrap = wrap;
  return f;
}

// The scales show that text may use 88 % of the width. A box of 134.4 pt leaves 120, of which
// 105.6 count, and 105.6 / 112 = 0.943 gives 0.94. When even 80 % would not help, as in the box of
// 80 pt, the scale stays at 1.0 and the frame is marked for review instead. The same happens to a
// frame already shrunk by autofit, which is not shrunk twice.
TEST(FitSlideFrames, OneFrameDecisions) {
  // A box of width w has w - 14.4 pt for text; 20 pt text of 5.6 em needs 112 pt.
  const Case cases[] = {
      {"untranslated", text_box(0, 0, 134.4, 100, {"Hello"}, 20), {std::nullopt}, std::nullopt},
      {"translation equal to the source",
       text_box(0, 0, 134.4, 100, {"Hello"}, 20),
       {tr("Hello")},
       std::nullopt},
      {"fits with the margin", text_box(0, 0, 300, 100, {"Hello"}, 20), {tr(kTen)}, std::nullopt},
      {"shrinks to 94 %",
       text_box(0, 0, 134.4, 100, {"Hello"}, 20),
       {tr(kTen)},
       expect(0.94, 1.0, false, false)},
      {"word too wide at every scale",
       text_box(0, 0, 80, 100, {"Hello"}, 20),
       {tr(kTen)},
       expect(1.0, 1.0, true, false)},
      {"tab makes a fitting frame reviewed",
       text_box(0, 0, 300, 100, {"Hello"}, 20),
       {tr("a\tb")},
       expect(1.0, 1.0, true, false)},
      {"shrunk by autofit already",
       text_box(0, 0, 134.4, 100, {"Hello"}, 20, "<a:bodyPr><a:normAutofit fontScale=\"90000\"/></a:bodyPr>"),
       {tr(kTen)},
       expect(1.0, 1.0, true, false)},
      {"wrap turned on",
       text_box(0, 0, 134.4, 110, {"Hello"}, 20, "<a:bodyPr wrap=\"none\"/>"),
       {tr(kFour)},
       expect(1.0, 1.0, false, true)},
      {"no room at all", text_box(0, 0, 10, 100, {"Hello"}, 20), {tr(kTen)}, expect(1.0, 1.0, true, false)},
  };
  // In the wrap case two words of 56 pt and a space make 117.6 pt, more than 105.6, so the words
  // take four lines of 24 pt. Those 96 pt fit in the box of 110 pt at full size, so wrapping is
  // enough and no review is asked for.
  for (const Case& c : cases) {
    const auto fitted = fit(c.shapes, c.translations);
    ASSERT_TRUE(fitted.doc) << c.name;
    // A frame that needs no change gets no record at all, rather than one with neutral values.
    // Asserting the count also protects the call to front() below.
    ASSERT_EQ(fitted.fits.size(), c.expected ? 1u : 0u) << c.name;
    if (!c.expected) continue;
    const FrameFit& f = fitted.fits.front();
    EXPECT_DOUBLE_EQ(f.scale, c.expected->scale) << c.name;
    EXPECT_DOUBLE_EQ(f.line_factor, c.expected->line_factor) << c.name;
    EXPECT_EQ(f.review, c.expected->review) << c.name;
    EXPECT_EQ(f.wrap, c.expected->wrap) << c.name;
    EXPECT_EQ(f.first_paragraph, 0u) << c.name;
    EXPECT_EQ(f.end_paragraph, 1u) << c.name;
  }
}

TEST(FitSlideFrames, LineSpacingTightensOnlyWhenEveryTranslatedParagraphStatesIt) {
  // 8 pt text cannot shrink (the floor is 8 pt): three lines of 9.6 pt need 28.8 pt, at 0.9 25.92 pt.
  const std::vector<std::string> three{"One", "Two", "Six"};
  const PreparedTexts t{tr("Uno"), tr("Dos"), tr("Seis")};
  // The default insets of 3.6 pt above and below leave 27 pt of the 34.2. The three lines need
  // 28.8 pt as they are and 25.92 pt when tightened, so only the tighter spacing fits.
  const auto stated = fit(text_box(0, 0, 300, 34.2, three, 8, "<a:bodyPr/>", kSpacing), t);
  ASSERT_EQ(stated.fits.size(), 1u);
  EXPECT_DOUBLE_EQ(stated.fits[0].line_factor, 0.9);
  EXPECT_DOUBLE_EQ(stated.fits[0].scale, 1.0);
  EXPECT_FALSE(stated.fits[0].review);
  // The end is exclusive: paragraphs 0, 1 and 2 belong to this frame.
  EXPECT_EQ(stated.fits[0].end_paragraph, 3u);
  // The same box without stated line spacing has nothing left to adjust, as the text is already at
  // its smallest size. The values stay neutral and the review mark is the only result.
  const auto unstated = fit(text_box(0, 0, 300, 34.2, three, 8), t);
  ASSERT_EQ(unstated.fits.size(), 1u);
  EXPECT_DOUBLE_EQ(unstated.fits[0].line_factor, 1.0);
  EXPECT_TRUE(unstated.fits[0].review);
}

TEST(FitSlideFrames, ParagraphsWithoutSizeAreGivenUp) {
  // The run has a language but no sz, and nothing in the box states a size either. The box
  // measures 1270000 / 12700 = 100 pt each way.
  const std::string box =
      "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"B\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off "
      "x=\"0\" "
      "y=\"0\"/><a:ext cx=\"1270000\" "
      "cy=\"1270000\"/></a:xfrm></p:spPr><p:txBody><a:bodyPr/><a:p><a:r><a:rPr "
      "lang=\"en-US\"/><a:t>Hello</a:t></a:r></a:p></p:txBody></p:sp>";
  const auto fitted = fit(box, {tr("Hallo Welt")});
  ASSERT_EQ(fitted.fits.size(), 1u);
  EXPECT_TRUE(fitted.fits[0].review);
  EXPECT_DOUBLE_EQ(fitted.fits[0].scale, 1.0);
}

// In the second box 122.6 - 14.4 = 108.2 pt, of which 88 % is 95.2, and 95.2 / 112 gives 0.85. The
// first frame could stay at 0.94 but takes the smaller scale, so that text of the same size still
// looks the same after fitting.
TEST(FitSlideFrames, ScalesOfOneGroupAreMadeEqual) {
  // Widths giving 0.94 and 0.85 for the same 20 pt text; a third frame fits.
  const std::string shapes =
      text_box(0, 0, 134.4, 100, {"One"}, 20) + text_box(0, 120, 122.6, 100, {"Two"}, 20) +
      text_box(0, 240, 400, 100, {"Six"}, 20) + text_box(0, 360, 134.4, 100, {"Ten"}, 24);
  const auto fitted = fit(shapes, {tr(kTen), tr(kTen), tr(kTen), tr("aaaaaaaa")});
  // Four boxes give three records, because the third one fits. The record at index 2 therefore
  // belongs to the fourth box, which is why its first paragraph is 3.
  ASSERT_EQ(fitted.fits.size(), 3u);
  EXPECT_DOUBLE_EQ(fitted.fits[0].scale, 0.85);
  EXPECT_DOUBLE_EQ(fitted.fits[1].scale, 0.85);
  // Another size is another group: 8 letters of 4.48 em at 24 pt keep their own scale.
  EXPECT_DOUBLE_EQ(fitted.fits[2].scale, 0.98);
  EXPECT_EQ(fitted.fits[2].first_paragraph, 3u);
}

TEST(FitSlideFrames, TitleThatNoLongerFitsOnOneLineShrinksFirst) {
  const std::string title_nv = "<p:nvPr><p:ph type=\"title\"/></p:nvPr>";
  // 20 pt: "Hello" fits on one line of 105.6 pt; kTen (112 pt) does not, so it shrinks to stay on one line.
  const auto shrunk = fit(text_box(0, 0, 120, 100, {"Hello"}, 20, "<a:bodyPr/>", "", title_nv), {tr(kTen)});
  ASSERT_EQ(shrunk.fits.size(), 1u);
  // The test states a range and not one figure: the title must shrink, but not below the lowest
  // scale of 0.8.
  EXPECT_LT(shrunk.fits[0].scale, 1.0);
  EXPECT_GE(shrunk.fits[0].scale, 0.8);
  // A title that stays on one line needs nothing.
  const auto kept = fit(text_box(0, 0, 300, 100, {"Hello"}, 20, "<a:bodyPr/>", "", title_nv), {tr("Hallo")});
  EXPECT_TRUE(kept.fits.empty());
}

// Paragraphs beyond the end of the list count as untranslated. The list may be empty, and the
// frame gets no record although its box is narrow.
TEST(FitSlideFrames, TranslationListShorterThanParagraphs) {
  const auto fitted = fit(text_box(0, 0, 80, 100, {"One", "Two"}, 20), {});
  EXPECT_TRUE(fitted.fits.empty());
}

}  // namespace

namespace {

TEST(FitSlidePart, WrapIsSwitchedOnInTheBodyProperties) {
  const auto doc = slide_support::load_slide(
      text_box(0, 0, 134.4, 110, {"Hello"}, 20, "<a:bodyPr wrap=\"none\" lIns=\"0\"/>"));
  ASSERT_TRUE(doc);
  const auto* part = slide_support::slide_part(*doc);
  ASSERT_NE(part, nullptr);
  const PreparedTexts t{tr("aaaaa aaaaa aaaaa aaaaa")};
  const auto fitting = files::office::fit_slide_part(*part, t, {});
  ASSERT_EQ(fitting.fits.size(), 1u);
  EXPECT_TRUE(fitting.fits[0].wrap);
  ASSERT_EQ(fitting.edits.size(), 1u);
  // The changed attribute moves to the end of the tag and lIns is kept, the same order that
  // rewrite_start_tag gives.
  EXPECT_EQ(fitting.edits[0].replacement, "<a:bodyPr lIns=\"0\" wrap=\"square\"/>");
  // Start and end are byte offsets into the part's own XML with an exclusive end, and they cover
  // the whole tag. They are valid only as long as that text is unchanged.
  EXPECT_EQ(part->xml.substr(fitting.edits[0].start, fitting.edits[0].end - fitting.edits[0].start),
            "<a:bodyPr wrap=\"none\" lIns=\"0\"/>");
  std::vector<files::office::SlideFitReview> review;
  files::office::collect_slide_review(*part, fitting.fits, t, review);
  ASSERT_EQ(review.size(), 1u);
  // Frames are numbered from 1 in the review list, unlike the paragraph indexes of a fit.
  EXPECT_EQ(review[0].frame, 1u);
  // A frame whose only change is wrapping is still listed, with overflow false, so the list is
  // wider than the frames that fail to fit.
  EXPECT_FALSE(review[0].overflow);
  EXPECT_EQ(review[0].source, "Hello");
  EXPECT_EQ(review[0].translation, "aaaaa aaaaa aaaaa aaaaa");
}

// Sizes are in hundredths of a point. 9 pt at 0.8 would be 7.2 and is held at 800, while an end
// mark of 600 is already below the floor and stays. A line factor of 0.9 turns 100000 into 90000
// but leaves the paragraph spacing in points alone.
TEST(ApplyParagraphFit, RunSizesAndLineSpacing) {
  struct Case {
    const char* name;
    std::string xml;
    double scale, line_factor;
    // This size is used only for runs that state none: 20 * 0.85 = 17 gives the new sz of 1700. In
    // the first case the run's own 2000 wins and gives 1800, where the default of 18 would have
    // given 1620.
    std::optional<double> default_size;
    std::string expected;
  };
  const Case cases[] = {
      {"sized run", "<a:p><a:r><a:rPr lang=\"de\" sz=\"2000\"/><a:t>x</a:t></a:r></a:p>", 0.9, 1.0, 18,
       "<a:p><a:r><a:rPr lang=\"de\" sz=\"1800\"/><a:t>x</a:t></a:r></a:p>"},
      {"never below 8 pt", "<a:p><a:r><a:rPr sz=\"900\"/><a:t>x</a:t></a:r><a:endParaRPr sz=\"600\"/></a:p>",
       0.8, 1.0, 9, "<a:p><a:r><a:rPr sz=\"800\"/><a:t>x</a:t></a:r><a:endParaRPr sz=\"600\"/></a:p>"},
      {"run without properties gets a size", "<a:p><a:r><a:t>x</a:t></a:r></a:p>", 0.85, 1.0, 20,
       "<a:p><a:r><a:rPr sz=\"1700\"/><a:t>x</a:t></a:r></a:p>"},
      {"properties without size take the default",
       "<a:p><a:r><a:rPr b=\"1\"></a:rPr><a:t>x</a:t></a:r></a:p>", 0.83, 1.0, 10,
       "<a:p><a:r><a:rPr b=\"1\" sz=\"830\"></a:rPr><a:t>x</a:t></a:r></a:p>"},
      {"line spacing only",
       "<a:p><a:pPr><a:lnSpc><a:spcPct val=\"100000\"/></a:lnSpc><a:spcBef><a:spcPts "
       "val=\"600\"/></a:spcBef></a:pPr><a:r><a:rPr sz=\"2000\"/><a:t>x</a:t></a:r></a:p>",
       1.0, 0.9, 20,
       "<a:p><a:pPr><a:lnSpc><a:spcPct val=\"90000\"/></a:lnSpc><a:spcBef><a:spcPts "
       "val=\"600\"/></a:spcBef></a:pPr><a:r><a:rPr sz=\"2000\"/><a:t>x</a:t></a:r></a:p>"},
  };
  for (const Case& c : cases) {
    const auto out = files::office::apply_paragraph_fit(c.xml, c.scale, c.line_factor, c.default_size);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(*out, c.expected) << c.name;
  }
  // Paragraph XML that is cut off inside a tag gives no result, rather than a half-edited
  // paragraph.
  EXPECT_FALSE(files::office::apply_paragraph_fit("<a:p><a:r><a:t>x</a:t", 0.9, 1.0, 10).has_value());
}

}  // namespace
