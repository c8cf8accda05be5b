/*
 * Composes the text of each JSON reading failure and carries out the steps that the updater's JSON
 * readers share. A reader parses the bytes with `document`, picks out the values it needs with
 * `fields`, then turns them into strings with `string_of` or `strings_of`. Each step stops at the
 * first problem and returns it as a DataError. The pointers from `fields` lead into the parsed
 * document, so that document has to outlive them.
 */
#include "update/data_error.hpp"

#include <fmt/format.h>

namespace update {

using appdata::json_tree::Value;

DataError DataError::syntax(std::string reader_text) { return {DataErrorKind::Syntax, std::move(reader_text)}; }

DataError DataError::field_count(std::size_t found, std::size_t expected) {
  return {DataErrorKind::FieldCount, fmt::format("invalid length {}, expected {} fields", found, expected)};
}

// With "a string" expected for a field `x`, the text ends in "expected a string for `x`"; with an
// empty field name it ends after "a string".
DataError DataError::wrong_type(const Value& found, std::string_view expected, std::string_view field) {
  std::string text = fmt::format("invalid type: {}, expected {}", appdata::json_tree::describe(found), expected);
  if (!field.empty()) text += fmt::format(" for `{}`", field);
  return {DataErrorKind::WrongType, std::move(text)};
}

DataError DataError::duplicate_field(std::string_view name) {
  return {DataErrorKind::DuplicateField, fmt::format("duplicate field `{}`", name)};
}

DataError DataError::missing_field(std::string_view name) {
  return {DataErrorKind::MissingField, fmt::format("missing field `{}`", name)};
}

DataError DataError::not_pair(std::size_t found) {
  return {DataErrorKind::NotPair, fmt::format("invalid length {}, expected a pair in `place`", found)};
}

DataError DataError::not_version(std::string_view text) {
  return {DataErrorKind::NotVersion, fmt::format("not a version: {}", text)};
}

DataError DataError::not_utf8(std::string_view path) {
  return {DataErrorKind::NotUtf8, fmt::format("{}: the path is not valid UTF-8", path)};
}

namespace json_read {

std::expected<Value, DataError> document(std::string_view bytes) {
  auto doc = appdata::json_tree::parse(bytes);
  if (!doc) return std::unexpected(DataError::syntax(std::move(doc.error())));
  return std::move(*doc);
}

// The result has one entry for each listed field, in list order, so callers can take them by
// position whether an object or an array was read.
std::expected<std::vector<const Value*>, DataError> fields(const Value& value, std::initializer_list<Field> list) {
  std::vector<const Value*> out;
  if (value.is_array()) {
    std::size_t i = 0;
    for (const Field& f : list) {
      // `i` moves only while elements remain. For two required fields and an optional third, two
      // elements give two pointers and a null; one element fails at the second field with "invalid
      // length 1, expected 3 fields".
      if (i < value.items.size()) out.push_back(&value.items[i++]);
      else if (f.optional) out.push_back(nullptr);
      else return std::unexpected(DataError::field_count(value.items.size(), list.size()));
    }
    // Surplus elements have no name to be ignored by, so they fail, unlike unlisted members of an
    // object.
    if (i < value.items.size()) return std::unexpected(DataError::field_count(value.items.size(), list.size()));
    return out;
  }
  if (!value.is_object()) return std::unexpected(DataError::wrong_type(value, "an object"));
  for (const Field& f : list) {
    const Value* found = nullptr;
    for (const auto& m : value.members) {
      if (m.key != f.name) continue;
      // The scan goes on past the first match so that a second one is noticed; a repeated key that
      // is not listed passes.
      if (found) return std::unexpected(DataError::duplicate_field(f.name));
      found = &m.value;
    }
    if (!found && !f.optional) return std::unexpected(DataError::missing_field(f.name));
    out.push_back(found);
  }
  return out;
}

std::expected<std::string, DataError> string_of(const Value& value, std::string_view field) {
  if (!value.is_string()) return std::unexpected(DataError::wrong_type(value, "a string", field));
  return value.text;
}

std::expected<std::vector<std::string>, DataError> strings_of(const Value& value, std::string_view field) {
  if (!value.is_array()) return std::unexpected(DataError::wrong_type(value, "a sequence", field));
  std::vector<std::string> out;
  // An item of another type fails the whole array, and the error names the array's field, not the
  // item's position. An empty array gives an empty vector.
  for (const Value& item : value.items) {
    auto s = string_of(item, field);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace json_read

}  // namespace update
