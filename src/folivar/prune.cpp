/*
 * Rewrites a PDF without the objects that cannot be reached from its trailer. prune_unreferenced
 * loads the bytes, lets drop_unreferenced erase what reachable_ids did not find, and saves the
 * document only if something was erased, with the stream budget checked between the steps.
 */
#include "folivar/prune.hpp"

#include <algorithm>
#include <vector>

#include "folivar/writer.hpp"

namespace folivar::document {

std::set<ObjectId> reachable_ids(const Document& doc) {
  std::set<ObjectId> seen;
  // An explicit stack replaces recursion, so deeply nested objects do not use up the call stack.
  // It points into doc, which must not change during the walk.
  std::vector<const Object*> stack;
  for (const DictEntry& e : doc.trailer.entries()) stack.push_back(&e.value);
  while (!stack.empty()) {
    const Object* o = stack.back();
    stack.pop_back();
    if (const Array* a = o->if_array()) {
      for (const Object& e : *a) stack.push_back(&e);
    } else if (const Dictionary* d = o->if_dictionary()) {
      for (const DictEntry& e : d->entries()) stack.push_back(&e.value);
    } else if (const Stream* s = o->if_stream()) {
      for (const DictEntry& e : s->dict.entries()) stack.push_back(&e.value);
    } else if (const ObjectId* r = o->if_reference()) {
      // Following each id once ends cycles, such as a page and its parent naming each other. Ids
      // without an object are recorded too.
      if (!seen.insert(*r).second) continue;
      if (auto it = doc.objects.find(*r); it != doc.objects.end()) stack.push_back(&it->second);
    }
  }
  return seen;
}

std::size_t drop_unreferenced(Document& doc) {
  const std::set<ObjectId> keep = reachable_ids(doc);
  const std::size_t removed = std::erase_if(doc.objects, [&](const auto& e) { return !keep.contains(e.first); });
  if (removed == 0) return 0;
  // The trailer's Size follows the highest object left, so that dropping
  // the last objects leaves no gap that readers warn about.
  std::uint32_t highest = 0;
  for (const auto& [id, object] : doc.objects) highest = std::max(highest, id.number);
  doc.max_id = highest;
  return removed;
}

// An empty optional means that nothing was removed and no new bytes were written.
std::expected<std::optional<std::string>, reader::PdfLoadError> prune_unreferenced(const StreamBudget& budget,
                                                                                   std::string_view bytes) {
  if (auto c = stream_budget::check(budget); !c) return std::unexpected(reader::PdfLoadError::pdf(c.error()));
  stream_budget::ScopedThreadBudget slot(budget);
  std::expected<std::optional<std::string>, reader::PdfLoadError> result;
  {
    auto doc = reader::load_mem(bytes);
    if (!doc) {
      result = std::unexpected(doc.error());
    } else if (auto c = stream_budget::check(budget); !c) {
      result = std::unexpected(reader::PdfLoadError::pdf(c.error()));
    } else {
      if (drop_unreferenced(*doc) == 0) {
        result = std::optional<std::string>();
      } else {
        auto saved = writer::save_document(*doc);
        if (!saved) result = std::unexpected(reader::PdfLoadError::pdf(saved.error()));
        else result = std::optional<std::string>(std::move(*saved));
      }
    }
  }
  // The document is already destroyed here. A budget failure at this point replaces any earlier
  // result, even a finished save.
  if (auto c = stream_budget::check(budget); !c) result = std::unexpected(reader::PdfLoadError::pdf(c.error()));
  return result;
}

}  // namespace folivar::document
