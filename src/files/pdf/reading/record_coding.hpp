#pragma once

// The byte form of the records that travel between a PDF worker and its page
// helpers: numbers as their bytes (the machine's order: both ends are the
// same program), texts after their length (a 64-bit count, or a 32-bit one in
// the short form of the page reading), flags as one byte 0 or 1. The reader
// takes only what the bytes hold: every count within what is left, every
// text within its limit.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "appdata/utf8.hpp"

namespace files::pdf::record_coding {

// A number as its bytes, appended to a std::string or any sink with
// append(const char*, size).
template <typename T, typename Out>
void put(Out& out, T v) {
  static_assert(std::is_arithmetic_v<T>);
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.append(bytes, sizeof(T));
}

// A text after its length as 32 bits (the short form).
template <typename Out>
void put_short_text(Out& out, std::string_view text) {
  put<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
  out.append(text.data(), text.size());
}

class Writer {
 public:
  template <typename T>
  void put(T v) {
    record_coding::put(out_, v);
  }
  void flag(bool v) { out_.push_back(v ? '\1' : '\0'); }
  void count(std::size_t n) { put<std::uint64_t>(n); }
  void text(std::string_view t) {
    count(t.size());
    out_.append(t);
  }
  void short_text(std::string_view t) { put_short_text(out_, t); }
  void texts(const std::vector<std::string>& list) {
    count(list.size());
    for (const std::string& t : list) text(t);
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
    if (left() < sizeof(T)) return false;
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
    if (!get(v) || v > left() / std::max<std::size_t>(item_bytes, 1)) return false;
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
  // A text of any bytes in the short form, of at most `limit` bytes.
  bool short_text(std::string& t, std::size_t limit) {
    std::uint32_t n = 0;
    if (!get(n) || n > limit || left() < n) return false;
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
  // `n` bytes as they are.
  bool raw(char* out, std::size_t n) {
    if (left() < n) return false;
    std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }
  std::size_t left() const { return bytes_.size() - at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace files::pdf::record_coding
