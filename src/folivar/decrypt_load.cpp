// Loading the objects of a file whose trailer names an Encrypt dictionary:
// the raw text of every object is collected, the encryption dictionary is
// read as stored, the standard security handler opens the file (with the
// empty password, then the reader's password if it has one), and every
// object is parsed from its raw text and decrypted.
#include <map>
#include <vector>

#include "folivar/reader.hpp"
#include "folivar/security_handler.hpp"

namespace folivar::reader {

namespace {

bool white(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::size_t skip_white(std::string_view s, std::size_t i) {
  while (i < s.size() && white(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

std::optional<std::uint64_t> digits(std::string_view s, std::size_t& i, std::uint64_t max) {
  std::size_t start = i;
  std::uint64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (v > max) return std::nullopt;
    ++i;
  }
  if (i == start) return std::nullopt;
  return v;
}

// The raw bytes of the object at an offset, with the id of its header.
std::optional<std::pair<ObjectId, std::string_view>> raw_object_at(std::string_view input,
                                                                   std::uint64_t offset) {
  if (offset >= input.size()) return std::nullopt;
  std::size_t i = skip_white(input, static_cast<std::size_t>(offset));
  auto number = digits(input, i, 4294967295u);
  if (!number) return std::nullopt;
  i = skip_white(input, i);
  auto generation = digits(input, i, 65535);
  if (!generation) return std::nullopt;
  i = skip_white(input, i);
  if (input.compare(i, 3, "obj") != 0) return std::nullopt;
  auto end = find_endobj(input, i + 3);
  if (!end) return std::nullopt;
  ObjectId id{static_cast<std::uint32_t>(*number), static_cast<std::uint16_t>(*generation)};
  std::size_t start = static_cast<std::size_t>(offset);
  return std::pair{id, input.substr(start, *end + 6 - start)};
}

// A stream whose Length could not be settled takes the bytes up to its
// "endstream" within the raw text.
void complete_deferred(Object& obj, std::string_view raw) {
  Stream* st = obj.if_stream();
  if (!st || !st->start_position || !st->content.empty()) return;
  std::uint64_t start = *st->start_position;
  st->start_position.reset();
  std::size_t end = raw.rfind("endstream");
  if (end == std::string_view::npos || end < start) return;
  std::size_t stop = end;
  if (stop > start && raw[stop - 1] == '\n') --stop;
  if (stop > start && raw[stop - 1] == '\r') --stop;
  object::set_content(*st, std::string(raw.substr(static_cast<std::size_t>(start), stop - start)));
}

std::expected<std::pair<ObjectId, Object>, Error> parse_raw(Reader& reader, std::string_view bytes,
                                                            bool recovery);
std::expected<std::pair<ObjectId, Object>, Error> parse_with_longer_spans(Reader& reader,
                                                                          std::string_view raw);

}  // namespace

std::optional<std::size_t> find_endobj(std::string_view bytes, std::size_t start) {
  if (start > bytes.size()) return std::nullopt;
  std::size_t p = bytes.find("endobj", start);
  if (p == std::string_view::npos) return std::nullopt;
  return p;
}

std::expected<std::pair<ObjectId, Object>, Error> parse_raw_object(Reader& reader, std::string_view bytes) {
  return parse_raw(reader, bytes, true);
}

namespace {

std::expected<std::pair<ObjectId, Object>, Error> parse_raw(Reader& reader, std::string_view bytes,
                                                            bool recovery) {
  VisitedSet visited;
  auto o = parser::indirect_object(bytes, 0, std::nullopt, &reader, visited, recovery, std::nullopt);
  if (!o) return std::unexpected(o.error());
  complete_deferred(o->object, bytes);
  return std::pair{o->id, std::move(o->object)};
}

// Stream data may itself hold the bytes "endobj" (encrypted data is
// arbitrary). The text up to the first one is tried first without guessing
// a stream's length, then the spans up to the following ones within the
// object's end bound; only when none of them parses exactly is the first
// span read with length recovery.
std::expected<std::pair<ObjectId, Object>, Error> parse_with_longer_spans(Reader& reader,
                                                                          std::string_view raw) {
  auto exact = parse_raw(reader, raw, false);
  if (exact || raw.empty()) return exact;
  const std::size_t start = static_cast<std::size_t>(raw.data() - reader.input.data());
  if (auto bound = end_bound(reader, start)) {
    std::string_view limit = reader.input.substr(start, static_cast<std::size_t>(*bound) - start);
    std::size_t end = raw.size();
    for (int tries = 0; tries < 16; ++tries) {
      auto next = find_endobj(limit, end);
      if (!next) break;
      end = *next + 6;
      if (auto again = parse_raw(reader, limit.substr(0, end), false)) return again;
    }
  }
  return parse_raw_object(reader, raw);
}

}  // namespace

void load_encrypted_objects(Reader& reader) {
  Document& doc = reader.document;
  std::map<ObjectId, std::string_view> raw;
  struct Member {
    std::uint32_t number, container, index;
  };
  std::vector<Member> compressed;
  for (auto& [n, e] : doc.reference_table.entries) {
    if (auto normal = std::get_if<XrefNormal>(&e)) {
      if (auto r = raw_object_at(reader.input, normal->offset)) raw.insert_or_assign(r->first, r->second);
    } else if (auto c = std::get_if<XrefCompressed>(&e)) {
      compressed.push_back(Member{n, c->container, c->index});
    }
  }

  std::optional<ObjectId> encrypt_id;
  if (const Object* e = doc.trailer.find("Encrypt"); e && e->is_reference()) {
    encrypt_id = *e->if_reference();
    if (!raw.empty()) {
      if (auto it = raw.find(*encrypt_id); it != raw.end())
        if (auto parsed = parse_raw_object(reader, it->second))
          doc.objects.insert_or_assign(*encrypt_id, std::move(parsed->second));
    } else {
      VisitedSet visited;
      if (auto fetched = fetch_object(reader, *encrypt_id, visited))
        doc.objects.insert_or_assign(*encrypt_id, std::move(fetched->second));
    }
  }

  auto opened = encryption::open_document(doc, reader.password);
  if (!opened || !*opened) {
    // Without a password that opens it the document keeps its Encrypt
    // entry and holds at most the encryption dictionary. A refused
    // caller password or a broken handler set-up is recorded as the
    // load's failure by read_document.
    if (!opened) reader.encryption_failure = opened.error();
    return;
  }
  reader.encryption = std::move(**opened);
  const EncryptionState& state = *reader.encryption;

  for (auto& [id, bytes] : raw) {
    if (encrypt_id && id == *encrypt_id) continue;
    auto parsed = parse_with_longer_spans(reader, bytes);
    if (!parsed) continue;
    (void)encryption::crypt_object(state, id.number, id.generation, parsed->second, CryptDirection::Decrypt);
    doc.objects.insert_or_assign(id, std::move(parsed->second));
  }

  std::map<std::uint32_t, std::vector<std::uint32_t>> by_container;
  for (const Member& m : compressed) by_container[m.container].push_back(m.number);
  for (auto& [container, numbers] : by_container) {
    auto it = doc.objects.find(ObjectId{container, 0});
    if (it == doc.objects.end()) continue;
    const Stream* st = it->second.if_stream();
    if (!st) continue;
    auto decoded = object_stream::decode(*st, reader.decompression_cap);
    if (!decoded) continue;
    for (std::uint32_t n : numbers) {
      auto mi = decoded->objects.find(ObjectId{n, 0});
      if (mi != decoded->objects.end()) doc.objects.insert_or_assign(ObjectId{n, 0}, mi->second);
    }
  }

  doc.encryption_state = state;
  doc.encryption_state->encrypt_object_id = encrypt_id;
  if (encrypt_id) doc.objects.erase(*encrypt_id);
  doc.trailer.remove("Encrypt");
}

std::expected<void, Error> decrypt_fetched(Reader& reader, ObjectId id, Object& object) {
  if (!reader.encryption) return {};
  const Object* e = reader.document.trailer.find("Encrypt");
  if (!e || !e->is_reference() || *e->if_reference() == id) return {};
  auto r =
      encryption::crypt_object(*reader.encryption, id.number, id.generation, object, CryptDirection::Decrypt);
  if (!r) return std::unexpected(Error::decryption(r.error()));
  return {};
}

}  // namespace folivar::reader
