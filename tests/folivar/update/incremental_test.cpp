// Incremental updates: synthetic revisions for the exact bytes and the
// refusals, corpus and qpdf-encrypted files for what real readers accept.
#include <gtest/gtest.h>

#include "../support/test_support.hpp"
#include "folivar/creator.hpp"
#include "folivar/incremental.hpp"
#include "folivar/parser.hpp"
#include "folivar/reader.hpp"
#include "folivar/writer.hpp"

using namespace folivar;
using namespace folivar_test;
using SaveKind = writer::IncrementalSaveError::Kind;

namespace {

// A previous revision held in memory: trailer, objects and the offset of
// its cross-reference section.
Document revision(std::string_view trailer, std::uint32_t max_id, std::uint64_t xref_start) {
  // The trailer text must parse to a dictionary, since the pointer is dereferenced unchecked.
  Document d = document::new_with_trailer(*parse(trailer).if_dictionary(), XrefKind::Table, max_id);
  // This offset becomes Prev in the update's trailer; 0 stands for a table that had to be rebuilt.
  d.xref_start = xref_start;
  // Objects are numbered 1 to max_id with generation 0 and equal content; a max_id of 0 leaves the
  // revision without objects.
  for (std::uint32_t n = 1; n <= max_id; ++n) d.objects.emplace(ObjectId{n, 0}, parse("<</N 1>>"));
  return d;
}

std::expected<Document, Error> read(std::string_view bytes,
                                    std::optional<std::string> password = std::nullopt) {
  Reader r(bytes);
  r.password = std::move(password);
  return reader::read_document(r);
}

bool qpdf_checks(const fs::path& p) {
  auto r = run("qpdf --check " + q(p), true);
  // Both the exit status and the phrase are required, so a file that qpdf only warns about counts
  // as failing.
  return r.status == 0 && r.out.find("No syntax or stream encoding errors") != std::string::npos;
}

}  // namespace

TEST(FolivarIncremental, EmptyUpdateAppendsSectionAndTrailer) {
  struct Case {
    std::string previous;
    // What the writer has to insert before the new section: a newline only when the previous bytes
    // do not end in one.
    std::string separator;
  } cases[] = {{"%PDF-1.4\n...%%EOF", "\n"}, {"%PDF-1.4\n...%%EOF\n", ""}};
  for (auto& c : cases) {
    auto inc = incremental::create_from(c.previous, revision("<</Size 3 /Root 1 0 R>>", 2, 9));
    auto out = writer::save_incremental(inc);
    ASSERT_TRUE(out) << out.error().message();
    // startxref counts from the start of the whole file. The first case has 17 bytes plus the
    // separator and the second has 18 and no separator, so both give 18.
    std::string start = std::to_string(c.previous.size() + c.separator.size());
    // With no changed objects the table holds only the entry for object 0, while Size and Root are
    // carried over from the previous trailer.
    EXPECT_EQ(*out,
              c.previous + c.separator +
                  "xref\n0 1\n0000000000 65535 f \ntrailer\n<</Size 3/Root 1 0 R/Prev 9>>\nstartxref\n" +
                  start + "\n%%EOF");
  }
  // A rebuilt previous table (offset 0) gets no Prev.
  auto rebuilt = incremental::create_from("x\n", revision("<</Size 3>>", 2, 0));
  EXPECT_FALSE(rebuilt.update.trailer.find("Prev"));
}

TEST(FolivarIncremental, SizeNeverShrinksAndGrowsWithNewNumbers) {
  // Size is deliberately larger than max_id + 1 = 11, so a writer that recomputed it from the
  // objects would shrink it to 11.
  auto inc = incremental::create_from("%PDF-1.4\n", revision("<</Size 50>>", 10, 100));
  ASSERT_TRUE(incremental::clone_object_to_update(inc, ObjectId{3, 0}));
  auto out = writer::save_incremental(inc);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("trailer\n<</Size 50/Prev 100>>"), std::string::npos) << *out;
  // The previous bytes are 9 long and end in a newline, so object 3 starts at offset 9. Numbers 0
  // and 3 are not adjacent and get a subsection each.
  EXPECT_NE(out->find("xref\n0 1\n0000000000 65535 f \n3 1\n0000000009 00000 n \n"), std::string::npos)
      << *out;

  // Placing the object directly in the map leaves max_id at 10, so the writer has to look at the
  // object numbers themselves: 70 + 1 = 71.
  inc.update.objects.emplace(ObjectId{70, 0}, parse("(new)"));
  out = writer::save_incremental(inc);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("<</Size 71/Prev 100>>"), std::string::npos);
  // The caller's value is unchanged by saving.
  EXPECT_EQ(inc.update.max_id, 10u);
}

TEST(FolivarIncremental, TrailerSizeErrors) {
  struct Case {
    std::string trailer;
    // A Size that is absent or not an integer is reported as Pdf, while an integer outside the
    // accepted range is reported as IncompleteObjects.
    SaveKind kind;
    std::string message;
  } cases[] = {
      {"<<>>", SaveKind::Pdf, "cannot edit PDF: missing required dictionary key \"Size\""},
      {"<</Size 5.0>>", SaveKind::Pdf,
       "cannot edit PDF: object has wrong type; expected type Integer but found type Real"},
      {"<</Size 0>>", SaveKind::IncompleteObjects, "xref/object mismatch: invalid trailer Size"},
      {"<</Size 4294967295>>", SaveKind::IncompleteObjects, "xref/object mismatch: invalid trailer Size"},
  };
  for (auto& c : cases) {
    auto inc = incremental::create_from("%PDF-1.4\n", revision(c.trailer, 2, 9));
    auto out = writer::save_incremental(inc);
    ASSERT_FALSE(out) << c.trailer;
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_EQ(out.error().message(), c.message);
  }
  // The largest accepted Size, one below the refused 4294967295.
  EXPECT_EQ(*writer::read_trailer_size(revision("<</Size 4294967294>>", 0, 0)), 4294967294u);
}

TEST(FolivarIncremental, CloneObjectToUpdate) {
  Document prev = revision("<</Size 5>>", 2, 9);
  // Object 3 leads to the existing object 1, whereas object 4 leads to 9, which is in neither
  // revision.
  prev.objects[ObjectId{3, 0}] = Object::reference(1, 0);
  prev.objects[ObjectId{4, 0}] = Object::reference(9, 0);
  auto inc = incremental::create_from("", std::move(prev));
  // A stored reference is replaced by a copy of what it leads to.
  ASSERT_TRUE(incremental::clone_object_to_update(inc, ObjectId{3, 0}));
  // The copy is stored under the requested id 3, not under the id of the object it was taken from.
  EXPECT_EQ(inc.update.objects.at(ObjectId{3, 0}), parse("<</N 1>>"));
  // A second call keeps the first copy and the edits made to it.
  inc.update.objects.at(ObjectId{3, 0}).if_dictionary()->set("Edited", Object::boolean(true));
  ASSERT_TRUE(incremental::clone_object_to_update(inc, ObjectId{3, 0}));
  EXPECT_TRUE(inc.update.objects.at(ObjectId{3, 0}).if_dictionary()->find("Edited"));
  EXPECT_EQ(incremental::clone_object_to_update(inc, ObjectId{8, 0}).error(),
            Error::object_not_found({8, 0}));
  // The error names the end of the chain, 9, rather than the requested 4.
  EXPECT_EQ(incremental::clone_object_to_update(inc, ObjectId{4, 0}).error(),
            Error::object_not_found({9, 0}));
  // A failed clone must leave no entry behind, or the next save would write it.
  EXPECT_FALSE(inc.update.objects.contains(ObjectId{4, 0}));
  // A lookup prefers the update's version, here the edited dictionary, and falls back to the
  // previous revision for object 1, which was never cloned.
  EXPECT_EQ(**incremental::get_object(inc, ObjectId{3, 0}), inc.update.objects.at(ObjectId{3, 0}));
  EXPECT_EQ(**incremental::get_object(inc, ObjectId{1, 0}), parse("<</N 1>>"));
}

TEST(FolivarIncremental, CorpusUpdatesKeepThePrefixAndPassQpdf) {
  TempDir tmp;
  // Counts the files that got through the whole loop, so that the test cannot pass by skipping all
  // of them.
  int tested = 0;
  for (auto& e : fs::directory_iterator(fixtures())) {
    std::string name = e.path().filename().string();
    if (!name.starts_with("ok-") || name.find("brotli") != std::string::npos) continue;
    if (!qpdf_checks(e.path())) continue;  // qpdf already warns about the original
    SCOPED_TRACE(name);
    std::string bytes = slurp(e.path());
    auto doc = reader::load_mem(bytes);
    ASSERT_TRUE(doc) << doc.error().message();
    auto root = doc->trailer.find("Root");
    ASSERT_TRUE(root && root->is_reference());
    // The id is copied out here because the document is moved into the update next.
    ObjectId root_id = *root->if_reference();
    auto inc = incremental::create_from(bytes, std::move(*doc));
    ASSERT_TRUE(incremental::clone_object_to_update(inc, root_id));
    // The update starts from the previous revision's max_id, which keeps the new number clear of
    // the ids already in the file.
    ObjectId added = *creator::add_object(inc.update, parse("<</Title (Added by an update) /Count 3>>"));
    inc.update.objects.at(root_id).if_dictionary()->set("Extra", Object::reference(added));
    auto out = writer::save_incremental(inc);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_GT(out->size(), bytes.size());
    // The old bytes must stay identical, since Prev and the old table's offsets still point into
    // them.
    EXPECT_EQ(out->substr(0, bytes.size()), bytes);
    fs::path file = tmp.path() / name;
    spit(file, *out);
    EXPECT_TRUE(qpdf_checks(file)) << run("qpdf --check " + q(file), true).out;
    // Reading the result back checks that the newest version of the root wins over the one in the
    // older section.
    auto again = reader::load_mem(*out);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again->objects.at(root_id).if_dictionary()->find("Extra"), Object::reference(added));
    EXPECT_EQ(again->objects.at(added), parse("<</Title (Added by an update) /Count 3>>"));
    ++tested;
  }
  EXPECT_GE(tested, 8);
}

namespace {

struct Encrypted {
  // The file exactly as qpdf wrote it, still encrypted; an update needs these bytes as its prefix,
  // next to the loaded document.
  std::string bytes;
  Document doc;
};

Encrypted encrypt_with_qpdf(const TempDir& tmp, const std::string& args, const std::string& user = "") {
  // Each call with the same folder overwrites this file. Earlier results stay usable because their
  // bytes have already been read into memory.
  fs::path out = tmp.path() / "enc.pdf";
  // qpdf refuses to write RC4 files without --allow-weak-crypto. The owner password is fixed, and
  // args carries the key length and cipher options.
  auto made = run("qpdf --allow-weak-crypto --encrypt " + q(user) + " owner " + args + " -- " +
                  q(fixture("ok-gs-text.pdf")) + " " + q(out));
  EXPECT_EQ(made.status, 0);
  Encrypted e{slurp(out), {}};
  // No password is given, so the document comes back decrypted only when the user password is
  // empty. With another one loading still succeeds, but encryption_state is not set.
  auto d = read(e.bytes);
  EXPECT_TRUE(d);
  if (d) e.doc = std::move(*d);
  return e;
}

// Expects Info to be present and indirect; neither is checked before the dereference.
ObjectId info_id(const Document& d) { return *d.trailer.find("Info")->if_reference(); }

}  // namespace

TEST(FolivarIncremental, EncryptedUpdatesAreEncryptedUnderTheSameKey) {
  TempDir tmp;
  // RC4 with 128 bits, AES with 128 bits and AES with 256 bits.
  for (std::string args : {"128 --use-aes=n", "128 --use-aes=y", "256"}) {
    SCOPED_TRACE(args);
    Encrypted e = encrypt_with_qpdf(tmp, args);
    ASSERT_TRUE(e.doc.encryption_state);
    // Both ids are taken before e.doc is moved away below.
    ObjectId encrypt_id = *e.doc.encryption_state->encrypt_object_id;
    ObjectId root_id = *e.doc.trailer.find("Root")->if_reference();
    auto inc = incremental::create_from(e.bytes, std::move(e.doc));
    ASSERT_TRUE(incremental::clone_object_to_update(inc, root_id));
    ObjectId added = *creator::add_object(inc.update, parse("<</Note (secret words)>>"));
    inc.update.objects.at(root_id).if_dictionary()->set("Extra", Object::reference(added));
    auto out = writer::save_incremental(inc);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->substr(0, e.bytes.size()), e.bytes);
    std::string appended = out->substr(e.bytes.size());
    // Only the appended part is searched, where the new string must not show up in plain text.
    EXPECT_EQ(appended.find("secret words"), std::string::npos);
    // The new trailer has to name the same encryption dictionary, or readers could not decrypt
    // either revision.
    EXPECT_NE(appended.find("/Encrypt " + std::to_string(encrypt_id.number) + " 0 R"), std::string::npos);
    fs::path file = tmp.path() / "updated.pdf";
    spit(file, *out);
    EXPECT_TRUE(qpdf_checks(file)) << run("qpdf --check " + q(file), true).out;
    // qpdf decrypts the new object with the file's own key.
    auto shown = run("qpdf --show-object=" + std::to_string(added.number) + " " + q(file));
    EXPECT_NE(shown.out.find("(secret words)"), std::string::npos) << shown.out;
    // And so do we; the document in memory stays decrypted.
    auto again = read(*out);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->objects.at(added), parse("<</Note (secret words)>>"));
    // Saving encrypts on the way out and must not touch the caller's objects, or a second save
    // would encrypt them twice.
    EXPECT_EQ(*inc.update.objects.at(added).if_dictionary()->find("Note"), parse("(secret words)"));
  }
}

TEST(FolivarIncremental, ChangedRc4ObjectIsRefusedRatherThanReusingItsKeyStream) {
  TempDir tmp;
  Encrypted e = encrypt_with_qpdf(tmp, "128 --use-aes=n");
  // The Info dictionary suits this test because it holds strings, and it already exists in the
  // previous revision. The RC4 key depends on the object's number and generation, so a rewrite
  // under the same id gets the same key stream.
  ObjectId info = info_id(e.doc);
  auto inc = incremental::create_from(e.bytes, std::move(e.doc));
  ASSERT_TRUE(incremental::clone_object_to_update(inc, info));
  // Same strings, one more non-string entry: every RC4 value is one the
  // stored version holds, so nothing new shares a key stream.
  inc.update.objects.at(info).if_dictionary()->set("Trapped", Object::name("False"));
  auto same = writer::save_incremental(inc);
  ASSERT_TRUE(same) << same.error().message();
  // A new string under the old id would reuse the key stream: refused.
  inc.update.objects.at(info).if_dictionary()->set("Title", Object::string("A new title"));
  auto changed = writer::save_incremental(inc);
  ASSERT_FALSE(changed);
  // The refusal arrives as an Io error whose inner kind is Unsupported, so callers can tell it
  // from a failed write.
  EXPECT_EQ(changed.error().kind, SaveKind::Io);
  EXPECT_EQ(changed.error().io.kind, error::IoError::Kind::Unsupported);
  EXPECT_EQ(changed.error().message(),
            "cannot save PDF: cannot incrementally save this encrypted document: object " +
                std::to_string(info.number) +
                " 0 would be encrypted again with the RC4 key stream of its "
                "previous version");
  // With AES the same change is written with a fresh initialisation vector.
  Encrypted a = encrypt_with_qpdf(tmp, "128 --use-aes=y");
  ObjectId ainfo = info_id(a.doc);
  auto ainc = incremental::create_from(a.bytes, std::move(a.doc));
  ASSERT_TRUE(incremental::clone_object_to_update(ainc, ainfo));
  ainc.update.objects.at(ainfo).if_dictionary()->set("Title", Object::string("A new title"));
  // Saving the same update twice shows the fresh vector: equal input must give different bytes.
  auto one = writer::save_incremental(ainc);
  auto two = writer::save_incremental(ainc);
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  // Differing output alone would not prove it readable, so one result is decrypted and its new
  // title compared.
  auto back = read(*one);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->objects.at(ainfo).if_dictionary()->find("Title"), Object::string("A new title"));
}

TEST(FolivarIncremental, EncryptedPreviousRevisionRefusals) {
  TempDir tmp;
  // Loaded without its user password: still encrypted.
  Encrypted closed = encrypt_with_qpdf(tmp, "256", "user");
  // The missing state is how the writer recognises a document that was loaded but not decrypted.
  ASSERT_FALSE(closed.doc.encryption_state);
  auto inc = incremental::create_from(closed.bytes, std::move(closed.doc));
  auto out = writer::save_incremental(inc);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "cannot save PDF: incremental update of a still-encrypted PDF is not supported: call "
            "`Document::decrypt` on the previous revision first");
  // Decrypted, but without a recorded encryption dictionary id.
  Encrypted open = encrypt_with_qpdf(tmp, "256");
  // Clears only the id and keeps the key material. Without the id the new trailer could not refer
  // to the encryption dictionary, so the save is refused.
  open.doc.encryption_state->encrypt_object_id.reset();
  auto inc2 = incremental::create_from(open.bytes, std::move(open.doc));
  auto out2 = writer::save_incremental(inc2);
  ASSERT_FALSE(out2);
  EXPECT_EQ(
      out2.error().message(),
      "cannot save PDF: cannot incrementally save this decrypted document: the /Encrypt object id was not "
      "recorded during decryption");
}
