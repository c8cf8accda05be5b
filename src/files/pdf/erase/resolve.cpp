/*
 * Turns a failed dereference into a null pointer and gives key lookups that same result.
 */
#include "files/pdf/erase/resolve.hpp"

namespace files::pdf::erase {

const folivar::Object* resolve(const folivar::Document& document, const folivar::Object& object) {
  auto found = folivar::document::dereference(document, object);
  // Only the second half of the pair, the object, is passed on; the error detail is dropped.
  return found ? found->second : nullptr;
}

const folivar::Object* get_resolved(const folivar::Document& document, const folivar::Dictionary& dictionary,
                                    std::string_view key) {
  const folivar::Object* value = dictionary.find(key);
  return value ? resolve(document, *value) : nullptr;
}

}  // namespace files::pdf::erase
