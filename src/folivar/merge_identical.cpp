/*
 * Finds indirect objects with equal content, keeps one of each set and points the references to
 * the others at it. Merger first indexes the objects and records which refer to which, then walks
 * that graph so that an object is judged after those it refers to. Hashes narrow the candidates
 * and a full comparison decides, with references compared by the kept object they lead to.
 * Equality therefore spreads upwards: two equal font files become one, after which the two fonts
 * that refer to them compare equal too. References are rewritten and copies erased once the whole
 * graph is settled.
 */
#include "folivar/merge_identical.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "folivar/writer.hpp"

namespace folivar::document {

namespace {

using Index = std::uint32_t;
// Stands for "no such object" in find, "not visited yet" in the graph walk and "not settled yet"
// in kept_.
constexpr Index kNone = static_cast<Index>(-1);

// The generation fills the low 16 bits and the number the bits above, so distinct ids give
// distinct keys: 12 0 gives 12 * 65536 = 786432.
std::uint64_t key_of(ObjectId id) { return (std::uint64_t{id.number} << 16) | id.generation; }

// The types whose objects stand for themselves, not for their content.
constexpr std::array<std::string_view, 10> kIdentityTypes = {
    "Page", "Pages", "Catalog", "Annot", "Outlines", "StructElem", "StructTreeRoot", "OCG", "OCMD", "Sig",
};

// Only dictionaries and streams can hold an identity; a bare array, number or string may be
// merged. The tests lean towards keeping, since a wrong merge loses an object while a missed one
// costs only space. A form with Subtype and BBox but no Rect passes the annotation test and can be
// merged.
bool keeps_identity(const Object& o) {
  const Dictionary* d = o.if_dictionary();
  if (d == nullptr)
    if (const Stream* s = o.if_stream()) d = &s->dict;
  if (d == nullptr) return false;
  if (writer::is_structural_object(o)) return true;
  if (const Object* t = d->find("Type"); t != nullptr && t->is_name()) {
    const std::string& type = t->if_name()->bytes;
    if (std::ranges::find(kIdentityTypes, type) != kIdentityTypes.end()) return true;
  }
  // An annotation written without its Type, and an outline item.
  if (d->find("Subtype") != nullptr && d->find("Rect") != nullptr) return true;
  return d->find("Title") != nullptr && d->find("Parent") != nullptr;
}

// The objects, their references to one another and the object each one
// is replaced by.
class Merger {
 public:
  // The pointers in objects_ lead into doc.objects, so the map must not lose or replace entries
  // until run has finished comparing. Edges are collected in a second pass because an object may
  // refer to one that the first pass reaches later.
  explicit Merger(Document& doc) : doc_(doc) {
    ids_.reserve(doc.objects.size());
    for (const auto& [id, object] : doc.objects) {
      index_.emplace(key_of(id), static_cast<Index>(ids_.size()));
      ids_.push_back(id);
      objects_.push_back(&object);
    }
    edges_.resize(ids_.size());
    for (Index v = 0; v < ids_.size(); ++v) collect_edges(*objects_[v], edges_[v]);
    kept_.assign(ids_.size(), kNone);
  }

  std::size_t run() {
    strongly_connected([this](std::span<const Index> component) { settle(component); });
    std::size_t dropped = 0;
    for (Index v = 0; v < ids_.size(); ++v) dropped += kept_[v] != v ? 1 : 0;
    // With nothing to drop the document stays untouched, max_id included.
    if (dropped == 0) return 0;
    // kept_ is complete at this point, so target has an answer for every indexed id. The trailer
    // is not among the objects and needs its own pass.
    for (auto& [id, object] : doc_.objects) redirect(object);
    for (DictEntry& e : doc_.trailer.entries()) redirect(e.value);
    for (Index v = 0; v < ids_.size(); ++v)
      if (kept_[v] != v) doc_.objects.erase(ids_[v]);
    // The trailer's Size follows the highest object left, as after pruning.
    std::uint32_t highest = 0;
    for (const auto& [id, object] : doc_.objects) highest = std::max(highest, id.number);
    doc_.max_id = highest;
    return dropped;
  }

 private:
  Index find(ObjectId id) const {
    const auto it = index_.find(key_of(id));
    return it == index_.end() ? kNone : it->second;
  }

  // Adds one edge for each reference at any depth of the object. References to ids the document
  // lacks give no edge, and repeated references give repeated edges, which the walk tolerates.
  void collect_edges(const Object& o, std::vector<Index>& out) const {
    if (const ObjectId* r = o.if_reference()) {
      if (const Index t = find(*r); t != kNone) out.push_back(t);
    } else if (const Array* a = o.if_array()) {
      for (const Object& e : *a) collect_edges(e, out);
    } else if (const Dictionary* d = o.if_dictionary()) {
      for (const DictEntry& e : d->entries()) collect_edges(e.value, out);
    } else if (const Stream* s = o.if_stream()) {
      for (const DictEntry& e : s->dict.entries()) collect_edges(e.value, out);
    }
  }

  // Tarjan's algorithm without recursion: each component is handed over
  // after every component it refers to.
  void strongly_connected(const std::function<void(std::span<const Index>)>& component) {
    const std::size_t n = ids_.size();
    std::vector<Index> order(n, kNone), low(n, 0);
    std::vector<bool> on_stack(n, false);
    std::vector<Index> stack;
    // The explicit call stack: an object and the position of its next edge to follow. Long
    // reference chains grow this vector rather than the thread's stack.
    std::vector<std::pair<Index, std::size_t>> calls;
    Index counter = 0;
    for (Index root = 0; root < n; ++root) {
      if (order[root] != kNone) continue;
      calls.emplace_back(root, 0);
      while (!calls.empty()) {
        auto& [v, next] = calls.back();
        if (next == 0 && order[v] == kNone) {
          order[v] = low[v] = counter++;
          stack.push_back(v);
          on_stack[v] = true;
        }
        if (next < edges_[v].size()) {
          // The position advances before a push, because emplace_back may move the vector and
          // leave v and next dangling. The continue below then fetches them afresh.
          const Index w = edges_[v][next++];
          if (order[w] == kNone) {
            calls.emplace_back(w, 0);
          } else if (on_stack[w]) {
            // Only objects still on the stack can share a component with v; the others belong to
            // components already handed over.
            low[v] = std::min(low[v], order[w]);
          }
          continue;
        }
        // No object in v's subtree reaches anything older than v still on the stack, so v and all
        // that was pushed after it form one component.
        if (low[v] == order[v]) {
          // The base of a reverse iterator lies one past its element, so the step back makes first
          // point at v itself.
          const auto first = std::find(stack.rbegin(), stack.rend(), v).base() - 1;
          std::vector<Index> members(first, stack.end());
          stack.erase(first, stack.end());
          for (Index m : members) on_stack[m] = false;
          component(members);
        }
        // v refers into calls.back(), which pop_back destroys, so its value is copied first.
        const Index done = v;
        calls.pop_back();
        if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
      }
    }
  }

  // Every object a component refers to outside itself is settled already.
  void settle(std::span<const Index> component) {
    // Everything starts as its own replacement, and members of larger components stay so: their
    // hashes would depend on one another.
    for (Index v : component) kept_[v] = v;
    if (component.size() != 1) return;
    const Index v = component.front();
    // A component of one may still be a cycle, when the object refers to itself. Objects that
    // leave here enter no bucket, so nothing is merged into them either.
    if (std::ranges::find(edges_[v], v) != edges_[v].end() || keeps_identity(*objects_[v])) return;
    std::vector<Index>& bucket = buckets_[hash(*objects_[v])];
    // Buckets hold only kept objects. A replacement is thus never itself replaced, and one lookup
    // in kept_ suffices.
    for (Index other : bucket) {
      if (equal(*objects_[other], *objects_[v])) {
        kept_[v] = other;
        return;
      }
    }
    bucket.push_back(v);
  }

  // The id a reference leads to once the copies are gone.
  ObjectId target(ObjectId id) const {
    const Index t = find(id);
    // A reference to an absent object keeps its id, so two such references match only when the ids
    // do. For the others kept_[t] must be settled, or kNone would be used as an index.
    return t == kNone ? id : ids_[kept_[t]];
  }

  static std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
  }
  static std::uint64_t bytes_hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

  // Must agree with equal closely enough that copies meet in one bucket. Details left out, such as
  // a string's format or a stream's allows_compression, only cost an extra comparison.
  std::uint64_t hash(const Object& o) const {
    std::uint64_t h = static_cast<std::uint64_t>(o.kind());
    switch (o.kind()) {
      case ObjectKind::Null: return h;
      case ObjectKind::Boolean: return mix(h, std::get<bool>(o.value) ? 1 : 0);
      case ObjectKind::Integer: return mix(h, static_cast<std::uint64_t>(*o.if_integer()));
      case ObjectKind::Real: {
        const float f = std::get<float>(o.value);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        // Reals are hashed by their bits: 0.0 and -0.0 compare equal but hash differently, so they
        // are normally left apart.
        return mix(h, bits);
      }
      case ObjectKind::Name: return mix(h, bytes_hash(o.if_name()->bytes));
      case ObjectKind::String: return mix(h, bytes_hash(o.if_string()->bytes));
      case ObjectKind::Array:
        for (const Object& e : *o.if_array()) h = mix(h, hash(e));
        return h;
      case ObjectKind::Dictionary: return mix(h, dictionary_hash(*o.if_dictionary()));
      case ObjectKind::Stream: {
        const Stream& s = *o.if_stream();
        return mix(mix(h, dictionary_hash(s.dict)), bytes_hash(s.content));
      }
      case ObjectKind::Reference: return mix(h, key_of(target(*o.if_reference())));
    }
    return h;
  }
  std::uint64_t dictionary_hash(const Dictionary& d) const {
    std::uint64_t h = d.size();
    for (const DictEntry& e : d.entries()) h = mix(mix(h, bytes_hash(e.key)), hash(e.value));
    return h;
  }

  bool equal(const Object& a, const Object& b) const {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
      case ObjectKind::Array: {
        const Array& x = *a.if_array();
        const Array& y = *b.if_array();
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [this](const Object& p, const Object& q) {
                 return equal(p, q);
               });
      }
      case ObjectKind::Dictionary: return equal_dictionaries(*a.if_dictionary(), *b.if_dictionary());
      case ObjectKind::Stream: {
        const Stream& x = *a.if_stream();
        const Stream& y = *b.if_stream();
        // start_position is not compared, as it tells where a stream was read and not what it
        // holds.
        return x.allows_compression == y.allows_compression && x.content == y.content &&
               equal_dictionaries(x.dict, y.dict);
      }
      case ObjectKind::Reference: return target(*a.if_reference()) == target(*b.if_reference());
      default: return a == b;
    }
  }
  // Entries are compared by position, as dictionary_hash mixes them in order: the same keys in
  // another order count as different.
  bool equal_dictionaries(const Dictionary& x, const Dictionary& y) const {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const DictEntry& p = x.entries()[i];
      const DictEntry& q = y.entries()[i];
      if (p.key != q.key || !equal(p.value, q.value)) return false;
    }
    return true;
  }

  // Changes values only, never keys, so the key index inside a Dictionary stays valid.
  void redirect(Object& o) const {
    if (const ObjectId* r = o.if_reference()) {
      const ObjectId to = target(*r);
      if (to != *r) o = Object::reference(to);
    } else if (Array* a = o.if_array()) {
      for (Object& e : *a) redirect(e);
    } else if (Dictionary* d = o.if_dictionary()) {
      for (DictEntry& e : d->entries()) redirect(e.value);
    } else if (Stream* s = o.if_stream()) {
      for (DictEntry& e : s->dict.entries()) redirect(e.value);
    }
  }

  Document& doc_;
  std::vector<ObjectId> ids_;
  std::vector<const Object*> objects_;
  std::unordered_map<std::uint64_t, Index> index_;
  std::vector<std::vector<Index>> edges_;
  std::vector<Index> kept_;
  std::unordered_map<std::uint64_t, std::vector<Index>> buckets_;
};

}  // namespace

std::size_t merge_identical_objects(Document& doc) {
  // Either sign of encryption ends the call before anything is indexed.
  if (doc.trailer.find("Encrypt") != nullptr || doc.encryption_state) return 0;
  return Merger(doc).run();
}

}  // namespace folivar::document
