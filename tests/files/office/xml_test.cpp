/*
 * Drives the XML pull reader, its byte search, its attribute cursor and its unescaping through
 * GoogleTest, comparing what they return with literal expectations, or with std::string_view::find
 * for the search. Two helpers drain a Reader by calling next() until it gives an error or the End
 * event: one renders the events as strings, the other keeps just the error kind. The namespace
 * tests run that loop themselves, because bindings are asked of the reader while it stands at a
 * given tag. The last test uses the attribute cursor as the yardstick for what the reader must
 * refuse.
 */
#include "files/office/core/xml.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using files::office::xml::EventKind;
using files::office::xml::Reader;
using files::office::xml::ReaderOptions;
using files::office::xml::XmlError;

// The events of a text as "kind:name|body" lines, each span checked against the input.
std::vector<std::string> events(std::string_view input, ReaderOptions options = {}) {
  Reader reader(input, options);
  std::vector<std::string> out;
  std::size_t expected_start = 0;
  while (true) {
    auto e = reader.next();
    if (!e) {
      // An error becomes the last line of the list, so a text that fails midway shows up as a
      // difference in the comparison.
      out.push_back("error:" + std::string(e.error().message()));
      break;
    }
    // Each event must begin where the one before it ended, so the spans cover the input without
    // gap or overlap. The End event is checked as well, since the loop is left only afterwards.
    EXPECT_EQ(e->start, expected_start);
    EXPECT_EQ(e->raw, input.substr(e->start, e->end - e->start));
    expected_start = e->end;
    if (e->kind == EventKind::End) break;
    // Indexed by the numeric value of EventKind, so the order must follow the enumerators. A kind
    // inserted among them would shift the labels. "eof" is never printed, because End has already
    // left the loop.
    static const char* const kNames[] = {"start", "end", "empty",   "text", "cdata", "comment",
                                         "decl",  "pi",  "doctype", "ref",  "eof"};
    out.push_back(std::string(kNames[static_cast<int>(e->kind)]) + ":" + std::string(e->name) + "|" +
                  std::string(e->body));
  }
  return out;
}

// Reads the whole input and gives the kind of the first error, or nullopt once End is reached.
std::optional<XmlError::Kind> error_of(std::string_view input, ReaderOptions options = {}) {
  Reader reader(input, options);
  while (true) {
    auto e = reader.next();
    if (!e) return e.error().kind;
    if (e->kind == EventKind::End) return std::nullopt;
  }
}

// The byte search answers as std::string_view::find does, wherever it starts.
TEST(OfficeXml, ByteSearchAnswersAsFind) {
  const std::string_view text = "<w:p><w:tblPr/><w:tbl><w:tblPr><w:tblPrChange/>";
  // The needles include one that is a prefix of another, one that does not occur and an empty one.
  // The starts run past the end of the text: at the size itself the empty needle is still found,
  // beyond it nothing is.
  for (const std::string_view needle : {"<w:tblPr", "<w:tblPrChange", "<w:tc", "<", "", "/>", ">"})
    for (std::size_t from = 0; from <= text.size() + 2; ++from)
      EXPECT_EQ(files::office::xml::find_bytes(text, needle, from), text.find(needle, from)) << needle << " " << from;
  // Longer texts, read sixteen starts at a time: a needle at every offset,
  // near misses (first and last bytes right, the middle wrong) around it.
  const std::string needle = "<w:tblPr";
  for (std::size_t at = 0; at < 70; ++at) {
    std::string longer(80, 'x');
    // The near misses differ from the needle in their sixth byte alone. A step of 11 places them
    // differently against blocks of sixteen.
    for (std::size_t k = 0; k + 8 <= longer.size(); k += 11) longer.replace(k, 8, "<w:tbxPr");
    if (at + needle.size() <= longer.size()) longer.replace(at, needle.size(), needle);
    // The needle occurs once, so a search from at + 1 must answer npos, and one from 17 finds it
    // only when at is 17 or more.
    for (const std::size_t from : {std::size_t{0}, at, at + 1, std::size_t{17}})
      EXPECT_EQ(files::office::xml::find_bytes(longer, needle, from), std::string_view(longer).find(needle, from))
          << at << " " << from;
    // Two-byte needles have no middle to compare, and here they match at many places, so the first
    // match must win. With the needle at 1 the answer is 1, since byte 0 is then a "<" followed by
    // another "<".
    EXPECT_EQ(files::office::xml::find_bytes(longer, "<w", 0), std::string_view(longer).find("<w", 0));
    EXPECT_EQ(files::office::xml::find_bytes(longer, "Pr", at), std::string_view(longer).find("Pr", at));
  }
}

TEST(OfficeXml, EventsCarryExactSpans) {
  const std::string_view doc =
      "<?xml version=\"1.0\"?>\n<w:doc xmlns:w=\"u\"><!--c--><w:p a='1' b=\"x&amp;y\">t &lt; u<br/>"
      "<![CDATA[<raw>]]></w:p><?pi data?></w:doc>";
  // Bodies stay raw: attribute text keeps its leading space and its "&amp;", and "t &lt; u" gives
  // three events, as the reference stands alone by default.
  EXPECT_EQ(events(doc), (std::vector<std::string>{
                             "decl:xml| version=\"1.0\"",
                             "text:|\n",
                             "start:w:doc| xmlns:w=\"u\"",
                             "comment:|c",
                             "start:w:p| a='1' b=\"x&amp;y\"",
                             "text:|t ",
                             "ref:lt|lt",
                             "text:| u",
                             "empty:br|",
                             "cdata:|<raw>",
                             "end:w:p|",
                             "pi:pi| data",
                             "end:w:doc|",
                         }));
}

TEST(OfficeXml, MergedReferencesStayInOneTextEvent) {
  ReaderOptions options;
  options.merge_references = true;
  // Merging joins the events but decodes nothing, so the body still has to be unescaped.
  EXPECT_EQ(events("<a>x &amp; &#65;y</a>", options),
            (std::vector<std::string>{"start:a|", "text:|x &amp; &#65;y", "end:a|"}));
}

TEST(OfficeXml, DoctypeIsOneEventAndNeverExpanded) {
  const std::string_view doc = "<!DOCTYPE r [<!ENTITY e \"a>b\"> <!ELEMENT r ANY>]><r>&e;</r>";
  const auto got = events(doc);
  ASSERT_GE(got.size(), 3u);
  // Neither the ">" in the quoted entity value nor those closing the inner declarations end the
  // doctype.
  EXPECT_EQ(got[0], "doctype:| r [<!ENTITY e \"a>b\"> <!ELEMENT r ANY>]");
  EXPECT_EQ(got[2], "ref:e|e");
  EXPECT_FALSE(files::office::xml::unescape("&e;").has_value());
}

TEST(OfficeXml, StructuralErrors) {
  using K = XmlError::Kind;
  // An empty error means that the input reads to its end. Quotes decide several cases: in "<a
  // b='1>" the open value swallows the ">", while in "<a x='>'/>" the quoted ">" does not close
  // the tag.
  struct Case {
    std::string_view input;
    std::optional<K> error;
  } cases[] = {
      {"<a><b></a>", K::MismatchedEnd},
      {"</a>", K::UnmatchedEnd},
      {"<a", K::Unterminated},
      {"<a b='1>", K::Unterminated},
      {"<a <b>", K::MalformedTag},
      {"<a>&amp</a>", K::MalformedReference},
      {"<!-- open", K::Unterminated},
      {"<![CDATA[ open", K::Unterminated},
      {"<!ELEMENT x>", K::InvalidMarkup},
      {"<1a/>", K::MalformedTag},
      {"<a/><b/>", std::nullopt},  // two roots are the caller's concern
      {"<a><b>", std::nullopt},    // so are elements left open
      {"<a x='>'/>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input;
  // A fragment may close an element it never opened, which is an UnmatchedEnd by default.
  ReaderOptions fragment;
  fragment.fragment = true;
  EXPECT_EQ(events("x</a><b/>", fragment), (std::vector<std::string>{"text:|x", "end:a|", "empty:b|"}));
}

TEST(OfficeXml, AWholePartHasOneRootAndNothingElseOutsideIt) {
  using K = XmlError::Kind;
  // With single_root, a byte order mark, the declaration, white space, comments and processing
  // instructions may surround the root. Text, references, CDATA and a second element may not.
  ReaderOptions whole;
  whole.single_root = true;
  struct Case {
    std::string_view input;
    std::optional<K> error;
  } cases[] = {
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!--c--><a><b/>text</a>\n<?pi?><!--end-->\n", std::nullopt},
      {"<a/>", std::nullopt},
      {"junk<a/>", K::OutsideRoot},
      {"<?xml version=\"1.0\"?> x <a/>", K::OutsideRoot},
      {"<a/>trailing", K::OutsideRoot},
      {"<a/>&amp;", K::OutsideRoot},
      {"<a></a><b/>", K::OutsideRoot},
      {"<a/><b></b>", K::OutsideRoot},
      {"<![CDATA[x]]><a/>", K::OutsideRoot},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.input, whole), c.error) << c.input;
}

TEST(OfficeXml, AttributesAreRawAndMalformedOnesAreSkippable) {
  files::office::xml::AttributeCursor cursor(" a=\"1&amp;2\" bad c = 'x\"y' d=\"3\"e=\"4\" f='x<y z' g='5'");
  std::vector<std::string> got;
  // The outer value is empty at the end of the input, the inner one fails for a malformed
  // attribute, and the cursor can go on after that.
  while (auto a = cursor.next()) {
    if (*a) {
      got.push_back(std::string((*a)->name) + "=" + std::string((*a)->value));
    } else {
      got.push_back("!");
    }
  }
  // A "<" inside a value, anywhere in it, makes that attribute malformed and no other.
  EXPECT_EQ(got, (std::vector<std::string>{"a=1&amp;2", "!", "c=x\"y", "!", "!", "g=5"}));
}

TEST(OfficeXml, UnescapeKnowsOnlyPredefinedAndNumericReferences) {
  EXPECT_EQ(files::office::xml::unescape("&lt;&gt;&amp;&quot;&apos;&#65;&#x263A;").value(), "<>&\"'A\u263A");
  // Refused are an undeclared name, code points that XML does not allow (zero, a control
  // character, a surrogate, one past U+10FFFF), missing or wrong digits, a bare "&" and an
  // uppercase X.
  for (std::string_view bad :
       {"&nbsp;", "&#0;", "&#x1;", "&#xD800;", "&#x110000;", "&#;", "& x", "&#12a;", "&#X41;"}) {
    EXPECT_FALSE(files::office::xml::unescape(bad).has_value()) << bad;
  }
}

TEST(OfficeXml, NamespacesResolveInScope) {
  ReaderOptions options;
  options.namespaces = true;
  Reader reader("<r xmlns='d' xmlns:p='P'><p:a xmlns:p='Q' p:x='1'/><b/><c xmlns=''/></r>", options);
  using State = files::office::xml::Namespace::State;
  std::vector<std::string> got;
  while (true) {
    auto e = reader.next();
    ASSERT_TRUE(e.has_value());
    if (e->kind == EventKind::End) break;
    if (!e->is_tag()) continue;
    // Asked before the following next(), while the scope is still that of this tag.
    const auto ns = reader.element_namespace(e->name);
    got.push_back(std::string(e->name) + "=" + (ns.state == State::Bound ? std::string(ns.uri) : "-"));
    // A declaration applies to the tag that carries it, so p is already Q for its own attributes.
    if (e->name == "p:a") {
      EXPECT_EQ(reader.attribute_namespace("p:x").uri, "Q");
    }
    // The empty p:a has closed its scope by now, so p is back to the root's P.
    if (e->name == "b") {
      EXPECT_EQ(reader.element_namespace("p:a").uri, "P");
    }
  }
  // xmlns='' takes the default namespace away, hence the "-" for c.
  EXPECT_EQ(got, (std::vector<std::string>{"r=d", "p:a=Q", "b=d", "c=-"}));
  EXPECT_EQ(reader.element_namespace("z:a").state, State::Unbound);

  // The same prefix asked again and again while its binding changes with the scope.
  Reader nested("<r xmlns:p='P'><p:s><p:t xmlns:p='Q'><p:u/><p:u/></p:t><p:v/></p:s><p:w xmlns:p=''/></r>",
                options);
  got.clear();
  while (true) {
    auto e = nested.next();
    if (!e) {
      got.push_back("error");
      break;
    }
    if (e->kind == EventKind::End) break;
    if (!e->is_tag()) continue;
    const auto ns = nested.element_namespace(e->name);
    got.push_back(std::string(e->name) + "=" + (ns.state == State::Bound ? std::string(ns.uri) : "-"));
  }
  // An answer kept for p must not outlive its scope: Q holds for both p:u and gives way to P at
  // p:v. Binding a prefix to an empty URI is an error, so p:w is never reported.
  EXPECT_EQ(got, (std::vector<std::string>{"r=-", "p:s=P", "p:t=Q", "p:u=Q", "p:u=Q", "p:v=P", "error"}));
}

}  // namespace

// With namespaces on, a tag is refused exactly when one of its attributes is
// malformed as the attribute cursor reads it, whether or not it declares a
// namespace.
TEST(OfficeXml, NamespaceReadingRefusesMalformedAttributesAsTheCursorFindsThem) {
  const std::vector<std::string> bodies = {
      "",          " ",          " a='1'",     " a = \"1\"  b='2'\t", " a=\"x'y\"", " a=\"1\"b=\"2\"", " a",
      " a=",       " a=1",       " 1a='x'",    " a='<'",             " &a='1'",    " a='<b'", " xmlns:p='P' a='x<y' c='1'",
      " a\n=\n'1'", " xmlns:p='P'", " xmlns='d' a='1'", " xmlns:p=''", " xmlns:='x'", " b='xmlns' c='2'",
      " b='xmlns'c='2'", " xmlnsx='1'", " a='1' xmlns:q='Q' bad",
  };
  ReaderOptions options;
  options.namespaces = true;
  for (const auto& body : bodies) {
    files::office::xml::AttributeCursor cursor(body);
    bool cursor_refuses = false;
    // Two faults of declarations are counted here besides what the cursor refuses: a name that is
    // just "xmlns:", six characters long, and a prefix bound to an empty value. A plain xmlns=''
    // would not count.
    while (auto a = cursor.next()) {
      if (!*a) {
        cursor_refuses = true;
      } else if ((*a)->name.starts_with("xmlns:") && ((*a)->name.size() == 6 || (*a)->value.empty())) {
        cursor_refuses = true;
      }
    }
    for (const std::string& tag : std::vector<std::string>{"<r" + body + ">x</r>", "<r" + body + "/>"}) {
      const auto error = error_of(tag, options);
      // Compared both ways, so a needless refusal fails the test just as a missed one does.
      EXPECT_EQ(error.has_value(), cursor_refuses) << tag;
      if (error) {
        EXPECT_EQ(*error, XmlError::Kind::MalformedAttribute) << tag;
      }
    }
  }
}
