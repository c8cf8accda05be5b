#pragma once

// An open-addressing hash map for the scan's per-cell and per-string tables:
// keys are cell positions or offsets, values are small, and there are up to a
// few million entries, so the table is one array of slots probed linearly
// (no node per entry). Keys are mixed with a seed chosen once per process, so
// that no workbook can choose keys that pile up in one run of slots.
// Iteration order is unspecified.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace files::office::spreadsheet {

namespace flat_map_detail {

inline std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  return seed;
}

// The splitmix64 finaliser over the seeded key.
inline std::uint64_t mix(std::uint64_t key) {
  std::uint64_t z = key ^ process_seed();
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace flat_map_detail

struct FlatKeyHash {
  std::uint64_t operator()(std::uint64_t key) const { return flat_map_detail::mix(key); }
  std::uint64_t operator()(const std::pair<std::uint32_t, std::uint32_t>& key) const {
    return flat_map_detail::mix((std::uint64_t{key.first} << 32) | key.second);
  }
};

template <typename K, typename V, typename Hash = FlatKeyHash>
class FlatMap {
 public:
  using value_type = std::pair<K, V>;

  template <bool Const>
  class Iterator {
   public:
    using Map = std::conditional_t<Const, const FlatMap, FlatMap>;
    using Value = std::conditional_t<Const, const value_type, value_type>;
    Iterator(Map* map, std::size_t at) : map_(map), at_(at) { skip(); }
    Value& operator*() const { return map_->slots_[at_]; }
    Value* operator->() const { return &map_->slots_[at_]; }
    Iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }
    std::size_t slot() const { return at_; }

   private:
    void skip() {
      while (at_ < map_->used_.size() && !map_->used_[at_]) ++at_;
    }
    Map* map_;
    std::size_t at_;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, used_.size()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, used_.size()); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void clear() {
    slots_.clear();
    used_.clear();
    size_ = 0;
  }

  // Room for `count` entries without growing.
  void reserve(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity / 8 * 7 < count) capacity *= 2;
    if (capacity > used_.size()) rehash(capacity);
  }

  iterator find(const K& key) { return iterator(this, locate(key)); }
  const_iterator find(const K& key) const { return const_iterator(this, locate(key)); }
  bool contains(const K& key) const { return locate(key) != used_.size(); }
  std::size_t count(const K& key) const { return contains(key) ? 1 : 0; }

  const V& at(const K& key) const {
    const std::size_t at = locate(key);
    if (at == used_.size()) throw std::out_of_range("FlatMap::at");
    return slots_[at].second;
  }

  template <typename... Args>
  std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
    if ((size_ + 1) * 8 > used_.size() * 7) rehash(used_.empty() ? 16 : used_.size() * 2);
    const std::size_t mask = used_.size() - 1;
    std::size_t at = static_cast<std::size_t>(Hash{}(key)) & mask;
    while (used_[at]) {
      if (slots_[at].first == key) return {iterator(this, at), false};
      at = (at + 1) & mask;
    }
    slots_[at] = value_type(key, V(std::forward<Args>(args)...));
    used_[at] = 1;
    ++size_;
    return {iterator(this, at), true};
  }
  template <typename... Args>
  std::pair<iterator, bool> emplace(const K& key, Args&&... args) {
    return try_emplace(key, std::forward<Args>(args)...);
  }
  template <typename T>
  std::pair<iterator, bool> insert_or_assign(const K& key, T&& value) {
    auto [it, inserted] = try_emplace(key);
    it->second = std::forward<T>(value);
    return {it, inserted};
  }
  V& operator[](const K& key) { return try_emplace(key).first->second; }

  // Removes the entry and hands its value out.
  std::optional<V> take(const K& key) {
    const std::size_t at = locate(key);
    if (at == used_.size()) return std::nullopt;
    std::optional<V> out(std::move(slots_[at].second));
    erase_slot(at);
    return out;
  }
  std::size_t erase(const K& key) {
    const std::size_t at = locate(key);
    if (at == used_.size()) return 0;
    erase_slot(at);
    return 1;
  }

 private:
  std::size_t locate(const K& key) const {
    if (size_ == 0) return used_.size();
    const std::size_t mask = used_.size() - 1;
    std::size_t at = static_cast<std::size_t>(Hash{}(key)) & mask;
    while (used_[at]) {
      if (slots_[at].first == key) return at;
      at = (at + 1) & mask;
    }
    return used_.size();
  }

  // Backward-shift deletion: the entries after the hole that probed past it move in.
  void erase_slot(std::size_t hole) {
    const std::size_t mask = used_.size() - 1;
    std::size_t at = hole;
    while (true) {
      at = (at + 1) & mask;
      if (!used_[at]) break;
      const std::size_t home = static_cast<std::size_t>(Hash{}(slots_[at].first)) & mask;
      // The entry may fill the hole when its home is not in (hole, at].
      const bool stays = hole <= at ? (home > hole && home <= at) : (home > hole || home <= at);
      if (stays) continue;
      slots_[hole] = std::move(slots_[at]);
      hole = at;
    }
    slots_[hole] = value_type();
    used_[hole] = 0;
    --size_;
  }

  void rehash(std::size_t capacity) {
    std::vector<value_type> old_slots(capacity);
    std::vector<std::uint8_t> old_used(capacity, 0);
    old_slots.swap(slots_);
    old_used.swap(used_);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < old_used.size(); ++i) {
      if (!old_used[i]) continue;
      std::size_t at = static_cast<std::size_t>(Hash{}(old_slots[i].first)) & mask;
      while (used_[at]) at = (at + 1) & mask;
      slots_[at] = std::move(old_slots[i]);
      used_[at] = 1;
    }
  }

  std::vector<value_type> slots_;
  std::vector<std::uint8_t> used_;
  std::size_t size_ = 0;
};

}  // namespace files::office::spreadsheet
