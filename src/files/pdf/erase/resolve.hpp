#pragma once

// Following references without failing: the font decoding and the font probe
// treat a value that cannot be reached as absent rather than as a fault.

#include <string_view>

#include "folivar/document.hpp"

namespace files::pdf::erase {

// The object at the end of the reference chain; nullptr on any error.
const folivar::Object* resolve(const folivar::Document& document, const folivar::Object& object);
// The value under the key with references followed; nullptr when the key is
// missing or its value cannot be reached.
const folivar::Object* get_resolved(const folivar::Document& document, const folivar::Dictionary& dictionary,
                                    std::string_view key);

}  // namespace files::pdf::erase
