// Reading the encryption dictionary and the per-object transformation rules.
#include <gtest/gtest.h>

#include "folivar/crypt_filters.hpp"
#include "folivar/parser.hpp"
#include "folivar/rc4.hpp"
#include "folivar/security_handler.hpp"

using namespace folivar;
using error::DecryptionError;

namespace {

// A failed parse is reported and gives a null object, so the test goes on instead of dereferencing
// an error.
Object parse(std::string_view text) {
  auto o = parser::direct_object(text, 100);
  EXPECT_TRUE(o) << text;
  return o ? o->first : Object();
}

// Encrypt is stored as a reference to object 7 because a dictionary placed directly in the trailer
// counts as not encrypted, as DirectEncryptDictionaryIsNotEncrypted shows. The text may be
// incomplete or malformed on purpose.
Document with_encrypt(std::string_view dict_text) {
  Document doc = document::new_with_trailer({});
  doc.trailer.set("Encrypt", Object::reference(7, 0));
  doc.trailer.set("ID", parse("[<00112233445566778899aabbccddeeff> <00>]"));
  doc.objects.emplace(ObjectId{7, 0}, parse(dict_text));
  return doc;
}

// The argument has to be a hex digit: s32('a') is 64 digits, hence 32 bytes of 0xAA, the size of O
// and U up to revision 4. s48 gives the 48 bytes of revisions 5 and 6.
std::string s32(char c) { return std::string("<") + std::string(64, c) + ">"; }
std::string s48(char c) { return std::string("<") + std::string(96, c) + ">"; }

const String& str(const Object& o) { return *o.if_string(); }

// Smallest state that crypt_object can work with: a 5-byte (40-bit) key and no crypt filters, so
// strings and streams use RC4. The key holds no zero byte, which would cut the literal short.
EncryptionState rc4_state() {
  EncryptionState s;
  s.file_key = "\x10\x20\x30\x40\x50";
  s.version = 2;
  s.revision = 3;
  return s;
}

// Works out the expected bytes without crypt_object: the key for this object number first, then
// RC4 over the data. RC4 is its own inverse, so the same value serves for both directions.
std::string rc4_for(const EncryptionState& s, ObjectId id, std::string_view data) {
  Rc4CryptFilter f;
  return encryption::rc4::apply(*f.compute_key(s.file_key, id), data);
}

}  // namespace

TEST(FolivarSecurityHandler, ReadingTheDictionaryRefusesMalformedEntries) {
  const std::string ok32 = "/O " + s32('a') + " /U " + s32('b') + " /P -4";
  const std::string ok48 = "/O " + s48('a') + " /U " + s48('b') + " /OE " + s32('c') + " /UE " + s32('d') +
                           " /Perms <00112233445566778899aabbccddeeff> /P -4";
  // Most rows spoil one entry of an otherwise complete dictionary. The 47-byte O also lacks P, so
  // the length of O is checked before P is missed. A bad Length has three outcomes: a wrong size
  // such as 41 (not a multiple of 8) or 136, a wrong type, and a negative number that fails
  // conversion.
  struct Case {
    std::string dict;
    Error expected;
  } cases[] = {
      {"<</V 3 /R 3 " + ok32 + ">>", Error::decryption(DecryptionError::InvalidVersion)},
      {"<</V 0 /R 2 " + ok32 + ">>", Error::decryption(DecryptionError::InvalidVersion)},
      {"<</V 6 /R 6 " + ok48 + ">>", Error::decryption(DecryptionError::UnsupportedVersion)},
      {"<</V -1 /R 2 " + ok32 + ">>", Error::decryption(DecryptionError::UnsupportedVersion)},
      {"<</R 2 " + ok32 + ">>", Error::decryption(DecryptionError::MissingVersion)},
      {"<</V (2) /R 2 " + ok32 + ">>", Error::decryption(DecryptionError::InvalidType)},
      {"<</V 2 /Length 41 /R 3 " + ok32 + ">>", Error::decryption(DecryptionError::InvalidKeyLength)},
      {"<</V 2 /Length 136 /R 3 " + ok32 + ">>", Error::decryption(DecryptionError::InvalidKeyLength)},
      {"<</V 4 /Length 40 /R 4 " + ok32 + ">>", Error::decryption(DecryptionError::InvalidKeyLength)},
      {"<</V 1 /Length 128 /R 2 " + ok32 + ">>", Error::decryption(DecryptionError::InvalidKeyLength)},
      {"<</V 2 /Length 4.0 /R 3 " + ok32 + ">>", Error::object_type("Integer", "Real")},
      {"<</V 2 /Length -8 /R 3 " + ok32 + ">>", Error::try_from_int()},
      {"<</V 2 /EncryptMetadata 1 /R 3 " + ok32 + ">>", Error::decryption(DecryptionError::InvalidType)},
      {"<</V 2 " + ok32 + ">>", Error::decryption(DecryptionError::MissingRevision)},
      {"<</V 2 /R 3 /U " + s32('b') + " /P -4>>", Error::decryption(DecryptionError::MissingOwnerPassword)},
      {"<</V 2 /R 3 /O " + s32('a') + " /P -4>>", Error::decryption(DecryptionError::MissingUserPassword)},
      {"<</V 2 /R 3 /O " + s32('a') + " /U " + s32('b') + ">>",
       Error::decryption(DecryptionError::MissingPermissions)},
      {"<</V 2 /R 3 /O <00> /U " + s32('b') + " /P -4>>",
       Error::decryption(DecryptionError::InvalidHashLength)},
      {"<</V 2 /R 3 /O /Name /U " + s32('b') + " /P -4>>", Error::decryption(DecryptionError::InvalidType)},
      {"<</V 5 /R 6 /O <" + std::string(94, 'a') + "> /U " + s48('b') + ">>",
       Error::decryption(DecryptionError::InvalidHashLength)},  // O of 47 bytes
      {"<</V 5 /R 6 /O " + s48('a') + " /U " + s48('b') + " /P -4>>",
       Error::decryption(DecryptionError::InvalidCipherTextLength)},  // no OE
  };
  for (auto& c : cases) {
    Document doc = with_encrypt(c.dict);
    auto r = encryption::read_encryption_dictionary(doc);
    ASSERT_FALSE(r) << c.dict;
    EXPECT_EQ(r.error(), c.expected) << c.dict << " gave " << r.error().debug();
  }
}

TEST(FolivarSecurityHandler, ReadingTheDictionaryKeepsValues) {
  // A revision 6 O string of 127 bytes: only the first 48 are used.
  std::string long_o = "<" + std::string(254, 'e') + ">";
  Document doc = with_encrypt("<</V 5 /R 6 /O " + long_o + " /U " + s48('b') + " /OE " + s32('c') + " /UE " +
                              s32('d') + " /Perms <00112233445566778899aabbccddeeff> /P -1028>>");
  auto r = encryption::read_encryption_dictionary(doc);
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->owner_value.size(), 48u);
  // The dictionary has no Length: version 5 fixes the key at 256 bits, unlike version 2 below,
  // where the value stays unset.
  EXPECT_EQ(r->key_length, 256u);
  EXPECT_EQ(r->permissions, -1028);
  // EncryptMetadata is missing from the text, so this is its default.
  EXPECT_TRUE(r->encrypt_metadata);
  // V 2 without Length leaves the key length unset; R 7 passes the reading
  // but no password check.
  Document v2 = with_encrypt("<</V 2 /R 3 /O " + s32('a') + " /U " + s32('b') + " /P -4>>");
  auto r2 = encryption::read_encryption_dictionary(v2);
  ASSERT_TRUE(r2);
  EXPECT_FALSE(r2->key_length);
  Document r7 = with_encrypt("<</V 5 /R 7 /O " + s48('a') + " /U " + s48('b') + " /OE " + s32('c') + " /UE " +
                             s32('d') + " /Perms <00112233445566778899aabbccddeeff> /P -4>>");
  // Reading and authenticating are separate steps: the first accepts an unknown revision as long
  // as the entries have the right shape, the second has to know the algorithm and refuses.
  ASSERT_TRUE(encryption::read_encryption_dictionary(r7));
  EXPECT_EQ(encryption::authenticate(r7, "").error(),
            Error::decryption(DecryptionError::UnsupportedRevision));
}

TEST(FolivarSecurityHandler, DirectEncryptDictionaryIsNotEncrypted) {
  Document doc = document::new_with_trailer({});
  doc.trailer.set("Encrypt", parse("<</Filter /Standard /V 1 /R 2>>"));
  EXPECT_EQ(encryption::authenticate(doc, "").error(), Error::not_encrypted());
  // Success with no state means there is nothing to decrypt. The same document with a password is
  // an error instead, because no password can be right for it.
  EXPECT_EQ(encryption::open_document(doc, std::nullopt).value(), std::nullopt);
  EXPECT_EQ(encryption::open_document(doc, "pw").error(), Error::invalid_password());
}

// Strings at every depth use the key of the enclosing object, 5 0, and each starts its own RC4
// run. Comparing whole objects after the round trip also shows that the number and the name were
// left alone.
TEST(FolivarSecurityHandler, CryptObjectWalksStringsArraysAndStreams) {
  EncryptionState s = rc4_state();
  const ObjectId id{5, 0};
  Object o = parse("<</A (one) /B [(two) 3 /N] /C <</D (three)>>>>");
  ASSERT_TRUE(encryption::crypt_object(s, 5, 0, o, CryptDirection::Encrypt));
  const Dictionary& d = *o.if_dictionary();
  EXPECT_EQ(str(*d.find("A")).bytes, rc4_for(s, id, "one"));
  EXPECT_EQ(str((*d.find("B")->if_array())[0]).bytes, rc4_for(s, id, "two"));
  EXPECT_EQ(str(*d.find("C")->if_dictionary()->find("D")).bytes, rc4_for(s, id, "three"));
  ASSERT_TRUE(encryption::crypt_object(s, 5, 0, o, CryptDirection::Decrypt));
  EXPECT_EQ(o, parse("<</A (one) /B [(two) 3 /N] /C <</D (three)>>>>"));
}

TEST(FolivarSecurityHandler, SignatureContentsAndSpecialStreamsStayAsStored) {
  EncryptionState s = rc4_state();
  // Contents is kept when Type is Sig or DocTimeStamp, or when ByteRange is present without a
  // Type. The last row has neither, so its Contents changes like any other string. The stored
  // bytes are not real ciphertext; RC4 turns them into something else, which is all EXPECT_NE
  // needs.
  struct Case {
    std::string text;
    std::string kept_key;  // the string that must stay, empty when all change
    std::string changed_key;
  } cases[] = {
      {"<</Type /Sig /Contents <0102> /Name (signer)>>", "Contents", "Name"},
      {"<</Type /DocTimeStamp /Contents <0102> /Reason (r)>>", "Contents", "Reason"},
      {"<</ByteRange [0 1 2 3] /Contents <0102> /Reason (r)>>", "Contents", "Reason"},
      {"<</Contents (page) /Reason (r)>>", "", "Contents"},
  };
  for (auto& c : cases) {
    Object o = parse(c.text);
    Object before = o;
    ASSERT_TRUE(encryption::crypt_object(s, 9, 0, o, CryptDirection::Decrypt));
    const Dictionary& d = *o.if_dictionary();
    if (!c.kept_key.empty()) {
      EXPECT_EQ(*d.find(c.kept_key), *before.if_dictionary()->find(c.kept_key)) << c.text;
    }
    EXPECT_NE(*d.find(c.changed_key), *before.if_dictionary()->find(c.changed_key)) << c.text;
  }

  // A cross-reference stream is never touched; a Metadata stream only when
  // the metadata is encrypted.
  Stream xref = object::new_stream(parse("<</Type /XRef /W [1 2 1]>>").if_dictionary()[0], "raw");
  Object xo(xref);
  ASSERT_TRUE(encryption::crypt_object(s, 2, 0, xo, CryptDirection::Decrypt));
  EXPECT_EQ(xo.if_stream()->content, "raw");
  Stream meta = object::new_stream(parse("<</Type /Metadata /Subtype /XML>>").if_dictionary()[0], "<xmp/>");
  Object mo(meta);
  // The same object goes through twice. The first pass must leave it untouched, otherwise the
  // second would not start from "<xmp/>" and the last comparison would fail.
  s.encrypt_metadata = false;
  ASSERT_TRUE(encryption::crypt_object(s, 3, 0, mo, CryptDirection::Decrypt));
  EXPECT_EQ(mo.if_stream()->content, "<xmp/>");
  s.encrypt_metadata = true;
  ASSERT_TRUE(encryption::crypt_object(s, 3, 0, mo, CryptDirection::Decrypt));
  EXPECT_EQ(mo.if_stream()->content, rc4_for(s, ObjectId{3, 0}, "<xmp/>"));
}

TEST(FolivarSecurityHandler, StreamFilterChoiceAndLength) {
  // One state is altered step by step, so the order matters: the AES filter is in force until
  // stream_filter is cleared, and then replaced by Identity.
  EncryptionState s = rc4_state();
  s.version = 4;
  s.crypt_filters["StdCF"] = std::make_shared<Aes128CryptFilter>();
  s.stream_filter = "StdCF";
  s.string_filter = "StdCF";
  s.file_key = std::string(16, 'F');
  // Crypt with a DecodeParms dictionary without Name: Identity, Filter kept.
  Object ident(object::new_stream(
      *parse("<</Filter [/Crypt] /DecodeParms <</Type /CryptFilterDecodeParms>>>>").if_dictionary(),
      "plain"));
  ASSERT_TRUE(encryption::crypt_object(s, 4, 0, ident, CryptDirection::Decrypt));
  EXPECT_EQ(ident.if_stream()->content, "plain");
  EXPECT_TRUE(ident.if_stream()->dict.find("Filter"));
  // Crypt and FlateDecode with a DecodeParms array: the stream filter (AES),
  // and Length follows the content (16-byte IV + padded block).
  Object aes(object::new_stream(
      *parse("<</Filter [/Crypt /FlateDecode] /DecodeParms [null null]>>").if_dictionary(), "abc"));
  ASSERT_TRUE(encryption::crypt_object(s, 4, 0, aes, CryptDirection::Encrypt));
  // "abc" is padded with 13 bytes to one block of 16, and the initialization vector adds 16 more.
  // Decrypting takes both away again, so Length goes from 32 to 3.
  EXPECT_EQ(aes.if_stream()->content.size(), 32u);
  EXPECT_EQ(*aes.if_stream()->dict.find("Length"), Object::integer(32));
  ASSERT_TRUE(encryption::crypt_object(s, 4, 0, aes, CryptDirection::Decrypt));
  EXPECT_EQ(aes.if_stream()->content, "abc");
  EXPECT_EQ(*aes.if_stream()->dict.find("Length"), Object::integer(3));
  // No stream filter name: RC4; the name Identity: unchanged.
  s.stream_filter.clear();
  Object rc4(object::new_stream({}, "abc"));
  ASSERT_TRUE(encryption::crypt_object(s, 4, 0, rc4, CryptDirection::Decrypt));
  EXPECT_EQ(rc4.if_stream()->content, rc4_for(s, ObjectId{4, 0}, "abc"));
  // Identity is predefined: it works although crypt_filters has no such entry.
  s.stream_filter = "Identity";
  Object same(object::new_stream({}, "abc"));
  ASSERT_TRUE(encryption::crypt_object(s, 4, 0, same, CryptDirection::Decrypt));
  EXPECT_EQ(same.if_stream()->content, "abc");
}

TEST(FolivarSecurityHandler, BrokenStringKeepsItsBytesOthersDecrypt) {
  EncryptionState s;
  s.version = 4;
  s.file_key = std::string(16, 'F');
  s.crypt_filters["StdCF"] = std::make_shared<Aes128CryptFilter>();
  s.string_filter = "StdCF";
  Aes128CryptFilter f;
  // AES strings must be encrypted with the key of the object they will be in; another object
  // number than 6 would make the decryption below fail.
  std::string key = *f.compute_key(s.file_key, ObjectId{6, 0});
  String good{*f.encrypt(key, "readable"), StringFormat::Hexadecimal};
  // 17 bytes are an initialization vector and one byte more, which is not a whole block, so the
  // string cannot be decrypted.
  String broken{std::string(17, 'x'), StringFormat::Literal};
  Dictionary d;
  d.set("Broken", Object(Object::Value(broken)));
  d.set("Good", Object(Object::Value(good)));
  Object o(d);
  // An error here does not mean that o is unchanged: the call reports the broken string but still
  // decrypts the good one, so callers may find a partly decrypted object.
  auto r = encryption::crypt_object(s, 6, 0, o, CryptDirection::Decrypt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), DecryptionError::InvalidCipherTextLength);
  EXPECT_EQ(str(*o.if_dictionary()->find("Broken")).bytes, std::string(17, 'x'));
  EXPECT_EQ(str(*o.if_dictionary()->find("Good")).bytes, "readable");
  EXPECT_EQ(str(*o.if_dictionary()->find("Good")).format, StringFormat::Hexadecimal);
}

TEST(FolivarSecurityHandler, CryptFilterMapLeavesOutUnusableEntries) {
  // A, F, G and H remain; Type may be missing but must be CryptFilter when present. B is left out
  // as a reference, C for its Type, D for having no CFM, and E for the method None.
  Document doc = with_encrypt(
      "<</CF <</A <</CFM /AESV2>> /B 9 0 R /C <</Type /Foo /CFM /V2>> /D <</Type /CryptFilter>> "
      "/E <</CFM /None>> /F <</Type /CryptFilter /CFM /AESV3>> /G <</CFM /Identity>> /H <</CFM /V2>>>>>>");
  auto map = encryption::read_crypt_filters(doc);
  std::vector<std::string> names;
  for (auto& [n, f] : map) names.push_back(n + ":" + std::string(f->method()));
  // The expected list is in order of the names, so the check also relies on the map being walked
  // in that order.
  EXPECT_EQ(names, (std::vector<std::string>{"A:AESV2", "F:AESV3", "G:Identity", "H:V2"}));
  Document indirect = with_encrypt("<</CF 8 0 R>>");
  indirect.objects.emplace(ObjectId{8, 0}, parse("<</A <</CFM /V2>>>>"));
  // CF is itself a reference here. It is not followed, so the map is empty although object 8 holds
  // a usable filter.
  EXPECT_TRUE(encryption::read_crypt_filters(indirect).empty());
}

TEST(FolivarSecurityHandler, SaslPrepOfRevision5And6Passwords) {
  // A row either names the prepared text or the reason for refusal. The last one mixes a Hebrew
  // letter with a Latin one, which the bidirectional rule forbids. Its literal is split because
  // the letter a would otherwise be read as part of the hex escape.
  struct Case {
    std::string in;
    std::optional<std::string> out;  // none: refused with the text below
    std::string text;
  } cases[] = {
      {"", "", ""},
      {"plain", "plain", ""},
      {"a\xC2\xA0"
       "b",
       "a b", ""},  // no-break space maps to a space
      {"x\xC2\xAD"
       "y",
       "xy", ""},                  // soft hyphen maps to nothing
      {"\xEF\xAC\x81", "fi", ""},  // NFKC
      {"a\x07", std::nullopt, "prohibited character `\x07`"},
      {"\xD7\x90"
       "a",
       std::nullopt, "prohibited bidirectional text"},
  };
  for (auto& c : cases) {
    auto r = encryption::prepare_password_r5_r6(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      // The message is the same general text for decryption errors of this kind; the exact reason,
      // including the offending character, is found only in cause_message.
      EXPECT_EQ(r.error().kind, error::Kind::Decryption);
      EXPECT_EQ(r.error().decryption_kind, DecryptionError::StringPrep);
      EXPECT_EQ(r.error().message(), "decryption error");
      EXPECT_EQ(r.error().cause_message(), c.text);
    }
  }
}
