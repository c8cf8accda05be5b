/*
 * Answers questions about a document's pages by following references from the trailer's Root.
 * page_walk goes down through Kids to number the pages, and resources_up_the_tree climbs from a
 * page through Parent to gather Resources. The font look-up builds on that climb and merges the
 * dictionaries in precedence order. Going down, unreadable nodes are skipped; going up, a broken
 * Parent link is an error. Both directions are bounded, so a cyclic or huge tree still ends.
 */
#include "folivar/page_tree.hpp"

#include <set>

namespace folivar {

namespace dictionary {

std::expected<const Object*, Error> get_deref(const Dictionary& d, std::string_view key,
                                              const Document& doc) {
  auto v = get(d, key);
  if (!v) return std::unexpected(v.error());
  auto r = document::dereference(doc, **v);
  if (!r) return std::unexpected(r.error());
  return r->second;
}

}  // namespace dictionary

namespace document {

namespace {

// Limits the unfinished sibling lists page_walk keeps, which can be fewer than the levels it has
// descended.
constexpr std::size_t kMaxPendingLists = 256;
constexpr std::size_t kMaxAncestors = 100;

// The node's type: Type when a Name, else "Linearized" for a Linearized
// dictionary; none otherwise.
std::optional<std::string_view> node_type(const Dictionary& d) {
  if (const Object* t = d.find("Type"); t && t->is_name()) return t->if_name()->bytes;
  if (d.find("Linearized")) return "Linearized";
  return std::nullopt;
}

// Estimates the page count for a reserve and looks one level down only. A Pages kid adds its Count
// if positive, at most 1048576, and any other kid adds one: a page beside a Pages node with Count
// 40 gives 41.
std::size_t count_hint(const Document& doc, const std::vector<Object>& kids) {
  std::size_t n = 0;
  for (const Object& k : kids) {
    const ObjectId* r = k.if_reference();
    auto d = r ? get_dictionary(doc, *r) : std::unexpected(Error::object_not_found({}));
    auto t = d ? node_type(**d) : std::nullopt;
    if (t && *t == "Pages") {
      auto c = dictionary::get_deref(**d, "Count", doc);
      if (c && (*c)->if_integer() && *(*c)->if_integer() > 0)
        n += static_cast<std::size_t>(std::min<std::int64_t>(*(*c)->if_integer(), 1 << 20));
    } else {
      n += 1;
    }
  }
  return n;
}

}  // namespace

std::expected<const Dictionary*, Error> catalog(const Document& doc) {
  auto root = dictionary::get(doc.trailer, "Root");
  if (!root) return std::unexpected(root.error());
  auto id = object::as_reference(**root);
  if (!id) return std::unexpected(id.error());
  return get_dictionary(doc, *id);
}

// Returns a copy, which page_walk can move onto its stack; every failure gives an empty list.
std::vector<Object> get_kids(const Document& doc, ObjectId node) {
  auto d = get_dictionary(doc, node);
  if (!d) return {};
  auto kids = dictionary::get_deref(**d, "Kids", doc);
  if (!kids) return {};
  const Array* a = (*kids)->if_array();
  if (!a) return {};
  return *a;
}

// Walks depth first without recursion: current and pos are the list being read, and stack holds
// the lists to return to. With kids A, N, B, where N is a Pages node holding C and D, the
// numbering is A 1, C 2, D 3, B 4.
std::vector<std::pair<std::uint32_t, ObjectId>> page_walk(const Document& doc) {
  std::vector<std::pair<std::uint32_t, ObjectId>> pages;
  auto cat = catalog(doc);
  if (!cat) return pages;
  const Object* p = (*cat)->find("Pages");
  if (!p || !p->is_reference()) return pages;
  // Every Pages node, the root included, is visited once: a node listed again (a tree that lists
  // itself or an ancestor among its kids) is skipped. A page listed twice stays two pages, as
  // other readers count it.
  std::set<ObjectId> seen{*p->if_reference()};
  std::vector<Object> current = get_kids(doc, *p->if_reference());
  // The object count caps the estimate, so an inflated Count cannot force a large allocation.
  pages.reserve(std::min<std::size_t>(count_hint(doc, current), doc.objects.size() + 1));
  std::size_t pos = 0;
  struct Pending {
    std::vector<Object> kids;
    std::size_t pos;
  };
  std::vector<Pending> stack;
  stack.reserve(32);
  // Each kid examined costs one, whatever it is, so the walk takes no more steps than the document
  // has objects, even where one page is listed over and over.
  std::size_t budget = doc.objects.size();
  std::uint32_t number = 0;
  for (;;) {
    if (pos >= current.size()) {
      if (stack.empty()) break;
      current = std::move(stack.back().kids);
      pos = stack.back().pos;
      stack.pop_back();
      continue;
    }
    if (budget == 0) break;
    --budget;
    const Object& kid = current[pos++];
    const ObjectId* id = kid.if_reference();
    if (!id) continue;
    // A kid that is no dictionary (a missing object included) is no page.
    auto d = get_dictionary(doc, *id);
    if (!d) continue;
    auto type = node_type(**d);
    if (!type || *type == "Page") {
      pages.emplace_back(++number, *id);
      continue;
    }
    // Other types, "Linearized" among them, are neither page nor inner node and end here.
    if (*type != "Pages" || !seen.insert(*id).second) continue;
    if (stack.size() >= kMaxPendingLists) continue;
    // Read the new kids before current is moved or replaced, since id points into current.
    std::vector<Object> kids = get_kids(doc, *id);
    // A list with nothing left is not saved, so a chain of nodes with one kid each adds nothing to
    // the stack.
    if (pos < current.size()) stack.push_back(Pending{std::move(current), pos});
    current = std::move(kids);
    pos = 0;
  }
  return pages;
}

PageMap get_pages(const Document& doc) {
  auto walk = page_walk(doc);
  return PageMap(walk.begin(), walk.end());
}

namespace {

std::expected<std::vector<ObjectId>, Error> resources_up_the_tree(const Document& doc, const Dictionary& page,
                                                                  std::vector<const Dictionary*>& direct) {
  std::vector<ObjectId> out;
  std::set<ObjectId> visited;
  const Dictionary* node = &page;
  std::size_t ancestors = 0;
  for (;;) {
    if (const Object* r = node->find("Resources"); r && r->is_reference()) out.push_back(*r->if_reference());
    else if (r && r->is_dictionary() && node != &page) direct.push_back(r->if_dictionary());
    const Object* parent = node->find("Parent");
    if (!parent || !parent->is_reference()) break;
    ObjectId pid = *parent->if_reference();
    // The starting page is not in visited, because only its dictionary is known. A chain that
    // leads back to it is caught one round later, when its parent comes up again.
    if (!visited.insert(pid).second) return std::unexpected(Error::reference_cycle(pid));
    // The climb may pass 100 ancestors; a Parent link to a 101st is an error.
    if (ancestors >= kMaxAncestors) return std::unexpected(Error::recursion_limit());
    ++ancestors;
    auto d = get_dictionary(doc, pid);
    if (!d) return std::unexpected(d.error());
    node = *d;
  }
  return out;
}

}  // namespace

std::expected<std::vector<ObjectId>, Error> inherited_resources(const Document& doc, const Dictionary& page) {
  std::vector<const Dictionary*> direct;
  return resources_up_the_tree(doc, page, direct);
}

std::expected<PageResources, Error> get_page_resources(const Document& doc, ObjectId page) {
  auto d = get_dictionary(doc, page);
  // A page that has no dictionary gives empty resources and no error, unlike a failure further up
  // the tree.
  if (!d) return PageResources{};
  PageResources out;
  if (const Object* r = (*d)->find("Resources"); r && r->is_dictionary()) out.own = r->if_dictionary();
  auto inherited = resources_up_the_tree(doc, **d, out.inherited_direct);
  if (!inherited) return std::unexpected(inherited.error());
  out.inherited = std::move(*inherited);
  return out;
}

void collect_fonts(const Dictionary& resources, FontMap& fonts, const Document& doc) {
  const Object* f = resources.find("Font");
  if (!f) return;
  const Dictionary* font_dict = f->if_dictionary();
  if (!font_dict && f->is_reference()) {
    auto r = dereference(doc, *f);
    if (r) font_dict = r->second->if_dictionary();
  }
  if (!font_dict) return;
  for (const DictEntry& e : font_dict->entries()) {
    const Dictionary* font = e.value.if_dictionary();
    if (!font && e.value.is_reference()) {
      auto g = get_dictionary(doc, *e.value.if_reference());
      if (g) font = *g;
    }
    // An unusable entry is skipped alone, so the other fonts of the dictionary are still added.
    if (!font) continue;
    fonts.try_emplace(e.key, font);
  }
}

std::vector<const Dictionary*> resource_dictionaries(const Document& doc, const PageResources& resources) {
  std::vector<const Dictionary*> out;
  if (resources.own) out.push_back(resources.own);
  for (ObjectId id : resources.inherited)
    if (auto d = get_dictionary(doc, id)) out.push_back(*d);
  // Direct ancestor dictionaries go last whatever their distance: one in the page's parent ranks
  // behind a referenced one in the root.
  out.insert(out.end(), resources.inherited_direct.begin(), resources.inherited_direct.end());
  return out;
}

std::expected<FontMap, Error> get_page_fonts(const Document& doc, ObjectId page) {
  auto res = get_page_resources(doc, page);
  if (!res) return std::unexpected(res.error());
  FontMap fonts;
  for (const Dictionary* d : resource_dictionaries(doc, *res)) collect_fonts(*d, fonts, doc);
  return fonts;
}

std::vector<ObjectId> get_page_contents(const Document& doc, ObjectId page) {
  std::vector<ObjectId> out;
  auto d = get_dictionary(doc, page);
  if (!d) return out;
  const Object* c = (*d)->find("Contents");
  if (!c) return out;
  const Array* array = c->if_array();
  if (c->is_reference()) {
    ObjectId id = *c->if_reference();
    // The references are followed by hand because the result needs the identifier of the last
    // object, not the object. If Contents names 5, and 5 is a reference to stream 6, the result is
    // 6.
    for (int steps = 0;; ++steps) {
      if (steps == kMaxReferenceHops) return {};
      auto it = doc.objects.find(id);
      // A missing object is reported by its identifier just like a stream, so callers must expect
      // identifiers that resolve to nothing.
      if (it == doc.objects.end() || it->second.is_stream()) return {id};
      if (const ObjectId* next = it->second.if_reference()) {
        id = *next;
        continue;
      }
      array = it->second.if_array();
      break;
    }
  }
  if (!array) return out;
  // Elements are returned as written: a reference is not followed, and anything else in the array
  // is left out.
  for (const Object& e : *array)
    if (const ObjectId* r = e.if_reference()) out.push_back(*r);
  return out;
}

ObjectId next_object_id(Document& doc) { return new_object_id(doc); }

}  // namespace document

}  // namespace folivar
