/*
 * Writes and reads back boxes, box lists, keyed box lists and colours on top of the page helpers'
 * coding. A list is its length followed by its elements. Reader takes fields in exactly the order
 * Writer puts them, so change both sides together.
 */
#pragma once

// The byte form of the in-place records: the page helpers' record coding
// (files/pdf/reading/record_coding.hpp) with boxes as four numbers, keyed boxes and
// colours.

#include <algorithm>
#include <string_view>
#include <vector>

#include "files/pdf/inplace/records.hpp"
#include "files/pdf/reading/record_coding.hpp"

namespace files::pdf::inplace::record_coding {

class Writer : public pdf::record_coding::Writer {
 public:
  void box(const Box& b) {
    put(b.x0);
    put(b.x1);
    put(b.y0);
    put(b.y1);
  }
  void boxes(const std::vector<Box>& list) {
    count(list.size());
    for (const Box& b : list) box(b);
  }
  void keyed(const std::vector<KeyedBox>& list) {
    count(list.size());
    for (const KeyedBox& k : list) {
      put(k.key);
      box(k.box);
    }
  }
  void colour(const Colour& c) {
    put(c.r);
    put(c.g);
    put(c.b);
    put(c.a);
  }
};

class Reader : public pdf::record_coding::Reader {
 public:
  using pdf::record_coding::Reader::Reader;

  // The chain stops at the first failed get, which can leave b partly overwritten.
  bool box(Box& b) { return get(b.x0) && get(b.x1) && get(b.y0) && get(b.y1); }
  bool boxes(std::vector<Box>& list) {
    std::size_t n = 0;
    // A refused count returns before the list is resized; a box is four doubles, 32 bytes.
    if (!count(n, sizeof(Box))) return false;
    list.resize(n);
    // True for an empty list; after a failure the list still has n elements, the later ones
    // unread.
    return std::all_of(list.begin(), list.end(), [&](Box& b) { return box(b); });
  }
  bool keyed(std::vector<KeyedBox>& list) {
    std::size_t n = 0;
    // Key plus box: 8 + 32 = 40 bytes an element.
    if (!count(n, sizeof(ObjectKey) + sizeof(Box))) return false;
    list.resize(n);
    return std::all_of(list.begin(), list.end(), [&](KeyedBox& k) { return get(k.key) && box(k.box); });
  }
  bool colour(Colour& c) { return get(c.r) && get(c.g) && get(c.b) && get(c.a); }
};

}  // namespace files::pdf::inplace::record_coding
