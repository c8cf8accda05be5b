/*
 * Saves edits to a PDF by appending a section to the unchanged bytes of the previous revision.
 * create_from pairs the parsed previous document with an update document, clone_object_to_update
 * copies objects there for editing, and get_object looks in the update before the previous
 * revision. save_incremental works on a clone: it runs its checks first, then appends the update's
 * objects, cross-reference data and trailer. If the previous document was decrypted, the objects
 * are encrypted again with its recorded state.
 */
#include "folivar/incremental.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "folivar/crypt_filters.hpp"
#include "folivar/security_handler.hpp"
#include "folivar/writer.hpp"

namespace folivar {

namespace writer {

namespace {

using Kind = IncrementalSaveError::Kind;

IncrementalSaveError pdf_error(Error e) { return IncrementalSaveError{Kind::Pdf, std::move(e), {}, {}}; }

IncrementalSaveError io_error(error::IoError::Kind k, std::string text) {
  return IncrementalSaveError{Kind::Io, {}, {}, error::IoError{k, std::move(text)}};
}

// Keys that belong to a cross-reference stream's own dictionary; they must
// not reach the trailer of the appended section.
constexpr std::string_view kStreamTrailerKeys[] = {"Type",        "W",      "Index",  "Filter",
                                                   "DecodeParms", "Length", "XRefStm"};

// The RC4-encrypted values of an object, as the handler would walk them.
std::multiset<std::string> rc4_values(const EncryptionState& state, const Object& obj) {
  std::multiset<std::string> out;
  encryption::visit_crypt_values(state, obj, [&](const CryptFilter& f, std::string_view bytes) {
    // Values under other methods do not take part in the reuse check, and empty ones use up no key
    // stream.
    if (f.method() == "V2" && !bytes.empty()) out.emplace(bytes);
  });
  return out;
}

// RC4 gives the same key stream to every value of one object number and
// generation. A changed object may be written again under its old id only
// when every value it encrypts with RC4 is one its stored version already
// held (the same plain bytes give the same stored bytes); otherwise two
// different plain texts would share a key stream.
std::expected<void, IncrementalSaveError> check_key_stream_reuse(const Document& previous, ObjectId id,
                                                                 const Object& obj) {
  const EncryptionState& state = *previous.encryption_state;
  std::multiset<std::string> wanted = rc4_values(state, obj);
  if (wanted.empty()) return {};
  // Looks at the object number alone, in both the reference table and the loaded objects, so a
  // number listed without a loaded object still counts as used.
  bool used_before = previous.reference_table.entries.contains(id.number) ||
                     std::any_of(previous.objects.begin(), previous.objects.end(),
                                 [&](const auto& e) { return e.first.number == id.number; });
  if (!used_before) return {};
  std::multiset<std::string> stored;
  // The stored version is looked up by number and generation. If it is not found, stored stays
  // empty and the first RC4 value of the changed object is refused.
  if (auto it = previous.objects.find(id); it != previous.objects.end())
    stored = rc4_values(state, it->second);
  for (const std::string& v : wanted)
    if (!stored.contains(v))
      return std::unexpected(
          io_error(error::IoError::Kind::Unsupported,
                   "cannot incrementally save this encrypted document: object " + std::to_string(id.number) +
                       " " + std::to_string(id.generation) +
                       " would be encrypted again with the RC4 key stream of its previous version"));
  return {};
}

}  // namespace

// kind decides which field holds the details: error for Pdf, detail for IncompleteObjects and io
// for Io. The other fields are left empty by the functions that build these errors.
std::string IncrementalSaveError::message() const {
  switch (kind) {
    case Kind::Pdf: return "cannot edit PDF: " + error.message();
    case Kind::IncompleteObjects: return "xref/object mismatch: " + detail;
    case Kind::Io: return "cannot save PDF: " + io.text;
  }
  return {};
}

std::string IncrementalSaveError::debug() const {
  switch (kind) {
    case Kind::Pdf: return "Pdf(" + error.debug() + ")";
    case Kind::IncompleteObjects: return "IncompleteObjects(\"" + detail + "\")";
    case Kind::Io: return "Io(\"" + io.text + "\")";
  }
  return {};
}

IncrementalSaveError invalid_trailer_size_error() {
  return IncrementalSaveError{Kind::IncompleteObjects, {}, "invalid trailer Size", {}};
}

std::expected<std::uint32_t, IncrementalSaveError> read_trailer_size(const Document& doc) {
  auto size = dictionary::get(doc.trailer, "Size");
  if (!size) return std::unexpected(pdf_error(size.error()));
  auto v = object::as_i64(**size);
  if (!v) return std::unexpected(pdf_error(v.error()));
  // The lower bound lets save_incremental subtract 1 without wrapping below zero, and the upper
  // one makes the cast to 32 bits lossless.
  if (*v < 1 || *v > 4294967294) return std::unexpected(invalid_trailer_size_error());
  return static_cast<std::uint32_t>(*v);
}

// Refuses a previous revision that still has its encryption dictionary, and a decrypted one whose
// Encrypt object id is unknown. save_incremental relies on the second test when it dereferences
// that id for the new trailer.
std::expected<void, IncrementalSaveError> check_incremental_save_supported(const IncrementalDocument& doc) {
  if (document::encrypt_dictionary(doc.previous))
    return std::unexpected(io_error(error::IoError::Kind::Unsupported,
                                    "incremental update of a still-encrypted PDF is not supported: call "
                                    "`Document::decrypt` on the previous revision first"));
  if (doc.previous.encryption_state && !doc.previous.encryption_state->encrypt_object_id)
    return std::unexpected(
        io_error(error::IoError::Kind::Unsupported,
                 "cannot incrementally save this decrypted document: the /Encrypt object id "
                 "was not recorded during decryption"));
  return {};
}

std::expected<std::string, IncrementalSaveError> save_incremental(const IncrementalDocument& original) {
  IncrementalDocument doc = incremental::clone_incremental_document(original);
  Document& update = doc.update;
  std::uint32_t max_id = doc.previous.max_id;
  // The last key is taken as the highest object number, which needs the map to be ordered by
  // number first.
  if (!update.objects.empty()) max_id = std::max(max_id, update.objects.rbegin()->first.number);
  update.max_id = max_id;
  auto size = read_trailer_size(doc.previous);
  if (!size) return std::unexpected(size.error());
  // Size is one more than the highest object number, so a Size of 10 raises max_id to at least 9
  // even if no loaded object has that number.
  update.max_id = std::max(update.max_id, *size - 1);
  if (auto ok = check_incremental_save_supported(doc); !ok) return std::unexpected(ok.error());

  const std::optional<EncryptionState>& state = doc.previous.encryption_state;
  if (state) {
    // All objects are checked before any output is built, so a refused save does no writing. The
    // structural objects skipped here must be the same ones the writing loop skips, or an object
    // could be written without its key stream check.
    for (const auto& [id, obj] : update.objects) {
      if (is_structural_object(obj)) continue;
      if (auto ok = check_key_stream_reuse(doc.previous, id, obj); !ok) return std::unexpected(ok.error());
    }
  }

  std::string buffer = doc.previous_bytes;
  // The count starts at the length of the previous bytes, not at 0, so positions taken from it
  // refer to the whole saved file. The first appended object then starts on a line of its own.
  CountingOutput out{buffer, buffer.size()};
  if (!buffer.empty() && buffer.back() != '\n') out.put('\n');

  Xref xref;
  // Size is normally the highest number plus 1; at the 32-bit maximum it stays there, since adding
  // 1 would wrap to 0.
  xref.size = update.max_id == std::numeric_limits<std::uint32_t>::max() ? update.max_id : update.max_id + 1;
  xref.kind = doc.previous.reference_table.kind;
  for (const auto& [id, obj] : update.objects) {
    if (is_structural_object(obj)) continue;
    if (!state) {
      if (auto r = write_indirect_object(out, id.number, id.generation, obj, xref); !r)
        return std::unexpected(pdf_error(r.error()));
      continue;
    }
    // Encryption works on a copy, so the update keeps its plain value. The key depends on the
    // number and generation passed here, which must match those the object is written under.
    Object copy = obj;
    if (auto c = encryption::crypt_object(*state, id.number, id.generation, copy, CryptDirection::Encrypt);
        !c)
      return std::unexpected(io_error(error::IoError::Kind::Other, error::message(c.error())));
    if (auto r = write_indirect_object(out, id.number, id.generation, copy, xref); !r)
      return std::unexpected(pdf_error(r.error()));
  }

  Dictionary kept_trailer = update.trailer;
  for (std::string_view k : kStreamTrailerKeys) update.trailer.remove(k);
  // The appended trailer has to name the encryption dictionary again; without it a reader would
  // take the encrypted values for plain ones.
  if (state) update.trailer.set("Encrypt", Object::reference(*state->encrypt_object_id));
  auto written = write_xref_and_trailer(update, out, xref, out.count);
  update.trailer = std::move(kept_trailer);
  if (!written) return std::unexpected(pdf_error(written.error()));
  return buffer;
}

}  // namespace writer

namespace incremental {

IncrementalDocument create_from(std::string previous_bytes, Document previous) {
  Dictionary trailer = previous.trailer;
  // Prev links the new section to the previous cross-reference data, through which unchanged
  // objects are found. An xref_start of 0 leaves the copied trailer's Prev as it was.
  if (previous.xref_start != 0)
    trailer.set("Prev", Object::integer(static_cast<std::int64_t>(previous.xref_start)));
  Document update = document::new_with_trailer(std::move(trailer), previous.reference_table.kind,
                                               previous.max_id, previous.max_bookmark_id);
  // previous is moved last, because the trailer and the new document above are built from its
  // fields.
  return IncrementalDocument{std::move(previous), std::move(previous_bytes), std::move(update)};
}

std::expected<void, Error> clone_object_to_update(IncrementalDocument& doc, ObjectId id) {
  // An object already in the update is kept, so a repeated call does not overwrite edits made to
  // it.
  if (doc.update.objects.contains(id)) return {};
  auto it = doc.previous.objects.find(id);
  if (it == doc.previous.objects.end()) return std::unexpected(Error::object_not_found(id));
  auto d = document::dereference(doc.previous, it->second);
  if (!d) return std::unexpected(d.error());
  // If the stored object is a reference, the object it resolves to is copied, but under the id
  // that was asked for.
  doc.update.objects.emplace(id, *d->second);
  return {};
}

// The update hides the previous version of an object. The pointer refers into one of the two maps,
// so it is valid only while doc and that entry exist.
std::expected<const Object*, Error> get_object(const IncrementalDocument& doc, ObjectId id) {
  if (auto it = doc.update.objects.find(id); it != doc.update.objects.end()) return &it->second;
  if (auto it = doc.previous.objects.find(id); it != doc.previous.objects.end()) return &it->second;
  return std::unexpected(Error::object_not_found(id));
}

IncrementalDocument clone_incremental_document(const IncrementalDocument& doc) {
  return IncrementalDocument{document::clone_document(doc.previous), doc.previous_bytes,
                             document::clone_document(doc.update)};
}

}  // namespace incremental

}  // namespace folivar
