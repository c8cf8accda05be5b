// PDF object syntax: white space, numbers, names, strings, arrays,
// dictionaries, references and indirect objects with their streams.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "folivar/object.hpp"

namespace folivar {

using VisitedSet = std::set<ObjectId>;

// Resolves the object behind a Length reference while a stream is parsed.
class LengthResolver {
 public:
  virtual ~LengthResolver() = default;
  virtual std::expected<Object, Error> resolve(ObjectId id, VisitedSet& visited) = 0;
};

namespace parser {

inline constexpr int kNestingLimit = 100;

// Soft: not this construct here, alternatives may be tried. Hard: the whole
// surrounding parse ends.
enum class Fail : std::uint8_t { Soft, Hard };

template <class T>
using Parsed = std::expected<std::pair<T, std::string_view>, Fail>;

bool is_white(unsigned char c);
bool is_delimiter(unsigned char c);

std::string_view space(std::string_view in);
std::optional<std::string_view> eol(std::string_view in);
std::optional<std::string_view> tag(std::string_view in, std::string_view bytes);

Parsed<std::int64_t> integer(std::string_view in);
Parsed<float> real(std::string_view in);
Parsed<std::string> name(std::string_view in);
Parsed<std::string> literal_string(std::string_view in);
Parsed<std::string> hex_string(std::string_view in);
Parsed<Array> array(std::string_view in, int budget);
Parsed<Dictionary> dictionary(std::string_view in, int budget);
Parsed<Object> direct_object(std::string_view in, int budget);
Parsed<Object> nested_object(std::string_view in, int budget);
Parsed<ObjectId> object_id(std::string_view in);

struct IndirectObject {
  ObjectId id;
  Object object;
  std::string_view rest;
};

// Parses «n g obj ... endobj» at the start of the slice (which runs from the
// object's offset to the end of the file). A stream whose Length cannot be
// settled yet is deferred: empty content and start_position set, counted from
// the start of the slice.
std::expected<IndirectObject, Error> indirect_object(std::string_view in, std::uint64_t offset,
                                                     std::optional<ObjectId> expected,
                                                     LengthResolver* resolver, VisitedSet& visited,
                                                     bool recovery_allowed,
                                                     std::optional<std::uint64_t> excluded_tail);

// Content streams.
struct Operation {
  std::string operator_;
  std::vector<Object> operands;
  friend bool operator==(const Operation&, const Operation&) = default;
};

struct Content {
  std::vector<Operation> operations;
};

std::expected<Content, Error> content(std::string_view bytes);
std::optional<std::string_view> comment(std::string_view in);
std::expected<std::uint64_t, Error> image_dimension(const Dictionary& dict, std::string_view abbreviated,
                                                    std::string_view full);

}  // namespace parser

}  // namespace folivar
