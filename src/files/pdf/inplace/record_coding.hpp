#pragma once

// The byte form of the in-place records that travel between a PDF worker and
// its page helpers: numbers as their bytes, counts and texts with their
// lengths, boxes as four numbers. The reader takes only what the bytes hold:
// every count within what is left, every text UTF-8.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "appdata/utf8.hpp"
#include "files/pdf/inplace/records.hpp"

namespace files::pdf::inplace::record_coding {

class Writer {
 public:
  template <typename T>
  void put(T v) {
    static_assert(std::is_arithmetic_v<T>);
    char bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    out_.append(bytes, sizeof(T));
  }
  void flag(bool v) { out_.push_back(v ? '\1' : '\0'); }
  void count(std::size_t n) { put<std::uint64_t>(n); }
  void text(std::string_view t) {
    count(t.size());
    out_.append(t);
  }
  void box(const Box& b) {
    put(b.x0);
    put(b.x1);
    put(b.y0);
    put(b.y1);
  }
  void texts(const std::vector<std::string>& list) {
    count(list.size());
    for (const std::string& t : list) text(t);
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
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  bool get(T& v) {
    static_assert(std::is_arithmetic_v<T>);
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&v, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool flag(bool& v) {
    std::uint8_t b = 2;
    if (!get(b) || b > 1) return false;
    v = b != 0;
    return true;
  }
  // A count of items of at least `item_bytes` each, all of which must still fit.
  bool count(std::size_t& n, std::size_t item_bytes) {
    std::uint64_t v = 0;
    if (!get(v) || v > (bytes_.size() - at_) / std::max<std::size_t>(item_bytes, 1)) return false;
    n = static_cast<std::size_t>(v);
    return true;
  }
  bool text(std::string& t) { return bytes(t) && appdata::utf8::is_valid(t); }
  // A text of any bytes (a PDF's).
  bool bytes(std::string& t) {
    std::size_t n = 0;
    if (!count(n, 1)) return false;
    t.assign(bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  // A list of texts of any bytes, taken as they come.
  bool texts(std::vector<std::string>& list) {
    std::size_t n = 0;
    if (!count(n, sizeof(std::uint64_t))) return false;
    list.resize(n);
    return std::all_of(list.begin(), list.end(), [&](std::string& t) { return bytes(t); });
  }
  bool box(Box& b) { return get(b.x0) && get(b.x1) && get(b.y0) && get(b.y1); }
  bool boxes(std::vector<Box>& list) {
    std::size_t n = 0;
    if (!count(n, sizeof(Box))) return false;
    list.resize(n);
    return std::all_of(list.begin(), list.end(), [&](Box& b) { return box(b); });
  }
  bool keyed(std::vector<KeyedBox>& list) {
    std::size_t n = 0;
    if (!count(n, sizeof(ObjectKey) + sizeof(Box))) return false;
    list.resize(n);
    return std::all_of(list.begin(), list.end(), [&](KeyedBox& k) { return get(k.key) && box(k.box); });
  }
  bool colour(Colour& c) { return get(c.r) && get(c.g) && get(c.b) && get(c.a); }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace files::pdf::inplace::record_coding
