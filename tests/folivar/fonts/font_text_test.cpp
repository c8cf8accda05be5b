// The text of ghostscript-made files (Type 1 with Differences, Type 3,
// TrueType, Type 0 with Identity-H), decoded through the fonts' encodings,
// against pdftotext.
#include <gtest/gtest.h>

#include "../support/test_support.hpp"
#include "folivar/encodings.hpp"
#include "folivar/filters.hpp"
#include "folivar/page_tree.hpp"
#include "folivar/parser.hpp"
#include "folivar/reader.hpp"

using namespace folivar;
using namespace folivar_test;

namespace {

// Spaces and line ends in pdftotext's output are worked out from positions on the page, and it
// ends pages with a form feed. page_text knows nothing of positions, so both sides are compared
// without white space.
std::string without_space(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') out.push_back(c);
  return out;
}

// pdftotext writes the fi and fl ligatures as their letters.
std::string expand_ligatures(std::string s) {
  // Each ligature is three bytes in UTF-8, hence the 3 in replace. The inner loop ends because the
  // letters put in don't contain a ligature.
  for (auto [lig, letters] : {std::pair{"\xEF\xAC\x81", "fi"}, std::pair{"\xEF\xAC\x82", "fl"}}) {
    for (std::size_t p; (p = s.find(lig)) != std::string::npos;) s.replace(p, 3, letters);
  }
  return s;
}

// Shows every string of the page's text operators with the font selected at
// that point.
std::string page_text(const Document& doc, ObjectId page) {
  auto fonts = document::get_page_fonts(doc, page);
  EXPECT_TRUE(fonts);
  // Filled completely before any text is shown, because `current` below points at values inside
  // this map.
  std::map<std::string, FontEncoding> encodings;
  for (auto& [name, dict] : *fonts) {
    auto e = encodings::font_encoding(*dict, doc);
    EXPECT_TRUE(e) << name;
    if (e) encodings.emplace(name, std::move(*e));
  }
  std::string content;
  for (ObjectId id : document::get_page_contents(doc, page)) {
    auto o = document::get_object(doc, id);
    if (!o || !(*o)->is_stream()) continue;
    auto data = object::decompressed_content(*(*o)->if_stream(), std::nullopt);
    EXPECT_TRUE(data);
    // The newline keeps the last token of one content stream from running into the first token of
    // the next.
    if (data) content += *data + "\n";
  }
  auto ops = parser::content(content);
  EXPECT_TRUE(ops);
  std::string text;
  // Null until a Tf names a font with a known encoding. Strings shown before that, or after a Tf
  // with an unknown name, are left out.
  const FontEncoding* current = nullptr;
  // The check for a string lets TJ arrays be passed element by element: the numbers between the
  // strings, which adjust spacing, are skipped.
  auto show = [&](const Object& o) {
    const String* s = o.if_string();
    if (!s || !current) return;
    auto t = encodings::decode_text(*current, s->bytes);
    EXPECT_TRUE(t);
    if (t) text += *t;
  };
  for (const parser::Operation& op : ops->operations) {
    if (op.operator_ == "Tf" && !op.operands.empty() && op.operands[0].is_name()) {
      auto it = encodings.find(op.operands[0].if_name()->bytes);
      current = it == encodings.end() ? nullptr : &it->second;
    } else if ((op.operator_ == "Tj" || op.operator_ == "'") && !op.operands.empty()) {
      // For both operators the string is the last operand. The double-quote operator below has two
      // spacing numbers first, so its string is the third.
      show(op.operands.back());
    } else if (op.operator_ == "\"" && op.operands.size() == 3) {
      show(op.operands[2]);
    } else if (op.operator_ == "TJ" && !op.operands.empty() && op.operands[0].is_array()) {
      for (const Object& e : *op.operands[0].if_array()) show(e);
    }
  }
  return text;
}

}  // namespace

TEST(FolivarFontText, GhostscriptFilesDecodeLikePdftotext) {
  struct Case {
    std::string file;
    // Checked apart from the text, since a wrong choice of encoding could still happen to give the
    // right letters for plain ASCII.
    FontEncoding::Kind kind;
  } cases[] = {
      {"type1-differences.pdf", FontEncoding::Kind::WithDifferences},
      {"type3.pdf", FontEncoding::Kind::WithDifferences},
      {"truetype.pdf", FontEncoding::Kind::UnicodeMap},  // ToUnicode and no /Encoding
      {"type0-identity.pdf", FontEncoding::Kind::UnicodeMap},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path p = fixtures() / "fonts" / c.file;
    std::string bytes = slurp(p);
    auto doc = reader::load_mem(bytes);
    ASSERT_TRUE(doc) << doc.error().message();
    auto pages = document::get_pages(*doc);
    ASSERT_EQ(pages.size(), 1u);
    ObjectId page = pages.begin()->second;
    auto fonts = document::get_page_fonts(*doc, page);
    ASSERT_TRUE(fonts);
    ASSERT_EQ(fonts->size(), 1u);
    auto enc = encodings::font_encoding(*fonts->begin()->second, *doc);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->kind(), c.kind);
    // With -raw, pdftotext keeps the order of the content stream, which is the order in which
    // page_text collects strings. Its default layout could reorder them.
    auto expected = run("pdftotext -raw " + q(p) + " -");
    ASSERT_EQ(expected.status, 0);
    std::string ours = without_space(expand_ligatures(page_text(*doc, page)));
    EXPECT_EQ(ours, without_space(expected.out));
    // Two empty strings would compare equal, so this makes sure that text was really decoded.
    EXPECT_GT(ours.size(), 8u);
  }
}
