/*
 * Implements the ordered dictionary behind PDF values, and the checked accessors and stream
 * helpers built on it. A dictionary keeps its entries in a vector and searches it linearly while
 * small; from a threshold on, a hash index from key to position takes over. Each change to the
 * entries made here must leave that index in step. The free functions turn a missing key or a
 * value of the wrong kind into an Error and do not follow references.
 */
#include "folivar/object.hpp"

namespace folivar {

namespace {
// A dictionary of 15 entries is searched linearly; the 16th entry brings the index.
constexpr std::size_t kIndexThreshold = 16;
}

Dictionary::Dictionary() = default;
Dictionary::~Dictionary() = default;
// The index sits behind a unique_ptr and cannot be copied, so the copy builds its own from the
// copied entries.
Dictionary::Dictionary(const Dictionary& o) : entries_(o.entries_) { rebuild_index(); }
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(const Dictionary& o) {
  if (this != &o) {
    entries_ = o.entries_;
    rebuild_index();
  }
  return *this;
}
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;

// Compares entries in order and leaves the index out, so the same keys in a different order make
// unequal dictionaries.
bool operator==(const Dictionary& a, const Dictionary& b) { return a.entries_ == b.entries_; }

// Called after copies and removals, where positions may have changed, and when set reaches the
// threshold. Below the threshold it drops the index, and index_of goes back to the linear search.
void Dictionary::rebuild_index() {
  if (entries_.size() < kIndexThreshold) {
    index_.reset();
    return;
  }
  index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
  index_->reserve(entries_.size() * 2);
  // emplace ignores a key already present, so a repeated key maps to its first position, the one
  // the linear search would find.
  for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].key, i);
}

std::size_t Dictionary::size() const { return entries_.size(); }
bool Dictionary::empty() const { return entries_.empty(); }

std::optional<std::size_t> Dictionary::index_of(std::string_view key) const {
  if (index_) {
    auto it = index_->find(std::string(key));
    if (it == index_->end()) return std::nullopt;
    return it->second;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].key == key) return i;
  return std::nullopt;
}

const Object* Dictionary::find(std::string_view key) const {
  auto i = index_of(key);
  return i ? &entries_[*i].value : nullptr;
}

Object* Dictionary::find(std::string_view key) {
  auto i = index_of(key);
  return i ? &entries_[*i].value : nullptr;
}

// A replaced value keeps its position. A new key may make the vector grow, which invalidates
// pointers obtained earlier from find.
std::optional<Object> Dictionary::set(std::string key, Object value) {
  if (auto i = index_of(key)) {
    Object old = std::move(entries_[*i].value);
    entries_[*i].value = std::move(value);
    return old;
  }
  entries_.push_back(DictEntry{std::move(key), std::move(value)});
  // An append moves no other entry, so adding one mapping is enough here, unlike in remove.
  if (index_) index_->emplace(entries_.back().key, entries_.size() - 1);
  else if (entries_.size() >= kIndexThreshold) rebuild_index();
  return std::nullopt;
}

std::optional<Object> Dictionary::remove(std::string_view key) {
  auto i = index_of(key);
  if (!i) return std::nullopt;
  Object old = std::move(entries_[*i].value);
  // The last entry fills the gap, so order is not kept: removing B from A, B, C, D leaves A, D, C.
  // The test avoids moving the last entry onto itself.
  if (*i + 1 != entries_.size()) entries_[*i] = std::move(entries_.back());
  entries_.pop_back();
  rebuild_index();
  return old;
}

std::string_view type_name(ObjectKind k) {
  // Indexed by the enum's value, so the order must match ObjectKind.
  static constexpr std::string_view names[] = {"Null",   "Boolean", "Integer",    "Real",   "Name",
                                               "String", "Array",   "Dictionary", "Stream", "Reference"};
  return names[static_cast<std::size_t>(k)];
}

namespace object {

namespace {
Error wrong(std::string_view expected, const Object& o) { return Error::object_type(expected, type_name(o)); }
}  // namespace

// The view points into the object and ends with it; the pointers returned by as_array, as_dict and
// as_stream do likewise.
std::expected<std::string_view, Error> as_name(const Object& o) {
  if (auto n = o.if_name()) return std::string_view(n->bytes);
  return std::unexpected(wrong("Name", o));
}
std::expected<bool, Error> as_bool(const Object& o) {
  if (auto b = std::get_if<bool>(&o.value)) return *b;
  return std::unexpected(wrong("Boolean", o));
}
std::expected<std::int64_t, Error> as_i64(const Object& o) {
  if (auto i = o.if_integer()) return *i;
  return std::unexpected(wrong("Integer", o));
}
std::expected<ObjectId, Error> as_reference(const Object& o) {
  if (auto r = o.if_reference()) return *r;
  return std::unexpected(wrong("Reference", o));
}
std::expected<const Array*, Error> as_array(const Object& o) {
  if (auto a = o.if_array()) return a;
  return std::unexpected(wrong("Array", o));
}
std::expected<const Dictionary*, Error> as_dict(const Object& o) {
  if (auto d = o.if_dictionary()) return d;
  return std::unexpected(wrong("Dictionary", o));
}
std::expected<const Stream*, Error> as_stream(const Object& o) {
  if (auto s = o.if_stream()) return s;
  return std::unexpected(wrong("Stream", o));
}

// A single name gives a list of one and an empty array an empty list, while an absent Filter is an
// error that callers must tell apart from a real failure. One element that is not a name, a
// reference included, fails the whole call.
std::expected<std::vector<std::string>, Error> filters(const Stream& s) {
  const Object* f = s.dict.find("Filter");
  if (!f) return std::unexpected(Error::dict_key("Filter"));
  if (auto n = f->if_name()) return std::vector<std::string>{n->bytes};
  if (auto a = f->if_array()) {
    std::vector<std::string> out;
    out.reserve(a->size());
    for (const Object& e : *a) {
      auto n = e.if_name();
      if (!n) return std::unexpected(wrong("Name", e));
      out.push_back(n->bytes);
    }
    return out;
  }
  return std::unexpected(wrong("Name or Array", *f));
}

Stream new_stream(Dictionary dict, std::string content) {
  Stream s;
  s.dict = std::move(dict);
  // The size is taken before content is moved from; after the move it would no longer be reliable.
  // A Length already in dict is overwritten in its place.
  s.dict.set("Length", Object::integer(static_cast<std::int64_t>(content.size())));
  s.content = std::move(content);
  return s;
}

void set_content(Stream& s, std::string content) {
  s.dict.set("Length", Object::integer(static_cast<std::int64_t>(content.size())));
  s.content = std::move(content);
}

void set_plain_content(Stream& s, std::string content) {
  // The new bytes are already decoded, so a Filter left behind would make a reader decode them
  // again. Each removal may move the last entry forward.
  s.dict.remove("Filter");
  s.dict.remove("DecodeParms");
  set_content(s, std::move(content));
}

Object new_name(std::string_view bytes) { return Object::name(bytes); }
Object clone_object(const Object& o) { return o; }

}  // namespace object

namespace dictionary {

std::expected<const Object*, Error> get(const Dictionary& d, std::string_view key) {
  if (auto o = d.find(key)) return o;
  return std::unexpected(Error::dict_key(key));
}

std::expected<const Object*, Error> get_either(const Dictionary& d, std::string_view first,
                                               std::string_view second) {
  if (auto o = d.find(first)) return o;
  // When both keys are absent, the error names the second one.
  return get(d, second);
}

std::optional<Object> set(Dictionary& d, std::string key, Object value) {
  return d.set(std::move(key), std::move(value));
}
std::optional<Object> remove(Dictionary& d, std::string_view key) { return d.remove(key); }
std::optional<std::size_t> index_of(const Dictionary& d, std::string_view key) { return d.index_of(key); }

// False also when Type is absent or is not a direct name.
bool has_type(const Dictionary& d, std::string_view name) {
  const Object* t = d.find("Type");
  const Name* n = t ? t->if_name() : nullptr;
  return n && n->bytes == name;
}

std::expected<std::string_view, Error> type_name(const Dictionary& d) {
  const Object* t = d.find("Type");
  if (t)
    if (auto n = t->if_name()) return std::string_view(n->bytes);
  // Reached when Type is absent or not a name. The mere presence of Linearized is enough, whatever
  // its value, and its absence gives an error that names Linearized rather than Type.
  if (d.find("Linearized")) return std::string_view("Linearized");
  return std::unexpected(Error::dict_key("Linearized"));
}

Dictionary clone_dictionary(const Dictionary& d) { return d; }

}  // namespace dictionary

}  // namespace folivar
