// The in-memory PDF document.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "folivar/encryption.hpp"
#include "folivar/object.hpp"
#include "folivar/xref.hpp"

namespace folivar {

enum class XrefRecovered : std::uint8_t { Relocated, Rebuilt };

// No operation of this library reads or fills bookmarks; the record is kept
// so that documents copy and release them whole.
struct Bookmark {
  std::string title;
  std::uint32_t id = 0;
  std::optional<ObjectId> page;
  std::vector<std::uint32_t> children;
  friend bool operator==(const Bookmark&, const Bookmark&) = default;
};

struct Document {
  std::string version = "1.4";
  std::string binary_mark = "\xBB\xAD\xC0\xDE";
  Dictionary trailer;
  Xref reference_table;
  std::map<ObjectId, Object> objects;
  std::uint32_t max_id = 0;
  std::uint32_t max_bookmark_id = 0;
  std::vector<std::uint32_t> bookmarks;
  std::map<std::uint32_t, Bookmark> bookmark_table;
  std::uint64_t xref_start = 0;
  std::optional<EncryptionState> encryption_state;
  std::optional<XrefRecovered> xref_recovered;
};

namespace document {

inline constexpr int kMaxReferenceHops = 128;

Document new_with_trailer(Dictionary trailer, XrefKind kind = XrefKind::Table, std::uint32_t max_id = 0,
                          std::uint32_t max_bookmark_id = 0);

// Follows References (at most 128 hops). The id is that of the object finally
// returned, absent when the given object was not a reference.
std::expected<std::pair<std::optional<ObjectId>, const Object*>, Error> dereference(const Document& doc,
                                                                                    const Object& obj);
std::expected<std::pair<std::optional<ObjectId>, const Object*>, Error> dereference(
    const std::map<ObjectId, Object>& objects, const Object& obj);

std::expected<const Object*, Error> get_object(const Document& doc, ObjectId id);
std::expected<Object*, Error> get_object_mut(Document& doc, ObjectId id);
std::expected<const Dictionary*, Error> get_dictionary(const Document& doc, ObjectId id);

void insert_object(Document& doc, ObjectId id, Object obj);

// The next free id (max_id + 1, 0); ends the pass when none is left.
ObjectId new_object_id(Document& doc);

// The encryption dictionary named by the trailer's Encrypt reference.
std::expected<const Dictionary*, Error> encrypt_dictionary(const Document& doc);

Document clone_document(const Document& doc);

}  // namespace document

}  // namespace folivar
