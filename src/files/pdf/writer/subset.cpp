/*
 * Cuts a TrueType face down to the glyphs a document uses and embeds the result as a composite PDF
 * font. SfntFace::parse checks the table directory, glyph_closure adds the parts of composite
 * glyphs, and build_subset_file writes a font file in which glyph ids stay the same.
 * prepare_subset_font makes the CID map, widths and text map around it, and add_subset_font puts
 * the objects into the document. The name tag is a hash over the glyph set, which lets
 * earlier_subsets recognise fonts embedded before, so that they can share the new file.
 */
#include "files/pdf/writer/subset.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "files/pdf/layout/text.hpp"
#include "folivar/creator.hpp"
#include "folivar/filters.hpp"

namespace files::pdf::subset {

namespace {

// Big-endian read with no range check, so callers test the length first. The casts to unsigned
// char keep bytes from 0x80 up from being sign-extended where char is signed.
std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}
std::int16_t sbe16(std::string_view b, std::size_t at) { return static_cast<std::int16_t>(be16(b, at)); }
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(be16(b, at)) << 16) | be16(b, at + 2);
}
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}
void set32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Packs a four-character tag into the number that the table directory stores and is sorted by.
// Shorter tags must come padded with spaces, as "cvt " does.
constexpr std::uint32_t tag_of(std::string_view t) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(t[3]));
}

// Sums the data as big-endian 32-bit words modulo 2^32, with a short tail filled up with zeros: a
// tail of 01 02 counts as 0x01020000. This matches the zero bytes that build_subset_file writes
// between tables, so the sum agrees with the file.
std::uint32_t table_checksum(std::string_view data) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) sum += be32(data, i);
  if (i < data.size()) {
    std::uint32_t last = 0;
    for (std::size_t k = 0; k < 4; ++k)
      last = (last << 8) | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u);
    sum += last;
  }
  return sum;
}

}  // namespace

void append_hex4(std::string& out, std::uint16_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  const char digits[4] = {kDigits[value >> 12], kDigits[(value >> 8) & 0xF], kDigits[(value >> 4) & 0xF],
                          kDigits[value & 0xF]};
  out.append(digits, 4);
}

namespace {

void put_utf16_hex(std::string& out, char32_t c) {
  if (c > 0xFFFF) {
    const char32_t v = c - 0x10000;
    append_hex4(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
    append_hex4(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
  } else {
    append_hex4(out, static_cast<std::uint16_t>(c));
  }
}

const PdfError kFont = PdfError::Font;

// The tables copied unchanged into a subset: OS/2 and the hinting programs,
// which the glyphs' instructions call.
constexpr std::array<std::string_view, 5> kCopiedTables = {"OS/2", "cvt ", "fpgm", "gasp", "prep"};

// A glyph's bytes in glyf by the offsets, checked.
std::expected<std::string_view, PdfError> glyph_bytes(std::string_view glyf, const std::vector<std::uint64_t>& loca,
                                                      std::uint16_t g) {
  // Glyph g runs from entry g to entry g + 1, so the list has one entry more than there are
  // glyphs. Equal offsets mean a glyph without an outline and give an empty view, which is no
  // error.
  if (static_cast<std::size_t>(g) + 1 >= loca.size()) return std::unexpected(kFont);
  const std::uint64_t start = loca[g], end = loca[g + 1];
  if (end < start || end > glyf.size()) return std::unexpected(kFont);
  return glyf.substr(start, end - start);
}

}  // namespace

// The result keeps views into bytes, so these must outlive it. The range of a table is tested when
// table() looks it up, so a broken table that is not asked for here does not fail the parse.
std::expected<SfntFace, PdfError> SfntFace::parse(std::string_view bytes) {
  SfntFace f;
  f.bytes_ = bytes;
  std::size_t dir = 0;
  if (bytes.size() < 12) return std::unexpected(kFont);
  if (bytes.substr(0, 4) == "ttcf") {
    if (bytes.size() < 16) return std::unexpected(kFont);
    // A collection is read through its first font, whose directory offset stands after the 12-byte
    // header.
    dir = be32(bytes, 12);
  }
  if (dir > bytes.size() || bytes.size() - dir < 12) return std::unexpected(kFont);
  const std::uint16_t count = be16(bytes, dir + 4);
  if (bytes.size() - dir - 12 < std::size_t{16} * count) return std::unexpected(kFont);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = dir + 12 + std::size_t{16} * i;
    f.tables_.push_back({be32(bytes, at), be32(bytes, at + 4), be32(bytes, at + 8), be32(bytes, at + 12)});
  }
  const auto head = f.table("head");
  const auto maxp = f.table("maxp");
  const auto hhea = f.table("hhea");
  // These sizes cover the fixed offsets read from the three tables, here and in build_subset_file,
  // which patches its copies without testing them again.
  if (!head || head->size() < 54 || !maxp || maxp->size() < 6 || !hhea || hhea->size() < 36)
    return std::unexpected(kFont);
  f.units_per_em_ = be16(*head, 18);
  if (f.units_per_em_ == 0) return std::unexpected(kFont);
  f.bbox_ = {sbe16(*head, 36), sbe16(*head, 38), sbe16(*head, 40), sbe16(*head, 42)};
  f.num_glyphs_ = be16(*maxp, 4);
  f.hhea_ = *hhea;
  f.h_metrics_ = be16(*hhea, 34);
  f.hmtx_ = f.table("hmtx").value_or(std::string_view{});
  f.os2_ = f.table("OS/2").value_or(std::string_view{});
  f.post_ = f.table("post").value_or(std::string_view{});
  return f;
}

// Offsets count from the start of the file, also inside a collection, so they apply to bytes_ and
// not to the directory's position. The first record with the tag decides: if its range leaves the
// file, the table counts as missing.
std::optional<std::string_view> SfntFace::table(std::string_view tag) const {
  const std::uint32_t t = tag_of(tag);
  for (const TableRecord& r : tables_) {
    if (r.tag != t) continue;
    if (r.offset > bytes_.size() || bytes_.size() - r.offset < r.length) return std::nullopt;
    return bytes_.substr(r.offset, r.length);
  }
  return std::nullopt;
}

std::optional<std::uint16_t> SfntFace::advance(std::uint16_t glyph) const {
  if (glyph >= num_glyphs_ || h_metrics_ == 0) return std::nullopt;
  // Glyphs past the long metrics share the last advance: with 3 long metrics, glyph 7 reads entry
  // 2, at bytes 8 and 9.
  const std::size_t index = std::min<std::size_t>(glyph, h_metrics_ - 1u);
  if (hmtx_.size() < 4 * index + 2) return std::nullopt;
  return be16(hmtx_, 4 * index);
}

namespace {
// OS/2 defines this flag, bit 7 of fsSelection, from version 4 on. The size test of 72 also covers
// the ascender and descender at offsets 68 and 70, which the callers read after a yes.
bool uses_typo_metrics(std::string_view os2) {
  return os2.size() >= 72 && be16(os2, 0) >= 4 && (be16(os2, 62) & 0x80) != 0;
}
}  // namespace

std::int16_t SfntFace::ascender() const { return uses_typo_metrics(os2_) ? sbe16(os2_, 68) : sbe16(hhea_, 4); }
std::int16_t SfntFace::descender() const { return uses_typo_metrics(os2_) ? sbe16(os2_, 70) : sbe16(hhea_, 6); }

std::optional<double> SfntFace::italic_angle() const {
  if (post_.size() < 8) return std::nullopt;
  // Signed 16.16 fixed point: 0xFFF40000 is -786432, which divided by 65536 gives -12 degrees.
  return static_cast<std::int32_t>(be32(post_, 4)) / 65536.0;
}

bool SfntFace::italic() const {
  // The OS/2 italic bit decides when the table is long enough, even against a slanted angle in
  // post; the angle is the fallback.
  if (os2_.size() >= 64) return (be16(os2_, 62) & 0x01) != 0;
  const auto angle = italic_angle();
  return angle && *angle != 0;
}

bool SfntFace::bold() const { return os2_.size() >= 64 && (be16(os2_, 62) & 0x20) != 0; }

// Takes the first record with name id 6 that holds UTF-16: platform 0, or platform 3 with encoding
// 0 or 1. A record out of range that comes before it ends the search with no name. The result must
// stay stable for a face, since prepare_subset_font writes it into the font name and
// earlier_subsets compares against it.
std::optional<std::string> SfntFace::postscript_name() const {
  const auto name = table("name");
  if (!name || name->size() < 6) return std::nullopt;
  const std::uint16_t count = be16(*name, 2), storage = be16(*name, 4);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + std::size_t{12} * i;
    if (at + 12 > name->size()) return std::nullopt;
    const std::uint16_t platform = be16(*name, at), encoding = be16(*name, at + 2), id = be16(*name, at + 6);
    const std::size_t length = be16(*name, at + 8), offset = be16(*name, at + 10);
    if (platform > 4 || std::size_t{storage} + offset + length > name->size()) return std::nullopt;
    if (id != 6 || !(platform == 0 || (platform == 3 && encoding <= 1))) continue;
    const std::string_view s = name->substr(storage + offset, length);
    std::string out;
    for (std::size_t k = 0; k + 1 < s.size(); k += 2) {
      char32_t c = be16(s, k);
      if (c >= 0xD800 && c < 0xDC00 && k + 3 < s.size()) {
        const char32_t low = be16(s, k + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          k += 2;
        }
      }
      layout::append_char(out, c);
    }
    return out;
  }
  return std::nullopt;
}

std::expected<std::vector<std::uint64_t>, PdfError> read_loca(const SfntFace& face) {
  const auto head = face.table("head");
  const auto loca = face.table("loca");
  if (!head || head->size() < 52 || !loca) return std::unexpected(kFont);
  const std::size_t n = std::size_t{face.num_glyphs()} + 1;
  std::vector<std::uint64_t> out;
  // The short format stores offsets halved, so they are doubled; the long one stores them whole.
  // Their order and limits are left to glyph_bytes, so a bad entry matters only for a glyph that
  // is used.
  switch (sbe16(*head, 50)) {
    case 0:
      if (loca->size() < 2 || loca->size() / 2 < n) return std::unexpected(kFont);
      for (std::size_t i = 0; i < n; ++i) out.push_back(std::uint64_t{be16(*loca, 2 * i)} * 2);
      return out;
    case 1:
      if (loca->size() / 4 < n) return std::unexpected(kFont);
      for (std::size_t i = 0; i < n; ++i) out.push_back(be32(*loca, 4 * i));
      return out;
    default: return std::unexpected(kFont);
  }
}

// An FNV-1a hash over the given bytes and the sorted glyph ids, written as six base-26 letters
// with the lowest digit first: a hash of 27 gives BBAAAA. earlier_subsets relies on the same input
// giving the same tag, so a changed hash would no longer recognise fonts already embedded in
// documents.
std::string subset_tag(std::string_view bytes, const std::set<std::uint16_t>& glyphs) {
  std::uint32_t h = 0x811C9DC5u;
  const auto mix = [&h](unsigned char b) { h = (h ^ b) * 16777619u; };
  for (char b : bytes) mix(static_cast<unsigned char>(b));
  for (std::uint16_t g : glyphs) {
    mix(static_cast<unsigned char>(g >> 8));
    mix(static_cast<unsigned char>(g & 0xFF));
  }
  std::string tag;
  for (int k = 0; k < 6; ++k) {
    tag.push_back(static_cast<char>('A' + h % 26));
    h /= 26;
  }
  return tag;
}

std::expected<std::string_view, PdfError> find_name_table(const SfntFace& face) {
  const auto name = face.table("name");
  if (!name) return std::unexpected(kFont);
  return *name;
}

// Puts the subset prefix before the names that identify the font and rebuilds the string storage
// from scratch. Each record gets its own copy, even where records shared a string, since one of
// them may take the prefix and another not.
std::expected<std::string, PdfError> prefix_names(std::string_view table, std::string_view prefix) {
  if (table.size() < 6 || be16(table, 0) != 0) return std::unexpected(kFont);
  const std::size_t count = be16(table, 2);
  // The limit keeps the storage offset within 16 bits: 5460 records give 6 + 12 * 5460 = 65526,
  // and one more would give 65538.
  if (count >= 5461 || table.size() < 6 + 12 * count) return std::unexpected(kFont);
  const std::size_t old_storage = be16(table, 4);
  std::string head(table.substr(0, 6 + 12 * count));
  const std::size_t new_storage = 6 + 12 * count;
  head[4] = static_cast<char>(new_storage >> 8);
  head[5] = static_cast<char>(new_storage & 0xFF);
  std::string wide_prefix;
  for (char c : prefix) put16(wide_prefix, static_cast<unsigned char>(c));
  std::string storage;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 12 * i;
    const std::uint16_t platform = be16(table, at), id = be16(table, at + 6);
    const std::size_t length = be16(table, at + 8), offset = be16(table, at + 10);
    if (old_storage + offset + length > table.size()) return std::unexpected(kFont);
    std::string s(table.substr(old_storage + offset, length));
    if (id == 1 || id == 3 || id == 4 || id == 6 || id == 16 || id == 21)
      s = (platform == 0 || platform == 3 ? wide_prefix : std::string(prefix)) + s;
    if (s.size() > 65535 || storage.size() > 65535) return std::unexpected(kFont);
    head[at + 8] = static_cast<char>(s.size() >> 8);
    head[at + 9] = static_cast<char>(s.size() & 0xFF);
    head[at + 10] = static_cast<char>(storage.size() >> 8);
    head[at + 11] = static_cast<char>(storage.size() & 0xFF);
    storage += s;
  }
  return head + storage;
}

std::string utf16_hex(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) put_utf16_hex(out, layout::next_char(text, pos));
  return out;
}

// Works through a list of glyphs and adds the components of composite ones until nothing new turns
// up. Components can be composite themselves; the set check stops repeats and loops. Without its
// components, a composite glyph would point at empty entries in the subset.
std::expected<std::set<std::uint16_t>, PdfError> glyph_closure(const SfntFace& face,
                                                               const std::vector<std::uint16_t>& start) {
  const auto glyf = face.table("glyf");
  if (!glyf) return std::unexpected(kFont);
  auto loca = read_loca(face);
  if (!loca) return std::unexpected(loca.error());
  std::vector<std::uint16_t> work = start;
  std::set<std::uint16_t> set;
  while (!work.empty()) {
    const std::uint16_t g = work.back();
    work.pop_back();
    if (!set.insert(g).second) continue;
    auto bytes = glyph_bytes(*glyf, *loca, g);
    if (!bytes) return std::unexpected(bytes.error());
    const std::string_view b = *bytes;
    if (b.empty()) continue;
    if (b.size() == 1) return std::unexpected(kFont);
    // A contour count of zero or more marks a simple glyph and a negative one a composite, whose
    // components start after the 10-byte header.
    if (sbe16(b, 0) >= 0) continue;
    if (b.size() < 14) return std::unexpected(kFont);
    for (std::size_t at = 10;;) {
      if (at + 4 > b.size()) return std::unexpected(kFont);
      const std::uint16_t flags = be16(b, at);
      work.push_back(be16(b, at + 2));
      if ((flags & 0x0020) == 0) break;
      // Flags and glyph id take 4 bytes and the two arguments 2 or 4 more. A single scale adds 2,
      // separate x and y scales 4, and a full matrix 8, so word arguments with a single scale step
      // 10 bytes.
      std::size_t step = (flags & 0x0001) != 0 ? 8 : 6;
      if ((flags & 0x0080) != 0) step += 8;
      else if ((flags & 0x0040) != 0) step += 4;
      else if ((flags & 0x0008) != 0) step += 2;
      at += step;
    }
  }
  return set;
}

namespace {

// One character-to-glyph subtable of format 4 (characters of the Basic
// Multilingual Plane) or 12 (all), its ranges the runs of consecutive
// characters with consecutive glyphs; none when format 4 cannot hold them.
std::optional<std::string> cmap_subtable(const std::vector<std::pair<char32_t, std::uint16_t>>& chars, bool format4) {
  struct Range {
    char32_t first, last;
    std::uint16_t glyph;
  };
  std::vector<Range> ranges;
  for (const auto& [c, g] : chars) {
    // U+FFFF is kept for the closing segment that format 4 must end with.
    if (format4 && c >= 0xFFFF) continue;
    // Needs the characters in ascending order. After A and B as glyphs 5 and 6, C as glyph 7
    // extends the range, because 5 + 1 + 1 is 7; C as glyph 9 would open a new one.
    if (!ranges.empty() && ranges.back().last + 1 == c &&
        ranges.back().glyph + (ranges.back().last - ranges.back().first) + 1 == g)
      ranges.back().last = c;
    else
      ranges.push_back({c, c, g});
  }
  std::string out;
  if (!format4) {
    put16(out, 12);
    put16(out, 0);
    put32(out, static_cast<std::uint32_t>(16 + 12 * ranges.size()));
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(ranges.size()));
    for (const Range& r : ranges) {
      put32(out, r.first);
      put32(out, r.last);
      put32(out, r.glyph);
    }
    return out;
  }
  ranges.push_back({0xFFFF, 0xFFFF, 0});
  const std::size_t segments = ranges.size();
  // The length field has 16 bits, which leaves room for 8189 segments; beyond that minimal_cmap
  // falls back to format 12.
  if (16 + 8 * segments > 0xFFFF) return std::nullopt;
  const auto power = static_cast<std::uint16_t>(std::bit_floor(segments));
  put16(out, 4);
  put16(out, static_cast<std::uint16_t>(16 + 8 * segments));
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(2 * segments));
  put16(out, static_cast<std::uint16_t>(2 * power));
  put16(out, static_cast<std::uint16_t>(std::countr_zero(power)));
  put16(out, static_cast<std::uint16_t>(2 * segments - 2 * power));
  for (const Range& r : ranges) put16(out, static_cast<std::uint16_t>(r.last));
  put16(out, 0);
  for (const Range& r : ranges) put16(out, static_cast<std::uint16_t>(r.first));
  // The delta is added modulo 65536. Character 0x0E01 with glyph 5 stores 0xF204, and their sum
  // 0x10005 wraps to 5. The closing segment stores 1, which takes 0xFFFF to glyph 0.
  for (const Range& r : ranges) put16(out, static_cast<std::uint16_t>(r.glyph - r.first));
  for (std::size_t i = 0; i < segments; ++i) put16(out, 0);
  return out;
}

// A cmap of the given characters only: a Windows Unicode BMP subtable when
// it can hold them, and a full-repertoire one when a character lies above
// U+FFFF or the first cannot hold them all.
std::string minimal_cmap(const std::vector<std::pair<char32_t, std::uint16_t>>& chars) {
  std::vector<std::pair<std::uint16_t, std::string>> subtables;
  const auto bmp = cmap_subtable(chars, true);
  if (bmp) subtables.emplace_back(1, std::move(*bmp));
  if (!bmp || (!chars.empty() && chars.back().first > 0xFFFF)) subtables.emplace_back(10, *cmap_subtable(chars, false));
  std::string out;
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(subtables.size()));
  std::uint32_t offset = 4 + 8 * static_cast<std::uint32_t>(subtables.size());
  for (const auto& [encoding, data] : subtables) {
    put16(out, 3);
    put16(out, encoding);
    put32(out, offset);
    offset += static_cast<std::uint32_t>(data.size());
  }
  for (const auto& [encoding, data] : subtables) out += data;
  return out;
}

}  // namespace

// Glyph ids are not renumbered: a glyph left out keeps its place as an empty entry. Component
// references inside composites and the CID maps of earlier fonts thus stay valid in the new file.
// The glyph set has to be closed over components, as glyph_closure returns it.
std::expected<SubsetFontFile, PdfError> build_subset_file(const SfntFace& face, const std::set<std::uint16_t>& glyphs,
                                                          const CharGlyphs& chars) {
  const auto glyf = face.table("glyf");
  if (!glyf) return std::unexpected(kFont);
  auto loca = read_loca(face);
  if (!loca) return std::unexpected(loca.error());
  // The subset ends with its highest glyph: the glyphs after it are not in it.
  const std::uint32_t count = glyphs.empty() ? 1u : *glyphs.rbegin() + 1u;
  if (count > face.num_glyphs()) return std::unexpected(kFont);
  std::string new_glyf, new_loca;
  for (std::uint32_t g = 0; g < count; ++g) {
    // The offset is written before the glyph's data, so a skipped glyph gets equal start and end.
    // The entry after the loop closes the last glyph.
    put32(new_loca, static_cast<std::uint32_t>(new_glyf.size()));
    if (!glyphs.contains(static_cast<std::uint16_t>(g))) continue;
    auto bytes = glyph_bytes(*glyf, *loca, static_cast<std::uint16_t>(g));
    if (!bytes) return std::unexpected(bytes.error());
    new_glyf += *bytes;
  }
  put32(new_loca, static_cast<std::uint32_t>(new_glyf.size()));

  const auto head = face.table("head");
  if (!head) return std::unexpected(kFont);
  SubsetFontFile file;
  // Hashes the head table as the face has it, before the changes below, because earlier_subsets
  // computes the tag from the unchanged table.
  file.tag = subset_tag(*head, glyphs);
  std::string new_head(*head);
  // The whole-file checksum is worked out with this field at zero and filled in at the very end.
  set32(new_head, 8, 0);
  // Marks the glyph offsets as 32-bit, as written above whichever form the face used. Glyphs are
  // joined without padding, so an offset can be odd, which the halved form could not hold.
  new_head[50] = 0;
  new_head[51] = 1;
  auto name = find_name_table(face);
  if (!name) return std::unexpected(name.error());
  auto new_name = prefix_names(*name, file.tag + "+");
  if (!new_name) return std::unexpected(new_name.error());

  std::vector<std::pair<std::uint32_t, std::string>> tables;
  tables.emplace_back(tag_of("head"), std::move(new_head));
  tables.emplace_back(tag_of("glyf"), std::move(new_glyf));
  tables.emplace_back(tag_of("loca"), std::move(new_loca));
  tables.emplace_back(tag_of("name"), std::move(*new_name));
  for (std::string_view tag : kCopiedTables)
    if (const auto t = face.table(tag)) tables.emplace_back(tag_of(tag), std::string(*t));
  // maxp and hhea count the glyphs kept; hmtx gives every one a long metric,
  // zero for the glyphs left out.
  std::string maxp(*face.table("maxp"));
  maxp[4] = static_cast<char>(count >> 8);
  maxp[5] = static_cast<char>(count & 0xFF);
  tables.emplace_back(tag_of("maxp"), std::move(maxp));
  std::string hhea(*face.table("hhea"));
  if (const auto hmtx = face.table("hmtx")) {
    const std::size_t long_metrics = be16(hhea, 34);
    std::string new_hmtx;
    for (std::uint32_t g = 0; g < count; ++g) {
      std::uint16_t advance = 0, bearing = 0;
      if (glyphs.contains(static_cast<std::uint16_t>(g)) && long_metrics > 0) {
        const std::size_t last = 4 * (long_metrics - 1);
        // With 3 long metrics, glyph 1 has its advance at byte 4 and its bearing at byte 6. Glyph
        // 5 takes the last advance, at byte 8, and its bearing from the short list at 12 + 2 * 2 =
        // 16. Data cut short leaves zeros.
        const std::size_t at = g < long_metrics ? 4 * std::size_t{g} + 2 : 4 * long_metrics + 2 * (g - long_metrics);
        if (last + 2 <= hmtx->size()) advance = be16(*hmtx, g < long_metrics ? 4 * std::size_t{g} : last);
        if (at + 2 <= hmtx->size()) bearing = be16(*hmtx, at);
      }
      put16(new_hmtx, advance);
      put16(new_hmtx, bearing);
    }
    hhea[34] = static_cast<char>(count >> 8);
    hhea[35] = static_cast<char>(count & 0xFF);
    tables.emplace_back(tag_of("hmtx"), std::move(new_hmtx));
  }
  tables.emplace_back(tag_of("hhea"), std::move(hhea));
  // post keeps its header (the italic angle and underline) without glyph names.
  if (const auto post = face.table("post"); post && post->size() >= 32) {
    std::string header(post->substr(0, 32));
    set32(header, 0, 0x00030000u);
    tables.emplace_back(tag_of("post"), std::move(header));
  }
  std::vector<std::pair<char32_t, std::uint16_t>> mapped;
  for (const auto& [c, g] : chars)
    if (glyphs.contains(g)) mapped.emplace_back(c, g);
  tables.emplace_back(tag_of("cmap"), minimal_cmap(mapped));
  // The directory must be in ascending tag order, since readers may search it by halving.
  std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  const auto n = static_cast<std::uint16_t>(tables.size());
  const std::uint16_t power = std::bit_floor(n);
  std::string& out = file.bytes;
  put32(out, 0x00010000u);
  put16(out, n);
  put16(out, static_cast<std::uint16_t>(16 * power));
  put16(out, static_cast<std::uint16_t>(std::countr_zero(power)));
  put16(out, static_cast<std::uint16_t>(16 * n - 16 * power));
  std::size_t offset = 12 + std::size_t{16} * n;
  std::size_t head_offset = 0;
  for (const auto& [tag, data] : tables) {
    put32(out, tag);
    put32(out, table_checksum(data));
    put32(out, static_cast<std::uint32_t>(offset));
    put32(out, static_cast<std::uint32_t>(data.size()));
    if (tag == tag_of("head")) head_offset = offset;
    // The record holds the true length, while the next table starts at a multiple of four: a table
    // of 10 bytes is followed by 2 zero bytes. This rounding and the padding in the next loop must
    // agree.
    offset += (data.size() + 3) & ~std::size_t{3};
  }
  for (const auto& [tag, data] : tables) {
    out += data;
    out.append((4 - data.size() % 4) % 4, '\0');
  }
  // Must come last, as the sum covers the finished file with the field still zero. The value
  // stored makes the whole file sum to 0xB1B0AFBA; the subtraction wraps modulo 2^32.
  set32(out, head_offset + 8, 0xB1B0AFBAu - table_checksum(out));
  return file;
}

namespace {

// The glyph ids of a CID-to-glyph map stream; none when it cannot be read.
std::optional<std::vector<std::uint16_t>> map_glyphs(const folivar::Stream& stream) {
  // The limit is 65536 two-byte entries, one for each CID that 16 bits can name.
  auto bytes = folivar::object::decompressed_content(stream, 2 * std::uint64_t{0x10000});
  if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
  std::vector<std::uint16_t> out;
  out.reserve(bytes->size() / 2 + 1);
  for (std::size_t at = 0; at < bytes->size(); at += 2) out.push_back(be16(*bytes, at));
  // prepare_subset_font puts glyph 0 into each subset, so it has to be in the list for the tag to
  // come out the same.
  out.push_back(0);
  return out;
}

bool has_name(const folivar::Dictionary& d, std::string_view key, std::string_view value) {
  const folivar::Object* o = d.find(key);
  return o != nullptr && o->if_name() != nullptr && o->if_name()->bytes == value;
}

}  // namespace

// Groups TrueType CID fonts by their font descriptor. Fonts that share a descriptor share a font
// file, and a tag made by this code covers the glyphs of them all, so their maps are joined before
// earlier_subsets compares. Entries of another shape are passed over without an error.
std::vector<DocumentSubset> document_subsets(const folivar::Document& doc) {
  std::map<folivar::ObjectId, DocumentSubset> by_descriptor;
  std::map<folivar::ObjectId, folivar::ObjectId> descriptor_of;  // CIDFont -> descriptor
  std::vector<std::pair<folivar::ObjectId, folivar::ObjectId>> parents;  // (Type0, descendant)
  for (const auto& [id, object] : doc.objects) {
    const folivar::Dictionary* d = object.if_dictionary();
    if (d == nullptr || !has_name(*d, "Type", "Font")) continue;
    if (has_name(*d, "Subtype", "Type0")) {
      const folivar::Object* descendants = d->find("DescendantFonts");
      const folivar::Array* list = descendants != nullptr ? descendants->if_array() : nullptr;
      if (list != nullptr && list->size() == 1 && (*list)[0].if_reference() != nullptr)
        parents.emplace_back(id, *(*list)[0].if_reference());
      continue;
    }
    if (!has_name(*d, "Subtype", "CIDFontType2")) continue;
    const folivar::Object* descriptor = d->find("FontDescriptor");
    const folivar::Object* map = d->find("CIDToGIDMap");
    if (descriptor == nullptr || descriptor->if_reference() == nullptr || map == nullptr ||
        map->if_reference() == nullptr)
      continue;
    const auto descriptor_dict = folivar::document::get_dictionary(doc, *descriptor->if_reference());
    const auto map_object = folivar::document::get_object(doc, *map->if_reference());
    if (!descriptor_dict || !map_object || (*map_object)->if_stream() == nullptr) continue;
    const folivar::Object* font_name = (*descriptor_dict)->find("FontName");
    if (font_name == nullptr || font_name->if_name() == nullptr) continue;
    auto glyphs = map_glyphs(*(*map_object)->if_stream());
    if (!glyphs) continue;
    DocumentSubset& group = by_descriptor[*descriptor->if_reference()];
    group.font_name = font_name->if_name()->bytes;
    group.glyphs.insert(group.glyphs.end(), glyphs->begin(), glyphs->end());
    group.cid_fonts.push_back(id);
    descriptor_of.emplace(id, *descriptor->if_reference());
  }
  // Type0 fonts are matched after the walk, because one may come before its descendant in the
  // object order.
  for (const auto& [type0, descendant] : parents)
    if (const auto found = descriptor_of.find(descendant); found != descriptor_of.end())
      by_descriptor.at(found->second).type0_fonts.push_back(type0);
  std::vector<DocumentSubset> out;
  for (auto& [id, group] : by_descriptor) out.push_back(std::move(group));
  return out;
}

// Finds the subsets cut earlier from this face. The name must be six tag letters, a plus sign and
// the face's name, and hashing the face's head table with the closed glyph list must give the same
// tag again, so a matching name alone is not enough. A list that the face cannot close is skipped.
EarlierSubsets earlier_subsets(const std::vector<DocumentSubset>& subsets, const SfntFace& face) {
  EarlierSubsets out;
  const auto head = face.table("head");
  if (!head) return out;
  const std::string name = face.postscript_name().value_or("TranslationFont");
  for (const DocumentSubset& s : subsets) {
    if (s.font_name.size() != 7 + name.size() || s.font_name[6] != '+' || s.font_name.substr(7) != name) continue;
    auto glyphs = glyph_closure(face, s.glyphs);
    if (!glyphs || subset_tag(*head, *glyphs) != s.font_name.substr(0, 6)) continue;
    out.glyphs.insert(glyphs->begin(), glyphs->end());
    out.cid_fonts.insert(out.cid_fonts.end(), s.cid_fonts.begin(), s.cid_fonts.end());
    out.type0_fonts.insert(out.type0_fonts.end(), s.type0_fonts.begin(), s.type0_fonts.end());
  }
  return out;
}

// Does the part of the work that needs no document. Character CIDs must run from 1 in character
// order and run CIDs follow without a gap, since the widths array goes by position from CID 0: two
// characters and one run fill places 1, 2 and 3.
std::expected<PreparedSubset, PdfError> prepare_subset_font(const SfntFace& face, const CharCids& char_cids,
                                                              const CharGlyphs& char_glyphs, const RunCids& run_cids,
                                                              EarlierSubsets earlier) {
  using folivar::Array;
  using folivar::Dictionary;
  using folivar::Object;
  std::vector<std::uint16_t> work;
  for (const auto& [c, g] : char_glyphs) work.push_back(g);
  for (const auto& [key, cid] : run_cids) work.push_back(key.first);
  work.insert(work.end(), earlier.glyphs.begin(), earlier.glyphs.end());
  work.push_back(0);
  auto glyphs = glyph_closure(face, work);
  if (!glyphs) return std::unexpected(glyphs.error());
  auto file = build_subset_file(face, *glyphs, char_glyphs);
  if (!file) return std::unexpected(file.error());
  const std::string font_name = file->tag + "+" + face.postscript_name().value_or("TranslationFont");
  const double s = 1000.0 / face.units_per_em();

  std::vector<CidWidthRecord> records;
  for (const auto& [key, cid] : run_cids) {
    const auto adv = face.advance(key.first);
    records.push_back({adv ? static_cast<float>(*adv * 1000.0 / face.units_per_em()) : 0.0f, cid, key.first,
                       key.second});
  }
  // run_cids is keyed by glyph and text, but the widths below go by position and so need CID
  // order.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.cid < b.cid; });

  std::string map(2 * (char_cids.size() + run_cids.size() + 1), '\0');
  const auto set_map = [&map](std::uint16_t cid, std::uint16_t glyph) {
    // Two bytes per CID, high byte first, so CID 3 fills bytes 6 and 7. A CID that is not set
    // stays at glyph 0.
    if (2 * std::size_t{cid} + 1 >= map.size()) map.resize(2 * std::size_t{cid} + 2, '\0');
    map[2 * std::size_t{cid}] = static_cast<char>(glyph >> 8);
    map[2 * std::size_t{cid} + 1] = static_cast<char>(glyph & 0xFF);
  };
  Array widths;
  widths.push_back(Object::integer(0));
  std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /TranslationUnicode def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
  const auto out = std::back_inserter(cmap);
  std::vector<std::pair<char32_t, std::uint16_t>> chars(char_cids.begin(), char_cids.end());
  // A bfchar block may hold at most 100 entries, so longer lists are split.
  for (std::size_t block = 0; block < chars.size(); block += 100) {
    const std::size_t end = std::min(chars.size(), block + 100);
    fmt::format_to(out, "{} beginbfchar\n", end - block);
    for (std::size_t i = block; i < end; ++i) {
      const auto [c, cid] = chars[i];
      const auto glyph = char_glyphs.find(c);
      const auto adv = glyph == char_glyphs.end() ? std::nullopt : face.advance(glyph->second);
      // A character without a glyph or an advance fails the font, unlike a run glyph, which gets
      // width 0 above.
      if (!adv) return std::unexpected(PdfError::binding("missing width"));
      set_map(cid, glyph->second);
      widths.push_back(Object::real(static_cast<float>(s * *adv)));
      fmt::format_to(out, "<{:04X}> <", cid);
      put_utf16_hex(cmap, c);
      cmap += ">\n";
    }
    cmap += "endbfchar\n";
  }
  std::vector<const CidWidthRecord*> named;
  for (const CidWidthRecord& r : records) {
    set_map(r.cid, r.glyph);
    widths.push_back(Object::real(r.width));
    if (!r.text.empty()) named.push_back(&r);
  }
  for (std::size_t block = 0; block < named.size(); block += 100) {
    const std::size_t end = std::min(named.size(), block + 100);
    fmt::format_to(out, "{} beginbfchar\n", end - block);
    for (std::size_t i = block; i < end; ++i)
      fmt::format_to(out, "<{:04X}> <{}>\n", named[i]->cid, utf16_hex(named[i]->text));
    cmap += "endbfchar\n";
  }
  cmap += "endcmap CMapName currentdict /CMap defineresource pop end end\n";

  Dictionary file_dict;
  // The length of the uncompressed font file, so it is taken before the bytes are moved and
  // compressed.
  file_dict.set("Length1", Object::integer(static_cast<std::int64_t>(file->bytes.size())));
  folivar::Stream font_stream = folivar::object::new_stream(std::move(file_dict), std::move(file->bytes));
  if (auto ok = folivar::object::compress_stream(font_stream); !ok) return std::unexpected(PdfError::library(ok.error()));
  return PreparedSubset{font_name,        std::move(font_stream), std::move(map), std::move(cmap),
                        std::move(widths), std::move(earlier)};
}

// Adds the objects from the inside out, as the later ones need the ids of the earlier, and returns
// the id of the Type0 font at the top.
std::expected<folivar::ObjectId, PdfError> add_subset_font(folivar::Document& doc, const SfntFace& face,
                                                             PreparedSubset font) {
  using folivar::Array;
  using folivar::Dictionary;
  using folivar::Object;
  const std::string& font_name = font.font_name;
  const double s = 1000.0 / face.units_per_em();
  const auto add = [&doc](Object o) { return folivar::creator::add_object(doc, std::move(o)); };
  auto font_file = add(Object(std::move(font.font_stream)));
  if (!font_file) return std::unexpected(PdfError::library(font_file.error()));

  const auto [x_min, y_min, x_max, y_max] = face.bbox();
  const bool italic = face.italic();
  const auto os2 = face.table("OS/2").value_or(std::string_view{});
  // OS/2 has a cap height from version 2 on, at bytes 88 and 89; without it the ascender stands
  // in.
  const double cap = os2.size() > 89 && be16(os2, 0) >= 2 ? sbe16(os2, 88) : face.ascender();
  const auto real = [](double v) { return Object::real(static_cast<float>(v)); };
  Dictionary descriptor;
  folivar::dictionary::set_name(descriptor, "Type", "FontDescriptor");
  folivar::dictionary::set_name(descriptor, "FontName", font_name);
  // 4 marks the font as symbolic, and 68 adds 64 for italic.
  descriptor.set("Flags", Object::integer(italic ? 68 : 4));
  folivar::dictionary::set_array(descriptor, "FontBBox",
                                 Array{real(s * x_min), real(s * y_min), real(s * x_max), real(s * y_max)});
  descriptor.set("ItalicAngle", italic ? real(face.italic_angle().value_or(0.0)) : Object::integer(0));
  descriptor.set("Ascent", real(s * face.ascender()));
  descriptor.set("Descent", real(s * face.descender()));
  descriptor.set("CapHeight", real(s * cap));
  descriptor.set("StemV", Object::integer(face.bold() ? 140 : 80));
  descriptor.set("FontFile2", Object::reference(*font_file));
  auto descriptor_id = add(Object(std::move(descriptor)));
  if (!descriptor_id) return std::unexpected(PdfError::library(descriptor_id.error()));
  auto map_id = add(Object(folivar::object::new_stream(Dictionary{}, std::move(font.map))));
  if (!map_id) return std::unexpected(PdfError::library(map_id.error()));
  auto cmap_id = add(Object(folivar::object::new_stream(Dictionary{}, std::move(font.cmap))));
  if (!cmap_id) return std::unexpected(PdfError::library(cmap_id.error()));

  Dictionary system;
  system.set("Registry", Object::string("Adobe"));
  system.set("Ordering", Object::string("Identity"));
  system.set("Supplement", Object::integer(0));
  Dictionary cid_font;
  folivar::dictionary::set_name(cid_font, "Type", "Font");
  folivar::dictionary::set_name(cid_font, "Subtype", "CIDFontType2");
  folivar::dictionary::set_name(cid_font, "BaseFont", font_name);
  folivar::dictionary::set_dictionary(cid_font, "CIDSystemInfo", std::move(system));
  cid_font.set("FontDescriptor", Object::reference(*descriptor_id));
  cid_font.set("CIDToGIDMap", Object::reference(*map_id));
  cid_font.set("DW", Object::integer(1000));
  folivar::dictionary::set_array(cid_font, "W", Array{Object::integer(0), Object(std::move(font.widths))});
  auto cid_font_id = add(Object(std::move(cid_font)));
  if (!cid_font_id) return std::unexpected(PdfError::library(cid_font_id.error()));

  Dictionary type0;
  folivar::dictionary::set_name(type0, "Type", "Font");
  folivar::dictionary::set_name(type0, "Subtype", "Type0");
  folivar::dictionary::set_name(type0, "BaseFont", font_name);
  // Makes a two-byte code in page content the CID itself, in line with the text map, whose codes
  // are CIDs too.
  folivar::dictionary::set_name(type0, "Encoding", "Identity-H");
  folivar::dictionary::set_array(type0, "DescendantFonts", Array{Object::reference(*cid_font_id)});
  type0.set("ToUnicode", Object::reference(*cmap_id));
  auto type0_id = add(Object(std::move(type0)));
  if (!type0_id) return std::unexpected(PdfError::library(type0_id.error()));

  // Earlier fonts keep their own CID map, widths and text map and just move to the new descriptor,
  // and so to the new file. That works because glyph ids are unchanged and the new subset holds
  // their glyphs as well. With the descriptor shared, a later document_subsets puts them in one
  // group with the new font.
  for (const folivar::ObjectId id : font.earlier.cid_fonts) {
    auto earlier = folivar::document::get_object_mut(doc, id);
    if (!earlier) return std::unexpected(PdfError::library(earlier.error()));
    Dictionary* d = (*earlier)->if_dictionary();
    if (d == nullptr) continue;
    folivar::dictionary::set_name(*d, "BaseFont", font_name);
    d->set("FontDescriptor", Object::reference(*descriptor_id));
  }
  for (const folivar::ObjectId id : font.earlier.type0_fonts) {
    auto earlier = folivar::document::get_object_mut(doc, id);
    if (!earlier) return std::unexpected(PdfError::library(earlier.error()));
    if (Dictionary* d = (*earlier)->if_dictionary()) folivar::dictionary::set_name(*d, "BaseFont", font_name);
  }
  return *type0_id;
}

std::expected<folivar::ObjectId, PdfError> embed_subset_font(folivar::Document& doc, const SfntFace& face,
                                                               const CharCids& char_cids,
                                                               const CharGlyphs& char_glyphs,
                                                               const RunCids& run_cids) {
  // The document is searched before anything is added, so the new font cannot count as an earlier
  // one.
  auto font = prepare_subset_font(face, char_cids, char_glyphs, run_cids, earlier_subsets(document_subsets(doc), face));
  if (!font) return std::unexpected(std::move(font.error()));
  return add_subset_font(doc, face, std::move(*font));
}

}  // namespace files::pdf::subset
