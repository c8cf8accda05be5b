// Loading the objects of a file whose trailer names an Encrypt dictionary.
//
// The standard security handler is not part of this library yet: the objects
// are read as stored, the trailer keeps its Encrypt entry and the checked load
// refuses the document as protected.
#include "folivar/reader.hpp"

namespace folivar::reader {

void load_encrypted_objects(Reader& reader) { load_objects(reader); }

std::expected<void, Error> decrypt_fetched(Reader& reader, ObjectId, Object&) {
    (void)reader;
    return {};
}

}  // namespace folivar::reader
