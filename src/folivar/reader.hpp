// Loading a PDF file held in memory into a Document.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "folivar/document.hpp"
#include "folivar/load_error.hpp"
#include "folivar/object_stream.hpp"
#include "folivar/parser.hpp"

namespace folivar {

namespace reader {

inline constexpr std::uint64_t kDecompressionCap = 8388608;
// Nested fetches (a Length that refers to an object whose own Length refers
// onwards, or object streams held in object streams) stop at this depth.
inline constexpr std::size_t kMaxFetchDepth = 128;

}  // namespace reader

// Working state of one load.
class Reader : public LengthResolver {
 public:
  explicit Reader(std::string_view bytes);

  std::string_view input;
  Document document;
  std::uint64_t decompression_cap = reader::kDecompressionCap;
  std::vector<std::uint64_t> object_offsets;
  std::map<ObjectId, std::string> raw_objects;
  // Set while the chain of sections is read when a corrected offset was used.
  bool relocated = false;
  // The password tried after the empty one for an encrypted file (none by
  // default), and the handler state once the file has been opened.
  std::optional<std::string> password;
  std::optional<EncryptionState> encryption;
  // Set when opening the encrypted file failed in a way that ends the load.
  std::optional<Error> encryption_failure;

  std::expected<Object, Error> resolve(ObjectId id, VisitedSet& visited) override;

  std::mutex cache_lock;
  std::map<std::uint32_t, std::shared_ptr<const ObjectStream>> object_stream_cache;  // null: failed
};

namespace reader {

std::expected<Document, PdfLoadError> load_mem(std::string_view bytes);
std::expected<Document, Error> read_document(Reader& reader);

// Cross-reference sections.
std::optional<std::pair<std::uint32_t, std::uint16_t>> probe_object_header(std::string_view bytes);
struct Section {
  Xref table;
  Dictionary trailer;
};
std::expected<Section, Error> parse_xref_section(Reader& reader, std::uint64_t offset);
struct Entries {
  std::vector<std::optional<XrefNormal>> entries;  // in order; none for a dropped entry
  std::string_view rest;
};
Entries parse_xref_entries(std::string_view bytes);
std::expected<Section, Error> decode_xref_stream(Stream stream, std::optional<std::uint64_t> cap);
std::expected<std::vector<std::int64_t>, Error> integer_array(const Object& o);

struct LocatedSection {
  Xref table;
  Dictionary trailer;
  std::uint64_t offset = 0;
  bool relocated = false;
};
std::expected<LocatedSection, Error> read_xref_section_at(Reader& reader, std::uint64_t offset);
std::expected<void, Error> merge_xref_stream_section(Reader& reader, Xref& table,
                                                     std::optional<Object> xref_stm);
bool keep_object_stream_member(const std::map<std::uint32_t, std::uint32_t>& compressed,
                               std::uint32_t container, std::uint32_t number);

// Recovery scan: a rebuilt table and a trailer, or nothing.
std::optional<Section> recover_xref(Reader& reader);
// Whether the recovery scan finds an object header whose number has no entry in the table: the
// chain of sections that made the table lost part of the file. A header at one of `sections`
// (where a cross-reference stream was read) belongs to the table itself.
bool table_lost_objects(std::string_view input, const Xref& table,
                        const std::vector<std::uint64_t>& sections);

// Object loading.
std::optional<std::pair<ObjectId, Object>> load_entry(Reader& reader, std::uint32_t number,
                                                      const XrefEntry& entry);
std::expected<std::pair<ObjectId, Object>, Error> fetch_object(Reader& reader, ObjectId id,
                                                               VisitedSet& visited);
void load_objects(Reader& reader);
// Objects of a file whose trailer names an Encrypt dictionary.
void load_encrypted_objects(Reader& reader);
// Decrypts an object fetched on demand when the file is encrypted and the
// object is not the encryption dictionary itself.
std::expected<void, Error> decrypt_fetched(Reader& reader, ObjectId id, Object& object);
// The indirect object in the raw bytes of one object (offset 0, no expected id).
std::expected<std::pair<ObjectId, Object>, Error> parse_raw_object(Reader& reader, std::string_view bytes);
// The position of the first "endobj" at or after start.
std::optional<std::size_t> find_endobj(std::string_view bytes, std::size_t start);

// The end bound of an object at an offset (exclusive), or InvalidOffset.
std::expected<std::uint64_t, Error> end_bound(const Reader& reader, std::uint64_t offset);

}  // namespace reader

}  // namespace folivar
