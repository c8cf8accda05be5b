/*
 * Builds small PDF files as strings, loads them from memory and checks the resulting document or
 * the error. PdfBuilder records an offset for each appended object and table() writes those
 * offsets out, so objects must be added before the table, and a test can plant a wrong entry by
 * changing offsets in between. read() calls read_document directly, while load_mem also turns down
 * a file whose table had to be rebuilt or whose entry leads to another object. Tests on damaged
 * files therefore use read() to see what was recovered.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "folivar/reader.hpp"
#include "pdf_builder.hpp"

using namespace folivar;
using folivar_test::PdfBuilder;
namespace rd = folivar::reader;

namespace {

// Gives access to documents that load_mem refuses, such as one with xref_recovered set.
std::expected<Document, Error> read(std::string_view bytes) {
  Reader r(bytes);
  return rd::read_document(r);
}

std::string minimal() {
  PdfBuilder b;
  folivar_test::minimal_pages(b);
  b.table();
  return b.out;
}

// Runs f on a thread with a 4 MiB stack: a recursion as deep as the chains
// below would overflow it.
void on_small_stack(std::function<void()> f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 4 << 20);
  pthread_t t;
  // pthread_create passes on a single void pointer, so the callable moves to the heap; the new
  // thread runs it and then deletes it.
  auto* fn = new std::function<void()>(std::move(f));
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  auto* g = static_cast<std::function<void()>*>(p);
                  (*g)();
                  delete g;
                  return nullptr;
                },
                fn),
            0);
  // The join has to come before the return, because the callables passed in capture the caller's
  // locals by reference.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// Keeps body, table and trailer and swaps what follows from the last startxref on, so a test can
// spoil the pointer to an intact table.
std::string with_startxref(const std::string& pdf, const std::string& tail) {
  return pdf.substr(0, pdf.rfind("startxref")) + tail;
}

}  // namespace

TEST(FolivarLoader, CleanFileAndHeader) {
  std::string pdf = minimal();
  auto doc = rd::load_mem(pdf);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->version, "1.7");
  EXPECT_EQ(doc->objects.size(), 3u);
  EXPECT_EQ(doc->max_id, 3u);
  EXPECT_EQ(doc->binary_mark, "\xE2\xE3\xCF\xD3");
  EXPECT_FALSE(doc->xref_recovered);

  // Offsets count from the header, not from the first byte: with 100 bytes of junk in front,
  // xref_start is still the position within pdf alone.
  auto junk = rd::load_mem(std::string(100, 'j') + pdf);
  ASSERT_TRUE(junk);
  EXPECT_EQ(junk->xref_start, pdf.find("xref\n"));

  // The first line takes 9 bytes, so the search from 9 finds the end of the binary mark line and
  // both lines are replaced. The new ones take 11 bytes in place of 15, which leaves the stored
  // offsets 4 too high; hence read() and not load_mem.
  std::string noversion = "%PDF-\n%abc\n" + pdf.substr(pdf.find('\n', 9) + 1);
  auto nv = read(noversion);
  ASSERT_TRUE(nv);
  EXPECT_EQ(nv->version, "");
  EXPECT_EQ(nv->binary_mark, "\xBB\xAD\xC0\xDE");

  EXPECT_EQ(rd::load_mem("hello").error().message(), "couldn't parse input");
  EXPECT_EQ(rd::load_mem("%PDF-1.4").error().library_error()->parse_kind, error::ParseKind::InvalidFileHeader);
}

TEST(FolivarLoader, StartxrefProblemsGoToRecovery) {
  std::string pdf = minimal();
  std::size_t x = pdf.find("xref\n");
  // Four spoiled pointers: the right offset but with stray text before the end marker, a negative
  // offset, one past the end of the file, and one that is not a number.
  const std::string tails[] = {
      "startxref\n" + std::to_string(x) + "\n" + std::string(30, ' ') + "x\n%%EOF\n",
      "startxref\n-1\n%%EOF\n",
      "startxref\n" + std::to_string(pdf.size() + 1000) + "\n%%EOF\n",
      "startxref\nabc\n%%EOF\n",
  };
  for (const std::string& t : tails) {
    SCOPED_TRACE(t);
    auto doc = read(with_startxref(pdf, t));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->xref_recovered, XrefRecovered::Rebuilt);
    // No table was read from the file, so there is no start to report and the field stays 0.
    EXPECT_EQ(doc->xref_start, 0u);
    EXPECT_EQ(doc->reference_table.kind, XrefKind::Table);
    EXPECT_EQ(doc->objects.size(), 3u);
    // The same bytes fail here although read() succeeds: load_mem does not accept a rebuilt table.
    auto checked = rd::load_mem(with_startxref(pdf, t));
    EXPECT_EQ(checked.error().message(), "xref/object mismatch: recovered cross-reference table");
  }
  // Without any object header nothing can be rebuilt: the first error stands.
  auto none = read("%PDF-1.4\nnothing here\n");
  EXPECT_EQ(none.error().message(), "failed parsing cross reference table");
}

TEST(FolivarLoader, PrevChains) {
  // Base revision, then an update that replaces object 3 and frees 2 (free
  // entries never hide older ones).
  PdfBuilder b;
  folivar_test::minimal_pages(b);
  std::size_t x1 = b.table("/Root 1 0 R", false);
  b.finish(x1);
  std::size_t o3 = b.out.size();
  b.out += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\nendobj\n";
  std::size_t x2 = b.out.size();
  // The section "2 2" covers objects 2 and 3: the first line frees 2, the second gives the new
  // offset of 3. Padding to ten digits keeps each entry at the fixed 20 bytes.
  b.out += fmt::format(
      "xref\n2 2\n0000000000 00000 f \n{:010} 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R /Prev {} >>\n", o3,
      x1);
  b.finish(x2);
  auto doc = rd::load_mem(b.out);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->xref_start, x2);
  // Prev is dropped from the trailer once the chain has been followed, so it cannot point at a
  // stale table later.
  EXPECT_FALSE(doc->trailer.find("Prev"));
  EXPECT_EQ(std::get<XrefNormal>(doc->reference_table.entries.at(3)).offset, o3);
  EXPECT_EQ(std::get<XrefNormal>(doc->reference_table.entries.at(2)).offset, b.offsets[2]);

  // A Prev that is no integer is ignored, and one that leads back to its own table must end the
  // walk. For "self" the current size of the output is the offset at which table() is about to
  // write "xref".
  for (std::string prev : std::vector<std::string>{"/Prev 1.5", "/Prev /Name", "self"}) {
    SCOPED_TRACE(prev);
    PdfBuilder c;
    folivar_test::minimal_pages(c);
    if (prev == "self") prev = fmt::format("/Prev {}", c.out.size());
    c.table("/Root 1 0 R " + prev);
    auto d = read(c.out);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->xref_recovered);
  }
  PdfBuilder neg;
  folivar_test::minimal_pages(neg);
  // Unlike the values above, a negative integer makes the chain fail, and the table is rebuilt by
  // scanning.
  neg.table("/Root 1 0 R /Prev -5");
  EXPECT_EQ(read(neg.out)->xref_recovered, XrefRecovered::Rebuilt);
}

TEST(FolivarLoader, SizeAndMaxIdAndWrongHeaders) {
  PdfBuilder b;
  folivar_test::minimal_pages(b);
  b.object(9, "(nine)");
  b.table("/Root 1 0 R /Size 50");  // a second Size key: the later value wins
  auto doc = rd::load_mem(b.out);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->max_id, 9u);
  // The size follows from the highest entry, 9 + 1 = 10, and not from the 50 in the trailer.
  // Objects 4 to 8 appear in the table as free entries and do not count as objects.
  EXPECT_EQ(doc->reference_table.size, 10u);

  PdfBuilder w;
  folivar_test::minimal_pages(w);
  w.object(4, "(four)");
  w.out += "";
  std::size_t five = w.object(5, "(five)");
  w.offsets[4] = five;  // entry 4 points at object 5
  w.table();
  auto m = rd::load_mem(w.out);
  EXPECT_EQ(m.error().message(), "xref/object mismatch: missing object");
  auto raw = read(w.out);
  ASSERT_TRUE(raw);
  // The header at the offset decides the number: entries 4 and 5 both lead to "5 0 obj", so 5 is
  // stored and 4 is left out rather than filled with the wrong object.
  EXPECT_TRUE(raw->objects.contains(ObjectId{5, 0}));
  EXPECT_FALSE(raw->objects.contains(ObjectId{4, 0}));
}

TEST(FolivarLoader, LengthReferencesAndDeferredStreams) {
  PdfBuilder b;
  folivar_test::minimal_pages(b);
  b.object(4, "<< /Length 5 0 R >>\nstream\nhello\nendstream");
  b.object(5, "5");
  b.table();
  auto doc = rd::load_mem(b.out);
  ASSERT_TRUE(doc) << doc.error().message();
  // Object 5 stands after object 4 in the file, so its value must be fetched through the table
  // while 4 is still being parsed.
  EXPECT_EQ(doc->objects.at({4, 0}).if_stream()->content, "hello");

  // The Length object cannot be fetched while parsing (it has no entry),
  // but is loaded by then through an object stream it is not... here the
  // length lives in an object that the table knows only under another number.
  PdfBuilder c;
  folivar_test::minimal_pages(c);
  c.object(4, "<< /Length 6 0 R >>\nstream\nhello\nendstream");
  c.object(6, "5");
  std::size_t at6 = c.offsets[6];
  c.offsets.erase(6);
  c.offsets[7] = at6;  // entry 7 holds object 6: fetching 6 fails
  c.table();
  auto raw = read(c.out);
  ASSERT_TRUE(raw);
  const Stream* s = raw->objects.at({4, 0}).if_stream();
  EXPECT_EQ(s->content, "hello");
  // The reference in Length is replaced by the plain number 5 when the content is filled in
  // afterwards.
  EXPECT_EQ(*s->dict.find("Length"), Object::integer(5));
}

TEST(FolivarLoader, ObjectStreamMembership) {
  // Makes a container with two members. The index holds pairs of object number and offset, and
  // First is the index length, so the offsets count from the body: in "5 0 40 3 " the second
  // member starts at 3, just after "(a)".
  auto objstm = [](const std::string& index, const std::string& body) {
    return PdfBuilder::stream(fmt::format("/Type /ObjStm /N 2 /First {}", index.size()), index + body);
  };
  PdfBuilder b;
  folivar_test::minimal_pages(b);
  b.object(5, "(own offset)");
  // Container 12 holds 5 and 40; container 30 holds 40 and 41.
  b.object(12, objstm("5 0 40 3 ", "(a)(b)"));
  b.object(30, objstm("40 0 41 3 ", "(c)(d)"));
  std::size_t x = b.out.size();
  // Written by hand so that the sections name just 0 to 3, 5, 12 and 30. Objects 40 and 41 have no
  // entry and can come only from the containers.
  b.out += "xref\n0 1\n0000000000 65535 f \n1 3\n";
  for (int i = 1; i <= 3; ++i) b.out += fmt::format("{:010} 00000 n \n", b.offsets[i]);
  b.out += fmt::format("5 1\n{:010} 00000 n \n12 1\n{:010} 00000 n \n30 1\n{:010} 00000 n \n", b.offsets[5],
                       b.offsets[12], b.offsets[30]);
  b.out += "trailer\n<< /Size 31 /Root 1 0 R >>\n";
  b.finish(x);
  auto doc = read(b.out);
  ASSERT_TRUE(doc);
  // An object with its own offset takes precedence over a member of the same number in container
  // 12.
  EXPECT_EQ(doc->objects.at({5, 0}), Object::string("own offset"));
  EXPECT_EQ(doc->objects.at({40, 0}), Object::string("b"));  // the lower container wins
  EXPECT_EQ(doc->objects.at({41, 0}), Object::string("d"));
}

TEST(FolivarLoader, ObjectStreamDecoding) {
  // Passing nullopt leaves the key out, which is how the missing-key cases are made.
  auto st = [](std::string index, std::string body, std::optional<std::int64_t> first,
               std::optional<std::int64_t> n) {
    Dictionary d;
    if (first) d.set("First", Object::integer(*first));
    if (n) d.set("N", Object::integer(*n));
    return object::new_stream(std::move(d), index + body);
  };
  // An empty stream decodes to no objects, and neither First nor N is asked for.
  EXPECT_TRUE(object_stream::decode(st("", "", std::nullopt, std::nullopt), std::nullopt)->objects.empty());
  // N does not limit the result: it says 1, yet both full pairs are read. The lone 9 at the end
  // has no offset and is dropped.
  auto five = object_stream::decode(st("5 0 7 12 9 ", "(x)         (y)", 11, 1), std::nullopt);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->objects.size(), 2u);
  // The pair with the negative number is skipped without failing the others, so 5 and 8 remain.
  auto skip = object_stream::decode(st("5 0 -7 3 8 3 ", "(x)(y)", 13, 3), std::nullopt);
  EXPECT_EQ(skip->objects.size(), 2u);
  // With a repeated number the later pair wins, so 5 is the string at offset 3.
  auto later = object_stream::decode(st("5 0 5 3 ", "(x)(y)", 8, 2), std::nullopt);
  EXPECT_EQ(later->objects.at({5, 0}), Object::string("y"));
  // First equals the length of the content, so offset 0 already lies at the end: the member is
  // skipped and no error is raised.
  auto all_out = object_stream::decode(st("5 0", "", 3, 1), std::nullopt);
  EXPECT_TRUE(all_out->objects.empty());
  EXPECT_EQ(object_stream::decode(st("5 0 ", "(x)", -1, 1), std::nullopt).error().message(),
            "numeric type cast failed: number too small to fit in target type");
  // The content has 7 bytes, so a First of 99 lies outside it and is an error of the whole stream.
  EXPECT_EQ(object_stream::decode(st("5 0 ", "(x)", 99, 1), std::nullopt).error().kind,
            error::Kind::InvalidOffset);
  EXPECT_EQ(object_stream::decode(st("5 0 ", "(x)", 4, std::nullopt), std::nullopt).error().message(),
            "missing required dictionary key \"N\"");
  EXPECT_EQ(object_stream::decode(st("5 \xFF ", "(x)", 4, 1), std::nullopt).error().message(),
            "invalid object stream: invalid utf-8 sequence of 1 bytes from index 2");
}

// A chain of streams whose Lengths refer onwards must not grow the stack
// with its length.
TEST(FolivarLoader, LengthChainIsCutAtFixedDepth) {
  PdfBuilder b;
  folivar_test::minimal_pages(b);
  const unsigned n = 5000;
  for (unsigned i = 4; i < 4 + n; ++i)
    b.object(i, fmt::format("<< /Length {} 0 R >>\nstream\nab\nendstream", i + 1));
  b.object(4 + n, "2");
  b.table();
  on_small_stack([&] {
    auto doc = read(b.out);
    ASSERT_TRUE(doc);
    // Three page objects, 5000 streams and the closing integer make 5004. Cutting a chain must not
    // lose an object.
    EXPECT_EQ(doc->objects.size(), n + 4);
  });
}

TEST(FolivarLoader, NestedObjectStreamsAreCutAtFixedDepth) {
  // Object 5 lies in container 6, which lies in container 7, and so on.
  PdfBuilder b;
  folivar_test::minimal_pages(b);
  b.table();
  Reader chain(b.out);
  const unsigned n = 3000;
  // The entries are set by hand and no container exists in the bytes. The last one names 3005,
  // which has no entry, so a walk to the very end would report a missing entry and not the limit.
  chain.document.reference_table.entries[5] = XrefCompressed{6, 0};
  for (unsigned i = 6; i < 5 + n; ++i) chain.document.reference_table.entries[i] = XrefCompressed{i + 1, 0};
  on_small_stack([&] {
    VisitedSet v;
    auto got = rd::fetch_object(chain, ObjectId{5, 0}, v);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "dereferencing object reached limit, may indicate a reference cycle");
  });
}

TEST(FolivarLoader, FetchErrors) {
  PdfBuilder b;
  folivar_test::minimal_pages(b);
  b.table();
  Reader r(b.out);
  auto doc = rd::read_document(r);
  ASSERT_TRUE(doc);
  Reader f(b.out);
  // This reader gets the table but none of the loaded objects, so fetch_object has to work from
  // entries and bytes.
  f.document.reference_table = doc->reference_table;
  VisitedSet v;
  EXPECT_EQ(rd::fetch_object(f, {9, 0}, v).error().kind, error::Kind::MissingXrefEntry);
  // The generation must match too: entry 1 exists with generation 0, and asking for 1 1 counts as
  // missing.
  EXPECT_EQ(rd::fetch_object(f, {1, 1}, v).error().kind, error::Kind::MissingXrefEntry);
  // The id is already in the visited set, as if its own fetch were under way, and the cycle is
  // reported at once.
  VisitedSet cyc{ObjectId{1, 0}};
  EXPECT_EQ(rd::fetch_object(f, {1, 0}, cyc).error().message(), "reference cycle with object ID 1 0");
  // Object 1 is the catalog dictionary, so naming it as a container must fail for not being a
  // stream.
  f.document.reference_table.entries[8] = XrefCompressed{1, 0};
  VisitedSet v2;
  EXPECT_EQ(rd::fetch_object(f, {8, 0}, v2).error().expected, "Stream");
  VisitedSet v3;
  // The first attempt names the cause; a second one through the same reader reports that container
  // 1 failed earlier. The fresh set rules out a cycle as the reason.
  EXPECT_EQ(rd::fetch_object(f, {8, 0}, v3).error().message(),
            "invalid object stream: object stream 1 0 R failed to decode");
}

TEST(FolivarLoader, RecoveryScan) {
  // Header-like text inside a stream is jumped over; a number above
  // 1,000,000 is not collected; the trailer must name a found Root.
  std::string pdf =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
      "3 0 obj\n<< /Length 20 >>\nstream\n9 0 obj\n(hidden)\nendstream\nendobj\n"
      "1000001 0 obj\n(big)\nendobj\n"
      "trailer\n<< /Root 1 0 R /Prev 4 /Size 4 >>\n"
      "trailer\n<< /Root 77 0 R >>\n";
  auto doc = read(pdf);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->xref_recovered, XrefRecovered::Rebuilt);
  // Objects 1, 2 and 3 are left; the hidden 9 and the number 1000001 are not among them.
  EXPECT_EQ(doc->reference_table.entries.size(), 3u);
  EXPECT_FALSE(doc->objects.contains(ObjectId{9, 0}));
  EXPECT_FALSE(doc->trailer.find("Prev"));
  // The last trailer names 77, which the scan did not find, so the earlier one is used.
  EXPECT_EQ(*doc->trailer.find("Root"), Object::reference(1, 0));

  // Two objects numbered 7: the later one.
  std::string seven =
      "%PDF-1.4\n7 0 obj\n(first)\nendobj\n7 0 obj\n(second)\nendobj\n"
      "trailer\n<< /Root 7 0 R >>\n";
  auto s = read(seven);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->objects.at({7, 0}), Object::string("second"));
}
