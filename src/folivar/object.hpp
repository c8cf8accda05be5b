// PDF values: Object, Dictionary, Stream and the operations on them.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "folivar/error.hpp"

namespace folivar {

enum class StringFormat : std::uint8_t { Literal, Hexadecimal };

struct Object;
struct DictEntry;

// Insertion-ordered map from key bytes to Object. Keys given a second time
// keep their first position.
class Dictionary {
 public:
  Dictionary();
  ~Dictionary();
  Dictionary(const Dictionary&);
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(const Dictionary&);
  Dictionary& operator=(Dictionary&&) noexcept;

  std::size_t size() const;
  bool empty() const;
  const Object* find(std::string_view key) const;
  Object* find(std::string_view key);
  std::optional<std::size_t> index_of(std::string_view key) const;
  // Inserts at the end, or replaces in place; returns the replaced value.
  std::optional<Object> set(std::string key, Object value);
  // Removes the key; the last entry takes the freed position.
  std::optional<Object> remove(std::string_view key);

  const std::vector<DictEntry>& entries() const { return entries_; }
  std::vector<DictEntry>& entries() { return entries_; }

  friend bool operator==(const Dictionary&, const Dictionary&);

 private:
  void rebuild_index();
  std::vector<DictEntry> entries_;
  // Built only for larger dictionaries, so that small ones stay cheap.
  std::unique_ptr<std::unordered_map<std::string, std::size_t>> index_;
};

struct Stream {
  Dictionary dict;
  std::string content;
  bool allows_compression = true;
  std::optional<std::uint64_t> start_position;
  friend bool operator==(const Stream&, const Stream&) = default;
};

struct Name {
  std::string bytes;
  friend bool operator==(const Name&, const Name&) = default;
};

struct String {
  std::string bytes;
  StringFormat format = StringFormat::Literal;
  friend bool operator==(const String&, const String&) = default;
};

struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};

using Array = std::vector<Object>;

enum class ObjectKind : std::uint8_t {
  Null,
  Boolean,
  Integer,
  Real,
  Name,
  String,
  Array,
  Dictionary,
  Stream,
  Reference
};

struct Object {
  using Value =
      std::variant<Null, bool, std::int64_t, float, Name, String, Array, Dictionary, Stream, ObjectId>;
  Value value;

  Object() = default;
  Object(Value v) : value(std::move(v)) {}
  Object(Dictionary d) : value(std::move(d)) {}
  Object(Stream s) : value(std::move(s)) {}
  Object(Array a) : value(std::move(a)) {}

  static Object null() { return Object(); }
  static Object boolean(bool b) { return Object(Value(std::in_place_type<bool>, b)); }
  static Object integer(std::int64_t i) { return Object(Value(std::in_place_type<std::int64_t>, i)); }
  static Object real(float f) { return Object(Value(std::in_place_type<float>, f)); }
  static Object name(std::string_view bytes) { return Object(Value(Name{std::string(bytes)})); }
  static Object string(std::string_view bytes, StringFormat f = StringFormat::Literal) {
    return Object(Value(String{std::string(bytes), f}));
  }
  static Object reference(ObjectId id) { return Object(Value(id)); }
  static Object reference(std::uint32_t n, std::uint16_t g) { return reference(ObjectId{n, g}); }

  ObjectKind kind() const { return static_cast<ObjectKind>(value.index()); }
  bool is_null() const { return kind() == ObjectKind::Null; }
  bool is_integer() const { return kind() == ObjectKind::Integer; }
  bool is_name() const { return kind() == ObjectKind::Name; }
  bool is_dictionary() const { return kind() == ObjectKind::Dictionary; }
  bool is_stream() const { return kind() == ObjectKind::Stream; }
  bool is_reference() const { return kind() == ObjectKind::Reference; }
  bool is_array() const { return kind() == ObjectKind::Array; }

  // Direct access without checks (nullptr when of another kind).
  const std::int64_t* if_integer() const { return std::get_if<std::int64_t>(&value); }
  const Name* if_name() const { return std::get_if<Name>(&value); }
  const String* if_string() const { return std::get_if<String>(&value); }
  const Array* if_array() const { return std::get_if<Array>(&value); }
  Array* if_array() { return std::get_if<Array>(&value); }
  const Dictionary* if_dictionary() const { return std::get_if<Dictionary>(&value); }
  Dictionary* if_dictionary() { return std::get_if<Dictionary>(&value); }
  const Stream* if_stream() const { return std::get_if<Stream>(&value); }
  Stream* if_stream() { return std::get_if<Stream>(&value); }
  const ObjectId* if_reference() const { return std::get_if<ObjectId>(&value); }

  friend bool operator==(const Object&, const Object&) = default;
};

// Object::kind reads the kind from the alternative's index: each alternative sits at the
// place its kind's value gives.
template <ObjectKind K>
using ObjectAlternative = std::variant_alternative_t<static_cast<std::size_t>(K), Object::Value>;
static_assert(std::variant_size_v<Object::Value> == static_cast<std::size_t>(ObjectKind::Reference) + 1);
static_assert(std::is_same_v<ObjectAlternative<ObjectKind::Null>, Null>);
static_assert(std::is_same_v<ObjectAlternative<ObjectKind::Boolean>, bool>);
static_assert(std::is_same_v<ObjectAlternative<ObjectKind::Integer>, std::int64_t>);
static_assert(std::is_same_v<ObjectAlternative<ObjectKind::Real>, float>);
static_assert(std::is_same_v<ObjectAlternative<ObjectKind::Name>, Name>);
static_assert(std::is_same_v<ObjectAlternative<ObjectKind::String>, String>);
static_assert(std::is_same_v<ObjectAlternative<ObjectKind::Array>, Array>);
static_assert(std::is_same_v<ObjectAlternative<ObjectKind::Dictionary>, Dictionary>);
static_assert(std::is_same_v<ObjectAlternative<ObjectKind::Stream>, Stream>);
static_assert(std::is_same_v<ObjectAlternative<ObjectKind::Reference>, ObjectId>);

struct DictEntry {
  std::string key;
  Object value;
  friend bool operator==(const DictEntry&, const DictEntry&) = default;
};

std::string_view type_name(ObjectKind k);
inline std::string_view type_name(const Object& o) { return type_name(o.kind()); }

namespace object {

// Typed access: the payload, or ObjectType naming the wanted and found kinds.
std::expected<std::string_view, Error> as_name(const Object& o);
std::expected<bool, Error> as_bool(const Object& o);
std::expected<std::int64_t, Error> as_i64(const Object& o);
std::expected<ObjectId, Error> as_reference(const Object& o);
std::expected<const Array*, Error> as_array(const Object& o);
std::expected<const Dictionary*, Error> as_dict(const Object& o);
std::expected<const Stream*, Error> as_stream(const Object& o);

// The names of a stream's Filter entry, in order.
std::expected<std::vector<std::string>, Error> filters(const Stream& s);

// A stream over the content with Length set to its size.
Stream new_stream(Dictionary dict, std::string content);
// Replaces the content and sets Length in place.
void set_content(Stream& s, std::string content);
// Replaces the content with decoded bytes: Filter and DecodeParms go, Length follows.
void set_plain_content(Stream& s, std::string content);
Object new_name(std::string_view bytes);
Object clone_object(const Object& o);

}  // namespace object

namespace dictionary {

std::expected<const Object*, Error> get(const Dictionary& d, std::string_view key);
std::expected<const Object*, Error> get_either(const Dictionary& d, std::string_view first,
                                               std::string_view second);
std::optional<Object> set(Dictionary& d, std::string key, Object value);
std::optional<Object> remove(Dictionary& d, std::string_view key);
std::optional<std::size_t> index_of(const Dictionary& d, std::string_view key);
bool has_type(const Dictionary& d, std::string_view name);
std::expected<std::string_view, Error> type_name(const Dictionary& d);
Dictionary clone_dictionary(const Dictionary& d);

}  // namespace dictionary

}  // namespace folivar
