/*
 * Rewrites the places in an output PDF that lead to a page so that they refer to that output's own
 * page objects. An index is built for each of the two documents (pages in order, named
 * destinations), and a destination is first resolved to a page number plus view values, then
 * rebuilt as an explicit array. The source's resolution is preferred, and the output's own is used
 * where the source offers no counterpart. Names are mended first and the output's index is rebuilt
 * after them, because links, bookmarks and the opening action may look names up in it. Edits are
 * made in place in the output, and the source is only read.
 */
#include "files/pdf/output/destinations.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "folivar/page_tree.hpp"

namespace files::pdf::output {

namespace {

using folivar::Array;
using folivar::Dictionary;
using folivar::Document;
using folivar::Object;
using folivar::ObjectId;

// Bounds of the walks over a file's structures, whatever it holds.
constexpr std::size_t kMaxNodes = 1'000'000;
// Each string, name or D entry followed costs one hop, so a name defined as itself ends without a
// target instead of recursing for ever.
constexpr int kMaxNameHops = 8;

// Gives null both for a null input and for a reference that cannot be followed, so callers can
// chain it on the result of a find and test once at the end.
const Object* deref(const Document& doc, const Object* o) {
  if (o == nullptr) return nullptr;
  auto d = folivar::document::dereference(doc, *o);
  return d ? d->second : nullptr;
}

// The object itself when direct, else the object it refers to, for changing it.
Object* deref_mut(Document& doc, Object* o) {
  if (o == nullptr) return nullptr;
  if (!o->is_reference()) return o;
  auto m = folivar::document::get_object_mut(doc, *o->if_reference());
  return m ? *m : nullptr;
}

// Null covers three cases alike: no object, a reference that leads nowhere, and an object that is
// not a dictionary.
const Dictionary* dict_of(const Document& doc, const Object* o) {
  const Object* d = deref(doc, o);
  return d != nullptr ? d->if_dictionary() : nullptr;
}

// Does not follow references itself, so callers pass the result of deref when the entry may be
// indirect.
bool is_name(const Object* o, std::string_view name) {
  return o != nullptr && o->is_name() && o->if_name()->bytes == name;
}

// A destination's target: the page and how it is viewed there.
struct Target {
  // A 0-based index into the pages of the file that resolved it, not an object id. This is what
  // lets a target found in the source be carried over to the output.
  std::uint32_t page = 0;
  // What follows the page in the destination array, for example XYZ 0 700 null. It may be empty.
  Array view;
};

// The pages and the named destinations of one file.
class Destinations {
 public:
  // The maps keep pointers into the document, so it must outlive this object, and the index must
  // be built again once the dictionaries that hold the names are replaced.
  explicit Destinations(const Document& doc) : doc_(doc) {
    for (const auto& [number, id] : folivar::document::page_walk(doc)) {
      page_index_.emplace(id, static_cast<std::uint32_t>(pages_.size()));
      pages_.push_back(id);
    }
    // Without a catalog both name maps stay empty, yet the pages found by the walk are still
    // listed.
    catalog_ = nullptr;
    if (auto c = folivar::document::catalog(doc)) catalog_ = *c;
    if (catalog_ == nullptr) return;
    if (const Dictionary* names = dict_of(doc, catalog_->find("Names"))) collect_tree(names->find("Dests"));
    if (const Dictionary* dests = dict_of(doc, catalog_->find("Dests")))
      for (const auto& e : dests->entries()) named_.emplace(e.key, &e.value);
  }

  const Document& doc() const { return doc_; }
  const Dictionary* catalog() const { return catalog_; }
  const std::vector<ObjectId>& pages() const { return pages_; }
  const std::map<std::string, const Object*>& strings() const { return strings_; }
  const std::map<std::string, const Object*>& named() const { return named_; }

  // The target of a destination: an explicit one, or a name this file defines.
  std::optional<Target> resolve(const Object* destination, int hops = 0) const {
    if (hops > kMaxNameHops) return std::nullopt;
    if (destination != nullptr && destination->is_reference()) {
      // A reference to a page is no destination; one to an array is.
      destination = deref(doc_, destination);
    }
    if (destination == nullptr) return std::nullopt;
    // A string is looked up in the name tree first and a name in the Dests dictionary first, each
    // falling back to the other. An unknown key gives null, which the next call turns into no
    // target.
    if (const auto* s = destination->if_string()) return resolve(lookup(s->bytes, strings_, named_), hops + 1);
    if (const auto* n = destination->if_name()) return resolve(lookup(n->bytes, named_, strings_), hops + 1);
    // A named destination may be a dictionary that wraps the array in its D entry.
    if (const Dictionary* d = destination->if_dictionary()) return resolve(d->find("D"), hops + 1);
    const Array* a = destination->if_array();
    if (a == nullptr || a->empty()) return std::nullopt;
    Target t;
    // The reference must be one of this file's own pages. A page object that the page tree does
    // not reach has no index and so gives no target.
    if (const ObjectId* r = a->front().if_reference()) {
      const auto it = page_index_.find(*r);
      if (it == page_index_.end()) return std::nullopt;
      t.page = it->second;
    } else if (const auto* i = a->front().if_integer(); i != nullptr && *i >= 0 &&
                                                         static_cast<std::uint64_t>(*i) < pages_.size()) {
      // A page given by number counts from 0: in a file of 5 pages, 4 is accepted and 5 gives no
      // target.
      t.page = static_cast<std::uint32_t>(*i);
    } else {
      return std::nullopt;
    }
    // The view's values, direct, so that nothing of this file is referred to.
    for (std::size_t k = 1; k < a->size(); ++k) {
      const Object* v = deref(doc_, &(*a)[k]);
      const bool plain = v != nullptr && (v->is_name() || v->is_integer() || v->is_null() ||
                                          v->kind() == folivar::ObjectKind::Real);
      // A value of another kind becomes null rather than being left out, so the values after it
      // keep their positions: in XYZ left top zoom, a dropped left would turn top into left.
      t.view.push_back(plain ? *v : Object::null());
    }
    return t;
  }

  // The destination of a link annotation or bookmark: its Dest, else the D
  // of its GoTo action; none for any other action.
  static const Object* destination_of(const Document& doc, const Dictionary& item) {
    // Dest wins when both entries are present. The result is returned as stored, possibly a
    // reference or a name, and is left to resolve.
    if (const Object* d = item.find("Dest")) return d;
    const Dictionary* action = dict_of(doc, item.find("A"));
    if (action != nullptr && is_name(deref(doc, action->find("S")), "GoTo")) return action->find("D");
    return nullptr;
  }

 private:
  static const Object* lookup(const std::string& key, const std::map<std::string, const Object*>& first,
                              const std::map<std::string, const Object*>& second) {
    if (auto it = first.find(key); it != first.end()) return it->second;
    if (auto it = second.find(key); it != second.end()) return it->second;
    return nullptr;
  }

  // Walks the name tree with a stack instead of recursion, so a deep tree cannot exhaust the call
  // stack. The limits kept in the nodes are not consulted.
  void collect_tree(const Object* root) {
    std::set<ObjectId> seen;
    std::vector<const Object*> stack{root};
    std::size_t nodes = 0;
    while (!stack.empty() && nodes++ < kMaxNodes) {
      const Object* node = stack.back();
      stack.pop_back();
      // Only references can form a cycle, so only they are remembered. A node reached twice is
      // read once.
      if (node != nullptr && node->is_reference() && !seen.insert(*node->if_reference()).second) continue;
      const Dictionary* d = dict_of(doc_, node);
      if (d == nullptr) continue;
      if (const Object* n = deref(doc_, d->find("Names")); n != nullptr && n->if_array() != nullptr) {
        const Array& pairs = *n->if_array();
        // Keys and values alternate, and a last key without a value is ignored: an array of 5
        // entries gives 2 pairs. The value is kept as stored, and a key met again keeps its first
        // value.
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
          const Object* key = deref(doc_, &pairs[i]);
          if (key != nullptr && key->if_string() != nullptr) strings_.emplace(key->if_string()->bytes, &pairs[i + 1]);
        }
      }
      if (const Object* kids = deref(doc_, d->find("Kids")); kids != nullptr && kids->if_array() != nullptr)
        for (const Object& k : *kids->if_array()) stack.push_back(&k);
    }
  }

  const Document& doc_;
  const Dictionary* catalog_ = nullptr;
  std::vector<ObjectId> pages_;
  std::map<ObjectId, std::uint32_t> page_index_;
  std::map<std::string, const Object*> strings_;  // the name tree's
  std::map<std::string, const Object*> named_;    // the Dests dictionary's
};

// The outline items of a file, depth first, in reading order.
std::vector<ObjectId> outline_items(const Document& doc, const Dictionary* catalog) {
  std::vector<ObjectId> items;
  if (catalog == nullptr) return items;
  const Dictionary* outlines = dict_of(doc, catalog->find("Outlines"));
  if (outlines == nullptr) return items;
  std::set<ObjectId> seen;
  std::vector<const Object*> stack{outlines->find("First")};
  while (!stack.empty() && items.size() < kMaxNodes) {
    const Object* at = stack.back();
    stack.pop_back();
    // Items must be references, since their ids are what is returned. The set ends the walk where
    // First or Next leads back to an item already listed.
    if (at == nullptr || !at->is_reference() || !seen.insert(*at->if_reference()).second) continue;
    const Dictionary* item = dict_of(doc, at);
    if (item == nullptr) continue;
    items.push_back(*at->if_reference());
    // The next sibling after this item's children.
    stack.push_back(item->find("Next"));
    // Pushed last so that it is popped first: with A holding child B and followed by C, the result
    // is A, B, C.
    stack.push_back(item->find("First"));
  }
  return items;
}

// A missing or unreadable title gives an empty string, so two untitled bookmarks compare as equal.
std::string title_of(const Document& doc, ObjectId item) {
  auto d = folivar::document::get_dictionary(doc, item);
  const Object* t = d ? deref(doc, (*d)->find("Title")) : nullptr;
  return t != nullptr && t->if_string() != nullptr ? t->if_string()->bytes : std::string();
}

// Holds an index of each document and the map from source pages to output pages, and counts what
// it changes. Each pass picks the destination to trust, converts it with pointed or
// pointed_in_output, then writes or removes it.
class Mender {
 public:
  Mender(Document& output, const Document& source, const ShownPages& shown)
      : out_(output), source_(source), shown_(shown) {
    output_.emplace(output);
    // With shown = {0, none, 1, none}, source page 0 maps to output page 0 and source page 1 to
    // output page 2. A source page shown twice keeps its first output page. The second bound
    // matters because the counts have not been compared yet at this point.
    for (std::size_t j = 0; j < shown.size() && j < output_->pages().size(); ++j)
      if (shown[j]) showing_.emplace(*shown[j], output_->pages()[j]);
  }

  // Must hold before run, since mend_links indexes the output's pages by positions in the shown
  // list.
  bool pages_match() const { return output_->pages().size() == shown_.size(); }

  DestinationRepair run() {
    // Comes before the other passes: it replaces the dictionaries that the index points into, and
    // the links, bookmarks and opening action mended later may need the rebuilt names.
    mend_names();
    // The output's names are read again from the tree just written.
    output_.emplace(out_);
    mend_links();
    mend_outline();
    mend_open_action();
    return repair_;
  }

 private:
  // The explicit destination in the output of a target in the source.
  std::optional<Object> pointed(const std::optional<Target>& t) const {
    // Gives nothing both when the source had no target and when no output page shows it. With
    // shown = {0, none, 1, none}, source page 1 viewed as XYZ 0 700 null becomes a reference to
    // the output's third page followed by the same XYZ 0 700 null.
    if (!t) return std::nullopt;
    const auto it = showing_.find(t->page);
    if (it == showing_.end()) return std::nullopt;
    Array a{Object::reference(it->second)};
    a.insert(a.end(), t->view.begin(), t->view.end());
    // A destination array needs a view after its page, so one that had none shows the whole page.
    if (a.size() == 1) a.push_back(Object::name("Fit"));
    return Object(std::move(a));
  }

  // A destination of the output as it stands: a name is looked up in the
  // source first (the output's own tree may be gone), an explicit one must
  // lead to a page of the output.
  std::optional<Object> pointed_in_output(const Object* destination) const {
    const Object* d = deref(out_, destination);
    if (d != nullptr && (d->if_string() != nullptr || d->if_name() != nullptr)) {
      // A name that the source resolves to a page not shown in the output does not end here: the
      // output's own definition is tried next.
      if (auto p = pointed(source_.resolve(d))) return p;
    }
    const auto t = output_->resolve(destination);
    if (!t) return std::nullopt;
    // The array is rebuilt even when the target was already right, which turns names and page
    // numbers into a direct page reference.
    Array a{Object::reference(output_->pages()[t->page])};
    a.insert(a.end(), t->view.begin(), t->view.end());
    if (a.size() == 1) a.push_back(Object::name("Fit"));
    return Object(std::move(a));
  }

  // Sets the item's destination (dropping a GoTo action), or takes it away.
  void set_destination(Dictionary& item, std::optional<Object> destination) {
    const Dictionary* action = dict_of(out_, item.find("A"));
    // The GoTo action goes in both cases, so the item does not keep a second, older target beside
    // Dest. An action of another type stays.
    if (action != nullptr && is_name(deref(out_, action->find("S")), "GoTo")) item.remove("A");
    if (destination) {
      item.set("Dest", std::move(*destination));
      ++repair_.pointed;
    } else {
      item.remove("Dest");
      ++repair_.removed;
    }
  }

  void mend_links() {
    for (std::size_t j = 0; j < shown_.size(); ++j) {
      auto page = folivar::document::get_object_mut(out_, output_->pages()[j]);
      Dictionary* page_dict = page ? (*page)->if_dictionary() : nullptr;
      if (page_dict == nullptr) continue;
      Object* annots_object = deref_mut(out_, page_dict->find("Annots"));
      Array* annots = annots_object != nullptr ? annots_object->if_array() : nullptr;
      if (annots == nullptr) continue;
      const Array* source_annots = nullptr;
      if (shown_[j] && *shown_[j] < source_.pages().size()) {
        auto sp = folivar::document::get_dictionary(source_.doc(), source_.pages()[*shown_[j]]);
        const Object* a = sp ? deref(source_.doc(), (*sp)->find("Annots")) : nullptr;
        source_annots = a != nullptr ? a->if_array() : nullptr;
      }
      // Annotations copied with their page keep their order.
      if (source_annots != nullptr && source_annots->size() != annots->size()) source_annots = nullptr;
      Array kept;
      for (std::size_t k = 0; k < annots->size(); ++k) {
        Object* annot_object = deref_mut(out_, &(*annots)[k]);
        Dictionary* annot = annot_object != nullptr ? annot_object->if_dictionary() : nullptr;
        if (annot == nullptr || !is_name(deref(out_, annot->find("Subtype")), "Link")) {
          // Annotations that are not links are kept as they are and are not counted.
          kept.push_back((*annots)[k]);
          continue;
        }
        const Dictionary* source_annot = source_annots != nullptr ? dict_of(source_.doc(), &(*source_annots)[k]) : nullptr;
        const Object* source_destination =
            source_annot != nullptr && is_name(deref(source_.doc(), source_annot->find("Subtype")), "Link")
                ? Destinations::destination_of(source_.doc(), *source_annot)
                : nullptr;
        const Object* own = Destinations::destination_of(out_, *annot);
        std::optional<Object> destination;
        // When the source link has a destination, its answer is final: if no output page shows
        // that target the link is removed, even if the output's own entry would resolve.
        if (source_destination != nullptr) {
          destination = pointed(source_.resolve(source_destination));
        } else if (own != nullptr) {
          destination = pointed_in_output(own);
        } else if (annot->find("A") != nullptr) {
          kept.push_back((*annots)[k]);  // a link to a web page or another file
          continue;
        }
        // Also reached by a link that has neither a destination nor an action, which is removed
        // and counted too.
        if (!destination) {
          ++repair_.removed;
          continue;  // the link goes
        }
        set_destination(*annot, std::move(destination));
        // Copied only after the change above, so an annotation stored directly in the array
        // carries its new Dest into the kept list.
        kept.push_back((*annots)[k]);
      }
      // If nothing was dropped, the changes already made in place are enough and the array is left
      // alone.
      if (kept.size() != annots->size()) *annots = std::move(kept);
    }
  }

  void mend_outline() {
    const std::vector<ObjectId> items = outline_items(out_, output_->catalog());
    if (items.empty()) return;
    std::vector<ObjectId> source_items = outline_items(source_.doc(), source_.catalog());
    // Bookmarks copied with the catalog are the source's, in its order.
    bool paired = source_items.size() == items.size();
    // Equal counts are not enough: one differing title ends the pairing for the whole outline, and
    // each bookmark is then resolved from its own entry.
    for (std::size_t i = 0; paired && i < items.size(); ++i)
      paired = title_of(out_, items[i]) == title_of(source_.doc(), source_items[i]);
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto object = folivar::document::get_object_mut(out_, items[i]);
      Dictionary* item = object ? (*object)->if_dictionary() : nullptr;
      if (item == nullptr) continue;
      const Object* own = Destinations::destination_of(out_, *item);
      const Dictionary* source_item = nullptr;
      if (paired)
        if (auto d = folivar::document::get_dictionary(source_.doc(), source_items[i])) source_item = *d;
      const Object* source_destination =
          source_item != nullptr ? Destinations::destination_of(source_.doc(), *source_item) : nullptr;
      if (source_destination != nullptr) {
        // Unlike a link, a bookmark without a target loses only its destination. The item stays,
        // so its children and the siblings linked through it remain reachable.
        set_destination(*item, pointed(source_.resolve(source_destination)));
      } else if (own != nullptr) {
        set_destination(*item, pointed_in_output(own));
      }
    }
  }

  // The output's named destinations, each explicit, in one leaf of sorted names.
  void mend_names() {
    if (output_->catalog() == nullptr) return;
    auto root_object = folivar::document::get_object_mut(out_, *out_.trailer.find("Root")->if_reference());
    Dictionary* root = root_object ? (*root_object)->if_dictionary() : nullptr;
    if (root == nullptr) return;
    // Both are read before either is written: the tree's values may lie in
    // the dictionaries that are replaced.
    Array pairs;
    for (const auto& [key, value] : output_->strings()) {
      const auto s = source_.strings().find(key);
      // A key known to the source's tree is decided by the source alone, and if its page is not
      // shown the name is dropped. Only a key the source's tree lacks is resolved from the
      // output's own value.
      auto d = s != source_.strings().end() ? pointed(source_.resolve(s->second)) : pointed_in_output(value);
      count(d.has_value());
      if (!d) continue;
      pairs.push_back(Object::string(key));  // in the order of the keys, as a name tree holds them
      pairs.push_back(std::move(*d));
    }
    Dictionary named;
    for (const auto& [key, value] : output_->named()) {
      const auto s = source_.named().find(key);
      auto d = s != source_.named().end() ? pointed(source_.resolve(s->second)) : pointed_in_output(value);
      count(d.has_value());
      if (d) named.set(key, std::move(*d));
    }
    // Tests the names read, not the pairs kept, so that a tree whose names all lost their targets
    // is still replaced, in that case by removing it.
    if (!output_->strings().empty()) {
      Object* names_object = deref_mut(out_, root->find("Names"));
      if (Dictionary* names = names_object != nullptr ? names_object->if_dictionary() : nullptr) {
        if (pairs.empty()) {
          names->remove("Dests");
        } else {
          Dictionary leaf;
          leaf.set("Names", Object(std::move(pairs)));
          // The new leaf is its own object and becomes the root of the tree. One node is enough
          // because the pairs already come sorted from the map.
          const ObjectId id = folivar::document::new_object_id(out_);
          folivar::document::insert_object(out_, id, Object(std::move(leaf)));
          names->set("Dests", Object::reference(id));
        }
      }
    }
    if (!output_->named().empty()) {
      Object* dests_object = deref_mut(out_, root->find("Dests"));
      // The whole dictionary is replaced, which is how names without a target disappear from it.
      if (Dictionary* dests = dests_object != nullptr ? dests_object->if_dictionary() : nullptr) *dests = std::move(named);
    }
  }

  void count(bool pointed) {
    if (pointed) ++repair_.pointed;
    else ++repair_.removed;
  }

  void mend_open_action() {
    if (output_->catalog() == nullptr) return;
    auto root_object = folivar::document::get_object_mut(out_, *out_.trailer.find("Root")->if_reference());
    Dictionary* root = root_object ? (*root_object)->if_dictionary() : nullptr;
    if (root == nullptr || root->find("OpenAction") == nullptr) return;
    // The opening action is either a destination array or an action dictionary. Only the array and
    // a GoTo action with a D entry are mended, and anything else is left as it stands.
    const Object* own = deref(out_, root->find("OpenAction"));
    const Object* destination = nullptr;
    if (own != nullptr && own->if_array() != nullptr) {
      destination = own;
    } else if (const Dictionary* action = own != nullptr ? own->if_dictionary() : nullptr) {
      if (is_name(deref(out_, action->find("S")), "GoTo")) destination = action->find("D");
    }
    if (destination == nullptr) return;  // another action
    // The source's opening action is read by the same two forms. If it yields no destination, the
    // output's own is used instead.
    const Object* source_open = source_.catalog() != nullptr ? deref(source_.doc(), source_.catalog()->find("OpenAction")) : nullptr;
    const Object* source_destination = nullptr;
    if (source_open != nullptr && source_open->if_array() != nullptr) {
      source_destination = source_open;
    } else if (const Dictionary* action = source_open != nullptr ? source_open->if_dictionary() : nullptr) {
      if (is_name(deref(source_.doc(), action->find("S")), "GoTo")) source_destination = action->find("D");
    }
    auto d = source_destination != nullptr ? pointed(source_.resolve(source_destination)) : pointed_in_output(destination);
    if (d) {
      // Replaces the whole entry, so a GoTo action becomes a plain destination array.
      root->set("OpenAction", std::move(*d));
      ++repair_.pointed;
    } else {
      root->remove("OpenAction");
      ++repair_.removed;
    }
  }

  Document& out_;
  Destinations source_;
  // Optional so that it can be rebuilt in place after the names are written.
  std::optional<Destinations> output_;
  const ShownPages& shown_;
  std::map<std::uint32_t, ObjectId> showing_;  // source page to the output page that shows it
  DestinationRepair repair_;
};

}  // namespace

std::expected<DestinationRepair, folivar::Error> mend_destinations(folivar::Document& output,
                                                                   const folivar::Document& source,
                                                                   const ShownPages& shown) {
  Mender mender(output, source, shown);
  // Checked before anything is changed, so on this error the output is as it was passed in. The
  // error carries the length of the shown list.
  if (!mender.pages_match())
    return std::unexpected(folivar::Error::page_number_not_found(static_cast<std::uint32_t>(shown.size())));
  return mender.run();
}

}  // namespace files::pdf::output
