/*
 * Reads the encryption dictionary of a document, checks a password against it, derives the file
 * key and applies it to the strings and streams of single objects. open_document ties the first
 * part together: it authenticates, prepares the password by revision, computes the key and gathers
 * the results in an EncryptionState. crypt_object and visit_crypt_values take such a state and
 * share one Walker, which finds the values and picks a filter for each, while a callback does the
 * work. Revisions 2 to 4 and revisions 5 and 6 prepare and check passwords in different ways.
 */
#include "folivar/security_handler.hpp"

#include <memory>
#include <set>

#include "folivar/crypt_filters.hpp"

namespace folivar::encryption {

using error::DecryptionError;

namespace {

std::expected<void, Error> fail(DecryptionError k) { return std::unexpected(Error::decryption(k)); }

// O and U: 32 bytes below revision 5, the first 48 of at least 48 from 5 on.
std::expected<std::string, Error> hash_value(const Dictionary& d, std::string_view key, std::int64_t r,
                                             DecryptionError missing) {
  const Object* o = d.find(key);
  if (!o) return std::unexpected(Error::decryption(missing));
  const String* s = o->if_string();
  if (!s) return std::unexpected(Error::decryption(DecryptionError::InvalidType));
  // From revision 5 on the value is a 32-byte hash followed by two 8-byte salts, which makes 48.
  // Bytes after that are padding and are cut off, while a shorter value cannot hold all three
  // parts.
  if (r >= 5) {
    if (s->bytes.size() < 48) return std::unexpected(Error::decryption(DecryptionError::InvalidHashLength));
    return s->bytes.substr(0, 48);
  }
  if (s->bytes.size() != 32) return std::unexpected(Error::decryption(DecryptionError::InvalidHashLength));
  return s->bytes;
}

// OE, UE and Perms: a fixed length from revision 5 on, anything below.
std::expected<std::string, Error> cipher_value(const Dictionary& d, std::string_view key, std::int64_t r,
                                               std::size_t length) {
  const Object* o = d.find(key);
  const String* s = o ? o->if_string() : nullptr;
  // Below revision 5 these entries play no part, so a missing one or one of the wrong type gives
  // an empty string and no error.
  if (r >= 5) {
    if (!s || s->bytes.size() != length)
      return std::unexpected(Error::decryption(DecryptionError::InvalidCipherTextLength));
    return s->bytes;
  }
  return s ? s->bytes : std::string();
}

// Changes an object in place. A failure is noted in result and the walk goes on, so after a
// failure some values may already be transformed. The state is held by reference and must outlive
// the walker.
struct Walker {
  const EncryptionState& state;
  // Transforms the bytes with the filter; returns a failure or nothing.
  std::function<std::optional<DecryptionError>(const CryptFilter&, std::string&)> apply;
  std::optional<DecryptionError> result;

  std::shared_ptr<const CryptFilter> named(const std::string& name) const {
    // The document's own filters are looked up first, so one defined under the name Identity comes
    // before the predefined one. An empty name skips the lookup and gets RC4.
    if (!name.empty()) {
      auto it = state.crypt_filters.find(name);
      if (it != state.crypt_filters.end()) return it->second;
      // Identity is a predefined filter name: no transformation.
      if (name == "Identity") return std::make_shared<IdentityCryptFilter>();
    }
    return std::make_shared<Rc4CryptFilter>();
  }

  void note(std::optional<DecryptionError> e) {
    // Keeps the first failure among strings, so a later one does not hide it.
    if (e && !result) result = e;
  }

  void string(std::string& bytes) { note(apply(*named(state.string_filter), bytes)); }

  void dictionary(Dictionary& d) {
    // The Contents of a signature is stored unencrypted, so it must be left alone in both
    // directions. Type is optional in a signature dictionary, hence the second test for ByteRange
    // together with Contents. The other entries are still walked.
    bool keep_contents = dictionary::has_type(d, "Sig") || dictionary::has_type(d, "DocTimeStamp") ||
                         (d.find("ByteRange") && d.find("Contents"));
    for (DictEntry& e : d.entries()) {
      if (keep_contents && e.key == "Contents") continue;
      object(e.value);
    }
  }

  // A Crypt entry among the stream's own filters overrides the document's default for streams.
  // With a parameter dictionary, its Name picks the filter, and a missing or unknown Name means
  // that the content is left untransformed.
  std::shared_ptr<const CryptFilter> stream_filter(const Stream& s) const {
    auto names = object::filters(s);
    if (names) {
      bool crypt = false;
      for (const std::string& n : *names) crypt = crypt || n == "Crypt";
      const Object* parms = s.dict.find("DecodeParms");
      if (crypt && parms && parms->is_dictionary()) {
        const Object* nm = parms->if_dictionary()->find("Name");
        if (nm && nm->is_name()) {
          auto it = state.crypt_filters.find(nm->if_name()->bytes);
          if (it != state.crypt_filters.end()) return it->second;
        }
        return std::make_shared<IdentityCryptFilter>();
      }
    }
    return named(state.stream_filter);
  }

  void object(Object& o) {
    if (Stream* s = o.if_stream()) {
      // Cross-reference streams are never encrypted, as they have to be read before any key can be
      // known. Neither their strings nor their content may be touched.
      if (dictionary::has_type(s->dict, "XRef")) return;
      // With EncryptMetadata false, metadata is stored in the clear, and both its dictionary and
      // its content are passed over.
      if (!state.encrypt_metadata && metadata(s->dict)) return;
      auto filter = stream_filter(*s);
      // Strings in the stream's dictionary go through the string filter, which may differ from the
      // filter used for the content.
      dictionary(s->dict);
      auto e = apply(*filter, s->content);
      if (e) result = e;  // a failure on the content replaces an earlier one
      else s->dict.set("Length", Object::integer(static_cast<std::int64_t>(s->content.size())));
      return;
    }
    if (Dictionary* d = o.if_dictionary()) {
      if (!state.encrypt_metadata && metadata(*d)) return;
      dictionary(*d);
      return;
    }
    if (Array* a = o.if_array()) {
      for (Object& e : *a) object(e);
      return;
    }
    // Numbers, names and references stay as they are. References are not followed, because the
    // object they name is encrypted under its own id.
    if (auto* s = std::get_if<String>(&o.value)) string(s->bytes);
  }

  static bool metadata(const Dictionary& d) {
    auto t = dictionary::type_name(d);
    return t && *t == "Metadata";
  }
};

}  // namespace

// The Encrypt entry must be a reference; a value of another type returns the error of
// as_reference.
std::expected<const Dictionary*, Error> get_encryption_dictionary(const Document& doc) {
  auto e = dictionary::get(doc.trailer, "Encrypt");
  if (!e) return std::unexpected(e.error());
  auto r = object::as_reference(**e);
  if (!r) return std::unexpected(r.error());
  return document::get_dictionary(doc, *r);
}

std::expected<EncryptionDictionary, Error> read_encryption_dictionary(const Document& doc) {
  auto got = get_encryption_dictionary(doc);
  // Whatever stopped the lookup is reported as a missing dictionary; authenticate looks first on
  // its own to tell an unencrypted file apart.
  if (!got) return std::unexpected(Error::decryption(DecryptionError::MissingEncryptDictionary));
  const Dictionary& d = **got;
  EncryptionDictionary out;
  if (const Object* em = d.find("EncryptMetadata")) {
    auto b = object::as_bool(*em);
    if (!b) return std::unexpected(Error::decryption(DecryptionError::InvalidType));
    out.encrypt_metadata = *b;
  }
  // Kept aside until V is known, because the lengths allowed depend on the version. A negative
  // value is refused before that.
  std::optional<std::int64_t> length;
  if (const Object* l = d.find("Length")) {
    auto v = object::as_i64(*l);
    if (!v) return std::unexpected(v.error());
    if (*v < 0) return std::unexpected(Error::try_from_int());
    length = *v;
  }
  const Object* v = d.find("V");
  if (!v) return std::unexpected(Error::decryption(DecryptionError::MissingVersion));
  const std::int64_t* vv = v->if_integer();
  if (!vv) return std::unexpected(Error::decryption(DecryptionError::InvalidType));
  out.version = *vv;
  auto bad_length = std::unexpected(Error::decryption(DecryptionError::InvalidKeyLength));
  switch (*vv) {
    case 0:
    case 3: return std::unexpected(Error::decryption(DecryptionError::InvalidVersion));
    case 1:
      if (length && *length != 40) return bad_length;
      // Without a Length, versions 1 and 2 keep the key length that EncryptionDictionary starts
      // with.
      if (length) out.key_length = 40;
      break;
    case 2:
      // Whole bytes from 40 to 128 bits: 56 passes, while 60 and 136 are refused.
      if (length && (*length % 8 != 0 || *length < 40 || *length > 128)) return bad_length;
      if (length) out.key_length = static_cast<std::uint32_t>(*length);
      break;
    case 4:
      if (length && *length != 128) return bad_length;
      // Set even when Length is absent, because this version allows only one size; the same goes
      // for version 5 and its 256 bits.
      out.key_length = 128;
      break;
    case 5:
      if (length && *length != 256) return bad_length;
      out.key_length = 256;
      break;
    default: return std::unexpected(Error::decryption(DecryptionError::UnsupportedVersion));
  }
  const Object* r = d.find("R");
  if (!r) return std::unexpected(Error::decryption(DecryptionError::MissingRevision));
  const std::int64_t* rv = r->if_integer();
  if (!rv) return std::unexpected(Error::decryption(DecryptionError::InvalidType));
  // The revision has to be read before the values below, as it decides which lengths hash_value
  // and cipher_value accept.
  out.revision = *rv;
  auto o = hash_value(d, "O", out.revision, DecryptionError::MissingOwnerPassword);
  if (!o) return std::unexpected(o.error());
  out.owner_value = std::move(*o);
  auto oe = cipher_value(d, "OE", out.revision, 32);
  if (!oe) return std::unexpected(oe.error());
  out.owner_encrypted = std::move(*oe);
  auto u = hash_value(d, "U", out.revision, DecryptionError::MissingUserPassword);
  if (!u) return std::unexpected(u.error());
  out.user_value = std::move(*u);
  auto ue = cipher_value(d, "UE", out.revision, 32);
  if (!ue) return std::unexpected(ue.error());
  out.user_encrypted = std::move(*ue);
  const Object* p = d.find("P");
  if (!p) return std::unexpected(Error::decryption(DecryptionError::MissingPermissions));
  const std::int64_t* pv = p->if_integer();
  if (!pv) return std::unexpected(Error::decryption(DecryptionError::InvalidType));
  out.permissions = *pv;
  auto perms = cipher_value(d, "Perms", out.revision, 16);
  if (!perms) return std::unexpected(perms.error());
  out.permissions_value = std::move(*perms);
  return out;
}

std::expected<std::string, Error> prepare_password_r5_r6(std::string_view text) {
  auto p = saslprep(text);
  if (!p) return std::unexpected(Error::decryption(DecryptionError::StringPrep, p.error().text));
  return std::move(*p);
}

// The revision picks the preparation, and one outside 2 to 6 is refused here, before any key is
// computed.
std::expected<std::string, Error> prepare_password(const EncryptionDictionary& d, std::string_view text) {
  if (d.revision >= 2 && d.revision <= 4) return prepare_password_r2_r4(text);
  if (d.revision == 5 || d.revision == 6) return prepare_password_r5_r6(text);
  return std::unexpected(Error::decryption(DecryptionError::UnsupportedRevision));
}

std::expected<std::string, Error> normalize_password(const EncryptionDictionary& d, const Document& doc,
                                                     std::string_view prepared) {
  auto r = algorithms::resolve_user_password(d, doc, prepared);
  if (!r) return std::unexpected(Error::decryption(r.error()));
  return std::move(*r);
}

std::expected<std::string, Error> compute_file_key(const EncryptionDictionary& d, const Document& doc,
                                                   std::string_view password) {
  auto k = algorithms::compute_file_key(d, doc, password);
  if (!k) return std::unexpected(Error::decryption(k.error()));
  return std::move(*k);
}

// Succeeds when the password fits as either owner or user. Both checks are run, and when both fail
// the error of the user check is the one returned.
std::expected<void, Error> authenticate(const Document& doc, std::string_view password) {
  // Tested apart from the full read so that a file without encryption gets its own error, not one
  // about a missing dictionary.
  if (!get_encryption_dictionary(doc)) return std::unexpected(Error::not_encrypted());
  auto d = read_encryption_dictionary(doc);
  if (!d) return std::unexpected(d.error());
  if (d->revision >= 2 && d->revision <= 4) {
    std::string p = algorithms::password_to_pdfdoc(password);
    auto owner = algorithms::authenticate_owner_password(*d, doc, p);
    auto user = algorithms::authenticate_user_password(*d, doc, p);
    if (owner || user) return {};
    return fail(user.error());
  }
  if (d->revision == 5 || d->revision == 6) {
    auto p = prepare_password_r5_r6(password);
    if (!p) return std::unexpected(p.error());
    std::string_view u = d->user_value;
    // From revision 5 on the owner hash also covers the stored user value, so that value is passed
    // along; the user hash has no such extra input.
    auto owner = algorithms::validate_r5_r6_password(d->revision, *p, d->owner_value, u);
    auto user = algorithms::validate_r5_r6_password(d->revision, *p, u, std::nullopt);
    if (owner || user) return {};
    return fail(user.error());
  }
  return fail(DecryptionError::UnsupportedRevision);
}

// Has three outcomes: a state when a password fits, an empty optional when the empty password
// fails and no other was given, and an error when the given password fails or a later step does.
std::expected<std::optional<EncryptionState>, Error> open_document(const Document& doc,
                                                                   std::optional<std::string_view> password) {
  std::string_view chosen;
  // The empty password is tried first even when the caller gave one, since files with only an
  // owner password open with it. In that case chosen stays empty and the caller's password is not
  // used.
  if (!authenticate(doc, "")) {
    if (!password) return std::optional<EncryptionState>();
    if (!authenticate(doc, *password)) return std::unexpected(Error::invalid_password());
    chosen = *password;
  }
  auto d = read_encryption_dictionary(doc);
  if (!d) return std::unexpected(d.error());
  auto prepared = prepare_password(*d, chosen);
  if (!prepared) return std::unexpected(prepared.error());
  auto dict = document::encrypt_dictionary(doc);
  if (!dict) return std::unexpected(Error::not_encrypted());
  const Object* filter = (*dict)->find("Filter");
  if (!filter) return std::unexpected(Error::dict_key("Filter"));
  const Name* fname = filter->if_name();
  if (!fname) return std::unexpected(Error::object_type("Name", type_name(*filter)));
  // The handler name is checked only after the password, so with both wrong the caller hears about
  // the password.
  if (fname->bytes != "Standard") return std::unexpected(Error::unsupported_security_handler(fname->bytes));
  // The key must be computed from the normalized password, not from the prepared one directly, as
  // the password that was accepted may be the owner's.
  auto normalized = normalize_password(*d, doc, *prepared);
  if (!normalized) return std::unexpected(normalized.error());
  auto key = compute_file_key(*d, doc, *normalized);
  if (!key) return std::unexpected(key.error());
  EncryptionState s;
  s.key_length = d->key_length;
  s.file_key = std::move(*key);
  s.owner_value = d->owner_value;
  s.owner_encrypted = d->owner_encrypted;
  s.user_value = d->user_value;
  s.user_encrypted = d->user_encrypted;
  s.permissions_value = d->permissions_value;
  s.version = d->version;
  s.revision = d->revision;
  s.permissions = d->permissions;
  s.encrypt_metadata = d->encrypt_metadata;
  // Crypt filters exist only from version 4 on. Below that the filter names are left as
  // EncryptionState starts them and the dictionary's StmF and StrF are not read.
  if (d->version >= 4) {
    std::set<std::string> unknown;
    s.crypt_filters = read_crypt_filters(doc, &unknown);
    if (const Object* n = (*dict)->find("StmF"); n && n->is_name()) s.stream_filter = n->if_name()->bytes;
    if (const Object* n = (*dict)->find("StrF"); n && n->is_name()) s.string_filter = n->if_name()->bytes;
    // Streams or strings whose filter uses a method that cannot be applied: decrypting them
    // with a stand-in would hand out garbage for every object, so the document is not opened.
    for (const std::string* name : {&s.stream_filter, &s.string_filter}) {
      if (!s.crypt_filters.contains(*name) && unknown.contains(*name))
        return std::unexpected(Error::decryption(DecryptionError::UnsupportedEncryption));
    }
  }
  return std::optional<EncryptionState>(std::move(s));
}

// The number and generation must be those of the indirect object that holds the value, because
// they go into the key. Strings nested deep inside arrays or dictionaries use the same id. On
// failure the object may be partly transformed, and the caller gets the error that the walk kept.
std::expected<void, DecryptionError> crypt_object(const EncryptionState& state, std::uint32_t number,
                                                  std::uint16_t generation, Object& object,
                                                  CryptDirection direction) {
  const ObjectId id{number, generation};
  Walker w{state,
           [&](const CryptFilter& f, std::string& bytes) -> std::optional<DecryptionError> {
             auto key = f.compute_key(state.file_key, id);
             if (!key) return key.error();
             auto out =
                 direction == CryptDirection::Decrypt ? f.decrypt(*key, bytes) : f.encrypt(*key, bytes);
             if (!out) return out.error();
             // Replaced only after success, so a value that fails keeps its earlier bytes.
             bytes = std::move(*out);
             return std::nullopt;
           },
           std::nullopt};
  w.object(object);
  if (w.result) return std::unexpected(*w.result);
  return {};
}

void visit_crypt_values(const EncryptionState& state, const Object& object, const CryptVisitor& visit) {
  // The walker needs an object it can change and also rewrites the Length of streams, so it is
  // given a copy and the caller's object stays as it was.
  Object copy = object;
  Walker w{state,
           [&](const CryptFilter& f, std::string& bytes) -> std::optional<DecryptionError> {
             visit(f, bytes);
             // The visitor reports no failure, so the walk's result stays empty and is not looked
             // at.
             return std::nullopt;
           },
           std::nullopt};
  w.object(copy);
}

}  // namespace folivar::encryption
