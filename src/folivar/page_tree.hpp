// Document-level look-ups: the catalog, the page tree walk, a page's
// resources, fonts and content streams, and fresh object numbers.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "folivar/document.hpp"

namespace folivar {

namespace dictionary {

// The value under the key after following references.
std::expected<const Object*, Error> get_deref(const Dictionary& d, std::string_view key, const Document& doc);

}  // namespace dictionary

namespace document {

using PageMap = std::map<std::uint32_t, ObjectId>;
using FontMap = std::map<std::string, const Dictionary*>;

struct PageResources {
  // The page's own Resources when written directly in the page.
  const Dictionary* own = nullptr;
  // Resources given by reference: the page's first, then its ancestors'.
  std::vector<ObjectId> inherited;
  // Resources written directly in an ancestor of the page tree, the nearest
  // first (groff's gropdf puts the fonts of every page in the Pages node).
  std::vector<const Dictionary*> inherited_direct;
};

std::expected<const Dictionary*, Error> catalog(const Document& doc);

// Every page found by walking the tree; never fails (bad nodes are skipped).
PageMap get_pages(const Document& doc);
std::vector<std::pair<std::uint32_t, ObjectId>> page_walk(const Document& doc);
std::vector<Object> get_kids(const Document& doc, ObjectId node);

std::expected<PageResources, Error> get_page_resources(const Document& doc, ObjectId page);
// The page's Resources dictionaries in the order a name is looked up in them: its own, those
// given by reference (its ancestors' after its own), then those written directly in an ancestor.
std::vector<const Dictionary*> resource_dictionaries(const Document& doc, const PageResources& resources);
std::expected<std::vector<ObjectId>, Error> inherited_resources(const Document& doc, const Dictionary& page);
// Adds the fonts of one Resources dictionary; names already present keep theirs.
void collect_fonts(const Dictionary& resources, FontMap& fonts, const Document& doc);
inline void get_page_fonts(const Dictionary& resources, FontMap& fonts, const Document& doc) {
  collect_fonts(resources, fonts, doc);
}
// The fonts of a page: its own resources first, then the inherited ones.
std::expected<FontMap, Error> get_page_fonts(const Document& doc, ObjectId page);

std::vector<ObjectId> get_page_contents(const Document& doc, ObjectId page);

// max_id + 1 with generation 0, raising max_id; ends the pass when none is left.
// Only tests call this: they check the numbering of new objects.
ObjectId next_object_id(Document& doc);

}  // namespace document

}  // namespace folivar
