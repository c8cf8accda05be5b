#include "folivar/document.hpp"

#include <limits>

#include "folivar/pass_abort.hpp"

namespace folivar {

namespace document {

Document new_with_trailer(Dictionary trailer, XrefKind kind, std::uint32_t max_id,
                          std::uint32_t max_bookmark_id) {
  Document d;
  d.trailer = std::move(trailer);
  d.reference_table.kind = kind;
  d.max_id = max_id;
  d.max_bookmark_id = max_bookmark_id;
  return d;
}

std::expected<std::pair<std::optional<ObjectId>, const Object*>, Error> dereference(
    const std::map<ObjectId, Object>& objects, const Object& obj) {
  const Object* cur = &obj;
  std::optional<ObjectId> id;
  int hops = 0;
  while (auto r = cur->if_reference()) {
    auto it = objects.find(*r);
    if (it == objects.end()) return std::unexpected(Error::object_not_found(*r));
    if (hops == kMaxReferenceHops) return std::unexpected(Error::reference_limit());
    cur = &it->second;
    id = *r;
    ++hops;
  }
  return std::pair{id, cur};
}

std::expected<std::pair<std::optional<ObjectId>, const Object*>, Error> dereference(const Document& doc,
                                                                                    const Object& obj) {
  return dereference(doc.objects, obj);
}

std::expected<const Object*, Error> get_object(const Document& doc, ObjectId id) {
  auto it = doc.objects.find(id);
  if (it == doc.objects.end()) return std::unexpected(Error::object_not_found(id));
  auto d = dereference(doc, it->second);
  if (!d) return std::unexpected(d.error());
  return d->second;
}

std::expected<Object*, Error> get_object_mut(Document& doc, ObjectId id) {
  auto it = doc.objects.find(id);
  if (it == doc.objects.end()) return std::unexpected(Error::object_not_found(id));
  auto d = dereference(doc, it->second);
  if (!d) return std::unexpected(d.error());
  ObjectId final_id = d->first.value_or(id);
  return &doc.objects.find(final_id)->second;
}

std::expected<const Dictionary*, Error> get_dictionary(const Document& doc, ObjectId id) {
  auto o = get_object(doc, id);
  if (!o) return std::unexpected(o.error());
  return object::as_dict(**o);
}

void insert_object(Document& doc, ObjectId id, Object obj) {
  doc.objects.insert_or_assign(id, std::move(obj));
}

ObjectId new_object_id(Document& doc) {
  if (doc.max_id == std::numeric_limits<std::uint32_t>::max()) throw PassAbort(Error::object_id_overflow());
  ++doc.max_id;
  return ObjectId{doc.max_id, 0};
}

std::expected<const Dictionary*, Error> encrypt_dictionary(const Document& doc) {
  auto e = dictionary::get(doc.trailer, "Encrypt");
  if (!e) return std::unexpected(e.error());
  auto r = object::as_reference(**e);
  if (!r) return std::unexpected(r.error());
  return get_dictionary(doc, *r);
}

Document clone_document(const Document& doc) { return doc; }

}  // namespace document

}  // namespace folivar
