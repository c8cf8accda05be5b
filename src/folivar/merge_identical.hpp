// Objects that are copies of one another, kept once. A page copied into a
// file on its own carries its own copy of every font, image and form it
// uses; pages copied one by one from the same file then hold the same font
// program many times over.
#pragma once

#include <cstddef>

#include "folivar/document.hpp"

namespace folivar::document {

// Of the objects equal to one another, references compared by the objects
// they lead to, one is kept: the others are dropped and the references to
// them lead to it. Left apart, as their identity matters: objects on a cycle of
// references, and pages, page-tree nodes, the catalog, annotations, outline
// and structure nodes, optional-content groups and signatures. Nothing is
// merged in an encrypted document. The highest id follows the objects left.
// Returns the number of objects dropped.
std::size_t merge_identical_objects(Document& doc);

}  // namespace folivar::document
