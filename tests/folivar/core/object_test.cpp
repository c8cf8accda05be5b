/*
 * Checks the in-memory object model without reading a file: dictionary order, typed access,
 * following references, handing out object numbers, merging tables and copying a document. Tests
 * that need a document start from new_with_trailer and store into doc.objects directly, which does
 * not move max_id; numbers handed out later depend on max_id alone. Dictionary order is tested
 * closely because set keeps positions while remove changes them, and callers can see that order
 * through entries().
 */
#include <gtest/gtest.h>

#include "folivar/creator.hpp"
#include "folivar/document.hpp"

using namespace folivar;

TEST(FolivarObject, DictionaryKeepsFirstPositionOnReplace) {
  Dictionary d;
  d.set("A", Object::integer(1));
  d.set("B", Object::integer(2));
  // set hands back the value it replaced, so the caller can tell a replacement from a new key.
  auto old = d.set("A", Object::integer(3));
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, Object::integer(1));
  ASSERT_EQ(d.entries().size(), 2u);
  EXPECT_EQ(d.entries()[0].key, "A");
  EXPECT_EQ(d.entries()[0].value, Object::integer(3));
  EXPECT_EQ(d.entries()[1].key, "B");
}

TEST(FolivarObject, RemoveMovesLastEntryIntoThePlace) {
  Dictionary d;
  for (const char* k : {"A", "Prev", "C", "D"}) d.set(k, Object::null());
  // Removal does not close the gap by shifting: the last entry, D, takes the place of Prev and C
  // stays where it was. Code that walks entries() while removing must allow for this.
  d.remove("Prev");
  std::vector<std::string> keys;
  for (auto& e : d.entries()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "D", "C"}));
}

TEST(FolivarObject, LargeDictionaryLookupAfterRemovals) {
  Dictionary d;
  for (int i = 0; i < 100; ++i) d.set("K" + std::to_string(i), Object::integer(i));
  // Each of these 50 removals can move another entry, so a lookup relying on an old position would
  // return a neighbour's value. K1 must still give 1, and K0 nothing.
  for (int i = 0; i < 100; i += 2) d.remove("K" + std::to_string(i));
  for (int i = 0; i < 100; ++i) {
    const Object* o = d.find("K" + std::to_string(i));
    if (i % 2) {
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(*o, Object::integer(i));
    } else {
      EXPECT_EQ(o, nullptr);
    }
  }
}

TEST(FolivarObject, NewStreamSetsLengthInPlace) {
  Dictionary d;
  d.set("Length", Object::integer(999));
  d.set("Filter", Object::name("X"));
  // Length becomes the real size, 5 in place of 999, and keeps its position ahead of Filter.
  // start_position stays empty because the content is already present.
  Stream s = object::new_stream(d, "12345");
  EXPECT_EQ(s.dict.entries()[0].key, "Length");
  EXPECT_EQ(s.dict.entries()[0].value, Object::integer(5));
  EXPECT_TRUE(s.allows_compression);
  EXPECT_FALSE(s.start_position);
}

TEST(FolivarObject, TypedAccessAndTypeTests) {
  auto n = object::as_name(Object::integer(3));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "object has wrong type; expected type Name but found type Integer");
  Dictionary d;
  EXPECT_FALSE(dictionary::has_type(d, "Page"));
  // Type is looked up first and Linearized second, so with both missing the error names the second
  // key.
  EXPECT_EQ(dictionary::type_name(d).error().message(), "missing required dictionary key \"Linearized\"");
  d.set("Linearized", Object::integer(1));
  // Without a Type the result is the key's own name, not its value 1; once Type is set below, Type
  // wins.
  EXPECT_EQ(*dictionary::type_name(d), "Linearized");
  d.set("Type", Object::name("Page"));
  EXPECT_TRUE(dictionary::has_type(d, "Page"));
  EXPECT_EQ(*dictionary::type_name(d), "Page");
}

TEST(FolivarObject, FiltersOfAStream) {
  Stream s;
  // A missing Filter is an error here and not an empty list, so a caller with an unfiltered stream
  // has to handle it.
  EXPECT_EQ(object::filters(s).error().kind, error::Kind::DictKey);
  s.dict.set("Filter", Object(Array{Object::name("A"), Object::name("B")}));
  EXPECT_EQ(*object::filters(s), (std::vector<std::string>{"A", "B"}));
  // One element of the wrong type fails the whole call; the valid name before it is not returned.
  s.dict.set("Filter", Object(Array{Object::name("A"), Object::integer(1)}));
  EXPECT_EQ(object::filters(s).error().expected, "Name");
  s.dict.set("Filter", Object::integer(3));
  EXPECT_EQ(object::filters(s).error().expected, "Name or Array");
}

TEST(FolivarObject, DereferenceHopLimit) {
  // Object i refers to i + 1; object 129 is an integer.
  Document doc = document::new_with_trailer({});
  for (std::uint32_t i = 1; i <= 128; ++i) doc.objects[{i, 0}] = Object::reference(i + 1, 0);
  doc.objects[{129, 0}] = Object::integer(7);
  // Starting at 2, the lookups run over objects 2 to 129, which is 128 and just within the limit.
  // Starting at 1 adds one more.
  auto ok = document::dereference(doc, Object::reference(2, 0));  // 128 hops
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok->second, Object::integer(7));
  EXPECT_EQ(ok->first, (ObjectId{129, 0}));
  auto too_far = document::dereference(doc, Object::reference(1, 0));  // 129 hops
  ASSERT_FALSE(too_far);
  EXPECT_EQ(too_far.error().kind, error::Kind::ReferenceLimit);

  // An object that refers to itself is not recognised as a cycle; the walk simply runs into the
  // hop limit.
  doc.objects[{500, 0}] = Object::reference(500, 0);
  EXPECT_EQ(document::dereference(doc, Object::reference(500, 0)).error().kind, error::Kind::ReferenceLimit);
  EXPECT_EQ(document::dereference(doc, Object::reference(9999, 0)).error().message(),
            "object ID 9999 0 not found");

  Document empty = document::new_with_trailer({});
  // The result points at the object passed in when there is nothing to follow, so it needs a named
  // value that outlives the call.
  const Object four = Object::integer(4);
  auto plain = document::dereference(empty, four);
  ASSERT_TRUE(plain);
  // The id is empty because no reference was followed.
  EXPECT_FALSE(plain->first);
  EXPECT_EQ(*plain->second, Object::integer(4));
}

TEST(FolivarObject, GetObjectMutFollowsReferences) {
  Document doc = document::new_with_trailer({});
  doc.objects[{1, 0}] = Object::reference(2, 0);
  doc.objects[{2, 0}] = Object::integer(5);
  // The pointer leads to the object at the end of the chain, so writing through it changes 2 and
  // leaves the reference in 1 as it is.
  auto o = document::get_object_mut(doc, {1, 0});
  ASSERT_TRUE(o);
  **o = Object::integer(6);
  EXPECT_EQ(doc.objects[(ObjectId{2, 0})], Object::integer(6));
  EXPECT_EQ(doc.objects[(ObjectId{1, 0})], Object::reference(2, 0));
}

TEST(FolivarObject, AddObjectAndTheNumberLimit) {
  // Numbering goes on from max_id, not from the count of stored objects: with 12 set and nothing
  // stored, the first new number is 13.
  Document doc = document::new_with_trailer({}, XrefKind::Table, 12);
  EXPECT_EQ(creator::add_object(doc, Object(Dictionary{})), (ObjectId{13, 0}));
  EXPECT_EQ(creator::add_object(doc, Object::integer(2)), (ObjectId{14, 0}));
  EXPECT_EQ(doc.max_id, 14u);
  // An object already stored under the next id is replaced.
  doc.objects[{15, 0}] = Object::integer(7);
  EXPECT_EQ(creator::add_object(doc, Object::integer(8)), (ObjectId{15, 0}));
  EXPECT_EQ(doc.objects[(ObjectId{15, 0})], Object::integer(8));
  // One number is left. After it has been used, add_object must fail without changing the object
  // map or max_id.
  doc.max_id = 4294967294u;
  EXPECT_EQ(creator::add_object(doc, Object::null()), (ObjectId{4294967295u, 0}));
  const std::size_t stored = doc.objects.size();
  auto full = creator::add_object(doc, Object::null());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, error::Kind::ObjectIdOverflow);
  EXPECT_EQ(full.error().message(), "object ID overflow: the next object number would exceed 4294967295");
  EXPECT_EQ(doc.objects.size(), stored);
  EXPECT_EQ(doc.max_id, 4294967295u);
  // new_object_id has no error to return and throws in the same situation.
  EXPECT_THROW(document::new_object_id(doc), PassAbort);
}

TEST(FolivarObject, DictionarySettersKeepTheOrderOfExistingKeys) {
  Dictionary d;
  dictionary::set_name(d, "Type", "ExtGState");
  dictionary::set_object(d, "ca", Object::real(0.5f));
  dictionary::set_one(d, "CA");
  dictionary::set_array(d, "Kids", Array{Object::integer(1)});
  dictionary::set_dictionary(d, "Sub", Dictionary{});
  dictionary::set_object(d, "ca", Object::real(0.25f));
  dictionary::set_name(d, "Type", "Font");
  // Seven calls but five keys: the second calls for ca and Type replace the values in place.
  // set_one stores the integer 1.
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d.entries()[0].key, "Type");
  EXPECT_EQ(d.entries()[0].value, Object::name("Font"));
  EXPECT_EQ(d.entries()[1].key, "ca");
  EXPECT_EQ(d.entries()[1].value, Object::real(0.25f));
  EXPECT_EQ(d.entries()[2].value, Object::integer(1));
  EXPECT_EQ(d.entries()[3].value, Object(Array{Object::integer(1)}));
  EXPECT_EQ(d.entries()[4].key, "Sub");
}

TEST(FolivarObject, XrefInsertAndMerge) {
  Xref t;
  xref::insert(t, 4294967295u, XrefNormal{1, 0});
  // The size is normally the highest number plus one, but 4294967296 does not fit into 32 bits, so
  // it stops at the maximum.
  EXPECT_EQ(t.size, 4294967295u);
  Xref a, b;
  xref::insert(a, 3, XrefNormal{10, 0});
  xref::insert(b, 3, XrefNormal{20, 0});
  xref::insert(b, 4, XrefCompressed{9, 1});
  // Entries already in the first table win: 3 keeps offset 10, and only the missing 4 is taken
  // over. This lets the newest table be merged with older ones after it.
  xref::merge(a, std::move(b));
  EXPECT_EQ(a.entries.at(3), (XrefEntry(XrefNormal{10, 0})));
  EXPECT_EQ(a.entries.at(4), (XrefEntry(XrefCompressed{9, 1})));
  // The size stays at 4, from entry 3; merging in entry 4 does not raise it to 5.
  EXPECT_EQ(a.size, 4u);
}

TEST(FolivarObject, CloneSharesCryptFiltersOnly) {
  // The filter objects are shared, not copied: a copy holds the same
  // reference-counted value. (An empty aliasing pointer stands in for a
  // filter here.)
  auto owner = std::make_shared<int>(0);
  // This pointer takes part in the count of owner while pointing to nothing, so copies can be
  // counted without building a filter.
  std::shared_ptr<const CryptFilter> filter(owner, nullptr);
  Document doc = document::new_with_trailer({});
  doc.encryption_state.emplace();
  doc.encryption_state->crypt_filters["StdCF"] = filter;
  doc.encryption_state->file_key = "key";
  // By now owner, filter and the entry in doc make three holders; the copied document adds one.
  long before = owner.use_count();
  Document copy = document::clone_document(doc);
  EXPECT_EQ(owner.use_count(), before + 1);
  // The key, unlike the filters, is a separate string in the copy, so changing it must not reach
  // the source document.
  copy.encryption_state->file_key[0] = 'X';
  EXPECT_EQ(doc.encryption_state->file_key, "key");
}
