// Writing translations into paragraphs, as tables of cases over small parts:
// direction decisions, run properties for the target language, the renderer,
// the repair and acceptance of model output (with a scripted generator of
// faulty answers), table direction, and the check of rewritten parts read a
// stretch at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>

#include "files/direction/direction.hpp"
#include "files/office/core/anchors.hpp"
#include "files/office/core/extract.hpp"
#include "files/office/core/tree.hpp"
#include "files/office/inline/acceptance.hpp"
#include "files/office/inline/repair.hpp"
#include "files/office/layout/offsets.hpp"
#include "files/office/loader.hpp"
#include "files/office/render/direction.hpp"
#include "files/office/render/render.hpp"
#include "files/office/render/run_language.hpp"
#include "files/office/writeback.hpp"
#include "office_zip_support.hpp"

namespace {

namespace fo = files::office;
namespace fd = files::direction;
using fo::OfficeKind;

constexpr const char* kWordNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
constexpr const char* kSlideNs =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// The body content is pasted in as markup, directly under w:body, so callers pass whole paragraphs
// or tables.
std::string word_part(const std::string& body) {
  return std::string("<w:document ") + kWordNs + "><w:body>" + body + "</w:body></w:document>";
}
// The smallest frame of a slide that holds text: paragraphs sit in the text body of one shape.
std::string slide_part(const std::string& paragraphs) {
  return std::string("<p:sld ") + kSlideNs + "><p:cSld><p:spTree><p:sp><p:txBody><a:bodyPr/>" + paragraphs +
         "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Without properties no w:rPr is written at all, which the expected outputs tell apart from an
// empty one. The text keeps its outer spaces because of xml:space, and it is not escaped.
std::string wr(const std::string& text, const std::string& props = "") {
  return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") + "<w:t xml:space=\"preserve\">" +
         text + "</w:t></w:r>";
}
// In DrawingML the properties are attributes of a:rPr, so props is attribute text here and not
// child elements as in wr.
std::string ar(const std::string& text, const std::string& props = "lang=\"en-US\"") {
  return "<a:r><a:rPr " + props + "/><a:t>" + text + "</a:t></a:r>";
}

// Expects exactly one paragraph. If there is none, an empty one is returned so that the test goes
// on and reports what follows.
fo::OfficeParagraph word_paragraph(const std::string& paragraph_xml) {
  auto r = fo::extract_part(word_part(paragraph_xml), false, OfficeKind::Docx);
  EXPECT_TRUE(r && r->paragraphs.size() == 1) << paragraph_xml;
  return r && !r->paragraphs.empty() ? r->paragraphs[0] : fo::OfficeParagraph{};
}
fo::OfficeParagraph slide_paragraph(const std::string& paragraph_xml) {
  auto r = fo::extract_part(slide_part(paragraph_xml), false, OfficeKind::Pptx);
  EXPECT_TRUE(r && r->paragraphs.size() == 1) << paragraph_xml;
  return r && !r->paragraphs.empty() ? r->paragraphs[0] : fo::OfficeParagraph{};
}

// An error becomes the word "refused", so a comparison with the expected markup fails with a
// readable message. The last argument asks for the commit form of the render, which accepts a lost
// text run that the dry form refuses.
std::string render_commit(const fo::OfficeParagraph& p, const std::string& text, const std::string& target) {
  auto r = fo::render_paragraph(p, text, target, {}, true);
  return r ? *r : "refused";
}

// ---- Direction --------------------------------------------------------------------------------

TEST(Direction, MostlyRightToLeftCountsLetterWords) {
  // Words with letters are counted and right-to-left ones must be more than half: two of three is
  // true, one of two is false. A word that mixes scripts, like the single one with three Latin
  // letters and one Hebrew, counts as right to left. Digits and punctuation count for nothing.
  struct Case {
    const char* text;
    bool rtl;
  } cases[] = {
      {"שלום עולם hello", true},    {"שלום hello", false}, {"12 34 !?", false}, {"abcש", true}, {"", false},
      {"مرحبا بكم في العرض", true},
  };
  for (const auto& c : cases) EXPECT_EQ(fd::is_mostly_rtl_text(c.text), c.rtl) << c.text;
}

TEST(Direction, LinkSpansTrimTrailingPunctuation) {
  struct Case {
    std::string text;
    std::vector<std::string> spans;
  } cases[] = {
      {"see https://example.org/a. now", {"https://example.org/a"}},
      {"(https://example.org/x)", {"https://example.org/x"}},
      {"https://en.wikipedia.org/wiki/A_(b)", {"https://en.wikipedia.org/wiki/A_(b)"}},
      {"mail me: ann@example.com.", {"ann@example.com"}},
      {"no link here", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // Spans are half-open byte ranges into the text that was searched.
    for (const auto& s : fd::find_link_spans(c.text)) got.push_back(c.text.substr(s.start, s.end - s.start));
    EXPECT_EQ(got, c.spans) << c.text;
  }
}

// Writes each segment as R[...] or L[...], so spaces at the borders can be seen in the expected
// strings.
std::string segments_of(const std::string& text, bool rtl_target) {
  std::string out;
  for (const auto& s : fd::direction_segments(text, rtl_target)) {
    out += s.direction == fd::TextDirection::RightToLeft ? "R[" : "L[";
    out += text.substr(s.start, s.end - s.start) + "]";
  }
  return out;
}

TEST(Direction, SegmentsResolveNeutralsByTheirNeighbours) {
  // A space between opposite neighbours takes the target's direction: "hello" stands alone in an
  // Arabic target and takes both spaces in a left-to-right one. A number follows the text before
  // it, so 12 after "abc" is L and 34 between Arabic words is R. With no letters at all, "12:30"
  // takes the target's direction. The full stop after the address is not part of the link and goes
  // to the Hebrew around it.
  struct Case {
    const char* text;
    bool rtl_target;
    const char* segments;
  } cases[] = {
      {"plain text https://x.org", true, "L[plain text https://x.org]"},
      {"مرحبا hello بكم", true, "R[مرحبا ]L[hello]R[ بكم]"},
      {"مرحبا hello بكم", false, "R[مرحبا]L[ hello ]R[بكم]"},
      {"abc 12 مرحبا 34 بكم", true, "L[abc 12]R[ مرحبا 34 بكم]"},
      {"12:30", true, "R[12:30]"},
      {"12:30", false, "L[12:30]"},
      {"שלום ann@x.org. שלום", true, "R[שלום ]L[ann@x.org]R[. שלום]"},
  };
  for (const auto& c : cases) EXPECT_EQ(segments_of(c.text, c.rtl_target), c.segments) << c.text;
}

TEST(Direction, PropertiesGoInSchemaOrder) {
  struct Case {
    const char* properties;
    const char* name;
    const char* element;
    // Chooses the list that gives the order: run properties or paragraph properties.
    bool run;
    const char* result;
  } cases[] = {
      {"<w:pStyle w:val=\"A\"/><w:spacing/><w:rPr/>", "w:bidi", "<w:bidi/>", false,
       "<w:pStyle w:val=\"A\"/><w:bidi/><w:spacing/><w:rPr/>"},
      {"<w:bidi w:val=\"0\"/>", "w:bidi", "<w:bidi/>", false, "<w:bidi/>"},
      {"", "w:bidi", "<w:bidi/>", false, "<w:bidi/>"},
      {"<w:sz w:val=\"20\"/><w:lang w:val=\"en-US\"/>", "w:rtl", "<w:rtl/>", true,
       "<w:sz w:val=\"20\"/><w:rtl/><w:lang w:val=\"en-US\"/>"},
      {"<w:rPrChange w:id=\"1\"/>", "w:rtl", "<w:rtl/>", true, "<w:rtl/><w:rPrChange w:id=\"1\"/>"},
  };
  for (const auto& c : cases) {
    // The new element goes before the first existing one that comes later in the order, so w:rtl
    // lands between w:sz and w:lang. An element of the same name is replaced, because a second
    // w:bidi beside the first would break the schema.
    auto r = fo::direction::insert_property_in_order(
        c.properties, c.name, c.element,
        c.run ? std::span<const std::string_view>(fo::direction::RPR_ORDER)
              : std::span<const std::string_view>(fo::direction::PPR_ORDER));
    ASSERT_TRUE(r.has_value()) << c.properties;
    EXPECT_EQ(*r, c.result);
  }
  // An element left open gives an error, since no place can be found in properties that do not
  // parse.
  EXPECT_FALSE(
      fo::direction::insert_property_in_order("<w:b>", "w:rtl", "<w:rtl/>", fo::direction::RPR_ORDER));
}

// ---- Run properties for the target language -----------------------------------------------------

TEST(RunLanguage, WordRunsDeclareTheTargetLanguage) {
  struct Case {
    // The children of the run's w:rPr. Complex scripts have formatting elements of their own, so
    // the Arabic runs get w:bCs, w:iCs and w:szCs with the values of w:b, w:i and w:sz, while the
    // Latin word in between keeps the plain ones and gets no w:rtl.
    const char* run;
    const char* text;
    // The target decides which attribute of w:lang is set: w:bidi for Arabic, w:eastAsia for
    // Japanese, Korean and Chinese, w:val for the others here. Language values already there for
    // another script stay, as w:eastAsia does in the Japanese run written in English.
    const char* target;
    // A theme font takes precedence over a named one in Word, so w:eastAsiaTheme has to go when
    // w:eastAsia is set to a Korean font. Text made up only of a private-use character gets no
    // language, whereas "a" followed by one does.
    const char* written;
  } cases[] = {
      {"<w:rtl/>", "Hello", "en",
       "<w:r><w:rPr><w:rtl w:val=\"0\"/><w:lang w:val=\"en-US\"/></w:rPr><w:t "
       "xml:space=\"preserve\">Hello</w:t></w:r>"},
      {"<w:rtl w:val=\"false\"/>", "Hi", "de",
       "<w:r><w:rPr><w:rtl w:val=\"false\"/><w:lang w:val=\"de-DE\"/></w:rPr><w:t "
       "xml:space=\"preserve\">Hi</w:t></w:r>"},
      {"<w:rFonts w:ascii=\"Calibri\" w:eastAsiaTheme=\"minorEastAsia\"/>", "안녕", "ko",
       "<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\" w:eastAsia=\"Malgun Gothic\"/><w:lang "
       "w:eastAsia=\"ko-KR\"/></w:rPr>"
       "<w:t xml:space=\"preserve\">안녕</w:t></w:r>"},
      {"<w:lang w:val=\"ja-JP\" w:eastAsia=\"ja-JP\"/>", "Hi", "en",
       "<w:r><w:rPr><w:lang w:eastAsia=\"ja-JP\" w:val=\"en-US\"/></w:rPr><w:t "
       "xml:space=\"preserve\">Hi</w:t></w:r>"},
      {"<w:b/><w:rtl/>", "Short text", "ar",
       "<w:r><w:rPr><w:b/><w:rtl w:val=\"0\"/><w:lang w:bidi=\"ar-SA\"/></w:rPr><w:t "
       "xml:space=\"preserve\">Short "
       "text</w:t></w:r>"},
      {"<w:b/><w:i/><w:sz w:val=\"24\"/>", "مرحبا Word بكم", "ar",
       "<w:r><w:rPr><w:rFonts w:cs=\"Arial\"/><w:b/><w:bCs/><w:i/><w:iCs/><w:sz w:val=\"24\"/><w:szCs "
       "w:val=\"24\"/>"
       "<w:rtl/><w:lang w:bidi=\"ar-SA\"/></w:rPr><w:t xml:space=\"preserve\">مرحبا </w:t></w:r>"
       "<w:r><w:rPr><w:b/><w:i/><w:sz w:val=\"24\"/><w:lang w:bidi=\"ar-SA\"/></w:rPr><w:t "
       "xml:space=\"preserve\">Word</w:t></w:r>"
       "<w:r><w:rPr><w:rFonts w:cs=\"Arial\"/><w:b/><w:bCs/><w:i/><w:iCs/><w:sz w:val=\"24\"/><w:szCs "
       "w:val=\"24\"/>"
       "<w:rtl/><w:lang w:bidi=\"ar-SA\"/></w:rPr><w:t xml:space=\"preserve\"> بكم</w:t></w:r>"},
      {"", "日本語", "ja",
       "<w:r><w:rPr><w:lang w:eastAsia=\"ja-JP\"/></w:rPr><w:t xml:space=\"preserve\">日本語</w:t></w:r>"},
      {"<w:rStyle w:val=\"S\"/>", "中文", "zh-hans",
       "<w:r><w:rPr><w:rStyle w:val=\"S\"/><w:rFonts w:eastAsia=\"SimSun\"/><w:lang "
       "w:eastAsia=\"zh-CN\"/></w:rPr>"
       "<w:t xml:space=\"preserve\">中文</w:t></w:r>"},
      {"<w:rFonts w:eastAsia=\"MS Mincho\"/>", "中文", "zh-hant",
       "<w:r><w:rPr><w:rFonts w:eastAsia=\"PMingLiU\"/><w:lang w:eastAsia=\"zh-TW\"/></w:rPr>"
       "<w:t xml:space=\"preserve\">中文</w:t></w:r>"},
      {"", "a\xEE\x80\x80", "fr",
       "<w:r><w:rPr><w:lang w:val=\"fr-FR\"/></w:rPr><w:t xml:space=\"preserve\">a\xEE\x80\x80</w:t></w:r>"},
      {"", "\xEE\x80\x80", "fr", "<w:r><w:t xml:space=\"preserve\">\xEE\x80\x80</w:t></w:r>"},
  };
  for (const auto& c : cases) {
    // A paragraph with one run: its base run carries the properties.
    const auto p = word_paragraph("<w:p>" + wr("Source text", c.run) + "</w:p>");
    std::string out;
    ASSERT_TRUE(fo::apply_run_language(p.base_run, out, c.text, true, c.target)) << c.run;
    EXPECT_EQ(out, c.written) << c.run << " / " << c.target;
  }
}

TEST(RunLanguage, RefusalsAndTheEmptyText) {
  const auto p = word_paragraph("<w:p>" + wr("Source") + "</w:p>");
  std::string out;
  // With false as the fourth argument an empty text is accepted and writes nothing.
  EXPECT_TRUE(fo::apply_run_language(p.base_run, out, "", false, "en"));
  EXPECT_EQ(out, "");
  // The same flag with a text to write is refused.
  EXPECT_EQ(fo::apply_run_language(p.base_run, out, "x", false, "en").error(),
            files::OfficeError::Translation);
  // A vertical tab cannot stand in XML 1.0, so the text is refused; the tab and newline two lines
  // further down are allowed.
  EXPECT_EQ(fo::apply_run_language(p.base_run, out, "a\vb", true, "en").error(),
            files::OfficeError::Translation);
  EXPECT_TRUE(fo::apply_run_language(p.base_run, out, "a\tb\nc", true, "en"));
}

TEST(RunLanguage, DrawingMLRunPropertiesTakeTheLocale) {
  struct Case {
    const char* fragment;
    // No target removes lang and altLang. An empty target leaves the existing language in place
    // and still drops err.
    std::optional<std::string_view> target;
    bool add;
    // A language that is already there is replaced where it stands, a missing one goes after the
    // last attribute. The proofing marks err and dirty go in either case, because they speak of
    // the old text.
    const char* result;
  } cases[] = {
      {"<a:rPr lang=\"en-US\" err=\"1\" b=\"1\"/>", "fr", true, "<a:rPr lang=\"fr-FR\" b=\"1\"/>"},
      {"<a:rPr b=\"1\"/>", "ja", true, "<a:rPr b=\"1\" lang=\"ja-JP\"/>"},
      {"<a:rPr b=\"1\"/>", "vi", true, "<a:rPr b=\"1\" lang=\"vi\"/>"},
      {"<a:rPr lang=\"en\" altLang=\"ja\" dirty=\"0\" b=\"1\">x</a:rPr>", std::nullopt, false,
       "<a:rPr b=\"1\">x</a:rPr>"},
      {"<a:endParaRPr err=\"1\" lang=\"en\"/>", "", true, "<a:endParaRPr lang=\"en\"/>"},
  };
  for (const auto& c : cases) {
    auto r = fo::set_drawingml_lang(c.fragment, c.target, c.add);
    ASSERT_TRUE(r.has_value()) << c.fragment;
    EXPECT_EQ(*r, c.result);
  }
  // A run without properties gets them for the target; symbol text keeps the run as it is.
  const auto p = slide_paragraph("<a:p><a:r><a:t>Text</a:t></a:r></a:p>");
  std::string out;
  ASSERT_TRUE(fo::apply_run_language(p.base_run, out, "Texte", true, "ja"));
  EXPECT_EQ(out, "<a:r><a:rPr lang=\"ja-JP\"/><a:t>Texte</a:t></a:r>");
  // Cleared so that the next comparison sees the second run alone.
  out.clear();
  ASSERT_TRUE(fo::apply_run_language(p.base_run, out, "\xEE\x80\x81", true, "ja"));
  EXPECT_EQ(out, "<a:r><a:t>\xEE\x80\x81</a:t></a:r>");
}

// ---- Rendering ----------------------------------------------------------------------------------

TEST(Render, WordParagraphDirectionForTheTarget) {
  struct Case {
    std::string paragraph;
    std::string text;
    std::string target;
    // Only the start is compared, the paragraph properties and the first run's tag; the runs
    // themselves are covered by the tests of run language.
    std::string expected_start;
  } cases[] = {
      {"<w:p><w:pPr><w:pStyle w:val=\"T\"/><w:spacing/></w:pPr>" + wr("Hello") + "</w:p>", "مرحبا", "ar",
       "<w:pPr><w:pStyle w:val=\"T\"/><w:bidi/><w:spacing/></w:pPr><w:r>"},
      {"<w:p>" + wr("Hello") + "</w:p>", "שלום", "he", "<w:pPr><w:bidi/></w:pPr><w:r>"},
      {"<w:p><w:pPr/>" + wr("Hello") + "</w:p>", "שלום", "he", "<w:pPr><w:bidi/></w:pPr><w:r>"},
      {"<w:p><w:pPr><w:bidi/></w:pPr>" + wr("שלום עולם") + "</w:p>", "Hello world", "en",
       "<w:pPr><w:bidi w:val=\"0\"/></w:pPr><w:r>"},
      {"<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>" + wr("Hello") + "</w:p>", "Hallo", "de",
       "<w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r>"},
  };
  for (const auto& c : cases) {
    const auto p = word_paragraph(c.paragraph);
    // The rendered text is the inside of the paragraph, without the w:p tags.
    const std::string out = render_commit(p, c.text, c.target);
    EXPECT_TRUE(out.starts_with(c.expected_start)) << c.paragraph << "\n" << out;
  }
}

TEST(Render, DrawingMLParagraphAlignmentAndDirection) {
  struct Case {
    // Left and right are swapped when the direction changes, and centred text stays centred. A
    // paragraph without properties is left aligned by default, so it gets algn="r" written out.
    const char* ppr;
    const char* source;
    const char* target;
    const char* expected_ppr;
  } cases[] = {
      {"<a:pPr algn=\"l\"/>", "Hello there", "he", "<a:pPr algn=\"r\" rtl=\"1\"/>"},
      {"<a:pPr algn=\"ctr\"/>", "Hello there", "he", "<a:pPr algn=\"ctr\" rtl=\"1\"/>"},
      {"<a:pPr algn=\"r\" rtl=\"1\"/>", "שלום עולם", "en", "<a:pPr algn=\"l\" rtl=\"0\"/>"},
      {"", "Hello there", "ar", "<a:pPr algn=\"r\" rtl=\"1\"/>"},
      {"<a:pPr algn=\"l\"/>", "Hello there", "de", "<a:pPr algn=\"l\"/>"},
  };
  for (const auto& c : cases) {
    const auto p = slide_paragraph(std::string("<a:p>") + c.ppr + ar(c.source) + "</a:p>");
    // The translation is the Latin word "Translated" for Hebrew and Arabic too, so the paragraph's
    // direction here comes from the target language and not from the letters of the text.
    const std::string out = render_commit(p, "Translated", c.target);
    EXPECT_TRUE(out.starts_with(c.expected_ppr)) << c.ppr << "\n" << out;
  }
}

TEST(Render, RefusesWhatCannotBeWritten) {
  // "Plain " bold "b" italic "i" and a tab between them.
  const auto p = word_paragraph("<w:p>" + wr("Plain ") + wr("bold", "<w:b/>") + wr(" and ") +
                                wr("italic", "<w:i/>") + "<w:r><w:tab/></w:r>" + wr(" end") + "</w:p>");
  // The form a translation has to keep: text with the base formatting stands bare, each run that
  // differs gets a number from 1, and something that is not text, such as the tab, is a diamond in
  // a numbered anchor of its own.
  ASSERT_EQ(fo::render_source_pieces(p.pieces),
            "Plain <a i=\"1\">bold</a> and <a i=\"2\">italic</a><a i=\"3\">◇</a> end");
  struct Case {
    const char* text;
    // The dry form is the stricter one: when the bold run is lost it refuses, while the commit
    // form writes the rest. A lost tab is refused by both, since no text stands in for it.
    bool dry_ok;
    bool commit_ok;
  } cases[] = {
      {"Klar <a i=\"1\">fett</a> und <a i=\"2\">kursiv</a><a i=\"3\">◇</a> Ende", true, true},
      {"Klar <a i=\"2\">kursiv</a> und <a i=\"1\">fett</a><a i=\"3\">◇</a> Ende", true, true},  // reordered
      {"   ", false, false},
      {"Klar <a i=\"4\">x</a>", false, false},                                             // beyond the runs
      {"<a i=\"1\">a</a><a i=\"1\">b</a><a i=\"2\">c</a><a i=\"3\">◇</a>", false, false},  // twice
      {"Klar <a i=\"1\">fett</a> <a i=\"2\">kursiv</a><a i=\"3\">X</a>", false, false},    // item changed
      {"Klar <a i=\"1\"> </a> <a i=\"2\">kursiv</a><a i=\"3\">◇</a>", false, false},       // empty span
      {"Klar fett und <a i=\"2\">kursiv</a><a i=\"3\">◇</a> Ende", false, true},  // a dropped text run
      {"Klar <a i=\"1\">fett</a> und <a i=\"2\">kursiv</a> Ende", false, false},  // the tab dropped
  };
  for (const auto& c : cases) {
    // The dry render gets no target language, the commit render gets German, so the two columns of
    // the table are checked in separate calls.
    EXPECT_EQ(fo::render_paragraph(p, c.text, "", {}, false).has_value(), c.dry_ok) << c.text;
    EXPECT_EQ(fo::render_paragraph(p, c.text, "de", {}, true).has_value(), c.commit_ok) << c.text;
  }
  // Keeps each run's properties on its translated text.
  EXPECT_EQ(render_commit(p, "K <a i=\"1\">F</a> u <a i=\"2\">I</a><a i=\"3\">◇</a> E", "de"),
            "<w:r><w:rPr><w:lang w:val=\"de-DE\"/></w:rPr><w:t xml:space=\"preserve\">K </w:t></w:r>"
            "<w:r><w:rPr><w:b/><w:lang w:val=\"de-DE\"/></w:rPr><w:t xml:space=\"preserve\">F</w:t></w:r>"
            "<w:r><w:rPr><w:lang w:val=\"de-DE\"/></w:rPr><w:t xml:space=\"preserve\"> u </w:t></w:r>"
            "<w:r><w:rPr><w:i/><w:lang w:val=\"de-DE\"/></w:rPr><w:t xml:space=\"preserve\">I</w:t></w:r>"
            "<w:r><w:tab/></w:r>"
            "<w:r><w:rPr><w:lang w:val=\"de-DE\"/></w:rPr><w:t xml:space=\"preserve\"> E</w:t></w:r>");
}

TEST(Render, AHyperlinkRunOfSeveralItemsIsWrittenAsOneLink) {
  // Two texts of the run are one link text.
  const auto p = word_paragraph("<w:p>" + wr("Read ") +
                                "<w:hyperlink w:anchor=\"intro\"><w:r><w:rPr><w:u/></w:rPr><w:t>this</w:t>"
                                "<w:lastRenderedPageBreak/><w:t> now</w:t></w:r></w:hyperlink></w:p>");
  // The source has two w:t elements with a rendered page break between them. They make one anchor,
  // and the output has a single w:t with the break gone.
  auto r = fo::render_paragraph(p, "Lies <a i=\"1\">dies jetzt</a>", "de", {}, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "<w:r><w:rPr><w:lang w:val=\"de-DE\"/></w:rPr><w:t xml:space=\"preserve\">Lies </w:t></w:r>"
                "<w:hyperlink w:anchor=\"intro\"><w:r><w:rPr><w:u/><w:lang w:val=\"de-DE\"/></w:rPr>"
                "<w:t xml:space=\"preserve\">dies jetzt</w:t></w:r></w:hyperlink>");
  // The written paragraph reads again as the same link text.
  auto again = fo::extract_part(word_part("<w:p>" + *r + "</w:p>"), false, OfficeKind::Docx);
  // Reading the output back shows that a second translation would start from the same anchors.
  ASSERT_TRUE(again && again->paragraphs.size() == 1);
  EXPECT_EQ(fo::render_source_pieces(again->paragraphs[0].pieces), "Lies <a i=\"1\">dies jetzt</a>");

  // A tab between them: the run's items stay in one link, each a run of its own.
  const auto tabbed = word_paragraph("<w:p>" + wr("Read ") +
                                     "<w:hyperlink r:id=\"rId5\"><w:r><w:rPr><w:u/></w:rPr><w:t>this</w:t>"
                                     "<w:tab/><w:t>now</w:t></w:r></w:hyperlink>" + wr(" here") + "</w:p>");
  // The tab splits the link's run into three anchors, 1 to 3, which all belong to the same
  // hyperlink.
  ASSERT_EQ(fo::render_source_pieces(tabbed.pieces),
            "Read <a i=\"1\">this</a><a i=\"2\">◇</a><a i=\"3\">now</a> here");
  const std::string link = "<w:hyperlink r:id=\"rId5\">";
  const std::string text_run = "<w:r><w:rPr><w:u/><w:lang w:val=\"de-DE\"/></w:rPr><w:t xml:space=\"preserve\">";
  // The tab's run gets no w:lang, because it holds no text in the target language.
  const std::string tab_run = "<w:r><w:rPr><w:u/></w:rPr><w:tab/></w:r>";
  const std::string base = "<w:r><w:rPr><w:lang w:val=\"de-DE\"/></w:rPr><w:t xml:space=\"preserve\">";
  // Neighbouring anchors of one link share one w:hyperlink element. In the second case " hier "
  // comes between 2 and 3, so the link is closed before it and opened again after it, with the
  // same r:id.
  struct Case {
    const char* translation;
    std::string written;
  } cases[] = {
      {"Lies <a i=\"1\">dies</a><a i=\"2\">◇</a><a i=\"3\">jetzt</a> hier",
       base + "Lies </w:t></w:r>" + link + text_run + "dies</w:t></w:r>" + tab_run + text_run +
           "jetzt</w:t></w:r></w:hyperlink>" + base + " hier</w:t></w:r>"},
      // Moved apart by the translation, the link's parts keep a copy of it each.
      {"Lies <a i=\"1\">dies</a><a i=\"2\">◇</a> hier <a i=\"3\">jetzt</a>",
       base + "Lies </w:t></w:r>" + link + text_run + "dies</w:t></w:r>" + tab_run + "</w:hyperlink>" + base +
           " hier </w:t></w:r>" + link + text_run + "jetzt</w:t></w:r></w:hyperlink>"},
  };
  for (const auto& c : cases) {
    auto written = fo::render_paragraph(tabbed, c.translation, "de", {}, false);
    ASSERT_TRUE(written.has_value()) << c.translation;
    EXPECT_EQ(*written, c.written) << c.translation;
  }
}

TEST(Render, EnglishSpacingAroundAnchoredRuns) {
  const auto p = word_paragraph("<w:p>" + wr("これは ") + wr("太字", "<w:b/>") + wr("です") + "</w:p>");
  // The source joins the bold run to both neighbours without a space, so English gets one on each side.
  EXPECT_EQ(fo::space_english_runs(p, "This is<a i=\"1\">bold</a>text", "en").value(),
            "This is<a i=\"1\"> bold</a> text");
  // No space is put before the comma, and the space that is already before the anchor is not
  // doubled.
  EXPECT_EQ(fo::space_english_runs(p, "This is <a i=\"1\">bold</a>, text", "en").value(),
            "This is <a i=\"1\">bold</a>, text");
  // Another target language leaves the text as it is.
  EXPECT_EQ(fo::space_english_runs(p, "This is<a i=\"1\">bold</a>text", "de").value(),
            "This is<a i=\"1\">bold</a>text");
}

TEST(Render, CloseMissingAnchor) {
  const auto three = word_paragraph("<w:p>" + wr("a", "<w:b/>") + wr(" x ") + wr("b", "<w:i/>") + wr(" y ") +
                                    wr("c", "<w:u w:val=\"single\"/>") + "</w:p>");
  // runs holds the formatted runs only; the plain texts " x " and " y " are not in it.
  ASSERT_EQ(three.runs.size(), 3u);
  // A missing close is put in just before the next anchor opens. After the last anchor there is no
  // such mark, so the text of the second case stays open; the acceptance test below refuses that
  // fault.
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"<a i=\"1\">A x <a i=\"2\">B</a> y <a i=\"3\">C</a>",
       "<a i=\"1\">A x </a><a i=\"2\">B</a> y <a i=\"3\">C</a>"},
      {"<a i=\"1\">A</a> x <a i=\"2\">B</a> y <a i=\"3\">C",
       "<a i=\"1\">A</a> x <a i=\"2\">B</a> y <a i=\"3\">C"},
      {"<a i=\"1\">A</a> x <a i=\"2\">B</a> y <a i=\"3\">C</a>",
       "<a i=\"1\">A</a> x <a i=\"2\">B</a> y <a i=\"3\">C</a>"},
  };
  for (const auto& c : cases) EXPECT_EQ(fo::close_missing_anchor(three, c.text), c.result) << c.text;
  // A stray close before the non-text item of the next run.
  const auto item = word_paragraph("<w:p>" + wr("Plain ") + wr("bold", "<w:b/>") + "<w:r><w:br/></w:r>" +
                                   wr(" end") + "</w:p>");
  ASSERT_EQ(fo::render_source_pieces(item.pieces), "Plain <a i=\"1\">bold</a><a i=\"2\">◇</a> end");
  // The second closing tag has no opening one, so it is removed and " x" becomes plain text.
  EXPECT_EQ(fo::close_missing_anchor(item, "K <a i=\"1\">F</a> x</a> <a i=\"2\">◇</a> E"),
            "K <a i=\"1\">F</a> x <a i=\"2\">◇</a> E");
  // Slides are left as they are.
  const auto slide =
      slide_paragraph("<a:p>" + ar("Plain ") + ar("bold", "b=\"1\"") + ar(" and more") + "</a:p>");
  EXPECT_EQ(fo::close_missing_anchor(slide, "<a i=\"1\">x"), "<a i=\"1\">x");
}

// ---- Repair and acceptance against a scripted generator ----------------------------------------

// A model answer made from the source unit text by one scripted fault.
enum class Fault {
  None,
  DropClose,
  DropLastClose,
  Doubled,
  Reordered,
  LostQuote,
  MarkdownBold,
  Sup,
  ExtraMarkup
};

std::string answer(const std::string& unit, Fault fault) {
  std::string t = unit;
  // Changes the first match and does nothing when there is none, so a fault can be asked of a text
  // that lacks its anchor.
  auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = t.find(from);
    if (at != std::string::npos) t.replace(at, from.size(), to);
  };
  switch (fault) {
    case Fault::None: break;
    // The first closing tag, the one of anchor 1, so the fault lies between two anchors.
    case Fault::DropClose: replace("</a>", ""); break;
    // The unit must hold an anchor: without one rfind gives npos and erase throws.
    case Fault::DropLastClose: t.erase(t.rfind("</a>"), 4); break;
    // The right side is built before it is appended, so "x" becomes "x x".
    case Fault::Doubled: t += " " + t; break;
    case Fault::Reordered: {
      // Needs anchor 1 to stand before anchor 2; the 4 is the length of the closing tag, which
      // takes each end past it.
      const std::size_t a = t.find("<a i=\"1\">"), a_end = t.find("</a>", a) + 4;
      const std::size_t b = t.find("<a i=\"2\">"), b_end = t.find("</a>", b) + 4;
      const std::string first = t.substr(a, a_end - a), second = t.substr(b, b_end - b);
      // Swaps the two anchored spans and keeps the text between them: "Das ist A und B hier"
      // becomes "Das ist B und A hier".
      t = t.substr(0, a) + second + t.substr(a_end, b - a_end) + first + t.substr(b_end);
      break;
    }
    case Fault::LostQuote: replace("<a i=\"1\">", "<a i=\"1>"); break;
    case Fault::MarkdownBold:
      replace("<a i=\"1\">", "**");
      // The first closing tag belongs to anchor 1, so both marks end up around the same span.
      replace("</a>", "**");
      break;
    case Fault::Sup:
      replace("<a i=\"1\">", "<sup>");
      replace("</a>", "</sup>");
      break;
    case Fault::ExtraMarkup: t += " `code`"; break;
  }
  return t;
}

TEST(Acceptance, ScriptedFaultsAreRepairedOrRefused) {
  // Two anchors in plain text, the common ground for most of the faults.
  const std::string two_runs = "<w:p>" + wr("Das ist ") + wr("fett", "<w:b/>") + wr(" und ") +
                               wr("kursiv", "<w:i/>") + wr(" hier") + "</w:p>";
  // A line break stands between the formatted runs, and swapping them around it is accepted.
  const std::string items = "<w:p>" + wr("Das ist ") + wr("fett", "<w:b/>") + "<w:r><w:br/></w:r>" +
                            wr("kursiv", "<w:i/>") + "</w:p>";
  // The same shape with a page number field between the runs. Moving text across a field is
  // refused, unlike the line break.
  const std::string fields = "<w:p>" + wr("Seite ") + wr("fett", "<w:b/>") +
                             "<w:fldSimple w:instr=\"PAGE\"><w:r><w:t>1</w:t></w:r></w:fldSimple>" +
                             wr("kursiv", "<w:i/>") + "</w:p>";
  const std::string bold_word = "<w:p>" + wr("Ein ") + wr("Wort", "<w:b/>") + wr(" hier und dort") + "</w:p>";
  const std::string area =
      "<w:p>" + wr("Fläche 20 m") + wr("2", "<w:vertAlign w:val=\"superscript\"/>") + "</w:p>";
  struct Case {
    const char* name;
    std::string paragraph;
    Fault fault;
    // Whether the text, repaired where possible, can be written at all.
    bool accepted;
    // The stricter judgement. The added code span is accepted and does not fit, so the two columns
    // have to be kept apart; in the other rows they agree.
    bool fits;
  } cases[] = {
      {"clean", two_runs, Fault::None, true, true},
      {"one close missing between anchors", two_runs, Fault::DropClose, true, true},
      {"close missing after the last anchor", two_runs, Fault::DropLastClose, false, false},
      {"doubled anchors", two_runs, Fault::Doubled, false, false},
      {"reordered anchors", two_runs, Fault::Reordered, true, true},
      {"reordered around an item", items, Fault::Reordered, true, true},
      {"reordered around a field", fields, Fault::Reordered, false, false},
      {"lost closing quote", two_runs, Fault::LostQuote, true, true},
      {"markdown bold for the bold run", bold_word, Fault::MarkdownBold, true, true},
      {"superscript tag for the superscript run", area, Fault::Sup, true, true},
      {"added code span", two_runs, Fault::ExtraMarkup, true, false},
  };
  for (const auto& c : cases) {
    const auto p = word_paragraph(c.paragraph);
    const std::vector<fo::OfficeParagraph> paragraphs{p};
    // The answer is made from the source text itself, so a refusal comes from the scripted fault
    // and not from the wording.
    const std::string text = answer(fo::render_source_pieces(p.pieces), c.fault);
    EXPECT_EQ(fo::inline_::accept_translation(paragraphs, 0, text, "de").has_value(), c.accepted)
        << c.name << ": " << text;
    EXPECT_EQ(fo::inline_::translation_fits(paragraphs, 0, text, "de"), c.fits) << c.name << ": " << text;
  }
}

TEST(Acceptance, MarkdownBoldWithTripleStarsIsNotRepaired) {
  const auto p = word_paragraph("<w:p>" + wr("Ein ") + wr("Wort", "<w:b/>") + wr(" hier") + "</w:p>");
  EXPECT_EQ(fo::inline_::repair_anchors(p, "A **word** here", false).value(), "A <a i=\"1\">word</a> here");
  // Three stars could mean bold, italic or both, so they are not turned into the anchor of the
  // bold run.
  EXPECT_FALSE(fo::inline_::repair_anchors(p, "A ***word*** here", false).has_value());
}

TEST(Acceptance, DrawingMLSubscriptFromANegativeBaseline) {
  const auto p = slide_paragraph("<a:p>" + ar("H") + ar("2", "baseline=\"-25000\"") + ar("O") + "</a:p>");
  // "H" and "O" share the base formatting, and the 2 with its baseline below zero is the one
  // formatted run.
  ASSERT_EQ(p.runs.size(), 1u);
  EXPECT_EQ(fo::inline_::repair_anchors(p, "H<sub>2</sub>O", false).value(), "H<a i=\"1\">2</a>O");
  // The tag stands for the subscript run only while it holds the run's text: 3 in place of 2 is
  // refused.
  EXPECT_FALSE(fo::inline_::repair_anchors(p, "H<sub>3</sub>O", false).has_value());
}

TEST(Acceptance, RetryTextsAndTheirResolution) {
  // One anchored span left untranslated: the retry is that span, and its answer goes in its place.
  fo::OfficePart part;
  part.paragraphs.push_back(word_paragraph("<w:p>" + wr("Press the ") + wr("start", "<w:b/>") +
                                           wr(" button to begin the start") + "</w:p>"));
  // The sentence is translated but the bold word was left in English, so that word alone is asked
  // for again.
  const std::string first = "Drücken Sie <a i=\"1\">start</a> zum Beginnen";
  EXPECT_EQ(fo::inline_::salvage_translation(part, 0, first, "de").value(), "start");
  // The retry "Start" replaces the text inside the anchor. The same word back gives the first
  // answer unchanged. An added full stop, five words for one, or the word twice are rejected,
  // since they would not fit into the sentence around them.
  struct Case {
    const char* retry;
    fo::ResolveOutcome outcome;
  } cases[] = {
      {"Start", fo::ResolveOutcome::marked("Drücken Sie <a i=\"1\">Start</a> zum Beginnen")},
      {"start", fo::ResolveOutcome::marked(first)},
      {"Start.", fo::ResolveOutcome::rejected()},
      {"one two three four five", fo::ResolveOutcome::rejected()},
      {"Start Start", fo::ResolveOutcome::rejected()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fo::inline_::resolve_translation(part.paragraphs, 0, first, c.retry, "de"), c.outcome)
        << c.retry;

  // A single formatted run: the source with its span in protective brackets, turned back into an anchor.
  fo::OfficePart single;
  single.paragraphs.push_back(
      word_paragraph("<w:p>" + wr("Ein ") + wr("Wort", "<w:b/>") + wr(" hier") + "</w:p>"));
  // The first answer has no anchors to build on, so the whole source is sent again, with brackets
  // that mark the bold word without being markup.
  EXPECT_EQ(fo::inline_::salvage_translation(single, 0, "broken", "en").value(), "Ein ⟦Wort⟧ hier");
  EXPECT_EQ(fo::inline_::resolve_translation(single.paragraphs, 0, "broken", "A ⟦word⟧ here", "en"),
            fo::ResolveOutcome::marked("A <a i=\"1\">word</a> here"));
  // Empty brackets would leave the bold run without text, so the answer is rejected.
  EXPECT_EQ(fo::inline_::resolve_translation(single.paragraphs, 0, "broken", "A ⟦⟧ here", "en"),
            fo::ResolveOutcome::rejected());
}

TEST(Acceptance, ForeignScriptsAndDoubledText) {
  // Hangul is foreign in Japanese text, Han characters are not.
  EXPECT_TRUE(fo::inline_::is_foreign_script_char(U'한', "ja"));
  EXPECT_FALSE(fo::inline_::is_foreign_script_char(U'漢', "ja"));
  // The same character is judged by the target: Han counts as foreign in Korean.
  EXPECT_TRUE(fo::inline_::is_foreign_script_char(U'漢', "ko"));
  // The target is compared with its suffix, so "ja(easy)" is not taken for "ja" and even hiragana
  // counts as foreign there.
  EXPECT_TRUE(fo::inline_::is_foreign_script_char(U'か', "ja(easy)"));
  // The text must be one half repeated in full; "one two one" repeats a word and is not doubled.
  EXPECT_TRUE(fo::inline_::is_doubled_text("one two one two"));
  EXPECT_FALSE(fo::inline_::is_doubled_text("one two one"));
  // Full-width digits equal the ASCII ones, and the words between the groups do not matter.
  EXPECT_TRUE(fo::inline_::same_digit_groups("１２ and 3", "12 then 3"));
  // The digits are the same, but they are grouped as 12 and 3 on one side and as 123 on the other.
  EXPECT_FALSE(fo::inline_::same_digit_groups("12 3", "123"));
}

TEST(Acceptance, PlainTranslationsAreFramedByTheFixedItems) {
  const auto p = word_paragraph("<w:p><w:r><w:tab/></w:r>" + wr("Hello world") + "</w:p>");
  ASSERT_EQ(fo::render_source_pieces(p.pieces), "<a i=\"1\">◇</a>Hello world");
  // The plain translation is trimmed and set after the tab's anchor, which the translator did not
  // see.
  EXPECT_EQ(fo::prepare_paragraph_text(p, fo::ResolveOutcome::plain(" Hallo Welt ")).value(),
            "<a i=\"1\">◇</a>Hallo Welt");
  // A tab in a plain text would add an item the source does not have; markup in the next check is
  // refused as well, because a plain text carries no anchors.
  EXPECT_FALSE(fo::prepare_paragraph_text(p, fo::ResolveOutcome::plain("a\tb")).has_value());
  EXPECT_FALSE(fo::prepare_paragraph_text(p, fo::ResolveOutcome::plain("<a i=\"1\">x</a>")).has_value());
  EXPECT_EQ(fo::commit_paragraph_text(p, "Hallo Welt", "de").kind, fo::ResolveOutcome::Kind::Plain);
  // A text equal to the source is rejected, so the paragraph is left as it is.
  EXPECT_EQ(fo::commit_paragraph_text(p, "Hello world", "de").kind, fo::ResolveOutcome::Kind::Rejected);
}

// ---- Table direction ----------------------------------------------------------------------------

std::string word_table(const std::string& tbl_pr, const std::string& text) {
  // One row with one cell; the table's properties are pasted in before it so that a case can vary
  // them alone.
  return "<w:tbl>" + tbl_pr + "<w:tr><w:tc><w:p>" + wr(text) + "</w:p></w:tc></w:tr></w:tbl>";
}

TEST(TableDirection, WordTables) {
  struct Case {
    const char* name;
    std::string table;
    // Compared as a plain tag: "ar" turns the table, "ar-SA" does not.
    const char* target;
    // A table is turned back only when its text is right to left and the setting is on. The new
    // element follows the schema's order, after the style and before the width.
    std::string result;
  } cases[] = {
      {"inserted after the style", word_table("<w:tblPr><w:tblStyle w:val=\"G\"/><w:tblW/></w:tblPr>", "Hi"),
       "he", word_table("<w:tblPr><w:tblStyle w:val=\"G\"/><w:bidiVisual/><w:tblW/></w:tblPr>", "Hi")},
      {"already on", word_table("<w:tblPr><w:bidiVisual/></w:tblPr>", "Hi"), "ar",
       word_table("<w:tblPr><w:bidiVisual/></w:tblPr>", "Hi")},
      {"off value replaced", word_table("<w:tblPr><w:bidiVisual w:val=\"false\"/></w:tblPr>", "Hi"), "ar",
       word_table("<w:tblPr><w:bidiVisual/></w:tblPr>", "Hi")},
      {"empty properties", word_table("<w:tblPr/>", "Hi"), "fa",
       word_table("<w:tblPr><w:bidiVisual/></w:tblPr>", "Hi")},
      {"a region is not right to left", word_table("<w:tblPr/>", "Hi"), "ar-SA",
       word_table("<w:tblPr/>", "Hi")},
      {"right-to-left source into English", word_table("<w:tblPr><w:bidiVisual/></w:tblPr>", "שלום עולם"),
       "en", word_table("<w:tblPr><w:bidiVisual w:val=\"0\"/></w:tblPr>", "שלום עולם")},
      {"right-to-left source without the setting", word_table("<w:tblPr/>", "שלום עולם"), "en",
       word_table("<w:tblPr/>", "שלום עולם")},
      {"tracked old properties left alone",
       word_table("<w:tblPr><w:tblPrChange><w:tblPr/></w:tblPrChange></w:tblPr>", "Hi"), "he",
       word_table("<w:tblPr><w:bidiVisual/><w:tblPrChange><w:tblPr/></w:tblPrChange></w:tblPr>", "Hi")},
  };
  for (const auto& c : cases) {
    const std::string part = word_part(c.table);
    // The first text is the source that decides the direction, the second the one that is changed;
    // here they are the same.
    auto r = fo::direction::apply_table_direction(part, part, OfficeKind::Docx, c.target);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(*r, word_part(c.result)) << c.name;
  }
  // The change record takes 15 + 10 + 16 = 41 characters, so the table properties after it start
  // at 41. Those inside the record are the old ones and are not listed.
  EXPECT_EQ(fo::direction::find_table_properties("<w:tblPrChange><w:tblPr/></w:tblPrChange><w:tblPr>", true),
            std::vector<std::size_t>{41});
}

TEST(TableDirection, EachTableOfAPartIsDecidedByItsOwnSourceText) {
  // Tables in a row, a tracked change of old properties between them and a
  // table nested in a cell: each keeps the decision of its own text.
  auto nested = [](const std::string& tbl_pr, const std::string& inner) {
    // The inner table stands in the same cell as the outer table's own English paragraph, so
    // counting its Hebrew words for the outer table could change that table's decision.
    return "<w:tbl>" + tbl_pr + "<w:tr><w:tc>" + inner + "<w:p>" + wr("Hello there my good friends") +
           "</w:p></w:tc></w:tr></w:tbl>";
  };
  const std::string on = "<w:tblPr><w:bidiVisual/></w:tblPr>";
  const std::string off = "<w:tblPr><w:bidiVisual w:val=\"0\"/></w:tblPr>";
  // The tracked change holds a w:tblPr of its own, which must stay empty in the result.
  const std::string changed = "<w:tblPr><w:bidiVisual/><w:tblPrChange><w:tblPr/></w:tblPrChange></w:tblPr>";
  const std::string changed_off =
      "<w:tblPr><w:bidiVisual w:val=\"0\"/><w:tblPrChange><w:tblPr/></w:tblPrChange></w:tblPr>";
  std::string source, expected;
  // Repeated 40 times so that a table matched to its neighbour's text would show up as a shifted
  // decision.
  for (int k = 0; k < 40; ++k) {
    source += word_table(on, "שלום עולם") + word_table(on, "Hello there") + word_table(changed, "שלום עולם") +
              nested(on, word_table(on, "שלום עולם"));
    expected += word_table(off, "שלום עולם") + word_table(on, "Hello there") +
                word_table(changed_off, "שלום עולם") + nested(on, word_table(off, "שלום עולם"));
  }
  const std::string part = word_part(source);
  auto r = fo::direction::apply_table_direction(part, part, OfficeKind::Docx, "en");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, word_part(expected));
  // Five tables in each round, three in a row and two nested, give 40 x 5 = 200; the records of
  // old properties are not counted.
  EXPECT_EQ(fo::direction::find_table_properties(part, true).size(), 200u);
}

TEST(PartEdits, OnePassInOrderAndOverlapsRefused) {
  using files::TextEdit;
  // The offsets used below: the opening tag is [0, 3), b is [3, 7), c is [7, 11) and the closing
  // tag [11, 15).
  const std::string text = "<a><b/><c/></a>";
  // Two insertions at one offset come out in their order; a replacement follows them.
  auto r = fo::apply_text_edits(text, {TextEdit{3, 3, "1"}, TextEdit{3, 3, "2"}, TextEdit{3, 7, "<B/>"},
                                       TextEdit{11, 15, "</A>"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "<a>12<B/><c/></A>");
  // No edits give back the text itself.
  EXPECT_EQ(fo::apply_text_edits(text, {}).value(), text);
  // Edits that overlap, or reach past the text, would write one over the other.
  EXPECT_FALSE(fo::apply_text_edits(text, {TextEdit{3, 7, "x"}, TextEdit{5, 9, "y"}}).has_value());
  // The same start is allowed for an insertion that comes before the replacement, as above, but
  // not after it.
  EXPECT_FALSE(fo::apply_text_edits(text, {TextEdit{3, 7, "x"}, TextEdit{3, 3, "y"}}).has_value());
  // The text has 15 bytes, so an end of 16 lies past it.
  EXPECT_FALSE(fo::apply_text_edits(text, {TextEdit{12, 16, "x"}}).has_value());
}

TEST(TableDirection, PowerPointTables) {
  auto table = [](const std::string& tbl_pr, const std::string& text) {
    return "<a:tbl>" + tbl_pr + "<a:tr><a:tc><a:txBody><a:p>" + ar(text) +
           "</a:p></a:txBody></a:tc></a:tr></a:tbl>";
  };
  // The value "true" counts as on and is turned to "0" for Japanese; a "0" already there stays.
  // With the English text "Hello" the setting is kept, because only a right-to-left source is
  // turned back.
  struct Case {
    std::string before;
    const char* target;
    std::string after;
  } cases[] = {
      {table("<a:tblPr firstRow=\"1\"/>", "Hi"), "ar", table("<a:tblPr firstRow=\"1\" rtl=\"1\"/>", "Hi")},
      {table("<a:tblPr rtl=\"true\"/>", "مرحبا بكم"), "ja", table("<a:tblPr rtl=\"0\"/>", "مرحبا بكم")},
      {table("<a:tblPr rtl=\"0\"/>", "مرحبا بكم"), "ja", table("<a:tblPr rtl=\"0\"/>", "مرحبا بكم")},
      {table("<a:tblPr rtl=\"1\"/>", "Hello"), "ja", table("<a:tblPr rtl=\"1\"/>", "Hello")},
  };
  for (const auto& c : cases) {
    auto r = fo::direction::apply_table_direction(c.before, c.before, OfficeKind::Pptx, c.target);
    ASSERT_TRUE(r.has_value()) << c.before;
    EXPECT_EQ(*r, c.after);
  }
  // A tag that does not end gives an error and not a changed part.
  EXPECT_FALSE(
      fo::direction::apply_table_direction("<a:tblPr", "<a:tblPr ", OfficeKind::Pptx, "ar").has_value());
}

TEST(TableDirection, OffsetsMoveWithTheChanges) {
  // Two tables made right to left: each insertion moves what follows it.
  const std::string before = "<w:p>" + wr("Hi") + "</w:p>";
  const std::string table = word_table("<w:tblPr/>", "Hi");
  const std::string part = word_part(before + table + before + table + before);
  const std::string head = word_part("");
  // With an empty body the closing tag stands where the content will start, so this is the offset
  // of the first paragraph in the full part.
  const std::size_t body = head.find("</w:body>");
  // The end of the first table, which is also the start of the paragraph after it.
  const std::size_t second = body + before.size() + table.size();
  const std::size_t third = second + before.size() + table.size();
  // Three bytes into the w:tblPr element that gets replaced, an offset with no counterpart in the
  // new text.
  const std::size_t in_properties = part.find("<w:tblPr/>") + 3;
  std::vector<std::size_t> offsets = {0, body, in_properties, second, third, part.size()};
  auto r = fo::direction::apply_table_direction(part, part, OfficeKind::Docx, "ar", &offsets);
  ASSERT_TRUE(r.has_value());
  const std::string grown = word_table("<w:tblPr><w:bidiVisual/></w:tblPr>", "Hi");
  ASSERT_EQ(*r, word_part(before + grown + before + grown + before));
  // The element grows from 10 to 34 bytes, so each table adds 24.
  const std::size_t growth = grown.size() - table.size();
  // What lies before the first table stays, the offset inside the replaced element becomes npos,
  // and the others move by one or two times the growth according to how many tables precede them.
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, body, std::string::npos, second + growth, third + 2 * growth,
                                              r->size()}));
  // Nothing changes: the offsets stay.
  std::vector<std::size_t> same = {0, body, second};
  auto unchanged = fo::direction::apply_table_direction(part, part, OfficeKind::Docx, "de", &same);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(same, (std::vector<std::size_t>{0, body, second}));
}

TEST(Offsets, MoveThroughReplacements) {
  namespace fl = files::office::layout;
  // "0123456789": [2, 4) by five bytes, an insertion of three at 6 (before
  // offset 6), [8, 9) removed (offsets 8 and 9 meet).
  const std::vector<fl::Replaced> replaced = {{2, 4, 5}, {6, 6, 3}, {8, 9, 0}};
  std::vector<std::size_t> offsets = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  fl::move_offsets(offsets, replaced);
  const std::size_t none = std::string::npos;
  // Traced: 2 is the start of a replaced range and stays, 3 lies inside it and is lost, 4 becomes
  // 2 + 5 = 7. The insertion moves 6 to 6 + 3 + 3 = 12. After the removed byte both 8 and 9 land
  // on 14, and 10 becomes 15.
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 2, none, 7, 8, 12, 13, 14, 14, 15}));
  std::vector<std::size_t> empty;
  fl::move_offsets(empty, replaced);
  EXPECT_TRUE(empty.empty());
  // The same replacements in lists that follow one another, empty lists
  // among them, move the offsets alike.
  using Lists = std::vector<std::vector<fl::Replaced>>;
  // Entries in a later list still use offsets of the old text, so splitting the list must not
  // change the sums.
  for (const Lists& lists : {Lists{replaced}, Lists{{}, {{2, 4, 5}}, {}, {{6, 6, 3}, {8, 9, 0}}, {}},
                             Lists{{{2, 4, 5}, {6, 6, 3}}, {{8, 9, 0}}}, Lists{}}) {
    std::vector<std::size_t> moved = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    fl::move_offsets(moved, lists);
    // With no lists at all nothing is replaced, and the offsets have to come back as they were.
    EXPECT_EQ(moved, lists.empty() ? (std::vector<std::size_t>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10}) : offsets);
  }
}

// A Word part of at least `bytes` bytes: body paragraphs, tables with
// paragraphs in their cells, content controls holding paragraphs, comments
// holding markup, an escaped ampersand and two-byte letters. `body` gets the
// start of every body paragraph, `inner` of every paragraph in a table or a
// content control, `comments` of every comment.
std::string long_word_part(std::size_t bytes, std::vector<std::size_t>& body, std::vector<std::size_t>& inner,
                           std::vector<std::size_t>& comments) {
  std::string part = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document ") + kWordNs +
                     "><w:background w:color=\"FFFFFF\"/><w:body>";
  // Stops at the first paragraph that brings the part to the size asked for; the closing tags come
  // on top.
  for (int k = 0; part.size() < bytes; ++k) {
    // Taken before the paragraph is appended, so it is the offset of its opening tag. The lists
    // come out in ascending order, which the binary search in the check below needs.
    body.push_back(part.size());
    part += "<w:p w:rsidR=\"00A1\">" + wr("Paragraph " + std::to_string(k) + " caf\xC3\xA9 &amp; more", "<w:b/>") +
            "</w:p>";
    // The steps 7, 11 and 13 have no common factor, so the kinds of content meet in changing
    // combinations; at 0 all three follow the first paragraph.
    if (k % 7 == 0) {
      part += "<w:tbl><w:tblPr/><w:tr><w:tc>";
      inner.push_back(part.size());
      part += "<w:p>" + wr("Cell " + std::to_string(k)) + "</w:p></w:tc></w:tr></w:tbl>";
    }
    if (k % 11 == 0) {
      part += "<w:sdt><w:sdtPr/><w:sdtContent>";
      inner.push_back(part.size());
      part += "<w:p>" + wr("Control " + std::to_string(k)) + "</w:p></w:sdtContent></w:sdt>";
    }
    if (k % 13 == 0) {
      comments.push_back(part.size());
      // Looks like a paragraph to a search for tags but is none, so cutting the text here must not
      // start a stretch.
      part += "<!-- <w:p> inside a comment </w:p> -->";
    }
  }
  part += "<w:sectPr/></w:body></w:document>";
  return part;
}

TEST(RewrittenPartCheck, ReadInStretchesAnswersAsTheWholeRead) {
  std::vector<std::size_t> body, inner, comments;
  const std::string part = long_word_part(3'300'000, body, inner, comments);
  // Damage near 60% of the part, inside the third of three stretches or the second.
  const std::size_t at = *std::lower_bound(body.begin(), body.end(), part.size() * 6 / 10);
  // Lies before the later position. The case with two damages adds 6 to that one, the length of
  // the end tag inserted here.
  const std::size_t early = *std::lower_bound(body.begin(), body.end(), part.size() * 4 / 10);
  // Inside the text of the run, where a character or reference can be broken without touching a
  // tag.
  const std::size_t text = part.find("Paragraph", at);
  struct Damage {
    const char* name;
    std::string part;
  };
  // Works on a copy, so the offsets of the undamaged part stay valid for the next case.
  auto insert = [&](std::size_t where, const std::string& what) {
    std::string out = part;
    out.insert(where, what);
    return out;
  };
  auto replace_once = [&](std::size_t from, const std::string& what, const std::string& with) {
    // Changes the first match after the position, so exactly one paragraph is damaged.
    std::string out = part;
    out.replace(out.find(what, from), what.size(), with);
    return out;
  };
  std::string deep = "<w:p>";
  // Seventy levels in one paragraph; the same text goes in as a body paragraph in one case and
  // inside a content control in another.
  for (int i = 0; i < 70; ++i) deep += "<w:smartTag>";
  deep += wr("deep");
  for (int i = 0; i < 70; ++i) deep += "</w:smartTag>";
  deep += "</w:p>";
  // The begin and end marks sit in different paragraphs, so the field stays open over everything
  // between them.
  const std::string field_begin = "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:p>";
  const std::string field_end = "<w:p><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  std::string across_field = part;
  // Inserted from the end towards the start: the earlier offsets would no longer fit if the text
  // before them had grown first.
  across_field.insert(part.rfind("<w:sectPr/>"), field_end);
  across_field.insert(at, "<w:sdt><w:sdtContent>" + deep + "</w:sdtContent></w:sdt>");
  across_field.insert(body[1], field_begin);
  std::string other_root = part;
  // 12 and 13 are the lengths of the two tags replaced. The result is well formed and differs only
  // in its root.
  other_root.replace(other_root.find("<w:document "), 12, "<w:hdr ");
  other_root.replace(other_root.rfind("</w:document>"), 13, "</w:hdr>");
  const Damage damages[] = {
      {"none", part},
      {"an element left open", insert(at, "<w:r>")},
      {"a stray end tag", insert(at, "</w:r>")},
      {"a mismatched end tag", replace_once(at, "</w:p>", "</w:q>")},
      {"a reference to no character", insert(text, "&#0;")},
      {"an undeclared prefix", insert(text - 8, "<x:y/>")},
      {"a repeated attribute", replace_once(at, "w:rsidR=\"00A1\"", "w:rsidR=\"1\" w:rsidR=\"2\"")},
      {"a comment left open", insert(at, "<!--")},
      {"a CDATA section left open", insert(text, "<![CDATA[")},
      {"a broken letter", insert(text, "\xC3")},
      {"text after the root", part + "x"},
      {"a second root", part + "<w:document/>"},
      {"two damages", insert(early, "</w:r>").insert(at + 6, "<w:r>")},
      {"nesting past the limit", insert(at, deep)},
      {"a field open across the cuts, then a control with deep nesting", across_field},
      {"another root", other_root},
  };
  // A fixed seed, so that a failure comes back with the same cuts.
  std::mt19937_64 rng(20261228);
  std::vector<std::size_t> random;
  for (int i = 0; i < 40; ++i) random.push_back(rng() % part.size());
  // Sorted to match the other sets, which are ascending because they were gathered in the order of
  // the text.
  std::sort(random.begin(), random.end());
  std::vector<std::size_t> in_comments;
  // Six bytes on is inside the paragraph tag that the comment holds, just after its "<".
  for (const std::size_t c : comments) in_comments.push_back(c + 6);
  struct Cuts {
    const char* name;
    std::vector<std::size_t> offsets;
  };
  // These offsets belong to the undamaged part. Past an insertion they no longer fall on paragraph
  // starts, and the answer still has to match, so offsets can suggest a cut but not change the
  // result.
  const Cuts cut_sets[] = {
      {"body paragraphs", body},
      {"paragraphs in tables and controls", inner},
      {"random bytes", random},
      {"inside comments", in_comments},
      {"before the body", {0, 10, 60}},
      {"none", {}},
  };
  for (const auto& d : damages) {
    // The read of the whole part is the reference; no case states by itself whether it should
    // pass.
    const auto whole = fo::check_part(d.part, OfficeKind::Docx);
    for (const auto& c : cut_sets) {
      const auto stretched = fo::check_rewritten_part(d.part, OfficeKind::Docx, c.offsets);
      // Asserted, because the error on the next lines may be read only when neither call gave a
      // value.
      ASSERT_EQ(stretched.has_value(), whole.has_value()) << d.name << ", cut at " << c.name;
      if (!whole) {
        EXPECT_EQ(stretched.error().kind(), whole.error().kind()) << d.name << ", cut at " << c.name;
      }
    }
  }
  // Without these two, a check that refused everything would agree with itself in all the cases
  // above.
  EXPECT_TRUE(fo::check_part(part, OfficeKind::Docx).has_value());
  EXPECT_TRUE(fo::check_part(across_field, OfficeKind::Docx).has_value());
  // A slide part takes the whole read, whatever the offsets.
  EXPECT_TRUE(fo::check_rewritten_part(slide_part("<a:p>" + ar("Hi") + "</a:p>"), OfficeKind::Pptx, body).has_value());
}

// The word/document.xml of a written package.
std::string written_document_part(const std::string& package) {
  auto archive = fo::zip::Archive::open(package);
  EXPECT_TRUE(archive.has_value());
  // An empty string differs from the part a caller expects, so a missing or unreadable entry fails
  // the comparison there.
  if (!archive) return {};
  for (std::size_t i = 0; i < archive->size(); ++i)
    if (archive->entry(i).name == "word/document.xml") return fo::zip::read_entry(*archive, i, 1u << 30).value_or("");
  return {};
}

TEST(WordWriteBack, LongPlainPartsAreWrittenAsTheEditsOfEachParagraphGive) {
  // Thousands of paragraphs (several stretches of them): body paragraphs
  // with bold and Hebrew runs, tables written right to left with paragraphs
  // in their cells, content controls, comments, and paragraphs left
  // untranslated; into Arabic (paragraph and table direction change) and German.
  std::vector<std::size_t> body, inner, comments;
  std::string part = long_word_part(600'000, body, inner, comments);
  // One Hebrew paragraph among the others. It shifts what follows, so the recorded offsets are not
  // used again after this line.
  part.insert(body[3], "<w:p>" + wr("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D") + "</w:p>");
  // The replacement starts with an opening tag that is not self-closing, so searching on from the
  // next byte does not find it again. With the setting on, the tables have something to compare
  // for both targets.
  for (std::size_t at = part.find("<w:tblPr/>"); at != std::string::npos; at = part.find("<w:tblPr/>", at + 1))
    part.replace(at, 10, "<w:tblPr><w:bidiVisual/></w:tblPr>");
  const std::string bytes = office_test::make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", part}});
  auto document = fo::load_office_package(std::make_shared<const std::string>(bytes), OfficeKind::Docx);
  ASSERT_TRUE(document.has_value()) << document.error().message();
  ASSERT_EQ(document->parts.size(), 1u);
  const fo::OfficePart& loaded = document->parts[0];
  const std::size_t count = loaded.paragraphs.size();
  // The patterns rely on this size: one leaves out paragraphs 1,000 to 3,500 and still needs some
  // after them.
  ASSERT_GT(count, 4500u);
  const auto outcomes_where = [&](const std::function<bool(std::size_t)>& translated) {
    std::vector<fo::ResolveOutcome> out;
    for (std::size_t i = 0; i < count; ++i) {
      std::string text = fo::render_source_pieces(loaded.paragraphs[i].pieces);
      // Upper case makes each translation differ from its source. The paragraphs have one run
      // each, so their texts hold no anchor tags that this could damage, and bytes of longer
      // characters lie outside a to z.
      for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      // A rejected outcome stands for a paragraph that keeps its source text.
      out.push_back(translated(i) ? fo::ResolveOutcome::marked(text) : fo::ResolveOutcome::rejected());
    }
    return out;
  };
  // Which paragraphs are translated: most, or with thousands left out in a
  // row (whole blocks of paragraphs with none to write), or only one.
  struct Pattern {
    const char* name;
    std::function<bool(std::size_t)> translated;
  };
  // Chosen so that whole stretches of paragraphs have nothing to write, at the start, in the
  // middle or at the end of the part.
  const Pattern patterns[] = {
      {"four in five", [](std::size_t i) { return i % 5 != 2; }},
      {"none from 1,000 to 3,500", [](std::size_t i) { return i < 1000 || i >= 3500; }},
      {"the first only", [](std::size_t i) { return i == 0; }},
      {"the last only", [&](std::size_t i) { return i + 1 == count; }},
      {"one in the middle only", [&](std::size_t i) { return i == count / 2; }},
  };
  for (const auto& pattern : patterns) {
    const auto outcomes = outcomes_where(pattern.translated);
    for (const char* target : {"ar", "de"}) {
      std::vector<files::TextEdit> edits;
      // Going through the paragraphs in order gives edits in ascending order, as apply_text_edits
      // requires.
      for (std::size_t i = 0; i < count; ++i) {
        if (outcomes[i].kind == fo::ResolveOutcome::Kind::Rejected) continue;
        const auto& p = loaded.paragraphs[i];
        auto rendered = fo::render_paragraph_with(p, outcomes[i], target, {});
        ASSERT_TRUE(rendered.has_value()) << i;
        edits.push_back({p.range.first, p.range.second, std::move(*rendered)});
      }
      auto edited = fo::apply_text_edits(loaded.xml, edits);
      ASSERT_TRUE(edited.has_value());
      // Table direction comes after the paragraph edits and is decided by the loaded source, so
      // that translated cells do not change the decision.
      auto expected = fo::direction::apply_table_direction(loaded.xml, std::move(*edited), OfficeKind::Docx, target);
      ASSERT_TRUE(expected.has_value());
      auto written = fo::write_back_part(*document, target, {outcomes});
      ASSERT_TRUE(written.has_value()) << pattern.name << ", " << target << ": " << written.error().message();
      // Compared byte for byte with the slow path above, which renders and edits one paragraph at
      // a time.
      EXPECT_EQ(written_document_part(*written), *expected) << pattern.name << ", " << target;
    }
  }
  const auto outcomes = outcomes_where(patterns[0].translated);
  // A translation that cannot be written, in two stretches: the part is refused.
  auto refused = outcomes;
  // White space alone cannot replace a text, and the anchor 9 further down is beyond the
  // paragraph's runs. The two lie near the two ends, so both the first and a later stretch meet a
  // fault.
  refused[100] = fo::ResolveOutcome::marked("   ");
  refused[refused.size() - 10] = fo::ResolveOutcome::marked("<a i=\"9\">X</a>");
  auto written = fo::write_back_part(*document, "de", {refused});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), files::OfficeError::Translation);
}

// The write-back of a long plain part with translations that break it or
// not, against the edits of each paragraph and the read of the whole.
void check_long_plain_part_read_again(const std::string& part) {
  const std::string bytes = office_test::make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", part}});
  auto document = fo::load_office_package(std::make_shared<const std::string>(bytes), OfficeKind::Docx);
  ASSERT_TRUE(document.has_value()) << document.error().message();
  const fo::OfficePart& loaded = document->parts[0];
  const std::size_t count = loaded.paragraphs.size();
  // Enough paragraphs for the positions early, a third, half and late to lie far apart.
  ASSERT_GT(count, 15000u);
  std::vector<fo::ResolveOutcome> outcomes;
  // The source texts serve as their own translations, so the undamaged case is known to render,
  // and a fault comes from the damage alone.
  for (const auto& p : loaded.paragraphs) outcomes.push_back(fo::ResolveOutcome::marked(fo::render_source_pieces(p.pieces)));
  struct Damage {
    const char* name;
    std::size_t paragraph;
    std::string text;  // what the paragraph's translation ends with
  };
  // The broken letter is the first byte of a two-byte character without its second. ED A0 80 would
  // be U+D800, which UTF-8 does not allow.
  const Damage damages[] = {
      {"none", 0, ""},
      {"a control character, early", 3, "\x01"},
      {"a control character, in the middle", count / 2, "\x01"},
      {"a broken letter, late", count - 3, "\xC3"},
      {"a lone surrogate's bytes", count / 3, "\xED\xA0\x80"},
  };
  for (const auto& d : damages) {
    auto T = outcomes;
    T[d.paragraph].text += d.text;
    std::vector<files::TextEdit> edits;
    // At most one paragraph is damaged in a case, so keeping the last error is enough.
    std::optional<files::OfficeError> render_error;
    for (std::size_t i = 0; i < count; ++i) {
      auto rendered = fo::render_paragraph_with(loaded.paragraphs[i], T[i], "de", {});
      if (!rendered) {
        render_error = rendered.error();
        continue;
      }
      edits.push_back({loaded.paragraphs[i].range.first, loaded.paragraphs[i].range.second, std::move(*rendered)});
    }
    auto written = fo::write_back_part(*document, "de", {T});
    // First of three ways a case can end: the paragraph itself cannot be rendered, and the
    // write-back must give the same kind of error.
    if (render_error) {
      ASSERT_FALSE(written.has_value()) << d.name;
      EXPECT_EQ(written.error().kind(), render_error->kind()) << d.name;
      continue;
    }
    // No table direction is applied here: the tables in these parts have no setting and hold
    // English text, which German leaves unchanged.
    auto edited = fo::apply_text_edits(loaded.xml, edits);
    ASSERT_TRUE(edited.has_value());
    const auto read = fo::check_part(*edited, OfficeKind::Docx);
    // Second way: the paragraphs render but the new part does not read, and the write-back must
    // report what reading the whole reports.
    if (!read) {
      ASSERT_FALSE(written.has_value()) << d.name;
      EXPECT_EQ(written.error().kind(), read.error().kind()) << d.name;
    } else if (written) {
      // Compared inside EXPECT_TRUE, so a failure does not print two texts of more than two
      // megabytes.
      EXPECT_TRUE(written_document_part(*written) == *edited) << d.name;
    } else {
      // The writer refuses a character that XML cannot hold, which the reader may let pass.
      EXPECT_EQ(written.error().kind(), files::OfficeError::Translation) << d.name;
    }
    // The last branch above would also accept a refusal of the undamaged part, so its success is
    // asked for separately.
    if (d.text.empty()) {
      EXPECT_TRUE(written.has_value()) << d.name;
    }
  }
}

// A long plain part is read again as its stretches are written: a new part
// that reads gives the bytes of the edits, and one that does not gives the
// error of reading it whole, whichever paragraph's translation breaks it.
// Parts of body paragraphs only (every stretch starts where the check may
// cut), and with tables and content controls between them.
TEST(WordWriteBack, LongPlainPartsReadAgainAsTheWholeNewPartReads) {
  std::vector<std::size_t> body, inner, comments;
  // The same head as in long_word_part but without the background element, and with nothing except
  // paragraphs up to the section properties.
  std::string paragraphs_only = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document ") + kWordNs + "><w:body>";
  for (int k = 0; paragraphs_only.size() < 2'400'000; ++k)
    paragraphs_only += "<w:p w:rsidR=\"00A1\">" + wr("Paragraph " + std::to_string(k) + " caf\xC3\xA9 &amp; more") + "</w:p>";
  paragraphs_only += "<w:sectPr/></w:body></w:document>";
  // The offset lists are filled only because long_word_part needs somewhere to put them; this test
  // cuts nothing itself and leaves the stretches to the write-back.
  for (const std::string& part : {paragraphs_only, long_word_part(2'400'000, body, inner, comments)})
    check_long_plain_part_read_again(part);
}

}  // namespace
