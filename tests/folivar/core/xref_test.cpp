/*
 * Checks how cross-reference sections are found and decoded, first from plain strings, then from
 * stream dictionaries put together in memory, then inside small files built in full. The helpers
 * at the top make the raw fields and the dictionary around them, so a test states widths and bytes
 * and compares the entries that come out. The last tests start from an offset that misses the
 * keyword and look at whether the section is reported as relocated.
 */
#include <gtest/gtest.h>

#include "folivar/reader.hpp"
#include "folivar/stream_budget.hpp"
#include "pdf_builder.hpp"

using namespace folivar;
namespace rd = folivar::reader;

namespace {

// Gives the low n bytes of v, highest byte first, as xref stream fields are stored. Higher bits
// are dropped: be(300, 2) is 01 2C, be(300, 1) would be 2C alone.
std::string be(std::uint64_t v, int n) {
  std::string s;
  for (int k = n - 1; k >= 0; --k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  return s;
}

Stream xref_stream(Array w, std::string data, std::int64_t size, std::optional<Array> index = std::nullopt) {
  Dictionary d;
  d.set("Type", Object::name("XRef"));
  d.set("W", Object(std::move(w)));
  d.set("Size", Object::integer(size));
  // Without an Index the numbering starts at object 0, which the W [0 3 0] case below relies on.
  if (index) d.set("Index", Object(std::move(*index)));
  return object::new_stream(std::move(d), std::move(data));
}

Array ints(std::initializer_list<std::int64_t> v) {
  Array a;
  for (auto x : v) a.push_back(Object::integer(x));
  return a;
}

}  // namespace

// The header must begin at the first byte. Blank, tab and CR LF separate its parts, form feed does
// not, and a letter straight after obj spoils it. The generation 123456 does not fit 16 bits.
TEST(FolivarXref, ProbeObjectHeader) {
  EXPECT_EQ(rd::probe_object_header("12 0 obj\n"), std::pair(12u, std::uint16_t{0}));
  EXPECT_TRUE(rd::probe_object_header("12 0 obj<<"));
  EXPECT_TRUE(rd::probe_object_header("12\r\n0\tobj"));
  EXPECT_FALSE(rd::probe_object_header("12 0 objx"));
  EXPECT_FALSE(rd::probe_object_header("12345678901 0 obj"));
  EXPECT_FALSE(rd::probe_object_header("1 123456 obj"));
  EXPECT_FALSE(rd::probe_object_header("1 0\fobj"));
  EXPECT_FALSE(rd::probe_object_header(" 1 0 obj"));
}

TEST(FolivarXref, ClassicTableEntries) {
  // A skipped line still uses up its number: object 2 is dropped for a generation above 65535, and
  // the next line is nonetheless object 3.
  std::string s =
      "xref\n0 5\n0000000000 65535 f\r\n0000000100 00000 n\n0000000200 70000 n \n"
      "0000000300 00000 n \ntrailer <</Size 5>>";
  Reader r(s);
  auto sec = rd::parse_xref_section(r, 0);
  ASSERT_TRUE(sec);
  // The header announced 5 but 4 entries match; generation 70000 and "f" are dropped.
  EXPECT_EQ(sec->table.entries.size(), 2u);
  EXPECT_EQ(sec->table.entries.at(1), (XrefEntry(XrefNormal{100, 0})));
  EXPECT_EQ(sec->table.entries.at(3), (XrefEntry(XrefNormal{300, 0})));
  EXPECT_EQ(sec->table.size, 5u);

  // Both subsections describe object 12 and the later one wins, so offset 2 replaces offset 1.
  std::string twice = "xref\n12 1\n0000000001 00000 n \n12 1\n0000000002 00000 n \ntrailer<</Size 13>>";
  Reader r2(twice);
  EXPECT_EQ(rd::parse_xref_section(r2, 0)->table.entries.at(12), (XrefEntry(XrefNormal{2, 0})));

  std::string nosize = "xref\n0 1\n0000000000 65535 f \ntrailer<</Root 1 0 R>>";
  Reader r3(nosize);
  EXPECT_EQ(rd::parse_xref_section(r3, 0).error().parse_kind, error::ParseKind::InvalidTrailer);

  // This trailer does have a Size; the two blanks after the keyword are enough to make the section
  // fail.
  std::string twospaces = "xref  \n0 1\n0000000000 65535 f \ntrailer<</Size 1>>";
  Reader r4(twospaces);
  EXPECT_EQ(rd::parse_xref_section(r4, 0).error().parse_kind, error::ParseKind::InvalidTrailer);

  std::string notstream = "5 0 obj << /Size 3 >> endobj";
  Reader r5(notstream);
  EXPECT_EQ(rd::parse_xref_section(r5, 0).error().parse_kind, error::ParseKind::InvalidXref);
}

TEST(FolivarXref, StreamFields) {
  // W [1 2 1], Index [5 2 10]: two entries 5 and 6, the 10 ignored.
  std::string data = be(1, 1) + be(300, 2) + be(0, 1) + be(2, 1) + be(9, 2) + be(3, 1) + std::string(4, '\0');
  auto s = rd::decode_xref_stream(xref_stream(ints({1, 2, 1}), data, 7, ints({5, 2, 10})), std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->table.entries.size(), 2u);
  EXPECT_EQ(s->table.entries.at(5), (XrefEntry(XrefNormal{300, 0})));
  EXPECT_EQ(s->table.entries.at(6), (XrefEntry(XrefCompressed{9, 3})));
  EXPECT_EQ(s->table.kind, XrefKind::Stream);

  // W [0 3 0]: type 1, generation 0.
  auto t = rd::decode_xref_stream(xref_stream(ints({0, 3, 0}), be(77, 3), 1), std::nullopt);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->table.entries.at(0), (XrefEntry(XrefNormal{77, 0})));

  for (Array w : {ints({1, 9, 1}), ints({1, 2}), ints({0, 0, 0})}) {
    // Forty bytes are plenty for one entry, so it is W that gets refused: a nine-byte field, two
    // widths instead of three, or entries of no bytes.
    auto bad = rd::decode_xref_stream(xref_stream(w, std::string(40, '\0'), 1), std::nullopt);
    EXPECT_EQ(bad.error().parse_kind, error::ParseKind::InvalidXref);
  }
  // Plausibility: width 4, Size 10 needs 40 bytes; width 2 with 10 entries needs 30.
  EXPECT_FALSE(rd::decode_xref_stream(xref_stream(ints({1, 2, 1}), std::string(36, '\0'), 10), std::nullopt));
  EXPECT_TRUE(rd::decode_xref_stream(xref_stream(ints({1, 2, 1}), std::string(40, '\0'), 10), std::nullopt));
  // Ten entries of width 2 fill only 20 bytes, so the bound here is three bytes an entry, not the
  // width.
  EXPECT_FALSE(rd::decode_xref_stream(xref_stream(ints({1, 1, 0}), std::string(29, '\0'), 10), std::nullopt));
  EXPECT_TRUE(rd::decode_xref_stream(xref_stream(ints({1, 1, 0}), std::string(30, '\0'), 10), std::nullopt));
  // The same 30 bytes that just passed fail once Index holds a negative count.
  EXPECT_FALSE(rd::decode_xref_stream(xref_stream(ints({1, 1, 0}), std::string(30, '\0'), 10, ints({0, -1})),
                                      std::nullopt));

  // The trailer keeps Type, Size and Root only.
  Stream full = xref_stream(ints({1, 1, 0}), "\x01\x05", 1);
  full.dict.set("Root", Object::reference(1, 0));
  full.dict.set("Filter", Object::name("ASCIIHexDecode"));
  full.dict.set("DecodeParms", Object(Dictionary{}));
  full.dict.set("Index", Object(ints({0, 1})));
  // Hex text replaces the raw bytes, so the filter has to run first. It yields 01 05 00 00, and
  // the single entry uses the first two.
  full.content = "0105 00 00>";
  auto tr = rd::decode_xref_stream(full, std::nullopt);
  ASSERT_TRUE(tr) << tr.error().message();
  std::vector<std::string> keys;
  for (auto& e : tr->trailer.entries()) keys.push_back(e.key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Root", "Size", "Type"}));
}

TEST(FolivarXref, UnfilteredStreamIsCharged) {
  // The budget is declared before the scope that installs it, so it outlives it. No filter runs,
  // yet the 30 bytes count against the allowance of 10.
  StreamBudget b = StreamBudget::create(10, 10);
  stream_budget::ScopedThreadBudget scope(b);
  auto r = rd::decode_xref_stream(xref_stream(ints({1, 1, 0}), std::string(30, '\0'), 10), std::nullopt);
  EXPECT_TRUE(r.error().is_memory_limit());
  EXPECT_FALSE(stream_budget::check(b));
}

TEST(FolivarXref, OffsetCorrection) {
  using folivar_test::PdfBuilder;
  PdfBuilder b;
  folivar_test::minimal_pages(b);
  b.out += std::string(40, ' ') + "\n";
  std::size_t x = b.table("/Root 1 0 R", false);
  b.finish(x);
  Reader r(b.out);
  // 10 bytes before the keyword: corrected.
  auto s = rd::read_xref_section_at(r, x - 10);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->offset, x);
  EXPECT_TRUE(s->relocated);
  // Exactly on the keyword: no correction.
  EXPECT_FALSE(rd::read_xref_section_at(r, x)->relocated);
  // On white space before an object header: used as requested (and fails as a section).
  std::size_t obj2 = b.offsets[2];
  // Cut off before object 3, so these bytes hold no table that a correction could find.
  const std::string head = b.out.substr(0, b.offsets[3]);
  Reader r2(head);
  EXPECT_FALSE(rd::read_xref_section_at(r2, obj2 - 1));
}

TEST(FolivarXref, CorrectionDroppedWhenEntriesDoNotMatch) {
  using folivar_test::PdfBuilder;
  PdfBuilder b;
  folivar_test::minimal_pages(b);
  b.object(4, "(four)");
  // Two of four entries point at the right headers.
  b.offsets[3] += 1;
  // One byte on, the table points past the first digit of the header, which no longer reads as
  // one. The shift has to come before table() writes the offsets.
  b.offsets[4] += 1;
  std::size_t x = b.table("/Root 1 0 R", false);
  b.finish(x);
  Reader r(b.out);
  EXPECT_FALSE(rd::read_xref_section_at(r, x - 5)->relocated);
  PdfBuilder c;
  folivar_test::minimal_pages(c);
  c.object(4, "(four)");
  c.offsets[4] += 1;  // three of four
  std::size_t cx = c.table("/Root 1 0 R", false);
  c.finish(cx);
  Reader rc(c.out);
  auto s = rd::read_xref_section_at(rc, cx - 5);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->relocated);
}
