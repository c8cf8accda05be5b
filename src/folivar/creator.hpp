// Adding objects to a document and setting dictionary entries.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "folivar/document.hpp"
#include "folivar/pass_abort.hpp"

namespace folivar {

namespace creator {

// Stores the value under (max_id + 1, 0) and raises max_id; an object already
// stored under that id is replaced. ObjectIdOverflow when max_id is already
// the largest 32-bit number: nothing is stored then.
std::expected<ObjectId, Error> add_object(Document& doc, Object value);

// Only tests call this: they check how running out of object numbers ends.
[[noreturn]] void panic_id_overflow();

}  // namespace creator

namespace dictionary {

// One entry set to a value of one kind; an existing key keeps its place.
void set_dictionary(Dictionary& d, std::string_view key, Dictionary value);
void set_array(Dictionary& d, std::string_view key, Array value);
void set_name(Dictionary& d, std::string_view key, std::string_view name);
// A prepared value under a two-byte key such as "ca".
void set_object(Dictionary& d, std::string_view key, Object value);
void set_one(Dictionary& d, std::string_view key);

}  // namespace dictionary

}  // namespace folivar
