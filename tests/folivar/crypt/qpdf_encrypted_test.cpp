// Files encrypted by qpdf in every revision: the file key must equal qpdf's,
// and every decrypted string and stream must equal what qpdf decrypts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "../support/test_support.hpp"
#include "folivar/filters.hpp"
#include "folivar/parser.hpp"
#include "folivar/reader.hpp"
#include "folivar/text_string.hpp"
#include "folivar/writer.hpp"

using namespace folivar;
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace folivar_test;

namespace {

// Gives the "4 0 R" form that qpdf's JSON uses both for a reference value and, after "obj:", for
// the key of an object, so one helper serves compare and expect_same_objects.
std::string fmt_ref(const ObjectId& r) {
  return std::to_string(r.number) + " " + std::to_string(r.generation) + " R";
}

// Collects six bits per character in acc and emits a byte as soon as eight are there. For "TWFu",
// T is 19 and W is 22, so acc is 19 * 64 + 22 = 1238 with 12 bits; 1238 >> 4 is 77, the letter M,
// and 4 bits stay for the next round.
std::string base64_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = val(c);
    // Padding and line breaks have no value and are skipped. The 2 or 4 bits left over in front of
    // "=" never reach eight, so they are dropped: "TQ==" gives just "M".
    if (v < 0) continue;
    // acc is never cleared: old bits move up and out of the unsigned value, and the mask below
    // picks the eight that count.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Compares a value of qpdf's JSON form with ours; returns a difference or "".
std::string compare(const json& j, const Object& o, const std::string& where);

// Walks our entries and looks each one up in qpdf's object, recursing through compare. With
// skip_length the Length entry is left out of both the walk and the expected count, because the
// stored size of a stream may differ while its data is compared on its own.
std::string compare_dict(const json& j, const Dictionary& d, const std::string& where, bool skip_length) {
  if (!j.is_object()) return where + ": not a dictionary in qpdf";
  std::size_t matched = 0;
  for (const DictEntry& e : d.entries()) {
    if (skip_length && e.key == "Length") continue;
    std::string k = "/" + e.key;
    if (!j.contains(k)) continue;  // qpdf writes names with escapes: compared by count below
    ++matched;
    if (auto diff = compare(j.at(k), e.value, where + k); !diff.empty()) return diff;
  }
  // Length is subtracted only when our dictionary has it. With Type, Filter and Length and
  // skip_length set, two matches are expected; an entry that was not found above leaves matched
  // short and ends here as a difference.
  std::size_t expected = d.size() - (skip_length && d.find("Length") ? 1 : 0);
  if (matched != expected) return where + ": keys differ";
  return "";
}

// Recursive comparison led by the kind of our object. The where argument grows on the way down,
// for example "obj:4 0 R/Kids[0]", so a returned text names the exact place of the first
// difference.
std::string compare(const json& j, const Object& o, const std::string& where) {
  switch (o.kind()) {
    case ObjectKind::Null: return j.is_null() ? "" : where + ": null";
    case ObjectKind::Boolean:
      return j.is_boolean() && j.get<bool>() == std::get<bool>(o.value) ? "" : where + ": bool";
    case ObjectKind::Integer:
      return j.is_number_integer() && j.get<std::int64_t>() == *o.if_integer() ? "" : where + ": integer";
    // Our reals are floats while JSON holds decimal text read as double, so equality would fail on
    // rounding alone. is_number also admits integers, since a real such as 1.0 may be written
    // without a fraction.
    case ObjectKind::Real:
      return j.is_number() && std::abs(j.get<double>() - std::get<float>(o.value)) < 1e-3 ? ""
                                                                                          : where + ": real";
    // Only the kind is checked: qpdf may spell a name with escapes, so a different spelling is not
    // taken as a difference.
    case ObjectKind::Name: return j.is_string() ? "" : where + ": name";
    case ObjectKind::String: {
      if (!j.is_string()) return where + ": string kind";
      std::string s = j.get<std::string>();
      const std::string& bytes = o.if_string()->bytes;
      // qpdf's JSON marks a string as "b:" followed by hex digits or as "u:" followed by UTF-8
      // text. The first form is compared byte for byte, the second after decoding our bytes as a
      // PDF text string; a string that does not decode counts as different.
      if (s.starts_with("b:"))
        return s.substr(2) == hex(bytes) ? "" : where + ": bytes " + s + " vs " + hex(bytes);
      auto text = object::decode_text_string(o);
      if (s.starts_with("u:") && text && *text == s.substr(2)) return "";
      return where + ": text " + s + " vs " + hex(bytes);
    }
    case ObjectKind::Array: {
      const Array& a = *o.if_array();
      if (!j.is_array() || j.size() != a.size()) return where + ": array size";
      for (std::size_t i = 0; i < a.size(); ++i)
        if (auto d = compare(j[i], a[i], where + "[" + std::to_string(i) + "]"); !d.empty()) return d;
      return "";
    }
    case ObjectKind::Dictionary: return compare_dict(j, *o.if_dictionary(), where, false);
    // A stream arrives here as the whole JSON entry with its "stream" member, not as a bare value;
    // expect_same_objects chooses between the two.
    case ObjectKind::Stream: {
      if (!j.contains("stream")) return where + ": not a stream in qpdf";
      const json& s = j.at("stream");
      const Stream& st = *o.if_stream();
      if (auto d = compare_dict(s.at("dict"), st.dict, where, true); !d.empty()) return d;
      // The data is still compressed on both sides: the JSON is requested with
      // --decode-level=none, and st.content is taken before any filter is undone. A difference
      // therefore points at decryption or at the stream's extent, not at a filter.
      std::string data = base64_decode(s.at("data").get<std::string>());
      return data == st.content ? ""
                                : where + ": stream data (" + std::to_string(data.size()) + " vs " +
                                      std::to_string(st.content.size()) + " bytes)";
    }
    case ObjectKind::Reference: {
      const ObjectId& r = *o.if_reference();
      return j.is_string() && j.get<std::string>() == fmt_ref(r) ? "" : where + ": reference";
    }
  }
  return "";
}

// One row of the parameterized test: the label becomes the test name, args goes unquoted into the
// qpdf command line so that it splits into several options, and revision is what our reader must
// report.
struct Scheme {
  std::string label;
  std::string args;  // key length and options of qpdf --encrypt
  int revision;
};

// Labels must stay distinct after each character that is not a letter or digit turns into "_",
// because GoogleTest demands unique parameter names.
const Scheme kSchemes[] = {
    {"R2 RC4 40", "40", 2},
    {"R3 RC4 128", "128 --use-aes=n", 3},
    {"R4 RC4 128", "128 --use-aes=n --force-V4", 4},
    {"R4 AES 128", "128 --use-aes=y", 4},
    {"R4 AES 128 clear metadata", "128 --use-aes=y --cleartext-metadata", 4},
    {"R5 AES 256", "256 --force-R5", 5},
    {"R6 AES 256", "256", 6},
    {"R6 AES 256 clear metadata", "256 --cleartext-metadata", 6},
};

// Keeps the raw file next to the result of reading it, so that a test can pass the very same bytes
// to reader::load_mem afterwards.
struct Loaded {
  std::string bytes;
  std::expected<Document, Error> doc;
};

Loaded load(const fs::path& p, std::optional<std::string> password) {
  // std::expected needs some content before the read; this error is a placeholder that
  // read_document's result replaces in every case.
  Loaded l{slurp(p), std::unexpected(Error::not_encrypted())};
  Reader r(l.bytes);
  r.password = std::move(password);
  l.doc = reader::read_document(r);
  return l;
}

// Takes the key from qpdf's printed report, as text to be compared with hex(file_key). When the
// line is missing the result is "(none)", which no hex text can equal, so the comparison in the
// test fails rather than passing by accident.
std::string qpdf_key(const fs::path& p, const std::string& password) {
  auto r = run("qpdf --password=" + q(password) + " --show-encryption-key --show-encryption " + q(p));
  auto at = r.out.find("Encryption key = ");
  if (at == std::string::npos) return "(none)";
  auto end = r.out.find('\n', at);
  // 17 is the length of "Encryption key = ", so the cut starts right after the blank and stops
  // before the line break.
  return r.out.substr(at + 17, end - at - 17);
}

// Every object of ours against qpdf's decrypted objects.
void expect_same_objects(const Document& doc, const fs::path& p, const std::string& password,
                         std::size_t at_least = 6) {
  // Inline stream data puts the bytes into the JSON as base64, and --decode-level=none keeps the
  // stream filters in place, which is the form compare expects.
  auto r = run("qpdf --password=" + q(password) +
               " --json --json-key=qpdf --decode-level=none --json-stream-data=inline " + q(p));
  // An ASSERT in this helper leaves only the helper; the calling test records the failure and goes
  // on with its next statement.
  ASSERT_EQ(r.status, 0);
  json all = json::parse(r.out);
  // Element 0 of the "qpdf" array is a header; element 1 maps keys such as "obj:4 0 R" to the
  // objects.
  const json& objects = all.at("qpdf").at(1);
  std::size_t compared = 0;
  for (const auto& [id, obj] : doc.objects) {
    std::string key = "obj:" + fmt_ref(id);
    ASSERT_TRUE(objects.contains(key)) << key;
    const json& j = objects.at(key);
    // A stream is passed with its wrapper because compare looks for "stream" itself; other objects
    // are unwrapped from "value" first. If ours is a stream and qpdf's is not, the stream case of
    // compare reports it.
    std::string diff = j.contains("stream") ? compare(j, obj, key) : compare(j.at("value"), obj, key);
    EXPECT_EQ(diff, "") << p.filename();
    ++compared;
  }
  // The loop goes over our objects, so a document that came out nearly empty would pass it without
  // a single comparison. The lower limit turns that into a failure.
  EXPECT_GE(compared, at_least);
}

// Objects equal up to the written form of strings and the Length of streams.
bool same_value(const Object& a, const Object& b) {
  // Equal kinds are what allows the if_ accessors on b to be dereferenced below without another
  // check.
  if (a.kind() != b.kind()) return false;
  if (const String* s = a.if_string()) return s->bytes == b.if_string()->bytes;
  if (const Array* x = a.if_array()) {
    const Array& y = *b.if_array();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if (!same_value((*x)[i], y[i])) return false;
    return true;
  }
  // Finding each entry of x in y and then comparing counts shows that y holds nothing extra. With
  // skip_length, x {Filter, Length} against y {Filter} gives n = 1 and 1 - 0 = 1, so they are
  // equal.
  auto same_dict = [](const Dictionary& x, const Dictionary& y, bool skip_length) {
    std::size_t n = 0;
    for (const DictEntry& e : x.entries()) {
      if (skip_length && e.key == "Length") continue;
      const Object* o = y.find(e.key);
      if (!o || !same_value(e.value, *o)) return false;
      ++n;
    }
    return n == y.size() - (skip_length && y.find("Length") ? 1 : 0);
  };
  if (const Dictionary* d = a.if_dictionary()) return same_dict(*d, *b.if_dictionary(), false);
  if (const Stream* st = a.if_stream()) {
    const Stream& other = *b.if_stream();
    if (st->content == other.content && same_dict(st->dict, other.dict, true)) return true;
    // qpdf writes XMP metadata uncompressed: compare what the streams decode to.
    auto x = object::decompressed_content(*st, std::nullopt);
    auto y = object::decompressed_content(other, std::nullopt);
    // The dictionaries are copied because Filter and DecodeParms have to go: they describe the
    // stored form, which is allowed to differ here. The remaining entries must still agree, and
    // both streams must decode, or the result is false.
    Dictionary dx = st->dict, dy = other.dict;
    for (Dictionary* d : {&dx, &dy})
      for (std::string_view k : {"Filter", "DecodeParms"}) d->remove(k);
    return x && y && *x == *y && same_dict(dx, dy, true);
  }
  // The remaining kinds (null, booleans, numbers, names and references) have one form each and use
  // plain equality.
  return a == b;
}

// Every object of ours against the file qpdf --decrypt writes, which keeps
// the object numbers of the files qpdf encrypted itself.
void expect_same_as_qpdf_decrypt(const Document& doc, const fs::path& p, const std::string& password,
                                 const TempDir& tmp) {
  fs::path plain = tmp.path() / "decrypted.pdf";
  // Filters stay as they are so that stream contents can be compared in stored form, with decoding
  // needed only for the exception in same_value.
  ASSERT_EQ(run("qpdf --password=" + q(password) +
                " --decrypt --decode-level=none --object-streams=preserve " + q(p) + " " + q(plain))
                .status,
            0);
  std::string bytes = slurp(plain);
  // No password is set: the file written by --decrypt is plain. Reading it with our own reader
  // gives two documents of the same type, so strings are compared by their bytes even where the
  // JSON shows only text.
  Reader r(bytes);
  auto theirs = reader::read_document(r);
  ASSERT_TRUE(theirs);
  std::size_t compared = 0;
  for (const auto& [id, obj] : doc.objects) {
    // Structural objects belong to the way a file is laid out, which qpdf rebuilds when writing,
    // so they are neither looked up nor counted.
    if (writer::is_structural_object(obj)) continue;
    auto it = theirs->objects.find(id);
    ASSERT_NE(it, theirs->objects.end()) << id.number;
    EXPECT_TRUE(same_value(obj, it->second)) << id.number << ": " << writer::to_bytes(obj).substr(0, 200)
                                             << "\nqpdf: " << writer::to_bytes(it->second).substr(0, 200);
    ++compared;
  }
  // As in expect_same_objects, this keeps a nearly empty document from passing; the limit is lower
  // because structural objects were skipped.
  EXPECT_GE(compared, 4u);
}

}  // namespace

// Each scheme is a separate test instance, so an ASSERT that ends one scheme does not keep the
// others from running.
class FolivarQpdfEncrypted : public ::testing::TestWithParam<Scheme> {};

// Two inputs and two user passwords give four encrypted files per scheme, 32 over the eight
// schemes. Each is opened by every route: user password, owner password, none, and a wrong or
// needless one.
TEST_P(FolivarQpdfEncrypted, KeyAndObjectsMatchQpdf) {
  const Scheme& s = GetParam();
  TempDir tmp;
  for (const char* input : {"ok-gs-text.pdf", "ok-qpdf-objstm.pdf"}) {
    for (const std::string user : {"", "user pw"}) {
      SCOPED_TRACE(s.label + " " + input + " user=\"" + user + "\"");
      fs::path out = tmp.path() / "enc.pdf";
      // A fixed /ID: a random one is now and then bytes that qpdf's JSON shows as text where
      // PDFDocEncoding leaves a code undefined, and the string comparison then fails by chance.
      auto made = run("qpdf --allow-weak-crypto --static-id --encrypt " + q(user) + " 'owner pw' " + s.args + " -- " +
                      q(fixture(input)) + " " + q(out));
      ASSERT_EQ(made.status, 0) << made.out;

      // An empty user password is passed as no password at all, so this also shows that the reader
      // tries the empty one by itself.
      auto opened = load(out, user.empty() ? std::nullopt : std::optional<std::string>(user));
      ASSERT_TRUE(opened.doc) << opened.doc.error().debug();
      const Document& doc = *opened.doc;
      ASSERT_TRUE(doc.encryption_state);
      EXPECT_EQ(doc.encryption_state->revision, s.revision);
      EXPECT_EQ(hex(doc.encryption_state->file_key), qpdf_key(out, user));
      // Once decrypted, the document must no longer look encrypted: the trailer entry and the
      // encryption dictionary object are both gone. Its former object number survives in
      // encryption_state, which the next two checks use.
      EXPECT_FALSE(doc.trailer.find("Encrypt"));
      ASSERT_TRUE(doc.encryption_state->encrypt_object_id);
      EXPECT_FALSE(doc.objects.contains(*doc.encryption_state->encrypt_object_id));
      // The two comparisons complement each other: the JSON is independent of our reader, while
      // the decrypted file is read by it but exposes the bytes of each string.
      expect_same_objects(doc, out, user);
      expect_same_as_qpdf_decrypt(doc, out, user, tmp);

      // The owner password opens the file too, with the same key.
      auto as_owner = load(out, "owner pw");
      ASSERT_TRUE(as_owner.doc);
      ASSERT_TRUE(as_owner.doc->encryption_state);
      EXPECT_EQ(as_owner.doc->encryption_state->file_key, doc.encryption_state->file_key);

      // The checked load refuses every encrypted file.
      auto checked = reader::load_mem(opened.bytes);
      // No password is given here, yet the refusal also holds for an empty user password, where
      // read_document has just opened the same bytes.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().kind(), reader::PdfLoadError::Kind::Protected);

      if (!user.empty()) {
        // Without the password the file stays encrypted; a wrong one ends the load.
        auto closed = load(out, std::nullopt);
        // Leaving out a needed password is not an error: the load succeeds with no
        // encryption_state, keeps Encrypt in the trailer and holds at most one object. Callers
        // must test encryption_state or Encrypt rather than rely on success.
        ASSERT_TRUE(closed.doc);
        EXPECT_FALSE(closed.doc->encryption_state);
        EXPECT_TRUE(closed.doc->trailer.find("Encrypt"));
        EXPECT_LE(closed.doc->objects.size(), 1u);
        auto wrong = load(out, "wrong");
        ASSERT_FALSE(wrong.doc);
        EXPECT_EQ(wrong.doc.error(), Error::invalid_password());
      } else {
        // With an empty user password a given password is ignored.
        auto ignored = load(out, "anything");
        ASSERT_TRUE(ignored.doc);
        EXPECT_TRUE(ignored.doc->encryption_state);
      }
    }
  }
}

// GoogleTest accepts only letters, digits and underscores in these names, so "R2 RC4 40" becomes
// R2_RC4_40. The cast matters because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Schemes, FolivarQpdfEncrypted, ::testing::ValuesIn(kSchemes), [](const auto& info) {
  std::string n;
  for (char c : info.param.label) n.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return n;
});

TEST(FolivarQpdfPasswords, PreparedPasswordsMatchQpdf) {
  // Non-ASCII passwords: PDFDocEncoding for revision 4 (characters outside
  // it dropped), SASLprep'd UTF-8 for revision 6; long passwords cut.
  TempDir tmp;
  // qpdf encrypts with password and we open with given; where they differ, preparation must make
  // them equal. Revision 4 uses 32 bytes, so 40 times p equals 32 times p plus any tail; revision
  // 6 uses 127, so "xyz" after 127 letters is cut. The literal is split after \xA0 because b would
  // be read as another hex digit.
  struct Case {
    std::string args, password, given;
  } cases[] = {
      {"128 --use-aes=y", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"128 --use-aes=y", std::string(40, 'p'), std::string(32, 'p') + "ignored tail"},
      {"256", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"256", std::string(127, 'l'), std::string(127, 'l') + "xyz"},
      // U+00A0 maps to a space under SASLprep.
      {"256", "a b",
       "a\xC2\xA0"
       "b"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args + " " + c.password);
    fs::path out = tmp.path() / "pw.pdf";
    auto made = run("qpdf --encrypt " + q(c.password) + " 'owner' " + c.args + " -- " +
                    q(fixture("ok-gs-text.pdf")) + " " + q(out));
    ASSERT_EQ(made.status, 0);
    auto opened = load(out, c.given);
    ASSERT_TRUE(opened.doc) << opened.doc.error().debug();
    ASSERT_TRUE(opened.doc->encryption_state);
    // The user password is not empty in these files, so the load already depends on it. Equal keys
    // then show that our preparation led to the same result as qpdf's.
    EXPECT_EQ(hex(opened.doc->encryption_state->file_key), qpdf_key(out, c.password));
  }
}

namespace {

// The file with one stretch of bytes replaced by another of the same length.
std::string patched(std::string bytes, std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced. Equal length keeps every later object at the offset
  // stored in the cross-reference table, so the edited file still reads normally.
  auto at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(from.size(), to.size());
  // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so the
  // missing case needs its own guard; the bytes then come back unchanged.
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

// Counterpart of load for bytes edited in memory, which never reach a file.
std::expected<Document, Error> read_bytes(const std::string& bytes, std::optional<std::string> password) {
  Reader r(bytes);
  r.password = std::move(password);
  return reader::read_document(r);
}

}  // namespace

TEST(FolivarQpdfHandler, FilterOfTheEncryptionDictionary) {
  TempDir tmp;
  fs::path out = tmp.path() / "f.pdf";
  ASSERT_EQ(run("qpdf --encrypt '' owner 256 -- " + q(fixture("ok-gs-text.pdf")) + " " + q(out)).status, 0);
  std::string bytes = slurp(out);
  // One case per way the Filter entry can be unusable: a name other than Standard, no such key,
  // and a value of the wrong type. Each must give its own error although the rest of the
  // dictionary is intact.
  struct Case {
    std::string to;
    Error error;
  } cases[] = {
      {"/Filter /Custom  ", Error::unsupported_security_handler("Custom")},
      {"/Xilter /Standard", Error::dict_key("Filter")},
      {"/Filter (Standard)", Error::object_type("Name", "String")},
  };
  for (auto& c : cases) {
    std::string from = "/Filter /Standard";
    // "/Filter /Standard" has 17 characters and so do the first two replacements. "/Filter
    // (Standard)" has 18, so it also takes the blank after the name, which keeps the lengths
    // equal.
    std::string file =
        c.to.size() == from.size() ? patched(bytes, from, c.to) : patched(bytes, from + " ", c.to);
    auto r = read_bytes(file, std::nullopt);
    ASSERT_FALSE(r) << c.to;
    EXPECT_EQ(r.error(), c.error) << r.error().debug();
  }
  EXPECT_EQ(Error::unsupported_security_handler("Custom").message(), "unsupported security handler");
}

TEST(FolivarQpdfHandler, Revision6PermsOnlyGuardsTheUserRoute) {
  TempDir tmp;
  fs::path out = tmp.path() / "p.pdf";
  ASSERT_EQ(run("qpdf --encrypt user owner 256 -- " + q(fixture("ok-gs-text.pdf")) + " " + q(out)).status, 0);
  std::string bytes = slurp(out);
  auto at = bytes.find("/Perms <");
  ASSERT_NE(at, std::string::npos);
  std::string broken = bytes;
  // "/Perms <" has 8 characters, so this is the first hex digit of the value. Swapping it for
  // another digit leaves valid hex of the same length; only the decrypted content of the entry
  // goes wrong.
  char& digit = broken[at + 8];
  digit = digit == '0' ? '1' : '0';
  // The owner password still yields qpdf's key; with the user password the
  // password check passes but the key derivation refuses the Perms entry.
  auto owner = read_bytes(broken, "owner");
  ASSERT_TRUE(owner) << owner.error().debug();
  ASSERT_TRUE(owner->encryption_state);
  // qpdf reads the unedited file in out, so its key is the reference for the edited bytes.
  EXPECT_EQ(hex(owner->encryption_state->file_key), qpdf_key(out, "owner"));
  auto user = read_bytes(broken, "user");
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error(), Error::decryption(error::DecryptionError::IncorrectPassword))
      << user.error().debug();
  // Control case: with Perms intact the same user password opens the file, so the failure above
  // comes from the changed digit alone.
  EXPECT_TRUE(read_bytes(bytes, "user"));
}

TEST(FolivarQpdfHandler, StoredStreamDataHoldingEndobj) {
  // Clear-text metadata whose data holds "endobj": the object's raw text
  // runs past that first occurrence.
  Document d = document::new_with_trailer({});
  // A text that does not parse becomes a null object instead of ending the test here; the later
  // checks on the reopened file then fail.
  auto obj = [](std::string_view text) {
    auto o = parser::direct_object(text, 100);
    return o ? o->first : Object();
  };
  d.objects.emplace(ObjectId{1, 0}, obj("<</Type /Catalog /Pages 2 0 R /Metadata 4 0 R>>"));
  d.objects.emplace(ObjectId{2, 0}, obj("<</Type /Pages /Kids [3 0 R] /Count 1>>"));
  d.objects.emplace(ObjectId{3, 0}, obj("<</Type /Page /Parent 2 0 R /MediaBox [0 0 100 100]>>"));
  // "endstream" first: the first span would even parse with a guessed length.
  const std::string xml = "<x:xmpmeta>endstream and endobj appear here</x:xmpmeta>";
  d.objects.emplace(ObjectId{4, 0}, Object(object::new_stream(
                                        *obj("<</Type /Metadata /Subtype /XML>>").if_dictionary(), xml)));
  // The objects were put into the map directly, so the highest number in use is set by hand to
  // match.
  d.max_id = 4;
  d.trailer.set("Root", Object::reference(1, 0));
  auto plain = writer::save_document(d);
  ASSERT_TRUE(plain);
  TempDir tmp;
  spit(tmp.path() / "plain.pdf", *plain);
  fs::path out = tmp.path() / "enc.pdf";
  ASSERT_EQ(
      run("qpdf --encrypt '' owner 256 --cleartext-metadata -- " + q(tmp.path() / "plain.pdf") + " " + q(out))
          .status,
      0);
  auto opened = load(out, std::nullopt);
  ASSERT_TRUE(opened.doc) << opened.doc.error().debug();
  ASSERT_TRUE(opened.doc->encryption_state);
  // qpdf may renumber objects when it writes, so the metadata is reached from Root through the
  // catalog instead of by its old number 4.
  const Object* root = opened.doc->trailer.find("Root");
  ASSERT_TRUE(root);
  auto cat = document::get_dictionary(*opened.doc, *root->if_reference());
  ASSERT_TRUE(cat);
  auto meta = document::get_object(*opened.doc, *(*cat)->find("Metadata")->if_reference());
  ASSERT_TRUE(meta);
  ASSERT_TRUE((*meta)->is_stream());
  // Equality with xml shows two things at once: the stream was not cut at the "endstream" or
  // "endobj" in its text, and it was not put through decryption although the file is encrypted.
  EXPECT_EQ((*meta)->if_stream()->content, xml);
  expect_same_objects(*opened.doc, out, "", 4);
}

namespace {

// qpdf --check of bytes: "" when clean, else its report.
std::string qpdf_checks_bytes(const TempDir& tmp, const std::string& bytes) {
  fs::path p = tmp.path() / "check.pdf";
  spit(p, bytes);
  auto r = run("qpdf --check " + q(p), true);
  return r.status == 0 ? "" : r.out;
}

// Appends an update that replaces the encryption dictionary with an edited
// copy of its text.
std::string with_new_encryption_dictionary(const std::string& bytes, const std::string& from,
                                           const std::string& to) {
  std::smatch m;
  std::regex enc("/Encrypt ([0-9]+) 0 R");
  EXPECT_TRUE(std::regex_search(bytes, m, enc));
  std::string number = m[1].str();
  // The line break in front keeps number 7 from matching inside "17 0 obj".
  std::size_t obj = bytes.find("\n" + number + " 0 obj");
  std::size_t begin = bytes.find("<<", obj);
  std::size_t end = bytes.find("endobj", begin);
  std::string body = bytes.substr(begin, end - begin);
  std::size_t at = body.find(from);
  EXPECT_NE(at, std::string::npos) << body;
  body.replace(at, from.size(), to);
  std::size_t tail = bytes.rfind("trailer");
  // 7 is the length of "trailer". The text up to startxref is reused so that Root, ID and Encrypt
  // carry over to the new trailer.
  std::string trailer = bytes.substr(tail + 7, bytes.find("startxref", tail) - tail - 7);
  std::size_t close = trailer.rfind(">>");
  // 9 is the length of "startxref". stoull skips the line break and stops after the digits, giving
  // the offset of the previous table for Prev.
  std::string start = std::to_string(std::stoull(bytes.substr(bytes.rfind("startxref") + 9)));
  trailer = trailer.substr(0, close) + " /Prev " + start + " >>";
  std::string out = bytes;
  // The line break has to be added before the offset is taken, or the table entry would point one
  // byte too early.
  if (out.back() != '\n') out.push_back('\n');
  std::size_t offset = out.size();
  out += number + " 0 obj\n" + body + "\nendobj\n";
  std::size_t xref = out.size();
  char entry[32];
  // A table entry is exactly 20 bytes. Offset 1234 gives "0000001234 00000 n " and the line break:
  // 10 + 1 + 5 + 1 + 1 + 1 + 1.
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
  out += "xref\n" + number + " 1\n" + entry + "trailer" + trailer + "\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

}  // namespace

TEST(FolivarQpdfHandler, CryptFilterDefinitionsBelowVersion4AreNotUsed) {
  TempDir tmp;
  fs::path out = tmp.path() / "v2.pdf";
  ASSERT_EQ(run("qpdf --allow-weak-crypto --encrypt '' owner 128 --use-aes=n -- " +
                q(fixture("ok-gs-text.pdf")) + " " + q(out))
                .status,
            0);
  std::string bytes = slurp(out);
  auto plain = read_bytes(bytes, std::nullopt);
  ASSERT_TRUE(plain && plain->encryption_state);
  // V 2 with CF, StmF and StrF naming AESV2: everything is still RC4.
  std::string v2 = with_new_encryption_dictionary(
      bytes, "/V 2 >>", "/V 2 /CF << /StdCF << /CFM /AESV2 >> >> /StmF /StdCF /StrF /StdCF >>");
  ASSERT_EQ(qpdf_checks_bytes(tmp, v2), "");
  auto edited = read_bytes(v2, std::nullopt);
  ASSERT_TRUE(edited) << edited.error().debug();
  ASSERT_TRUE(edited->encryption_state);
  EXPECT_TRUE(edited->encryption_state->crypt_filters.empty());
  EXPECT_EQ(edited->encryption_state->stream_filter, "");
  // The update changed no encrypted data, so the objects must equal those of the unedited file;
  // had AES been applied to this RC4 data, they would differ.
  for (auto& [id, o] : plain->objects) {
    if (writer::is_structural_object(o)) continue;
    ASSERT_TRUE(edited->objects.contains(id));
    EXPECT_TRUE(same_value(edited->objects.at(id), o)) << id.number;
  }

  // V 4 without StmF and StrF: strings and streams fall back to RC4, which
  // is what the StdCF filter (V2) of this file uses anyway.
  fs::path v4file = tmp.path() / "v4.pdf";
  ASSERT_EQ(run("qpdf --allow-weak-crypto --encrypt '' owner 128 --use-aes=n --force-V4 -- " +
                q(fixture("ok-gs-text.pdf")) + " " + q(v4file))
                .status,
            0);
  // Only the two names are removed. CF stays, which is why one crypt filter is still expected
  // below while the filter name is empty.
  std::string v4 = with_new_encryption_dictionary(slurp(v4file), "/StmF /StdCF /StrF /StdCF", "");
  auto no_names = read_bytes(v4, std::nullopt);
  ASSERT_TRUE(no_names);
  ASSERT_TRUE(no_names->encryption_state);
  EXPECT_EQ(no_names->encryption_state->crypt_filters.size(), 1u);
  EXPECT_EQ(no_names->encryption_state->string_filter, "");
  // Compares across two qpdf runs on the same fixture, so it relies on both giving an object the
  // same number.
  for (auto& [id, o] : plain->objects) {
    if (writer::is_structural_object(o)) continue;
    EXPECT_TRUE(same_value(no_names->objects.at(id), o)) << id.number;
  }
}

// Files whose stream or string filter uses a method that neither we nor qpdf implement: qpdf
// reports the method as unknown (and decrypts garbage with warnings); the document is not opened,
// rather than loaded with most of its objects left out.
TEST(FolivarQpdfHandler, UnknownCryptMethodsRefuseTheDocument) {
  TempDir tmp;
  int refused = 0;
  int opened = 0;
  for (const auto& e : fs::directory_iterator(fixtures() / "crypt")) {
    if (e.path().extension() != ".pdf") continue;
    SCOPED_TRACE(e.path().filename().string());
    auto shown = run("qpdf --show-encryption " + q(e.path()));
    // Without this line in the report the pattern below would not match, and the file would be
    // taken for a supported one.
    ASSERT_NE(shown.out.find("stream encryption method"), std::string::npos) << shown.out;
    // One unknown method, for streams or for strings, is enough to expect refusal of the whole
    // document.
    bool unknown = std::regex_search(shown.out, std::regex("(stream|string) encryption method: unknown"));
    auto loaded = load(e.path(), std::nullopt);
    // The checked load fails for each of these files, but the kind of error tells them apart: Pdf
    // carries the library error when the method is unsupported, Protected means the file could be
    // opened by read_document.
    auto checked = reader::load_mem(loaded.bytes);
    ASSERT_FALSE(checked);
    if (unknown) {
      ASSERT_FALSE(loaded.doc);
      EXPECT_EQ(loaded.doc.error(), Error::decryption(error::DecryptionError::UnsupportedEncryption))
          << loaded.doc.error().debug();
      EXPECT_EQ(checked.error().kind(), reader::PdfLoadError::Kind::Pdf);
      EXPECT_EQ(*checked.error().library_error(), loaded.doc.error());
      ++refused;
    } else {
      ASSERT_TRUE(loaded.doc) << loaded.doc.error().debug();
      ASSERT_TRUE(loaded.doc->encryption_state);
      expect_same_as_qpdf_decrypt(*loaded.doc, e.path(), "", tmp);
      EXPECT_EQ(checked.error().kind(), reader::PdfLoadError::Kind::Protected);
      ++opened;
    }
  }
  // The counts are tied to the contents of the fixture directory. They catch an empty directory or
  // files that slip into the other branch, and have to change when a fixture is added.
  EXPECT_EQ(refused, 5);
  EXPECT_EQ(opened, 3);
  EXPECT_EQ(Error::decryption(error::DecryptionError::UnsupportedEncryption).cause_message(),
            "the document uses an encryption scheme that is not implemented in folivar");
}
