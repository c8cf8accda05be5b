/*
 * Feeds short byte strings to the parser and checks the value, the unread rest or the failure.
 * Direct objects come back as a pair of value and rest, which lets a caller continue where parsing
 * stopped. Indirect objects may carry a stream, whose Length can be a reference; the parser then
 * asks a LengthResolver, played here by a map. A Length that cannot be resolved is no failure,
 * whereas a wrong one starts a search for the end of the stream.
 */
#include <gtest/gtest.h>

#include "folivar/parser.hpp"

using namespace folivar;
namespace p = folivar::parser;

namespace {

// Folds both kinds of failure into nullopt and sets rest on success only. The rest is a view into
// s, so s must stay alive as long as it is used.
std::optional<Object> parse(std::string_view s, std::string_view* rest = nullptr) {
  auto r = p::direct_object(s, p::kNestingLimit);
  if (!r) return std::nullopt;
  if (rest) *rest = r->second;
  return r->first;
}

std::string nested_arrays(int n, std::string_view inner) {
  return std::string(n, '[') + std::string(inner) + std::string(n, ']');
}

}  // namespace

TEST(FolivarParser, DirectObjects) {
  struct Case {
    std::string input;
    std::optional<Object> expected;
    std::string rest;
  };
  // Some values need working out. 4294967296 is too large for an object number, so it stays an
  // integer and " 0 R" is left over. In "1.5-3" the inner minus is dropped, giving 1.53. Octal 777
  // is 511, of which the low eight bits remain, 0xFF. An escape takes three octal digits at most,
  // so 1234 is octal 123, the letter S, followed by a 4. A last single hex digit is filled up with
  // zero: 4 becomes 40, an at sign.
  const Case cases[] = {
      {"12 0 R", Object::reference(12, 0), ""},
      {"4294967296 0 R", Object::integer(4294967296), " 0 R"},
      {"1.5-3", Object::real(1.53f), ""},
      {"-0.5-", Object::real(-0.5f), ""},
      {"5.", Object::real(5.0f), ""},
      {".5", Object::real(0.5f), ""},
      {".", std::nullopt, ""},
      {"-", std::nullopt, ""},
      {"9223372036854775808", std::nullopt, ""},
      {"-9223372036854775808", Object::integer(INT64_MIN), ""},
      {"+17", Object::integer(17), ""},
      {"/A#20B", Object::name("A B"), ""},
      {"/A#2", Object::name("A"), "#2"},
      {"/", Object::name(""), ""},
      {"(a\\\nb)", Object::string("ab"), ""},
      {"(a\r\nb)", Object::string("a\nb"), ""},
      {"(\\777)", Object::string("\xFF"), ""},
      {"(\\1234)", Object::string("S4"), ""},
      {"(a(b)c)", Object::string("a(b)c"), ""},
      {"(\\n\\(\\q)", Object::string("\n(q"), ""},
      {"<4142 4>", Object::string("AB@", StringFormat::Hexadecimal), ""},
      {"<41x>", std::nullopt, ""},
      {"true", Object::boolean(true), ""},
      {"nullx", Object::null(), "x"},
      {"[1/A(x)2 0 R]",
       Object(Array{Object::integer(1), Object::name("A"), Object::string("x"), Object::reference(2, 0)}),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string_view rest;
    auto o = parse(c.input, &rest);
    EXPECT_EQ(o, c.expected);
    // The rest has a meaning only after success, so the rest given for failing cases is not
    // compared.
    if (o) {
      EXPECT_EQ(rest, c.rest);
    }
  }
}

TEST(FolivarParser, DictionaryRules) {
  auto d = p::dictionary("<< /A 1 /A 2 /B 3 >>", 100);
  ASSERT_TRUE(d);
  // A repeated key keeps its first position and takes the later value.
  ASSERT_EQ(d->first.size(), 2u);
  EXPECT_EQ(d->first.entries()[0].key, "A");
  EXPECT_EQ(d->first.entries()[0].value, Object::integer(2));
  EXPECT_FALSE(p::dictionary("<< /A >>", 100));
  EXPECT_TRUE(p::dictionary("<<>>", 100));
  // Comments inside are white space.
  EXPECT_TRUE(p::dictionary("<< /A % c\n 1 >>", 100));
}

TEST(FolivarParser, NestingLimit) {
  // What counts is how deep the innermost value lies. The 1 inside 100 arrays and the last of 101
  // empty arrays both have 100 arrays around them and pass; the 1 inside 101 arrays is one too
  // deep.
  EXPECT_TRUE(parse(nested_arrays(100, "1")));
  EXPECT_FALSE(parse(nested_arrays(101, "1")));
  EXPECT_TRUE(parse(nested_arrays(101, "")));
  // Called directly because parse() would hide which kind of failure it was.
  auto hard = p::direct_object(nested_arrays(5000, "1"), p::kNestingLimit);
  ASSERT_FALSE(hard);
  EXPECT_EQ(hard.error(), p::Fail::Hard);
  // Nested parentheses have the same limit: the first string holds 100 pairs inside the outer one,
  // the second 101.
  std::string strings = std::string(100, '(') + std::string(100, ')') + ")";
  EXPECT_TRUE(parse("(" + strings));
  EXPECT_FALSE(parse("(" + std::string(101, '(') + std::string(102, ')')));
}

TEST(FolivarParser, SpaceAndEol) {
  EXPECT_EQ(p::space("  %c\r\n x"), "x");
  // A comment counts as white space only with its end of line, so here just the leading blank is
  // consumed.
  EXPECT_EQ(p::space(" %unterminated"), "%unterminated");
  EXPECT_EQ(*p::eol("\r\nx"), "x");
  EXPECT_FALSE(p::eol("x"));
}

namespace {

// Takes the reader's place: it marks the id as visited, as a lookup must, and reports an unknown
// id as a missing entry.
struct MapResolver : LengthResolver {
  std::map<ObjectId, Object> objects;
  int calls = 0;
  std::expected<Object, Error> resolve(ObjectId id, VisitedSet& visited) override {
    ++calls;
    visited.insert(id);
    auto it = objects.find(id);
    if (it == objects.end()) return std::unexpected(Error::missing_xref_entry());
    return it->second;
  }
};

std::expected<p::IndirectObject, Error> indirect(std::string_view s, LengthResolver* r = nullptr,
                                                 std::optional<ObjectId> expected = std::nullopt) {
  VisitedSet v;
  // The 100 is the position of these bytes in an imagined file and shows up in error messages.
  // Each call gets its own visited set, so no test affects another.
  return p::indirect_object(s, 100, expected, r, v, true, std::nullopt);
}

}  // namespace

TEST(FolivarParser, IndirectObjectsAndStreams) {
  auto plain = indirect("1 0 obj\n42\nendobj\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->object, Object::integer(42));

  EXPECT_EQ(indirect("1 0 obj 1 endobj", nullptr, ObjectId{1, 1}).error().kind,
            error::Kind::ObjectIdMismatch);
  EXPECT_EQ(indirect("x 0 obj").error().message(), "invalid indirect object at byte offset 100");

  // The CR LF after the keyword is skipped as one end of line, and the one before endstream is not
  // part of the 3 bytes.
  auto s = indirect("7 0 obj <</Length 3>> stream\r\nabc\r\nendstream endobj");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->object.if_stream()->content, "abc");

  // Length through a reference, and a Length that cannot be resolved.
  MapResolver r;
  r.objects[{9, 0}] = Object::integer(2);
  auto viaref = indirect("7 0 obj <</Length 9 0 R>> stream\nab\nendstream endobj", &r);
  ASSERT_TRUE(viaref);
  EXPECT_EQ(viaref->object.if_stream()->content, "ab");
  auto deferred = indirect("7 0 obj <</Length 8 0 R>> stream\nabc\nendstream endobj", &r);
  ASSERT_TRUE(deferred);
  const Stream* d = deferred->object.if_stream();
  EXPECT_TRUE(d->content.empty());
  // The position counts from the start of the given text, here 33, without the 100. It lets the
  // content be cut out later, once the length is known.
  EXPECT_EQ(d->start_position, std::string_view("7 0 obj <</Length 8 0 R>> stream\n").size());

  // Length too short by two: recovered, and Length rewritten.
  auto recovered = indirect("7 0 obj <</Length 3>> stream\nabcde\nendstream\nendobj\n");
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->object.if_stream()->content, "abcde");
  EXPECT_EQ(*recovered->object.if_stream()->dict.find("Length"), Object::integer(5));

  // Two candidate ends: refused.
  EXPECT_FALSE(indirect("7 0 obj <</Length 3>> stream\nabcde\nendstream\nendobj\nx\nendstream endobj\n"));
  // A negative Length is refused outright, although a single endstream could be found.
  EXPECT_FALSE(indirect("7 0 obj <</Length -1>> stream\nabc\nendstream endobj"));

  // The excluded tail keeps recovery away from the next object.
  VisitedSet v;
  std::string two = "7 0 obj <</Length 99>> stream\nabc\n8 0 obj <<>> stream\nx\nendstream\nendobj\n";
  // The last argument is the number of bytes at the end that the search must not enter, here from
  // "8 0 obj" on. Length 99 reaches past the text and no endstream lies before object 8, so
  // parsing fails. Without the limit the search runs on and takes the endstream of object 8.
  EXPECT_FALSE(p::indirect_object(two, 0, std::nullopt, nullptr, v, true, two.size() - two.find("8 0 obj")));
  EXPECT_TRUE(p::indirect_object(two, 0, std::nullopt, nullptr, v, true, std::nullopt));

  // "stream" without an end of line: the dictionary alone.
  auto nodata = indirect("7 0 obj <</Length 3>> streamabc endobj");
  ASSERT_TRUE(nodata);
  EXPECT_TRUE(nodata->object.is_dictionary());
}
