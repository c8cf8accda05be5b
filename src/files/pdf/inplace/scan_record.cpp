#include "files/pdf/inplace/scan_record.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "appdata/utf8.hpp"

namespace files::pdf::inplace {

namespace {

constexpr std::uint32_t kEndMark = 0x4E414353;  // "SCAN"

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
  bool text(std::string& t) {
    std::size_t n = 0;
    if (!count(n, 1)) return false;
    t.assign(bytes_.data() + at_, n);
    at_ += n;
    return appdata::utf8::is_valid(t);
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

// The smallest encoding of a chunk, a text object and a form group (empty texts and lists).
constexpr std::size_t kChunkBytes = 8 + 8 + 6 * 8 + 8 + 5;
constexpr std::size_t kObjectBytes = 8 + 8 + 8 + 16 + 8 + 5;
constexpr std::size_t kFormGroupBytes = 8 + 8 + 5 * 8;

template <typename Map>
std::vector<typename Map::key_type> sorted_keys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) {
    if constexpr (requires { entry.first; }) keys.push_back(entry.first);
    else keys.push_back(entry);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

std::string encode_scan(const PageScan& scan) {
  Writer w;
  w.count(scan.chunks.size());
  for (const TextChunk& c : scan.chunks) {
    w.text(c.text);
    w.text(c.font_name);
    for (const double v : {c.x, c.y, c.width, c.size, c.top, c.bottom}) w.put(v);
    w.put(c.index);
    for (const bool v : {c.bold, c.italic, c.monospace, c.serif, c.formula}) w.flag(v);
  }
  w.count(scan.text_objects.size());
  for (const PageTextObject& o : scan.text_objects) {
    w.text(o.text);
    w.put(o.key);
    w.put(o.count);
    w.colour(o.fill);
    w.put(o.scale);
    for (const bool v : {o.hidden, o.faint, o.stroke_matches_fill, o.plain_fill, o.sheared}) w.flag(v);
  }
  const DrawingLists& d = scan.drawings;
  w.keyed(d.text_object_boxes);
  w.count(d.form_groups.size());
  for (const FormGroup& g : d.form_groups) {
    w.boxes(g.path_boxes);
    w.boxes(g.image_boxes);
    for (const std::size_t v : {g.depth, g.text_count, g.image_count, g.path_count, g.long_segment_count})
      w.put<std::uint64_t>(v);
  }
  w.boxes(d.drawing_boxes);
  w.boxes(d.filled_bars);
  w.boxes(d.image_boxes);
  w.keyed(d.stroke_segments);
  w.boxes(d.link_boxes);
  // The maps and the set in key order, so that one scan always gives the same bytes.
  w.count(d.segment_styles.size());
  for (const ObjectKey k : sorted_keys(d.segment_styles)) {
    w.put(k);
    w.colour(d.segment_styles.at(k));
  }
  w.count(scan.key_counts.size());
  for (const ObjectKey k : sorted_keys(scan.key_counts)) {
    w.put(k);
    w.put(scan.key_counts.at(k));
  }
  w.count(scan.erasable_keys.size());
  for (const ObjectKey k : sorted_keys(scan.erasable_keys)) w.put(k);
  const PageBox& p = scan.page_box;
  for (const double v : {p.left, p.top, p.width, p.height, p.view_width, p.view_height}) w.put(v);
  w.put(p.quarter_turns);
  w.flag(scan.turned);
  w.put(kEndMark);
  return w.take();
}

std::optional<PageScan> decode_scan(std::string_view bytes) {
  Reader r(bytes);
  PageScan scan;
  std::size_t n = 0;
  if (!r.count(n, kChunkBytes)) return std::nullopt;
  scan.chunks.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    TextChunk& c = scan.chunks[i];
    if (!r.text(c.text) || !r.text(c.font_name)) return std::nullopt;
    for (double* v : {&c.x, &c.y, &c.width, &c.size, &c.top, &c.bottom})
      if (!r.get(*v)) return std::nullopt;
    if (!r.get(c.index) || c.index != i) return std::nullopt;
    for (bool* v : {&c.bold, &c.italic, &c.monospace, &c.serif, &c.formula})
      if (!r.flag(*v)) return std::nullopt;
  }
  if (!r.count(n, kObjectBytes) || n != scan.chunks.size()) return std::nullopt;
  scan.text_objects.resize(n);
  for (PageTextObject& o : scan.text_objects) {
    if (!r.text(o.text) || !r.get(o.key) || !r.get(o.count) || !r.colour(o.fill) || !r.get(o.scale))
      return std::nullopt;
    for (bool* v : {&o.hidden, &o.faint, &o.stroke_matches_fill, &o.plain_fill, &o.sheared})
      if (!r.flag(*v)) return std::nullopt;
  }
  DrawingLists& d = scan.drawings;
  if (!r.keyed(d.text_object_boxes) || !r.count(n, kFormGroupBytes)) return std::nullopt;
  d.form_groups.resize(n);
  for (FormGroup& g : d.form_groups) {
    if (!r.boxes(g.path_boxes) || !r.boxes(g.image_boxes)) return std::nullopt;
    for (std::size_t* v : {&g.depth, &g.text_count, &g.image_count, &g.path_count, &g.long_segment_count}) {
      std::uint64_t value = 0;
      if (!r.get(value)) return std::nullopt;
      *v = static_cast<std::size_t>(value);
    }
  }
  if (!r.boxes(d.drawing_boxes) || !r.boxes(d.filled_bars) || !r.boxes(d.image_boxes) ||
      !r.keyed(d.stroke_segments) || !r.boxes(d.link_boxes))
    return std::nullopt;
  if (!r.count(n, sizeof(ObjectKey) + sizeof(Colour))) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    ObjectKey k = 0;
    Colour c;
    if (!r.get(k) || !r.colour(c) || !d.segment_styles.emplace(k, c).second) return std::nullopt;
  }
  if (!r.count(n, 2 * sizeof(std::uint64_t))) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    ObjectKey k = 0;
    std::uint64_t v = 0;
    if (!r.get(k) || !r.get(v) || !scan.key_counts.emplace(k, v).second) return std::nullopt;
  }
  if (!r.count(n, sizeof(ObjectKey))) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    ObjectKey k = 0;
    if (!r.get(k) || !scan.erasable_keys.insert(k).second) return std::nullopt;
  }
  PageBox& p = scan.page_box;
  for (double* v : {&p.left, &p.top, &p.width, &p.height, &p.view_width, &p.view_height})
    if (!r.get(*v)) return std::nullopt;
  std::uint32_t end = 0;
  if (!r.get(p.quarter_turns) || p.quarter_turns > 3 || !r.flag(scan.turned) ||
      scan.turned != (p.quarter_turns != 0) || !r.get(end) || end != kEndMark || !r.done())
    return std::nullopt;
  return scan;
}

}  // namespace files::pdf::inplace
