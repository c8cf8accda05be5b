/*
 * Turns a page scan into one flat byte record and back. The encoder appends fields through a
 * Writer and the decoder pulls them through a Reader in exactly the same order, with no field
 * names or tags between them. A field added, dropped or moved on one side therefore has to change
 * on the other, along with the minimum sizes below if it belongs to a chunk, text object or form
 * group. The decoder stops at the first value it cannot accept and returns nothing, never a partly
 * filled scan.
 */
#include "files/pdf/inplace/scan_record.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "files/pdf/inplace/record_coding.hpp"

namespace files::pdf::inplace {

namespace {

using record_coding::Reader;
using record_coding::Writer;

constexpr std::uint32_t kEndMark = 0x4E414353;  // "SCAN"

// The smallest encoding of a chunk, a text object and a form group (empty texts and lists).
constexpr std::size_t kChunkBytes = 8 + 8 + 6 * 8 + 8 + 5;
// Text length, key, count, colour, scale and five one-byte flags: 53 bytes. A count of 10 thus
// needs at least 530 bytes still unread.
constexpr std::size_t kObjectBytes = 8 + 8 + 8 + 16 + 8 + 5;
// Two empty box lists and five 64-bit numbers, 56 bytes.
constexpr std::size_t kFormGroupBytes = 8 + 8 + 5 * 8;

// Serves maps and sets alike: an entry with a first member gives its key, any other entry is the
// key itself. Hash order may differ between equal containers, so the keys are copied out and
// sorted.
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
  // Written with its own count though it must equal the chunk count, since decode_scan refuses a
  // record where the two differ.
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
    // Widened to 64 bits so that the record's layout doesn't depend on the width of size_t.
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
  // The count is checked against the minimum size before the resize, so a corrupt count can't
  // cause a huge allocation.
  if (!r.count(n, kChunkBytes)) return std::nullopt;
  scan.chunks.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    TextChunk& c = scan.chunks[i];
    if (!r.text(c.text) || !r.text(c.font_name)) return std::nullopt;
    for (double* v : {&c.x, &c.y, &c.width, &c.size, &c.top, &c.bottom})
      if (!r.get(*v)) return std::nullopt;
    // The third chunk must carry index 2; a gap, repeat or reordering ends the decoding.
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
    // A repeated key makes emplace report false and the record is refused, instead of the later
    // value being silently dropped. Ascending key order is not checked.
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
  // The turned flag must agree with the quarter turns: 2 turns with the flag unset is refused, as
  // is 0 with it set.
  if (!r.get(p.quarter_turns) || p.quarter_turns > 3 || !r.flag(scan.turned) ||
      scan.turned != (p.quarter_turns != 0) || !r.get(end) || end != kEndMark || !r.done())
    return std::nullopt;
  return scan;
}

}  // namespace files::pdf::inplace
