/*
 * Checks a password against the values of an Encrypt dictionary and derives the file key from it.
 * Revisions 2 to 4 use MD5 and RC4 and need the file ID, while 5 and 6 use SHA-2 and AES to unwrap
 * a key stored in the dictionary. compute_file_key tests the password itself only for revisions 5
 * and 6, so for the older ones resolve_user_password has to settle the password bytes first. No
 * state is kept between calls.
 */
#include "folivar/password.hpp"

#include <nettle/aes.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>
#include <unicode/usprep.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>
#include <vector>

#include "folivar/crypt_filters.hpp"
#include "folivar/rc4.hpp"
#include "folivar/text_string.hpp"

namespace folivar::encryption {

using error::DecryptionError;

namespace {

const std::uint8_t* u8(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::string md5(std::string_view data) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.size(), u8(data));
  std::string out(MD5_DIGEST_SIZE, '\0');
  md5_digest(&ctx, MD5_DIGEST_SIZE, reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

template <class Ctx, void (*Init)(Ctx*), void (*Update)(Ctx*, std::size_t, const std::uint8_t*),
          void (*Digest)(Ctx*, std::size_t, std::uint8_t*), std::size_t Size>
std::string sha(std::string_view data) {
  Ctx ctx;
  Init(&ctx);
  Update(&ctx, data.size(), u8(data));
  std::string out(Size, '\0');
  Digest(&ctx, Size, reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

std::string sha256(std::string_view d) {
  return sha<sha256_ctx, sha256_init, sha256_update, sha256_digest, SHA256_DIGEST_SIZE>(d);
}
// Nettle runs SHA-384 on the SHA-512 context and update function, so only init and digest differ
// here.
std::string sha384(std::string_view d) {
  return sha<sha512_ctx, sha384_init, sha512_update, sha384_digest, SHA384_DIGEST_SIZE>(d);
}
std::string sha512(std::string_view d) {
  return sha<sha512_ctx, sha512_init, sha512_update, sha512_digest, SHA512_DIGEST_SIZE>(d);
}

// Keeps the low 32 bits, lowest byte first, whatever the sign of the input: -4 becomes FC FF FF
// FF.
std::string le32(std::int64_t p) {
  std::uint32_t v = static_cast<std::uint32_t>(p);
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// The result is 32 bytes long for any input. A longer password is cut, one of 3 bytes takes the
// first 29 padding bytes, and an empty one gives the whole padding string.
std::string pad_password(std::string_view password) {
  std::string p(password.substr(0, algorithms::kMaxPasswordR2R4));
  p.append(algorithms::padding().substr(0, algorithms::kMaxPasswordR2R4 - p.size()));
  return p;
}

// The length counts only from revision 3 on, so 128 bits give 16 bytes there, while revision 2 or
// a missing length gives 5. More than 16 is refused because the key is cut from a 16-byte MD5
// digest.
std::expected<std::size_t, DecryptionError> key_bytes(const EncryptionDictionary& d) {
  std::size_t n = (d.key_length && d.revision >= 3) ? *d.key_length / 8 : 5;
  if (n > 16) return std::unexpected(DecryptionError::InvalidKeyLength);
  return n;
}

std::string xor_key(std::string_view key, unsigned char v) {
  std::string k(key);
  for (char& c : k) c = static_cast<char>(static_cast<unsigned char>(c) ^ v);
  return k;
}

std::string utf16_to_utf8(const std::u16string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    U16_NEXT(s.data(), i, s.size(), c);
    text_string::append_utf8(out, c);
  }
  return out;
}

// Runs the profile twice, first without a buffer to learn the length, so an overflow error is
// expected from that call. The ICU code is returned as it is, since saslprep handles a prohibited
// character apart from other failures.
std::expected<std::u16string, UErrorCode> prepare(const UStringPrepProfile* profile,
                                                  const std::u16string& in) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError pe;
  std::int32_t n = usprep_prepare(profile, in.data(), static_cast<std::int32_t>(in.size()), nullptr, 0,
                                  USPREP_ALLOW_UNASSIGNED, &pe, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::unexpected(status);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  // ICU functions return at once when status already holds a failure, so the overflow has to be
  // cleared before the real call.
  status = U_ZERO_ERROR;
  usprep_prepare(profile, in.data(), static_cast<std::int32_t>(in.size()), out.data(), n,
                 USPREP_ALLOW_UNASSIGNED, &pe, &status);
  if (U_FAILURE(status)) return std::unexpected(status);
  return out;
}

}  // namespace

std::expected<std::string, StringPrepFailure> saslprep(std::string_view utf8) {
  if (utf8.empty()) return std::string();
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t len = 0;
  u_strFromUTF8(nullptr, 0, &len, utf8.data(), static_cast<std::int32_t>(utf8.size()), &status);
  std::u16string in(static_cast<std::size_t>(len), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(in.data(), len, nullptr, utf8.data(), static_cast<std::int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return std::unexpected(StringPrepFailure{"prohibited bidirectional text"});
  status = U_ZERO_ERROR;
  std::unique_ptr<UStringPrepProfile, void (*)(UStringPrepProfile*)> profile(
      usprep_openByType(USPREP_RFC4013_SASLPREP, &status), usprep_close);
  if (U_FAILURE(status) || !profile)
    return std::unexpected(StringPrepFailure{"prohibited bidirectional text"});
  auto r = prepare(profile.get(), in);
  if (r) return utf16_to_utf8(*r);
  if (r.error() == U_STRINGPREP_PROHIBITED_ERROR) {
    // Name the first character that the profile refuses on its own.
    std::size_t i = 0;
    while (i < in.size()) {
      std::size_t start = i;
      char32_t c;
      U16_NEXT(in.data(), i, in.size(), c);
      auto one = prepare(profile.get(), in.substr(start, i - start));
      if (!one && one.error() == U_STRINGPREP_PROHIBITED_ERROR) {
        std::string ch;
        text_string::append_utf8(ch, c);
        return std::unexpected(StringPrepFailure{"prohibited character `" + ch + "`"});
      }
    }
    return std::unexpected(StringPrepFailure{"prohibited character ``"});
  }
  return std::unexpected(StringPrepFailure{"prohibited bidirectional text"});
}

namespace algorithms {

std::string_view padding() {
  static constexpr char kPad[] =
      "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
      "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A";
  // The length is explicit because the data holds zero bytes: a view built from the pointer alone
  // would end after 9 bytes.
  return std::string_view(kPad, 32);
}

std::string password_to_pdfdoc(std::string_view text) { return text_string::to_pdfdoc(text); }

std::expected<std::string, DecryptionError> first_file_id(const Document& doc) {
  const Object* id = doc.trailer.find("ID");
  if (!id) return std::unexpected(DecryptionError::MissingFileID);
  const Array* a = id->if_array();
  if (!a || a->empty()) return std::unexpected(DecryptionError::InvalidType);
  const String* s = (*a)[0].if_string();
  if (!s) return std::unexpected(DecryptionError::InvalidType);
  return s->bytes;
}

std::expected<std::string, DecryptionError> compute_file_key_r2_r4(const EncryptionDictionary& d,
                                                                   const Document& doc,
                                                                   std::string_view password) {
  auto id = first_file_id(doc);
  if (!id) return std::unexpected(id.error());
  auto n = key_bytes(d);
  if (!n) return std::unexpected(n.error());
  std::string in = pad_password(password) + d.owner_value + le32(d.permissions) + *id;
  if (d.revision >= 4 && !d.encrypt_metadata) in.append("\xFF\xFF\xFF\xFF");
  std::string hash = md5(in);
  // Each extra round hashes only the first n bytes of the digest, so a 5-byte key drops 11 of the
  // 16 every time. The loop in authenticate_owner_password feeds back the whole digest instead.
  if (d.revision >= 3)
    for (int i = 0; i < 50; ++i) hash = md5(std::string_view(hash).substr(0, *n));
  return hash.substr(0, *n);
}

// Rebuilds U from the password and compares it with the stored value. Revision 2 yields 32 bytes,
// revisions 3 and 4 yield 16, and whatever follows that many bytes in U is ignored.
std::expected<void, DecryptionError> authenticate_user_password(const EncryptionDictionary& d,
                                                                const Document& doc,
                                                                std::string_view password) {
  if (d.revision < 2 || d.revision > 4) return std::unexpected(DecryptionError::InvalidRevision);
  auto key = compute_file_key_r2_r4(d, doc, password);
  if (!key) return std::unexpected(key.error());
  std::string computed;
  if (d.revision == 2) {
    computed = rc4::apply(*key, padding());
  } else {
    auto id = first_file_id(doc);
    if (!id) return std::unexpected(id.error());
    computed = rc4::apply(*key, md5(std::string(padding()) + *id));
    for (unsigned char i = 1; i <= 19; ++i) computed = rc4::apply(xor_key(*key, i), computed);
  }
  if (d.user_value.size() < computed.size()) return std::unexpected(DecryptionError::InvalidHashLength);
  if (d.user_value.compare(0, computed.size(), computed) != 0)
    return std::unexpected(DecryptionError::IncorrectPassword);
  return {};
}

// The owner password alone gives a key that decrypts O to the padded user password. That result
// must then pass the user check, which is where a wrong owner password is noticed.
std::expected<std::string, DecryptionError> authenticate_owner_password(const EncryptionDictionary& d,
                                                                        const Document& doc,
                                                                        std::string_view password) {
  std::string hash = md5(pad_password(password));
  if (d.revision >= 3)
    for (int i = 0; i < 50; ++i) hash = md5(hash);
  auto n = key_bytes(d);
  if (!n) return std::unexpected(n.error());
  std::string key = hash.substr(0, *n);
  std::string user;
  if (d.revision == 2) {
    user = rc4::apply(key, d.owner_value);
  } else {
    user = d.owner_value;
    // RC4 decrypts by applying the same key again, so this undoes 20 passes with XOR values 0 to
    // 19; the one at 0 uses the plain key.
    for (int i = 19; i >= 0; --i) user = rc4::apply(xor_key(key, static_cast<unsigned char>(i)), user);
  }
  if (auto ok = authenticate_user_password(d, doc, user); !ok) return std::unexpected(ok.error());
  return user;
}

// Revision 5 stops after one SHA-256, while revision 6 adds at least 64 rounds of AES and SHA-2.
// user_value is given only for the owner password, as the first 48 bytes of U.
std::expected<std::string, DecryptionError> revision_hash(std::int64_t revision, std::string_view password,
                                                          std::string_view salt,
                                                          std::optional<std::string_view> user_value) {
  password = password.substr(0, std::min(password.size(), kMaxPasswordR5R6));
  std::string_view u = user_value.value_or(std::string_view());
  std::string k = sha256(std::string(password) + std::string(salt) + std::string(u));
  if (revision == 5) return k;
  if (revision != 6) return std::unexpected(DecryptionError::UnsupportedRevision);
  std::string block;
  for (std::uint32_t round = 1;; ++round) {
    block.clear();
    std::string unit = std::string(password) + k + std::string(u);
    block.reserve(unit.size() * 64);
    for (int i = 0; i < 64; ++i) block += unit;
    // k has at least 32 bytes, as SHA-256 is the shortest digest used, so it can supply both a
    // 16-byte key and a 16-byte IV. The 64 copies make the block a multiple of 16, so it needs no
    // padding.
    std::string e = aes_cbc_raw(std::string_view(k).substr(0, 16), std::string_view(k).substr(16, 16), block,
                                CryptDirection::Encrypt);
    // 256 leaves 1 when divided by 3, so the byte sum has the same remainder as the 16 bytes read
    // as one big-endian number. Bytes 01 02, for example, are 258, and both 258 and 3 leave 0.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) sum += static_cast<unsigned char>(e[i]);
    switch (sum % 3) {
      case 0: k = sha256(e); break;
      case 1: k = sha384(e); break;
      default: k = sha512(e); break;
    }
    // In round 64 a last byte of 32 ends the loop and 33 does not; the limit then rises by one
    // each round. A byte is at most 255, so round 287 is the latest possible end.
    if (round >= 64 && static_cast<unsigned char>(e.back()) + 32u <= round) break;
  }
  return k.substr(0, 32);
}

// The stored value holds a 32-byte hash, an 8-byte salt for this check and, from byte 40, an
// 8-byte salt that compute_file_key uses to unwrap the key. Bytes past 48 are ignored.
std::expected<void, DecryptionError> validate_r5_r6_password(std::int64_t revision, std::string_view password,
                                                             std::string_view stored,
                                                             std::optional<std::string_view> user_value) {
  if (stored.size() < 48) return std::unexpected(DecryptionError::InvalidHashLength);
  auto h = revision_hash(revision, password, stored.substr(32, 8), user_value);
  if (!h) return std::unexpected(h.error());
  if (*h != stored.substr(0, 32)) return std::unexpected(DecryptionError::IncorrectPassword);
  return {};
}

std::expected<std::string, DecryptionError> resolve_user_password(const EncryptionDictionary& d,
                                                                  const Document& doc,
                                                                  std::string_view password) {
  if (d.revision >= 2 && d.revision <= 4) {
    // Any failure of the user check, not just a wrong password, leads on to the owner check, whose
    // result the caller then sees.
    if (authenticate_user_password(d, doc, password)) return std::string(password);
    return authenticate_owner_password(d, doc, password);
  }
  if (d.revision == 5 || d.revision == 6) return std::string(password);
  return std::unexpected(DecryptionError::UnsupportedRevision);
}

std::expected<std::string, DecryptionError> compute_file_key(const EncryptionDictionary& d,
                                                             const Document& doc, std::string_view password) {
  if (d.revision >= 2 && d.revision <= 4) return compute_file_key_r2_r4(d, doc, password);
  if (d.revision != 5 && d.revision != 6) return std::unexpected(DecryptionError::UnsupportedRevision);
  password = password.substr(0, std::min(password.size(), kMaxPasswordR5R6));
  const std::string zero_iv(16, '\0');
  std::string_view o = d.owner_value, u = d.user_value;
  // Sizes are checked before any slicing, since substr throws when its start lies past the end.
  if (o.size() < 48 || u.size() < 48) return std::unexpected(DecryptionError::InvalidHashLength);
  if (d.owner_encrypted.size() != 32 || d.user_encrypted.size() != 32 || d.permissions_value.size() != 16)
    return std::unexpected(DecryptionError::InvalidCipherTextLength);
  if (validate_r5_r6_password(d.revision, password, o, u.substr(0, 48))) {
    auto k = revision_hash(d.revision, password, o.substr(40, 8), u.substr(0, 48));
    if (!k) return std::unexpected(k.error());
    return aes_cbc_raw(*k, zero_iv, d.owner_encrypted, CryptDirection::Decrypt);
  }
  if (validate_r5_r6_password(d.revision, password, u, std::nullopt)) {
    auto k = revision_hash(d.revision, password, u.substr(40, 8), std::nullopt);
    if (!k) return std::unexpected(k.error());
    std::string key = aes_cbc_raw(*k, zero_iv, d.user_encrypted, CryptDirection::Decrypt);
    // Perms is a single AES block, so CBC with a zero IV gives the same result as ECB.
    std::string perms = aes_cbc_raw(key, zero_iv, d.permissions_value, CryptDirection::Decrypt);
    // Decrypted Perms repeats the permissions in bytes 0 to 3 and the metadata flag in byte 8,
    // with a fixed marker in 9 to 11. A mismatch with the dictionary is reported as a wrong
    // password.
    if (perms.substr(9, 3) != "adb" || perms.substr(0, 4) != le32(d.permissions) ||
        perms[8] != (d.encrypt_metadata ? 'T' : 'F'))
      return std::unexpected(DecryptionError::IncorrectPassword);
    return key;
  }
  return std::unexpected(DecryptionError::IncorrectPassword);
}

}  // namespace algorithms

}  // namespace folivar::encryption
