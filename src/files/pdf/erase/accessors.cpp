/*
 * Typed views of PDF objects that give nothing on a type mismatch, and a dictionary copy whose
 * values pass through a caller's function.
 */
#include "files/pdf/erase/accessors.hpp"

#include <cstdint>

#include "folivar/creator.hpp"

namespace files::pdf::erase {

std::optional<double> as_number(const folivar::Object& o) {
  // Integers go through float, so they get the precision of reals: 16777217 becomes 16777216.
  if (const auto* i = o.if_integer()) return static_cast<double>(static_cast<float>(*i));
  if (const auto* f = std::get_if<float>(&o.value)) return static_cast<double>(*f);
  return std::nullopt;
}

std::optional<const folivar::Array*> as_array(const folivar::Object& o) {
  // The pointer refers into the object and must not outlive it.
  if (const auto* a = o.if_array()) return a;
  return std::nullopt;
}

std::optional<const folivar::Dictionary*> as_dictionary(const folivar::Object& o) {
  if (const auto* d = o.if_dictionary()) return d;
  return std::nullopt;
}

std::optional<folivar::Dictionary> copy_dictionary(const folivar::Dictionary& source,
                                                   const ValueCopier& copy_value) {
  folivar::Dictionary out;
  for (const auto& entry : source.entries()) {
    auto value = copy_value(entry.value);
    // One value that cannot be copied discards the whole copy, so no partial dictionary is
    // returned.
    if (!value) return std::nullopt;
    folivar::dictionary::set_object(out, entry.key, std::move(*value));
  }
  return out;
}

}  // namespace files::pdf::erase
