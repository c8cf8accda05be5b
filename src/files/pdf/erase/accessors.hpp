#pragma once

// Reading object-library values as a given kind without failing: a wrong kind
// gives nothing, because the font decoding and the font probe both treat an
// unreadable entry as absent rather than as a fault. References are never followed.

#include <functional>
#include <optional>

#include "folivar/object.hpp"

namespace files::pdf::erase {

// An Integer passes through 32-bit floating point before it is widened, as
// every number read from a PDF object does; a Real is widened.
std::optional<double> as_number(const folivar::Object& o);
std::optional<const folivar::Array*> as_array(const folivar::Object& o);
// Only a Dictionary: a Stream, although it has one, gives nothing.
std::optional<const folivar::Dictionary*> as_dictionary(const folivar::Object& o);

// Copies the entries in their stored order, each value through `copy_value`;
// when that gives nothing for any value, the partial copy is dropped.
using ValueCopier = std::function<std::optional<folivar::Object>(const folivar::Object&)>;
std::optional<folivar::Dictionary> copy_dictionary(const folivar::Dictionary& source,
                                                   const ValueCopier& copy_value);

}  // namespace files::pdf::erase
