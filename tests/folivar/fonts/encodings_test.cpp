// Choosing a font's encoding and decoding character codes with it.
#include <gtest/gtest.h>

#include "folivar/encodings.hpp"
#include "folivar/filters.hpp"
#include "folivar/parser.hpp"
#include "folivar/stream_budget.hpp"

using namespace folivar;
using namespace folivar::encodings;

namespace {

// A text that doesn't parse is recorded as a failure and replaced by a default Object. The second
// half of the parser's result isn't needed here.
Object parse(std::string_view text) {
  auto o = parser::direct_object(text, 100);
  EXPECT_TRUE(o) << text;
  return o ? o->first : Object();
}

// The single /CMapName entry is enough of a header. No codespace is declared, so a body without
// one tests how codes are split when the CMap doesn't say.
const std::string kCMapHead =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CMapName /Test def\n";
const std::string kCMapTail = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

// The stream gets an empty dictionary, hence no Filter, and its bytes are the CMap text itself.
Object to_unicode(const std::string& body) {
  return Object(object::new_stream({}, kCMapHead + body + kCMapTail));
}

// A document holding the given objects (generation 0).
Document doc_with(std::initializer_list<std::pair<std::uint32_t, Object>> objects) {
  Document d = document::new_with_trailer({});
  for (auto& [n, o] : objects) d.objects.emplace(ObjectId{n, 0}, o);
  return d;
}

// Runs both steps a text extractor needs, choosing the encoding and then applying it. Failures
// come back as text in angle brackets, so the tables of cases can compare plain strings.
std::string decode(const std::string& font_text, const Document& doc, std::string_view codes) {
  auto enc = font_encoding(*parse(font_text).if_dictionary(), doc);
  EXPECT_TRUE(enc) << font_text;
  if (!enc) return "<error>";
  auto t = decode_text(*enc, codes);
  return t ? *t : "<" + t.error().message() + ">";
}

// The string is built byte by byte because it starts with a zero, which would end a C string
// literal.
std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

}  // namespace

TEST(FolivarEncodings, BuiltInTables) {
  struct Case {
    const CodeTable& table;
    // The number of nonzero entries among the table's units. A unit of 0 marks a code without a
    // character, as for 0x7F in MacRoman. The total catches a lost or added row that the spot
    // checks below would miss.
    int defined;
    std::vector<std::pair<int, std::uint16_t>> rows;
  } cases[] = {
      {standard_encoding(),
       149,
       {{0x27, 0x2019}, {0x60, 0x2018}, {0xA4, 0x2044}, {0xA8, 0x00A4}, {0xC1, 0x0060}}},
      {mac_roman_encoding(),
       223,
       {{0xCA, 0x0020}, {0xDB, 0x00A4}, {0xF0, 0xF8FF}, {0xBD, 0x2126}, {0x7F, 0}}},
      {mac_expert_encoding(), 165, {{0x31, 0xF731}, {0x21, 0xF721}}},
      {win_ansi_encoding(),
       224,
       {{0x7F, 0x2022},
        {0x81, 0x2022},
        {0x8D, 0x2022},
        {0x8F, 0x2022},
        {0x90, 0x2022},
        {0x9D, 0x2022},
        {0xA0, 0x0020},
        {0xAD, 0x002D},
        {0x80, 0x20AC}}},
      {pdf_doc_encoding(),
       232,
       {{0x7F, 0}, {0x9F, 0}, {0xAD, 0}, {0x80, 0x2022}, {0xA0, 0x20AC}, {0x18, 0x02D8}}},
  };
  for (auto& c : cases) {
    int defined = 0;
    for (auto u : *c.table.units) defined += u != 0;
    EXPECT_EQ(defined, c.defined) << c.table.name;
    for (auto [code, unit] : c.rows) EXPECT_EQ((*c.table.units)[code], unit) << c.table.name << " " << code;
    // Addresses are compared, not contents: looking a table up by its name must give the same
    // object as calling its function.
    EXPECT_EQ(table_by_name(c.table.name), &c.table);
  }
}

TEST(FolivarEncodings, ChoosingTheEncoding) {
  // Objects 5 to 8 are chosen so that the output tells which source was used. Object 5 maps A to
  // X, object 6 maps A to B, and 7 and 8 hold a Differences array and an encoding name to be
  // reached by reference.
  Document doc = doc_with({{5, to_unicode("1 beginbfchar\n<41> <0058>\nendbfchar\n")},
                           {6, parse("<</Differences [65 /B]>>")},
                           {7, parse("[65 /B]")},
                           {8, parse("/WinAnsiEncoding")}});
  // The apostrophe is the probe for StandardEncoding, where 0x27 is U+2019 (E2 80 99 in UTF-8). An
  // encoding that can't be used leads there and not to an error. For ToUnicode the probe is A: X
  // means the CMap was applied.
  struct Case {
    std::string font;
    std::string codes;
    // Differences go before the base. With [66 /B] over Identity-H and a CMap, "AB" gives "XB": A
    // falls through to the CMap, B is taken from the array. With [5 /A /B] over WinAnsi, codes 5
    // and 6 give A and B, 7 gives nothing, and 0x80 reaches the base as the euro sign. Numbering
    // goes on from the last integer, so [254 /a /b /c] fills 254 and 255 and drops c, whereas an
    // array that starts at 256 is refused as a whole.
    std::string text;
  } cases[] = {
      {"<</Type /Font /Encoding /WinAnsiEncoding /ToUnicode 5 0 R>>", "A\x80", "A\xE2\x82\xAC"},
      {"<</Type /Font /ToUnicode 5 0 R>>", "A", "X"},
      {"<</Type /Font /Encoding /Identity-H>>", "'", "\xE2\x80\x99"},  // no ToUnicode: Standard
      {"<</Type /Font /Encoding /Identity-H /ToUnicode 5 0 R>>", "A", "X"},
      {"<</Type /Font /Encoding 5 0 R>>", "'", "\xE2\x80\x99"},     // a CMap stream: Standard
      {"<</Type /Font /Encoding 8 0 R>>", "\x80", "\xE2\x82\xAC"},  // a reference to a name
      {"<</Type /Font /Encoding 6 0 R>>", "AC", "BC"},
      {"<</Type /Font /Encoding <</Differences 7 0 R>>>>", "A'",
       "A\xE2\x80\x99"},  // indirect Differences: Standard
      {"<</Type /Font /Encoding <</BaseEncoding 8 0 R /Differences [66 /A]>>>>", "B'", "A\xE2\x80\x99"},
      {"<</Type /Font /Encoding <</BaseEncoding /WinAnsiEncoding /Differences [5 /A /B]>>>>",
       "\x05\x06\x07\x80", "AB\xE2\x82\xAC"},
      {"<</Type /Font /Encoding <</Differences [65 /g12]>>>>", "A'", "A\xE2\x80\x99"},
      {"<</Type /Font /Encoding <</Differences [256 /A]>>>>", "'", "\xE2\x80\x99"},
      {"<</Type /Font /Encoding <</Differences [-1 /A]>>>>", "'", "\xE2\x80\x99"},
      {"<</Type /Font /Encoding <</Differences [65 (x)]>>>>", "'", "\xE2\x80\x99"},
      {"<</Type /Font /Encoding <</Type /Other /Differences [65 /B]>>>>", "A", "A"},
      {"<</Type /Font /Encoding <</Type 3 /Differences [65 /B]>>>>", "A", "B"},
      {"<</Type /Font /Encoding 9 0 R>>", "'", "\xE2\x80\x99"},  // missing object
      {"<</Type /Font /Encoding <</BaseEncoding /Identity-H /Differences [65 /B]>> /ToUnicode 5 0 R>>", "AA",
       "BB"},
      {"<</Type /Font /Encoding <</BaseEncoding /Identity-H /Differences [66 /B]>> /ToUnicode 5 0 R>>", "AB",
       "XB"},
      {"<</Type /Font /Encoding /MacRomanEncoding>>", "\xCA\xDB", " \xC2\xA4"},
      {"<</Type /Font /Encoding <</Differences [65 /A /uni0041]>>>>", "'",
       "\xE2\x80\x99"},  // uniXXXX is not in the list
      {"<</Type /Font /Encoding <</Differences [254 /a /b /c]>>>>", "\xFE\xFF",
       "ab"},  // past 255: passed over
  };
  for (auto& c : cases) EXPECT_EQ(decode(c.font, doc, c.codes), c.text) << c.font;

  // A cycle of references in /Encoding falls back to StandardEncoding too.
  Document cyc = doc_with({{3, Object::reference(4, 0)}, {4, Object::reference(3, 0)}});
  // Objects 3 and 4 refer to each other, so resolving the entry can't end in a value. The curly
  // quote shows that this is treated like a missing encoding.
  EXPECT_EQ(decode("<</Type /Font /Encoding 3 0 R>>", cyc, "'"), "\xE2\x80\x99");
}

// The dictionary's Type is checked before its encoding is looked at: the first font has a valid
// /Encoding and still fails. A missing Type is reported as "None".
TEST(FolivarEncodings, NotAFont) {
  Document doc;
  EXPECT_EQ(font_encoding(*parse("<</Encoding /WinAnsiEncoding>>").if_dictionary(), doc).error(),
            Error::dict_type("Font", "None"));
  EXPECT_EQ(font_encoding(*parse("<</Type /XObject>>").if_dictionary(), doc).error(),
            Error::dict_type("Font", "XObject"));
}

// Called directly, differences_encoding reports what is wrong with an array. font_encoding hides
// the same errors: [65 /g12] fails here, but in the cases above it quietly gives StandardEncoding.
TEST(FolivarEncodings, DifferencesErrors) {
  FontEncoding base{&standard_encoding()};
  EXPECT_EQ(differences_encoding(*parse("[65 /g12]").if_array(), base).error(),
            Error::invalid_encoding_difference_glyph("g12"));
  // 300 lies beyond the one-byte range of 0 to 255. The error carries the number found, which for
  // a negative code keeps its sign, as the message checked below shows.
  EXPECT_EQ(differences_encoding(*parse("[300 /A]").if_array(), base).error(),
            Error::invalid_encoding_difference_code(300));
  // An element must be an integer, which sets the next code, or a name, which is given to that
  // code. A real isn't rounded to an integer.
  EXPECT_EQ(differences_encoding(*parse("[1.5]").if_array(), base).error(),
            Error::object_type("Integer or Name", "Real"));
  EXPECT_EQ(Error::invalid_encoding_difference_code(-1).message(), "invalid encoding difference code: -1");
}

TEST(FolivarEncodings, DecodingWithACMap) {
  // Wraps a parsed CMap in a FontEncoding, which holds it through a shared pointer. If the body
  // doesn't parse, an empty map stands in, so the failure is recorded and the lambda still returns
  // a value.
  auto with = [](const std::string& body) {
    auto m = UnicodeCMap::parse(kCMapHead + body + kCMapTail);
    EXPECT_TRUE(m);
    return FontEncoding{std::make_shared<const UnicodeCMap>(m ? *m : UnicodeCMap{})};
  };
  // With codespaces, 41 81 40 splits into the one-byte code 41 and the two-byte code 8140. Without
  // them, 00 has no one-byte mapping, so 0041 is tried and gives X. Five bytes that match nothing
  // give two replacement characters, not five.
  struct Case {
    std::string body;
    std::string codes;
    // The units of all codes are joined before they are read as UTF-16, so a byte-order mark from
    // the first code affects the next. FEFF is dropped, and after FFFE the unit 4100 is read with
    // its bytes swapped, as 0041, the letter A. D83D DE00 is a pair and gives one character of
    // four UTF-8 bytes.
    std::string text;
  } cases[] = {
      {"2 begincodespacerange\n<00> <80>\n<8140> <9FFC>\nendcodespacerange\n"
       "1 beginbfchar\n<41> <0041>\nendbfchar\n1 beginbfchar\n<8140> <4E00>\nendbfchar\n",
       "\x41\x81\x40", "A\xE4\xB8\x80"},
      {"1 beginbfchar\n<0041> <0058>\nendbfchar\n", std::string("\x00\x41", 2),
       "X"},  // no codespace: lengths tried
      {"1 beginbfchar\n<0041> <0058>\nendbfchar\n", "\x01\x02\x03\x04\x05", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"1 beginbfchar\n<01> <FEFF>\nendbfchar\n1 beginbfchar\n<02> <0041>\nendbfchar\n", "\x01\x02", "A"},
      {"1 beginbfchar\n<01> <FFFE>\nendbfchar\n1 beginbfchar\n<02> <4100>\nendbfchar\n", "\x01\x02", "A"},
      {"1 beginbfchar\n<01> <D800>\nendbfchar\n", "\x01", "\xEF\xBF\xBD"},  // unpaired surrogate
      {"1 beginbfchar\n<01> <D83D DE00>\nendbfchar\n", "\x01", "\xF0\x9F\x98\x80"},
  };
  for (auto& c : cases) {
    auto t = decode_text(with(c.body), c.codes);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, c.text) << c.body;
  }
}

TEST(FolivarEncodings, NamedEncodings) {
  FontEncoding gb{NamedEncoding{"UniGB-UCS2-H"}};
  // The codes are two-byte units with the high byte first: 00 41 00 42 is AB. The length 4 must be
  // given, since the string would otherwise end at its first zero byte.
  EXPECT_EQ(*decode_text(gb, std::string("\x00\x41\x00\x42", 4)), "AB");
  EXPECT_EQ(*decode_text(FontEncoding{NamedEncoding{"UniGB-UTF16-H"}}, std::string("\x4E\x00", 2)),
            "\xE4\xB8\x80");
  // A name that isn't supported is an error at decoding time, not a fallback. The vertical
  // UniGB-UCS2-V is refused even though its horizontal form is accepted above.
  for (std::string name : {"90ms-RKSJ-H", "UniGB-UCS2-V"})
    EXPECT_EQ(decode_text(FontEncoding{NamedEncoding{name}}, "A").error(), Error::character_encoding());
  EXPECT_EQ(Error::character_encoding().message(), "invalid character encoding");
  // Every code of the one-byte tables decodes without failing; surrogate
  // values give nothing.
  for (const CodeTable* t : {&standard_encoding(), &win_ansi_encoding(), &pdf_doc_encoding()})
    EXPECT_TRUE(decode_text(FontEncoding{t}, all_bytes()));
  DifferencesEncoding d;
  // The surrogate is put straight into the map. It vanishes from the output, unlike an unpaired
  // surrogate from a CMap, which becomes U+FFFD.
  d.differences[1] = 0xD800;
  d.base = std::make_shared<const FontEncoding>(FontEncoding{&standard_encoding()});
  // The literal is written in two parts because a hex escape takes in every hex digit that
  // follows: "\x01A" would be the single byte 0x1A. Code 1 gives nothing, and A comes from the
  // base, so the text is just "A".
  EXPECT_EQ(*decode_text(FontEncoding{std::make_shared<const DifferencesEncoding>(d)},
                         "\x01"
                         "A"),
            "A");
}

TEST(FolivarEncodings, OversizedToUnicodeExhaustsTheBudget) {
  // A ToUnicode stream that inflates beyond the 8 MiB cap.
  Stream big = object::new_stream(*parse("<</Filter /FlateDecode>>").if_dictionary(),
                                  object::flate_encode(std::string(9 * 1024 * 1024, ' ')));
  // Nine MiB of spaces pack into a small stream, so it is the inflated size of 9437184 bytes that
  // passes the limit of 8388608.
  Document doc = doc_with({{5, Object(big)}});
  StreamBudget budget = StreamBudget::create(stream_budget::kDefaultTotal, stream_budget::kDefaultPerStream);
  // font_encoding takes no budget parameter, so the budget reaches it through the thread. The slot
  // has to be in place before the call and stay alive during it.
  stream_budget::ScopedThreadBudget slot(budget);
  auto r = font_encoding(*parse("<</Type /Font /ToUnicode 5 0 R>>").if_dictionary(), doc);
  ASSERT_FALSE(r);
  // Unlike a broken encoding, running out of memory allowance isn't turned into StandardEncoding.
  // The error comes back to the caller, with the limit named in its cause.
  EXPECT_TRUE(r.error().is_memory_limit());
  EXPECT_EQ(r.error().cause_message(),
            "decompressed output exceeded the 8388608-byte limit (possible decompression bomb)");
  // The budget itself remembers the overrun, so later code that checks it also learns that the
  // limit was hit, even if it never sees the error.
  EXPECT_FALSE(stream_budget::check(budget));
}
