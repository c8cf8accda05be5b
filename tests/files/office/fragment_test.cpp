/*
 * Checks the low-level XML helpers that the office code builds on, from rewriting a single start
 * tag up to listing the slides of a package. Most of them work on raw text and answer with byte
 * offsets into it, so the expected values are positions counted in the literal strings. Broken
 * markup is reported as OfficeError::Xml by the helpers that return an error, while lookups that
 * find nothing give an empty optional. The helpers differ in whether they match names with or
 * without the namespace prefix and in whether they decode entities, and the cases pin down those
 * differences. The tests share no state and can run in any order.
 */
#include "files/office/core/fragment.hpp"

#include <gtest/gtest.h>

#include "files/office/core/lookups.hpp"
#include "files/office/core/segment.hpp"
#include "files/office/core/tree.hpp"
#include "files/office/package/slide_parts.hpp"
#include "office_zip_support.hpp"

namespace {

using files::OfficeError;
using files::office::ElementRange;
namespace layout = files::office::layout;
namespace tree = files::office::tree;

// Attributes passed in are written last, in the order given, and replace one of the same name. The
// others keep their order but are normalised to single spaces and double quotes. A quote inside a
// single-quoted value therefore has to become &quot;, while an existing &amp; is not escaped
// twice. Everything after the first tag is copied as it stands.
TEST(OfficeFragment, RewriteStartTag) {
  EXPECT_EQ(
      layout::rewrite_start_tag("<a:pPr algn=\"l\"  marL='0'><a:x/></a:pPr>", {{"algn", "r"}, {"rtl", "1"}}),
      "<a:pPr marL=\"0\" algn=\"r\" rtl=\"1\"><a:x/></a:pPr>");
  EXPECT_EQ(layout::rewrite_start_tag("<b   x='1'  />rest", {}), "<b x=\"1\"/>rest");
  EXPECT_EQ(
      layout::rewrite_start_tag("<w:t xml:space=\"preserve\" a='q\"&amp;'>x", {{"xml:space", "preserve"}}),
      "<w:t a=\"q&quot;&amp;\" xml:space=\"preserve\">x");
  // The text must begin with a well-formed start tag. Leading text, a comment, an end tag, a
  // repeated attribute and an attribute without a value are all refused, even though no attribute
  // is to be changed.
  for (const std::string_view bad : {"text<a/>", "<!--c--><a/>", "</a>", "<a x='1' x='2'/>", "<a x/>"}) {
    EXPECT_EQ(layout::rewrite_start_tag(bad, {}).error(), OfficeError::Xml) << bad;
  }
}

// A first tag without attributes is written without the reader; the answer is
// the reader's, which the same tag with a space before its end gets.
TEST(OfficeFragment, BareTagsAnswerAsTheReader) {
  using files::office::xml::bare_tag_name_length;
  // The result counts the name with its prefix but without the angle bracket, so "<w:t>" gives 3.
  // Zero means that the tag is not a bare one.
  EXPECT_EQ(bare_tag_name_length("<w:t>x</w:t>"), 3u);
  EXPECT_EQ(bare_tag_name_length("<w:rPr/>"), 5u);
  EXPECT_EQ(bare_tag_name_length("<a_1.b-c>"), 7u);
  // The shortcut has to be strict, because a tag it accepts by mistake would skip the reader's
  // checks. A space or tab before the end, a cut-off tag, a name starting with a digit or hyphen
  // and a name with a non-ASCII letter all give 0.
  for (const std::string_view other : {"", "<", "<>", "<a", "<a ", "<a >", "<a x='1'>", "</a>", "<1a>", "<-a>",
                                       "<!--c-->", "<?p?>", "<a/ >", "<a\xC3\xA9>", "text<a>", " <a>", "<a\t/>"})
    EXPECT_EQ(bare_tag_name_length(other), 0u) << other;
  const std::vector<files::office::AttributePair> preserve = {{"xml:space", "preserve"}};
  for (const std::string_view bare : {"<w:t>x</w:t>", "<w:t>", "<a:rPr/>", "<w:rPr/><w:t>y</w:t>", "<w:r>"}) {
    const std::size_t n = bare_tag_name_length(bare);
    ASSERT_GT(n, 0u) << bare;
    // The space goes in after the bracket and the name, so "<w:t>x" becomes "<w:t >x". That form
    // is no longer bare and takes the reader's path. With a length of 0 the space would land right
    // behind the bracket, hence the assertion above.
    const std::string spaced = std::string(bare.substr(0, n + 1)) + " " + std::string(bare.substr(n + 1));
    for (const auto& pairs : {std::vector<files::office::AttributePair>{}, preserve})
      EXPECT_EQ(layout::rewrite_start_tag(bare, pairs).value(), layout::rewrite_start_tag(spaced, pairs).value())
          << bare;
    EXPECT_EQ(files::office::drop_language_attributes(bare), bare);
    // Here the added space survives, because text without language attributes comes back byte for
    // byte. rewrite_start_tag would have normalised it.
    EXPECT_EQ(files::office::drop_language_attributes(spaced), spaced);
  }
  // The loop only compares the two paths with each other, so a mistake common to both would pass.
  // These two results are written out by hand to anchor them.
  EXPECT_EQ(layout::rewrite_start_tag("<w:t>x", preserve).value(), "<w:t xml:space=\"preserve\">x");
  EXPECT_EQ(layout::rewrite_start_tag("<w:b/>", {{"w:val", "0"}}).value(), "<w:b w:val=\"0\"/>");
}

// The four numbers are the element's start, the start and end of its content, and its end. In f
// the element starts at 4 after the white space, its 7-character tag ends at 11, the content runs
// to 25 and the end tag to 33. The inner w:rPr at 17 must not be taken for the end of the outer
// one.
TEST(OfficeFragment, FindElementRange) {
  using K = ElementRange::Kind;
  const std::string_view f = "\r\n  <w:rPr><w:b/><w:rPr/></w:rPr><w:t/>";
  EXPECT_EQ(files::office::find_element_range(f, "w:rPr").value(), (ElementRange{K::Element, 4, 11, 25, 33}));
  // Only the first element counts: a w:rPr that follows another element is not found, although it
  // is there.
  EXPECT_EQ(files::office::find_element_range("<w:t>x</w:t><w:rPr/>", "w:rPr")->kind, K::NotFound);
  // For an empty element both content positions equal its end, so the content is an empty range
  // rather than a special value.
  EXPECT_EQ(files::office::find_element_range(" <w:rPr/>", "w:rPr").value(),
            (ElementRange{K::Empty, 1, 9, 9, 9}));
  EXPECT_EQ(files::office::find_element_range("<w:rPr><w:b/>", "w:rPr").error(), OfficeError::Xml);
}

// Only the top level is listed: the inner g is covered by the range 0 to 11 of a. Ranges include
// the end tag, and the space at 11 belongs to neither element. An end tag without a start and an
// element left open are both errors.
TEST(OfficeFragment, ListChildElements) {
  using files::office::xml::ChildElement;
  EXPECT_TRUE(files::office::xml::list_child_elements("")->empty());
  EXPECT_EQ(files::office::xml::list_child_elements("x</a>").error(), OfficeError::Xml);
  EXPECT_EQ(files::office::xml::list_child_elements("<a><g/></a> <b/>").value(),
            (std::vector<ChildElement>{{"a", 0, 11}, {"b", 12, 16}}));
  EXPECT_EQ(files::office::xml::list_child_elements("<a>").error(), OfficeError::Xml);
}

TEST(OfficeFragment, EscapesAndCharacterTests) {
  std::string storage;
  const std::string_view plain = "tab\tline\n";
  // Equal data pointers prove that text without special characters is not copied into storage. The
  // returned view then refers to the input, so the input has to outlive it.
  EXPECT_EQ(files::office::escape_xml_text(plain, storage).data(), plain.data());
  EXPECT_EQ(files::office::escape_xml_text("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
  std::string tag = "<x";
  files::office::push_escaped_attribute(tag, {"v", "a\"b"});
  // push_attribute writes the value as it is, so the caller must have escaped it already. Passing
  // the same value to push_escaped_attribute would turn &amp; into &amp;amp;.
  files::office::push_attribute(tag, {"w", "&amp;"});
  EXPECT_EQ(tag, "<x v=\"a&quot;b\" w=\"&amp;\"");
  // The pattern is an underscore, x, four hex digits and a closing underscore, in either letter
  // case. One wrong digit or no closing underscore makes it ordinary text.
  EXPECT_TRUE(files::office::has_hex_char_escape("a_x000D_b"));
  EXPECT_TRUE(files::office::has_hex_char_escape("_X000d_"));
  EXPECT_FALSE(files::office::has_hex_char_escape("_x00G0_"));
  EXPECT_FALSE(files::office::has_hex_char_escape("_x000D"));
  EXPECT_FALSE(files::office::contains_invalid_xml_char("tab\tline\nreturn\r\xf0\x9f\x98\x80"));
  EXPECT_TRUE(files::office::contains_invalid_xml_char("\xef\xbf\xbe"));
  // The explicit length is needed because a view built from the literal alone would end at the NUL
  // and be empty.
  EXPECT_TRUE(files::office::contains_invalid_xml_char(std::string_view("\0", 1)));
  EXPECT_TRUE(files::office::contains_invalid_xml_char("\x1f"));
}

// Long text is read eight bytes at a time: a character that XML cannot hold
// is found at every offset, and characters that straddle two words are read
// whole.
TEST(OfficeFragment, InvalidCharactersAreFoundAtEveryOffset) {
  const std::string clean = "abcdefghijklmnopqrstuvwxyz0123456789";
  EXPECT_FALSE(files::office::contains_invalid_xml_char(clean));
  // The stray continuation byte \x80 is the offender in the fourth string, since \x7f is accepted
  // on its own further down. The last two strings are an encoded surrogate and a lead byte that
  // has lost its second byte.
  for (const std::string_view bad : {std::string_view("\0", 1), std::string_view("\x01"), std::string_view("\x1f"),
                                     std::string_view("\x7f\x80"), std::string_view("\xef\xbf\xbe"),
                                     std::string_view("\xed\xa0\x80"), std::string_view("\xc3")}) {
    // The bound is inclusive so that the character is also tried after the last letter. The 36
    // letters and digits span more than four words of eight bytes, which covers each position
    // within a word as well as the shorter tail.
    for (std::size_t at = 0; at <= clean.size(); ++at) {
      std::string text = clean;
      text.insert(at, bad);
      EXPECT_TRUE(files::office::contains_invalid_xml_char(text)) << at;
    }
  }
  for (const std::string_view good : {"\t", "\n", "\r", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
    for (std::size_t at = 0; at <= clean.size(); ++at) {
      std::string text = clean;
      text.insert(at, good);
      EXPECT_FALSE(files::office::contains_invalid_xml_char(text)) << at;
    }
  }
}

// The list in braces holds one flag per run, and position is an index into runs. The calls move it
// from 0 to 2 and then to 4, the size of the list. Position 4 alone does not mean failure, as the
// second call still answers true. With all flags set the answer is false and the position also
// ends at 4.
TEST(OfficeFragment, AdvanceRunCursor) {
  std::vector<files::office::OfficeRun> runs(4);
  runs[1].kind = files::office::RunKind::Item;
  runs[3].link = 1;
  files::office::direction::RunCursor cursor{&runs, {0, 0, 0, 0}, 0};
  EXPECT_TRUE(files::office::direction::advance_run_cursor(cursor, true));
  EXPECT_EQ(cursor.position, 2u);
  EXPECT_TRUE(files::office::direction::advance_run_cursor(cursor, true));
  EXPECT_EQ(cursor.position, 4u);
  files::office::direction::RunCursor all_used{&runs, {1, 1, 1, 1}, 0};
  EXPECT_FALSE(files::office::direction::advance_run_cursor(all_used, false));
  EXPECT_EQ(all_used.position, 4u);
}

TEST(OfficeTree, ChildElements) {
  const std::string text = "<w:body><w:tr a='1'><w:trPr><w:h/></w:trPr><w:tc/></w:tr><w:tr/></w:body>";
  // The space in the search string matters: it keeps the match off "<w:trPr>" and picks the row
  // that has an attribute.
  const std::size_t tr = text.find("<w:tr ");
  auto children = tree::child_elements(text, tr, text.size());
  ASSERT_TRUE(children.has_value());
  const std::size_t trpr = text.find("<w:trPr>");
  const std::size_t tc = text.find("<w:tc/>");
  // TreeElement orders its numbers as start, end, content start and content end, unlike
  // ElementRange, which puts the end last. Names come without their prefix. The range passed in
  // reaches to the end of the text, yet the second row is not listed, because reading stops where
  // the first one closes.
  EXPECT_EQ(*children, (std::vector<tree::TreeElement>{{"trPr", trpr, tc, trpr + 8, text.find("</w:trPr>")},
                                                       {"tc", tc, tc + 7, tc + 7, tc + 7}}));
  EXPECT_TRUE(tree::child_elements(text, tc, tc + 7).value().empty());
  EXPECT_EQ(tree::child_elements("</a><b/>", 0, 8).error(), OfficeError::Xml);
  // An unclosed child is left out and the finished ones are returned, whereas list_child_elements
  // answers the same situation with an error.
  EXPECT_EQ(tree::child_elements("<a><b></b><c>", 0, 13)->size(), 1u);
}

// Names are matched without their prefix, so "val" finds w:val but "w:val" finds nothing. The
// value comes back raw, with &amp; still encoded. Of two attributes with the same local name the
// first wins: p:w gives 108 / 20 = 5.4 pt. A value such as "auto" is kept apart from an absent
// attribute.
TEST(OfficeTree, Attributes) {
  const std::string_view text = "<w:ind w:val=\"x&amp;y\" p:w=\"108\" q:w=\"1\" w:h='108.5' w:a='auto'/>";
  EXPECT_EQ(tree::element_attribute(text, 0, text.size(), "val"), "x&amp;y");
  EXPECT_EQ(tree::element_attribute(text, 0, text.size(), "w:val"), std::nullopt);
  const auto w = tree::twips_attribute_points(text, 0, text.size(), "w");
  EXPECT_EQ(w.state, tree::TwipsValue::State::Points);
  EXPECT_DOUBLE_EQ(w.points, 5.4);
  EXPECT_DOUBLE_EQ(tree::twips_attribute_points(text, 0, text.size(), "h").points, 5.425);
  EXPECT_EQ(tree::twips_attribute_points(text, 0, text.size(), "a").state,
            tree::TwipsValue::State::NotANumber);
  EXPECT_EQ(tree::twips_attribute_points(text, 0, text.size(), "z").state, tree::TwipsValue::State::Absent);
  files::office::xml::Reader reader("<w:trHeight w:hRule=\"exact\" behindDoc='1'/>");
  const auto tag = reader.next().value();
  EXPECT_TRUE(files::office::tag_has_attribute_value(tag, "hRule", "exact"));
  EXPECT_FALSE(files::office::tag_has_attribute_value(tag, "hRule", "atLeast"));
  EXPECT_EQ(files::office::start_tag_attribute(tag, "behindDoc"), "1");
}

TEST(OfficeXmlAttributes, IntegersAndSizes) {
  namespace xml = files::office::xml;
  EXPECT_EQ(xml::attribute_integer("<a v=\"+12\"/>", "v"), 12);
  EXPECT_EQ(xml::attribute_integer("<a v=\"-12\"/>", "v"), -12);
  // A lone sign, a fraction, a double sign, a number too large for the integer and an absent
  // attribute all give the same empty answer, so a caller cannot tell them apart.
  for (const std::string_view bad : {"<a v=\"\"/>", "<a v=\"+\"/>", "<a v=\"-\"/>", "<a v=\"1.5\"/>",
                                     "<a v=\"+-1\"/>", "<a v=\"99999999999999999999\"/>", "<a/>"}) {
    EXPECT_EQ(xml::attribute_integer(bad, "v"), std::nullopt) << bad;
  }
  // The attribute counts hundredths of a point, so 1800 is 18 pt. Zero is treated as no size.
  EXPECT_EQ(xml::font_size_attribute("<a:rPr sz=\"1800\"/>"), 18.0);
  EXPECT_EQ(xml::font_size_attribute("<a:rPr sz=\"0\"/>"), std::nullopt);
  // Here the full name must match, so r:id does not answer for id. tree::element_attribute, which
  // ignores prefixes, would have returned "x".
  EXPECT_EQ(xml::find_attribute("<a r:id=\"x\" id=\"y\"/>", "id"), "y");
  // The set is read as characters and not as bytes, because é takes two bytes in UTF-8.
  EXPECT_TRUE(files::office::char_in_set(U'é', "aé"));
  EXPECT_FALSE(files::office::char_in_set(U'e', "aé"));
}

TEST(OfficeLookups, LetterTextOutsideMirrors) {
  files::office::xml::Reader reader("<a/>");
  auto check = [](std::string_view text, std::vector<files::office::MirrorParagraph> mirrors = {}) {
    return files::office::has_letter_text_outside(text, mirrors);
  };
  // Numbers alone do not count as letter text, and the character reference &#65; counts as the
  // letter A it stands for. Words inside the unrelated element x are ignored, so the element
  // decides as well as its text.
  EXPECT_EQ(check("<c:v>12.5</c:v>").value(), false);
  EXPECT_EQ(check("<c:v>12 apples</c:v>").value(), true);
  EXPECT_EQ(check("<a:t>&#65;</a:t>").value(), true);
  EXPECT_EQ(check("<a:t>&#xZZ;</a:t>").error(), OfficeError::Xml);
  EXPECT_EQ(check("<x>words</x>").value(), false);
  const std::string text = "<d><a:p><a:t>mirrored</a:t></a:p><a:t>1</a:t></d>";
  files::office::MirrorParagraph mirror;
  // The mirror covers the text of the paragraph, up to its end tag. With it, the "1" is all that
  // remains and the answer is false. Without it, "mirrored" is seen.
  mirror.paragraph.range = {text.find("<a:p>"), text.find("</a:p>")};
  EXPECT_EQ(check(text, {mirror}).value(), false);
  EXPECT_EQ(check(text).value(), true);
  EXPECT_EQ(check("<!DOCTYPE d><d/>").error(), OfficeError::Xml);
}

TEST(OfficeLookups, AttributesAndContentControls) {
  auto tag = [](std::string_view t) { return files::office::xml::Reader(t).next().value(); };
  EXPECT_EQ(files::office::read_rel_id(tag("<dsp:x relId=\"a&amp;b\"/>")).value(), "a&b");
  EXPECT_EQ(files::office::read_rel_id(tag("<dsp:x other=\"1\"/>")).value(), std::nullopt);
  // An attribute without a value is an error here, although relId itself is well formed.
  // find_fld_char_type reads past the same defect and still returns "begin".
  EXPECT_EQ(files::office::read_rel_id(tag("<dsp:x bad relId=\"1\"/>")).error(), OfficeError::Xml);
  EXPECT_EQ(files::office::find_attribute_value(tag("<x id=\"1\"/>"), "r:id").value(), std::nullopt);
  const auto fld = tag("<w:fldChar bad w:fldCharType=\"begin\"/>");
  EXPECT_EQ(files::office::find_fld_char_type(&fld), "begin");
  EXPECT_EQ(files::office::find_fld_char_type(nullptr), std::nullopt);
  // A control counts as plain when its properties are limited to alias, tag and id. The check
  // needs the start of w:sdtContent but not the end of the control, so a fragment that stops there
  // is accepted. A lock, or no content element, makes it not plain.
  EXPECT_TRUE(
      files::office::is_plain_content_control("<w:sdt><w:sdtPr><w:alias w:val=\"a\"/><w:tag "
                                              "w:val=\"t\"/><w:id w:val=\"1\"/></w:sdtPr><w:sdtContent>"));
  EXPECT_FALSE(files::office::is_plain_content_control(
      "<w:sdt><w:sdtPr><w:alias/><w:lock w:val=\"x\"/></w:sdtPr><w:sdtContent></w:sdtContent></w:sdt>"));
  EXPECT_FALSE(files::office::is_plain_content_control("<w:sdt><w:sdtPr><w:id/></w:sdtPr></w:sdt>"));
}

// Slides come in the order of the package entries and not by number, so slide3 precedes slide1.
// Relationship parts and notes slides are passed over even though their paths look alike.
TEST(OfficeLookups, SlideParts) {
  const auto pkg = office_test::open_parts({{"ppt/slides/slide3.xml", "<s/>"},
                                            {"ppt/slides/_rels/slide3.xml.rels", "<r/>"},
                                            {"ppt/notesSlides/notesSlide3.xml", "<n/>"},
                                            {"ppt/slides/slide1.xml", "<s/>"}});
  auto it = files::office::list_slide_parts(*pkg);
  EXPECT_EQ(it.next(), "ppt/slides/slide3.xml");
  EXPECT_EQ(it.next(), "ppt/slides/slide1.xml");
  EXPECT_EQ(it.next(), std::nullopt);
}

}  // namespace
