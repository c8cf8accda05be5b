/*
 * Checks the text written for single objects and for whole files, and reads some of the output
 * back with the parser and the loader. Saving goes through the header, the binary mark, the
 * objects and then either a classic table or a cross-reference stream, into a string or piece by
 * piece into an OutputSink. A save with a cross-reference stream changes the document, since that
 * stream needs an object number of its own. A failed save can leave output that was already
 * written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "folivar/parser.hpp"
#include "folivar/reader.hpp"
#include "folivar/writer.hpp"

using namespace folivar;
namespace w = folivar::writer;

namespace {

// Keys are set in the order listed, and the writer keeps that order, so the expected text can be
// written down exactly.
Object dict(std::initializer_list<std::pair<const char*, Object>> kv) {
  Dictionary d;
  for (auto& [k, v] : kv) d.set(k, v);
  return Object(std::move(d));
}

}  // namespace

TEST(FolivarWriter, Serialisation) {
  struct Case {
    Object in;
    const char* out;
  };
  // Parentheses in a string are escaped only where they do not pair up, so "(x)" stays plain and
  // ")(" does not. Reals are written without an exponent, which PDF syntax lacks. 1e18 fits a
  // 64-bit integer and needs no fraction, but 1e20 gets ".0", as the parser would reject it as an
  // integer. A blank depends on the value that follows: numbers, references and booleans get one,
  // names and arrays bring their own delimiter.
  const Case cases[] = {
      {Object::name(std::string("A B#")), "/A#20B#23"},
      {Object::name("\x7F\x80/"), "/#7F#80#2F"},
      {Object::name(""), "/"},
      {Object::string("a(b"), "(a\\(b)"},
      {Object::string("(x)"), "((x))"},
      {Object::string(")("), "(\\)\\()"},
      {Object::string("\r\n\\"), "(\\r\n\\\\)"},
      {Object::string(std::string("\x00\xAB", 2), StringFormat::Hexadecimal), "<00AB>"},
      {Object::string("", StringFormat::Hexadecimal), "<>"},
      {Object::integer(-5), "-5"},
      {Object::integer(INT64_MIN), "-9223372036854775808"},
      {Object::real(0.1f), "0.1"},
      {Object::real(2.0f), "2"},
      {Object::real(1.5e-7f), "0.00000015"},
      {Object::real(-0.0f), "-0"},
      {Object::real(1e20f), "100000000000000000000.0"},
      {Object::real(1e18f), "1000000000000000000"},
      {Object(Array{Object::integer(1), Object::integer(2), Object::integer(3)}), "[1 2 3]"},
      {Object(Array{Object::name("A"), Object::integer(1)}), "[/A 1]"},
      {Object(Array{Object::integer(1), Object::name("A")}), "[1/A]"},
      {Object(Array{Object::string("x"), Object::reference(1, 0)}), "[(x) 1 0 R]"},
      {Object(Array{}), "[]"},
      {dict({{"A", Object::boolean(true)},
             {"B", Object::name("Page")},
             {"C", Object(Array{Object::integer(1)})}}),
       "<</A true/B/Page/C[1]>>"},
      {Object(Dictionary{}), "<<>>"},
      {Object::null(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(w::to_bytes(c.in), c.out);

  Dictionary sd;
  sd.set("Length", Object::integer(99));
  Stream s;
  s.dict = sd;
  s.content = "BT";
  // Length goes out as stored, 99 for two bytes of content: the writer does not correct it, so
  // whoever changes the content must.
  EXPECT_EQ(w::to_bytes(Object(s)), "<</Length 99>>stream\nBT\nendstream");
}

// Non-finite reals have no PDF syntax: they are written as finite numbers.
TEST(FolivarWriter, NonFiniteRealsStayValidSyntax) {
  for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()}) {
    std::string out = w::to_bytes(Object::real(v));
    auto back = parser::direct_object(out, 100);
    ASSERT_TRUE(back) << out;
    // The whole text must be consumed as one number. A word such as "inf" or an exponent would
    // fail here or in the character check below.
    EXPECT_TRUE(back->second.empty()) << out;
    EXPECT_EQ(out.find_first_not_of("-0123456789."), std::string::npos) << out;
    EXPECT_TRUE(back->first.is_integer() || std::isfinite(std::get<float>(back->first.value))) << out;
  }
  EXPECT_EQ(w::to_bytes(Object::real(std::numeric_limits<float>::quiet_NaN())), "0");
  // A real too large for a float reads as infinity and is written finite.
  auto huge = parser::direct_object(std::string(60, '9') + ".0", 100);
  ASSERT_TRUE(huge);
  // These are the first digits of the largest finite float, about 3.4028e38, so infinity is
  // clamped to it and not turned into 0.
  EXPECT_EQ(w::to_bytes(huge->first).substr(0, 5), "34028");
}

TEST(FolivarWriter, StructuralObjects) {
  EXPECT_TRUE(w::is_structural_object(dict({{"Type", Object::name("XRef")}})));
  Stream s;
  s.dict.set("Type", Object::name("ObjStm"));
  EXPECT_TRUE(w::is_structural_object(Object(s)));
  // The Linearized key is enough without a Type, and a stream is judged by its dictionary just as
  // a plain dictionary is.
  EXPECT_TRUE(w::is_structural_object(dict({{"Linearized", Object::integer(1)}})));
  EXPECT_FALSE(w::is_structural_object(dict({{"Type", Object::name("Page")}})));
  EXPECT_FALSE(w::is_structural_object(Object::integer(1)));
}

TEST(FolivarWriter, SubsectionGrouping) {
  auto groups = [](std::initializer_list<std::uint32_t> ns) {
    // Reduces each group to its first number and its length, so {1, 3} stands for objects 1, 2 and
    // 3.
    std::map<std::uint32_t, XrefEntry> m;
    for (auto n : ns) m[n] = XrefNormal{};
    std::vector<std::pair<std::uint32_t, std::size_t>> out;
    for (auto& g : w::group_xref_subsections(m)) out.emplace_back(g.first, g.entries.size());
    return out;
  };
  using V = std::vector<std::pair<std::uint32_t, std::size_t>>;
  EXPECT_EQ(groups({1, 2, 3, 7, 8}), (V{{1, 3}, {7, 2}}));
  // Number 0 forms no group, because its free entry is written separately at the head of the
  // table.
  EXPECT_EQ(groups({0}), V{});
  EXPECT_EQ(groups({}), V{});
  EXPECT_EQ(groups({5}), (V{{5, 1}}));
}

TEST(FolivarWriter, EmptyDocumentAndSections) {
  Document doc = document::new_with_trailer({});
  auto out = w::save_document(doc);
  ASSERT_TRUE(out);
  std::string expect =
      "%PDF-1.4\n%\xBB\xAD\xC0\xDE\nxref\n0 1\n0000000000 65535 f \ntrailer\n<</Size 1>>\nstartxref\n";
  // The table starts right after the header lines, 9 + 6 = 15 bytes, and the file ends without a
  // line break after the end marker.
  expect += std::to_string(std::string("%PDF-1.4\n%\xBB\xAD\xC0\xDE\n").size()) + "\n%%EOF";
  EXPECT_EQ(*out, expect);

  Document d2 = document::new_with_trailer({});
  d2.objects[{1, 0}] = Object::integer(42);
  d2.objects[{2, 12}] = Object::null();
  d2.objects[{5, 0}] = dict({{"Type", Object::name("Page")}});
  d2.objects[{6, 0}] = dict({{"Type", Object::name("ObjStm")}});
  // Object 6 is an object stream and is left out of the file, yet Size is max_id + 1 = 7. Entries
  // 0, 1 and 2 share the first section and 5 starts a new one; generation 12 is padded to five
  // digits.
  d2.max_id = 6;
  auto o2 = w::save_document(d2);
  ASSERT_TRUE(o2);
  EXPECT_NE(o2->find("1 0 obj\n 42 \nendobj\n"), std::string::npos);
  EXPECT_NE(o2->find("xref\n0 3\n0000000000 65535 f \n"), std::string::npos);
  EXPECT_NE(o2->find(" 00012 n \n5 1\n"), std::string::npos);
  EXPECT_EQ(o2->find("6 0 obj"), std::string::npos);
  EXPECT_NE(o2->find("/Size 7"), std::string::npos);

  Document d3 = document::new_with_trailer({});
  // Nothing follows number 0 directly, so the first section holds the free entry alone and 3 and 4
  // get their own.
  d3.objects[{3, 0}] = Object::null();
  d3.objects[{4, 0}] = Object::null();
  EXPECT_NE(w::save_document(d3)->find("xref\n0 1\n0000000000 65535 f \n3 2\n"), std::string::npos);
}

TEST(FolivarWriter, BinaryMark) {
  Document doc = document::new_with_trailer({});
  // The literal is split because a hex escape takes in each hex digit that follows, and the A is
  // one.
  doc.binary_mark =
      "\xE2"
      "A";
  std::string buf;
  auto r = w::save_document(doc, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().io_error.text, "Invalid binary mark");
  // The mark is checked after the version line has gone out, so a failed save leaves that line in
  // the buffer.
  EXPECT_EQ(buf, "%PDF-1.4\n");
  doc.binary_mark = "";
  EXPECT_TRUE(w::save_document(doc)->starts_with("%PDF-1.4\n%\n"));
}

TEST(FolivarWriter, StreamKindRoundTrip) {
  Document doc = document::new_with_trailer({}, XrefKind::Stream, 9);
  for (std::uint32_t i = 1; i <= 9; ++i) doc.objects[{i, 0}] = Object::integer(i);
  doc.trailer.set("Root", Object::reference(1, 0));
  auto out = w::save_document(doc);
  ASSERT_TRUE(out);
  // The cross-reference stream takes the next number, 10, and stores it in max_id; Size becomes
  // 11. Saving therefore modifies the document.
  EXPECT_EQ(doc.max_id, 10u);
  EXPECT_EQ(*doc.trailer.find("Size"), Object::integer(11));
  auto back = reader::load_mem(*out);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->reference_table.kind, XrefKind::Stream);
  EXPECT_EQ(back->objects.size(), 10u);  // the cross-reference stream is read like any object
  // With the highest number in use there is none left for the cross-reference stream, so the save
  // fails.
  Document full = document::new_with_trailer({}, XrefKind::Stream, 4294967295u);
  EXPECT_EQ(w::save_document(full).error().io_error.text,
            "object ID overflow: the next object number would exceed 4294967295");
}

namespace {

// Keeps what it is given, or refuses from the given piece on.
struct RecordingSink final : OutputSink {
  std::string bytes;
  std::size_t pieces = 0;
  std::size_t refuse_from = SIZE_MAX;
  bool take(std::string_view b) override {
    // The count includes refused pieces. With refuse_from at 2, pieces 0 and 1 are kept and the
    // third is refused; the default of SIZE_MAX refuses none in practice.
    if (pieces++ >= refuse_from) return false;
    bytes.append(b);
    return true;
  }
};

// Small objects around streams below, at and above one output piece.
Document mixed_document(XrefKind kind) {
  // The limit of 40 lies well above the ten numbers used, so the file has gaps and a
  // cross-reference stream would become 41.
  Document doc = document::new_with_trailer({}, kind, 40);
  const std::size_t sizes[] = {10, CountingOutput::kPiece - 1, CountingOutput::kPiece,
                               3 * CountingOutput::kPiece + 7, 0};
  std::uint32_t n = 1;
  for (std::size_t size : sizes) {
    // The right side is evaluated before the increment on the left, so object 1 carries N 1.
    doc.objects[{n++, 0}] = dict({{"Kind", Object::name("Filler")}, {"N", Object::integer(n)}});
    Stream s;
    // The letter changes with the number, c for object 2 and e for 4, so pieces of two streams
    // that were swapped would show.
    s.content.assign(size, static_cast<char>('a' + n % 26));
    s.dict.set("Length", Object::integer(static_cast<std::int64_t>(size)));
    doc.objects[{n++, 0}] = Object(std::move(s));
  }
  doc.trailer.set("Root", Object::reference(1, 0));
  return doc;
}

}  // namespace

TEST(FolivarWriter, StreamedSaveWritesTheSameBytes) {
  for (XrefKind kind : {XrefKind::Table, XrefKind::Stream}) {
    // Two equal documents are needed, because the first save may change max_id and the trailer and
    // so the bytes of a second one.
    Document a = mixed_document(kind);
    Document b = mixed_document(kind);
    auto whole = w::save_document(a);
    ASSERT_TRUE(whole);
    RecordingSink sink;
    auto streamed = w::save_document_to(b, sink);
    ASSERT_TRUE(streamed) << streamed.error().message();
    EXPECT_EQ(*streamed, whole->size());
    EXPECT_EQ(sink.bytes, *whole);
    // More than four pieces shows that the output really arrived in parts and was not collected
    // first.
    EXPECT_GT(sink.pieces, 4u);
    auto back = reader::load_mem(sink.bytes);
    ASSERT_TRUE(back) << back.error().message();
  }
}

TEST(FolivarWriter, StreamedSaveStopsWhenTheSinkRefuses) {
  // Covers a refusal of the very first piece and one in mid-file, after two pieces were accepted;
  // both must end the save with the same error.
  for (std::size_t refuse_from : {std::size_t{0}, std::size_t{2}}) {
    Document doc = mixed_document(XrefKind::Table);
    RecordingSink sink;
    sink.refuse_from = refuse_from;
    auto r = w::save_document_to(doc, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io_error.text, "The output could not be written");
  }
}
