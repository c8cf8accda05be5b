/*
 * Gives new objects the next free number in a document and writes dictionary entries from typed
 * values; the setters share Dictionary::set for storing.
 */
#include "folivar/creator.hpp"

#include <limits>

namespace folivar {

namespace creator {

void panic_id_overflow() { throw PassAbort(Error::object_id_overflow()); }

std::expected<ObjectId, Error> add_object(Document& doc, Object value) {
  // Checked before anything changes, since max_id + 1 would wrap to 0.
  if (doc.max_id == std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(Error::object_id_overflow());
  const ObjectId id{doc.max_id + 1, 0};
  doc.objects.insert_or_assign(id, std::move(value));
  // Raised after the object is stored, so the next call gets a new number.
  doc.max_id = id.number;
  return id;
}

}  // namespace creator

namespace dictionary {

void set_dictionary(Dictionary& d, std::string_view key, Dictionary value) {
  d.set(std::string(key), Object(std::move(value)));
}
void set_array(Dictionary& d, std::string_view key, Array value) {
  d.set(std::string(key), Object(std::move(value)));
}
void set_name(Dictionary& d, std::string_view key, std::string_view name) {
  d.set(std::string(key), Object::name(name));
}
void set_object(Dictionary& d, std::string_view key, Object value) { d.set(std::string(key), std::move(value)); }
void set_one(Dictionary& d, std::string_view key) { d.set(std::string(key), Object::integer(1)); }

}  // namespace dictionary

}  // namespace folivar
