// Incremental updates: the previous file's bytes stay as they are and the
// new and changed objects, a cross-reference section and a trailer follow.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "folivar/document.hpp"

namespace folivar {

struct IncrementalDocument {
  Document previous;           // as loaded, possibly decrypted
  std::string previous_bytes;  // the exact bytes it was read from
  Document update;             // the new and changed objects, the new trailer
};

namespace writer {

// Why an incremental save failed. The texts are those shown to users.
struct IncrementalSaveError {
  enum class Kind : std::uint8_t { Pdf, IncompleteObjects, Io };
  Kind kind = Kind::Pdf;
  Error error;         // Pdf
  std::string detail;  // IncompleteObjects
  error::IoError io;   // Io
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const IncrementalSaveError&, const IncrementalSaveError&) = default;
};

// The trailer's Size as an object count from 1 to 4294967294.
std::expected<std::uint32_t, IncrementalSaveError> read_trailer_size(const Document& doc);
IncrementalSaveError invalid_trailer_size_error();

// The refusals of an update over a previous revision that is still
// encrypted, or decrypted without a recorded encryption dictionary id.
std::expected<void, IncrementalSaveError> check_incremental_save_supported(const IncrementalDocument& doc);

// The previous bytes followed by the update. The value is not changed.
std::expected<std::string, IncrementalSaveError> save_incremental(const IncrementalDocument& doc);

}  // namespace writer

namespace incremental {

IncrementalDocument create_from(std::string previous_bytes, Document previous);
// Makes sure the update holds the object before the caller edits it.
std::expected<void, Error> clone_object_to_update(IncrementalDocument& doc, ObjectId id);
// The object from the update, else from the previous revision.
std::expected<const Object*, Error> get_object(const IncrementalDocument& doc, ObjectId id);
IncrementalDocument clone_incremental_document(const IncrementalDocument& doc);
inline void drop_incremental_document(IncrementalDocument&& doc) {
  IncrementalDocument released = std::move(doc);
}

}  // namespace incremental

}  // namespace folivar
