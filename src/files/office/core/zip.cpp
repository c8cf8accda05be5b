/*
 * Reads zip archives held in memory and writes new ones, copying entries unchanged or deflating
 * fresh data. Opening parses the whole central directory first and gives each entry a boundary,
 * the point its local record may not pass; later steps rely on those checked offsets. An entry is
 * then resolved through its local header, inflated in chunks by a reader or in one go into a
 * string, and verified by size and CRC. The writer gathers local records and central records in
 * two separate buffers, which are joined only when it finishes. The archive and its readers refer
 * to the caller's bytes instead of owning them, so those bytes must outlive both.
 */
#include "files/office/core/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "appdata/utf8.hpp"
#include "files/pages.hpp"
#include "files/office/core/parallel.hpp"
#include "files/text.hpp"

namespace files::office::zip {

namespace {

// The signatures are written as u32 reads them, low byte first: the bytes 50 4B 03 04 in the input
// give 0x04034b50.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
// These three sizes cover the fixed part of a record, signature included; names, extra fields and
// comments follow it and are added separately.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
// Serves both as the largest 32-bit value and as the ZIP64 escape, meaning that the real value
// stands in the extra field. That is why the writer refuses values equal to it, not just larger
// ones.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

// Puts the common prefix before the reason: fail("entries overlap") reads "invalid zip archive:
// entries overlap".
std::unexpected<ZipError> fail(std::string_view what) {
  return std::unexpected(ZipError{fmt::format("invalid zip archive: {}", what), {}});
}

// The caller must have checked that at + 1 lies inside b, since indexing a string_view checks
// nothing. The casts to unsigned char keep a byte such as 0xFF from being sign-extended where char
// is signed.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
std::uint64_t u64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}

// Low byte first, the mirror of u16: 0x0800 is appended as 00 08.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
// Overwrites four bytes that are already in the string, unlike put32, which appends; at + 4 must
// not exceed its size.
void set32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void set64(std::string& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The high half of IBM code page 437.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Sizes and offset from a ZIP64 extended-information field, for the fields
// whose 32-bit value is the escape.
std::expected<void, ZipError> apply_zip64_extra(std::string_view extra, bool want_usize, bool want_csize,
                                                bool want_offset, std::uint64_t& usize, std::uint64_t& csize,
                                                std::uint64_t& offset) {
  // An extra block is a run of fields, each with a 2-byte id, a 2-byte length and that many bytes.
  // The test for i + 4 keeps both header reads inside the block.
  std::size_t i = 0;
  while (i + 4 <= extra.size()) {
    const std::uint16_t id = u16(extra, i);
    const std::uint16_t len = u16(extra, i + 2);
    // A field that claims more bytes than are left ends the walk; this becomes an error below only
    // if a value was still wanted.
    if (i + 4 + len > extra.size()) break;
    if (id == 0x0001) {
      std::string_view f = extra.substr(i + 4, len);
      std::size_t at = 0;
      // The field holds only the values whose 32-bit form is the escape, packed in a fixed order.
      // With the uncompressed size and the offset wanted but not the compressed size, the first is
      // read at 0 and the offset at 8, not at 16.
      auto take = [&](std::uint64_t& v) -> bool {
        if (at + 8 > f.size()) return false;
        v = u64(f, at);
        at += 8;
        return true;
      };
      if (want_usize && !take(usize)) return fail("truncated ZIP64 extra field");
      if (want_csize && !take(csize)) return fail("truncated ZIP64 extra field");
      if (want_offset && !take(offset)) return fail("truncated ZIP64 extra field");
      return {};
    }
    i += 4 + len;
  }
  // Reached when no ZIP64 field was found, which is fine as long as no 32-bit value was the
  // escape.
  if (want_usize || want_csize || want_offset) return fail("missing ZIP64 extra field");
  return {};
}

// The offset of the offset field inside a central record's ZIP64 extra field, when it holds one.
std::optional<std::size_t> zip64_offset_field(std::string_view record) {
  // The record must be a whole central record, as Archive::open measured it; the name and extra
  // lengths read here are then within it.
  const std::uint16_t name_len = u16(record, 28);
  const std::uint16_t extra_len = u16(record, 30);
  const std::size_t extra_at = kCentralHeaderSize + name_len;
  std::string_view extra = record.substr(extra_at, extra_len);
  std::size_t i = 0;
  while (i + 4 <= extra.size()) {
    const std::uint16_t id = u16(extra, i);
    const std::uint16_t len = u16(extra, i + 2);
    if (i + 4 + len > extra.size()) return std::nullopt;
    if (id == 0x0001) {
      std::size_t at = 0;
      // Sizes that are escaped stand before the offset and push it back by 8 bytes each. With both
      // escaped, a 10-byte name and the ZIP64 field first, the result is 46 + 10 + 4 + 16 = 76.
      // The caller has already seen that the offset itself is escaped.
      if (u32(record, 24) == kMax32) at += 8;
      if (u32(record, 20) == kMax32) at += 8;
      if (at + 8 > len) return std::nullopt;
      return extra_at + i + 4 + at;
    }
    i += 4 + len;
  }
  return std::nullopt;
}

// Whether an extra field block holds a ZIP64 extended-information field.
bool has_zip64_field(std::string_view extra) {
  std::size_t i = 0;
  while (i + 4 <= extra.size()) {
    // Only the id counts here; the field's contents are not read.
    if (u16(extra, i) == 0x0001) return true;
    i += 4 + u16(extra, i + 2);
  }
  return false;
}

}  // namespace

std::string decode_entry_name(std::string_view raw) {
  // The bytes themselves decide, not the entry's flags: a name that is valid UTF-8 as a whole is
  // kept, and otherwise each byte is taken as code page 437. A lone 0x81 is not valid UTF-8, so it
  // becomes table entry 1, U+00FC.
  if (files::text::is_valid_utf8(raw)) return std::string(raw);
  std::string out;
  // Only an estimate: some characters of the table, such as U+2502, take three bytes in UTF-8, and
  // the string then grows by itself.
  out.reserve(raw.size() * 2);
  for (const char ch : raw) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      appdata::utf8::append(out, kCp437High[b - 0x80]);
    }
  }
  return out;
}

std::optional<std::uint32_t> Entry::unix_mode() const {
  const std::uint8_t system = made_by_system();
  if (system != 3 && system != 19) return std::nullopt;  // Unix, OS X
  // Unix systems keep the file mode in the upper 16 bits: 0x81A40000 gives 0x81A4, which is octal
  // 0100644, a regular file.
  return external_attributes >> 16;
}

bool Entry::is_symlink() const {
  const auto mode = unix_mode();
  // The mask keeps the file type and drops the permission bits, so 0120777 matches. An entry from
  // a system without a Unix mode counts as no link.
  return mode && (*mode & 0170000u) == 0120000u;
}

// ---------------------------------------------------------------------------
// Reading the central directory.

std::expected<Archive, ZipError> Archive::open(std::string_view b) {
  // Also keeps the subtractions of kEndSize below from wrapping around.
  if (b.size() < kEndSize) return fail("too small to be a zip archive");
  // The end record: the last signature from which the record and its comment fit.
  std::size_t end_at = std::string_view::npos;
  // A comment holds at most 65,535 bytes, so the end record cannot start earlier than this. For
  // 100,000 bytes the search stops at 100,000 - 22 - 65,535 = 34,443.
  const std::size_t lowest = b.size() > kEndSize + kMax16 ? b.size() - kEndSize - kMax16 : 0;
  // The decrement inside the test makes the first offset tried size - 22 and the last one `lowest`
  // itself, without the unsigned index passing below zero.
  for (std::size_t i = b.size() - kEndSize + 1; i-- > lowest;) {
    if (u32(b, i) == kEndSignature && i + kEndSize + u16(b, i + 20) <= b.size()) {
      end_at = i;
      break;
    }
  }
  if (end_at == std::string_view::npos) return fail("no end of central directory record");
  const std::uint16_t disk = u16(b, end_at + 4);
  const std::uint16_t cd_disk = u16(b, end_at + 6);
  std::uint64_t count_disk = u16(b, end_at + 8);
  std::uint64_t count = u16(b, end_at + 10);
  std::uint64_t cd_size = u32(b, end_at + 12);
  std::uint64_t cd_offset = u32(b, end_at + 16);
  Archive archive;
  // A view, not a copy: the caller's buffer has to stay alive and unchanged for as long as the
  // archive is used.
  archive.bytes_ = b;
  archive.comment_ = b.substr(end_at + kEndSize, u16(b, end_at + 20));
  std::uint64_t cd_limit = end_at;  // the central directory ends before this
  // A ZIP64 locator is 20 bytes long and stands directly before the end record.
  if (end_at >= 20 && u32(b, end_at - 20) == kZip64LocatorSignature) {
    const std::uint64_t z_at = u64(b, end_at - 20 + 8);
    // The ZIP64 end record takes at least 56 bytes and must end before the locator. With the end
    // record at 1000 the locator is at 980, so z_at may be 924 at most. The first comparison keeps
    // the second from wrapping.
    if (z_at > end_at - 20 || end_at - 20 - z_at < 56)
      return fail("bad ZIP64 end of central directory locator");
    if (u32(b, z_at) != kZip64EndSignature) return fail("bad ZIP64 end of central directory record");
    if (u32(b, z_at + 16) != 0 || u32(b, z_at + 20) != 0)
      return fail("multi-disk archives are not supported");
    // Once a ZIP64 record is there, its four values replace those of the end record, whether or
    // not these were escapes.
    count_disk = u64(b, z_at + 24);
    count = u64(b, z_at + 32);
    cd_size = u64(b, z_at + 40);
    cd_offset = u64(b, z_at + 48);
    cd_limit = z_at;
  } else if (disk != 0 || cd_disk != 0) {
    return fail("multi-disk archives are not supported");
  }
  if (count_disk != count) return fail("multi-disk archives are not supported");
  // Compared by subtraction because the sum of two 64-bit values from the file could overflow; the
  // first test makes the difference valid.
  if (cd_offset > cd_limit || cd_size > cd_limit - cd_offset)
    return fail("central directory lies outside the file");
  // Bounds the count before memory is reserved for it: a directory of 460 bytes can hold 10
  // entries at most, whatever the count says.
  if (count > cd_size / kCentralHeaderSize) return fail("central directory is shorter than its entry count");
  archive.entries_.reserve(static_cast<std::size_t>(count));
  std::size_t at = static_cast<std::size_t>(cd_offset);
  const std::size_t cd_end = static_cast<std::size_t>(cd_offset + cd_size);
  for (std::uint64_t n = 0; n < count; ++n) {
    // `at` cannot pass cd_end, since it advances only by record lengths checked against what is
    // left, so this subtraction does not wrap.
    if (cd_end - at < kCentralHeaderSize || u32(b, at) != kCentralSignature) {
      return fail("truncated or corrupt central directory");
    }
    Entry e;
    e.made_by = u16(b, at + 4);
    e.version_needed = u16(b, at + 6);
    e.flags = u16(b, at + 8);
    e.method = u16(b, at + 10);
    e.mod_time = u16(b, at + 12);
    e.mod_date = u16(b, at + 14);
    e.crc32 = u32(b, at + 16);
    e.compressed_size = u32(b, at + 20);
    e.uncompressed_size = u32(b, at + 24);
    const std::uint16_t name_len = u16(b, at + 28);
    const std::uint16_t extra_len = u16(b, at + 30);
    const std::uint16_t comment_len = u16(b, at + 32);
    const std::uint16_t start_disk = u16(b, at + 34);
    e.internal_attributes = u16(b, at + 36);
    e.external_attributes = u32(b, at + 38);
    e.local_header_offset = u32(b, at + 42);
    const std::size_t record_len = kCentralHeaderSize + name_len + extra_len + comment_len;
    if (cd_end - at < record_len) return fail("truncated or corrupt central directory");
    e.raw_name.assign(b.substr(at + kCentralHeaderSize, name_len));
    const std::string_view extra = b.substr(at + kCentralHeaderSize + name_len, extra_len);
    // The three conditions are passed as plain bools, fixed before the call, so the function can
    // overwrite the same fields through its references without changing what was asked for.
    auto z = apply_zip64_extra(extra, e.uncompressed_size == kMax32, e.compressed_size == kMax32,
                               e.local_header_offset == kMax32, e.uncompressed_size, e.compressed_size,
                               e.local_header_offset);
    if (!z) return std::unexpected(z.error());
    // 0xFFFF is let through because it is the escape of the 16-bit disk number.
    if (start_disk != 0 && start_disk != kMax16) return fail("multi-disk archives are not supported");
    e.name = decode_entry_name(e.raw_name);
    // The place of the record is kept so that Writer::copy_raw can take it over byte for byte.
    e.central_offset = at;
    e.central_length = record_len;
    archive.entries_.push_back(std::move(e));
    at += record_len;
  }
  // No two entries may share bytes: sorted by offset, each local record
  // (at least its fixed header, its name and its data) ends before the next.
  std::vector<std::size_t> order(archive.entries_.size());
  // Indices are sorted instead of the entries, which keep the order of the central directory;
  // callers address them by that index.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return archive.entries_[x].local_header_offset < archive.entries_[y].local_header_offset;
  });
  for (std::size_t k = 0; k < order.size(); ++k) {
    Entry& e = archive.entries_[order[k]];
    // The last local record in the file is bounded by the start of the central directory.
    const std::uint64_t boundary =
        k + 1 < order.size() ? archive.entries_[order[k + 1]].local_header_offset : cd_offset;
    e.boundary = boundary;
    // Equality matters: two entries that point at the same local header give a boundary equal to
    // the offset and are refused here.
    if (e.local_header_offset >= boundary) return fail("entries overlap");
    const std::uint64_t room = boundary - e.local_header_offset;
    const std::uint64_t fixed = kLocalHeaderSize + e.raw_name.size();
    // With offsets 0 and 100 and a 5-byte name, fixed is 35 and 65 bytes of data just fit; 66 are
    // refused. The local extra field is not known yet, so Archive::local checks again with the
    // real data offset.
    if (room < fixed || room - fixed < e.compressed_size) return fail("entries overlap");
  }
  return archive;
}

std::expected<LocalRecord, ZipError> Archive::local(std::size_t index) const {
  // The index is not checked here; it must be below the number of entries.
  const Entry& e = entries_[index];
  const std::string_view b = bytes_;
  const std::uint64_t at = e.local_header_offset;
  if (at > b.size() || b.size() - at < kLocalHeaderSize || u32(b, at) != kLocalSignature) {
    return fail("bad local file header");
  }
  const std::uint16_t method = u16(b, at + 8);
  const std::uint32_t crc = u32(b, at + 14);
  std::uint64_t csize = u32(b, at + 18);
  std::uint64_t usize = u32(b, at + 22);
  const std::uint16_t name_len = u16(b, at + 26);
  const std::uint16_t extra_len = u16(b, at + 28);
  const std::uint64_t data_offset = at + kLocalHeaderSize + name_len + extra_len;
  // Besides keeping records apart, this puts the name and extra field inside the input and makes
  // the later subtraction from the boundary valid.
  if (data_offset > e.boundary) return fail("local header runs into the next entry");
  // Raw bytes are compared, not decoded names, because different bytes can decode to the same
  // text.
  if (b.substr(at + kLocalHeaderSize, name_len) != e.raw_name) {
    return fail("local header and central directory disagree on the name");
  }
  if (method != e.method) return fail("local header and central directory disagree on the method");
  std::uint64_t unused = 0;
  const bool local_zip64 = csize == kMax32 || usize == kMax32;
  const std::string_view extra = b.substr(at + kLocalHeaderSize + name_len, extra_len);
  if (local_zip64) {
    // A local header has no offset field, so none is wanted and `unused` only fills the parameter.
    auto z = apply_zip64_extra(extra, usize == kMax32, csize == kMax32, false, usize, csize, unused);
    if (!z) return std::unexpected(z.error());
  }
  // With a data descriptor the local fields may be left zero; otherwise (and
  // whenever they are filled in) they must be the central record's.
  const bool deferred = e.has_data_descriptor() && crc == 0 && csize == 0 && usize == 0;
  if (!deferred && (crc != e.crc32 || csize != e.compressed_size || usize != e.uncompressed_size)) {
    return fail("local header and central directory disagree on the sizes");
  }
  LocalRecord r;
  r.header_offset = at;
  r.data_offset = data_offset;
  if (e.boundary - data_offset < e.compressed_size) return fail("entry data runs into the next entry");
  r.data_end = data_offset + e.compressed_size;
  r.record_end = r.data_end;
  if (e.has_data_descriptor()) {
    // Signature (optional), CRC and the two sizes, 4 or 8 bytes each.
    const std::uint64_t room = e.boundary - r.data_end;
    std::uint64_t len = 0;
    // The descriptor does not state its own width, so it is inferred from sizes too big for 32
    // bits or from a ZIP64 field in the local header.
    const bool wide = e.compressed_size >= kMax32 || e.uncompressed_size >= kMax32 || has_zip64_field(extra);
    // 4 bytes of CRC plus two sizes of 8 or of 4 bytes.
    const std::uint64_t body = wide ? 20 : 12;
    // The signed form is tried first and needs both signature and CRC to match, so an unsigned
    // descriptor whose CRC happens to equal the signature can still be recognised below. If data
    // ends at 540, a signed narrow descriptor takes 16 bytes and the record ends at 556.
    if (room >= 4 + body && u32(b, r.data_end) == kDescriptorSignature && u32(b, r.data_end + 4) == e.crc32) {
      len = 4 + body;
    } else if (room >= body && u32(b, r.data_end) == e.crc32) {
      len = body;
    } else {
      return fail("bad data descriptor");
    }
    r.record_end = r.data_end + len;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Inflating.

struct EntryReader::Inflater {
  // zlib's internal state points back to its z_stream, so the stream must not change its address.
  // It lives on the heap behind a pointer, which lets EntryReader be moved, and copying is
  // disabled.
  z_stream stream{};
  bool ready = false;
  Inflater() {
    // Negative window bits select raw Deflate, without the zlib header and checksum that zip
    // entries do not carry.
    if (inflateInit2(&stream, -MAX_WBITS) == Z_OK) ready = true;
  }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// Keeps the address of the entry, so the archive's entry must outlive the reader.
EntryReader::EntryReader(const Entry& entry, std::string_view data) : entry_(&entry), data_(data) {
  crc_ = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
  if (entry.method == 8) inflater_ = std::make_unique<Inflater>();
}
// Defaulted here, where Inflater is complete, because destroying the owning pointer needs its full
// definition.
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

std::expected<std::size_t, ZipError> EntryReader::read(std::span<char> buffer) {
  // Zero means the end of the entry, but also an empty buffer, so a caller that loops until zero
  // must offer some room.
  if (done_ || buffer.empty()) return 0;
  const Entry& e = *entry_;
  // Cannot wrap: a call that produces more than the declared size fails before produced_ is
  // increased.
  const std::uint64_t room = e.uncompressed_size - produced_;
  std::size_t got = 0;
  bool finished = false;
  if (e.method == 0) {
    if (e.compressed_size != e.uncompressed_size) return fail("stored entry sizes differ");
    got = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), data_.size() - consumed_));
    std::memcpy(buffer.data(), data_.data() + consumed_, got);
    consumed_ += got;
    finished = consumed_ == data_.size();
  } else {
    if (!inflater_ || !inflater_->ready) return fail("cannot start inflating");
    z_stream& z = inflater_->stream;
    // Ask for one byte more than the entry may still hold, so that an entry
    // whose data is longer than declared is caught at the first byte too many.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), room + 1));
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    // zlib counts in uInt, so a larger buffer is filled over several calls of read.
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(want, std::numeric_limits<uInt>::max()));
    while (z.avail_out > 0) {
      const std::size_t left = data_.size() - consumed_;
      // The input pointer is set anew from consumed_ on each turn, in steps of at most 1 MiB to
      // fit zlib's counter. The const_cast is needed for its interface; inflate does not write to
      // its input.
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data() + consumed_));
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(left, 1u << 20));
      const uInt before_in = z.avail_in;
      const int rc = ::inflate(&z, Z_NO_FLUSH);
      consumed_ += before_in - z.avail_in;
      if (rc == Z_STREAM_END) {
        finished = true;
        break;
      }
      // Z_BUF_ERROR only says that no progress was possible. With input left the loop goes on;
      // with none left the stream broke off before its end.
      if (rc == Z_BUF_ERROR && left == 0) return fail("entry data is truncated");
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fail("entry data is not valid Deflate data");
      if (left == 0 && z.avail_in == 0 && before_in == 0) return fail("entry data is truncated");
    }
    got = static_cast<std::size_t>(reinterpret_cast<char*>(z.next_out) - buffer.data());
  }
  // For an entry declared as 100 bytes with 100 already produced, room is 0 and one byte is asked
  // for: a proper stream ends without giving it, a longer one yields got = 1 and fails here.
  if (got > room) return fail("entry data is longer than its declared size");
  produced_ += got;
  if (check_crc_)
    crc_ = static_cast<std::uint32_t>(
        ::crc32(crc_, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got)));
  if (finished) {
    if (produced_ != e.uncompressed_size) return fail("entry data is shorter than its declared size");
    // The check comes before the last bytes are returned, but earlier chunks are already with the
    // caller, who should not rely on them until read has returned zero for a non-empty buffer.
    if (check_crc_ && crc_ != e.crc32) return fail("entry data fails its CRC check");
    done_ = true;
    if (got == 0) return 0;
  } else if (got == 0) {
    return fail("entry data is not valid Deflate data");
  }
  return got;
}

std::expected<EntryReader, ZipError> Archive::open_entry(std::size_t index) const {
  const Entry& e = entries_[index];
  if (e.encrypted()) return fail("encrypted entries are not supported");
  if (e.method != 0 && e.method != 8) return fail(fmt::format("unsupported compression method {}", e.method));
  // Going through local() checks the local header against the central record and finds where the
  // data really starts, which depends on the local extra field.
  auto local_record = local(index);
  if (!local_record) return std::unexpected(local_record.error());
  return EntryReader(e, bytes_.substr(local_record->data_offset, e.compressed_size));
}

std::uint32_t crc32_of(std::string_view data) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const auto crc_of = [](std::string_view piece) {
    return static_cast<std::uint32_t>(
        ::crc32_z(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
  };
  // Below two pieces there is too little to share out, so the sum is taken in one run.
  if (data.size() < 2 * kPiece) return crc_of(data);
  const std::size_t count = (data.size() + kPiece - 1) / kPiece;
  std::vector<std::uint32_t> crcs(count);
  for_each_parallel(count, 4, [&](std::size_t i) { crcs[i] = crc_of(data.substr(i * kPiece, kPiece)); });
  // crc32_combine needs the length of the piece being joined on. For 2.5 MiB there are three
  // pieces, and the last is joined with a length of 0.5 MiB. Each result goes to its own slot, so
  // the order in which pieces finish does not matter.
  std::uint32_t crc = crcs[0];
  for (std::size_t i = 1; i < count; ++i)
    crc = static_cast<std::uint32_t>(
        ::crc32_combine(crc, crcs[i], static_cast<z_off_t>(std::min(kPiece, data.size() - i * kPiece))));
  return crc;
}

// The threads that map in the pages of a long entry beside its inflating.
constexpr unsigned kMapInThreads = 4;

std::expected<std::string, ZipError> read_entry(const Archive& archive, std::size_t index,
                                                std::uint64_t cap) {
  auto reader = archive.open_entry(index);
  if (!reader) return std::unexpected(reader.error());
  // The CRC is taken over the finished string instead, where crc32_of can split a long entry among
  // threads.
  reader->check_crc_ = false;
  // Room for every byte the entry declares and one more, so that an entry
  // longer than declared is caught at the first byte too many; never more
  // than `cap`. The buffer is written only by the inflating.
  const std::uint64_t declared = archive.entry(index).uncompressed_size;
  // The addition cannot overflow, as declared is below cap in that branch.
  const auto size = static_cast<std::size_t>(declared < cap ? declared + 1 : cap);
  std::string out;
  std::optional<ZipError> error;
  out.resize_and_overwrite(size, [&](char* data, std::size_t room) {
    // A long entry's pages are mapped in beside the inflating, which then
    // finds them mapped instead of faulting on each of them in turn.
    const PagesMappedIn mapped(data, room, kMapInThreads);
    std::size_t have = 0;
    while (have < room) {
      auto got = reader->read(std::span<char>(data + have, room - have));
      if (!got) {
        // The callback can only return a length, so the error leaves through the captured variable
        // and the string is left empty.
        error = got.error();
        return std::size_t{0};
      }
      if (*got == 0) break;
      have += *got;
    }
    return have;
  });
  if (error) return std::unexpected(std::move(*error));
  // The stored CRC covers the whole entry, so it can be compared only once the reader has seen the
  // end; when `cap` stops the reading before that, done_ is still false.
  if (reader->done_ && crc32_of(out) != archive.entry(index).crc32) return fail("entry data fails its CRC check");
  return out;
}

// ---------------------------------------------------------------------------
// Writing.

std::expected<void, ZipError> Writer::copy_raw(const Archive& archive, std::size_t index) {
  // The local record is copied as it stands, with its extra field and data descriptor; nothing is
  // inflated. Only the offset in the copy of the central record has to change.
  auto local_record = archive.local(index);
  if (!local_record) return std::unexpected(local_record.error());
  const Entry& e = archive.entry(index);
  const std::uint64_t offset = out_.size();
  std::string record(archive.bytes().substr(e.central_offset, e.central_length));
  // An escaped offset stays escaped, and the new one goes into the ZIP64 field that the record
  // already has, so its length does not change.
  if (u32(record, 42) == kMax32) {
    const auto field = zip64_offset_field(record);
    if (!field) return fail("missing ZIP64 extra field");
    set64(record, *field, offset);
  } else {
    if (offset >= kMax32) return std::unexpected(ZipError{"zip archive would exceed 4 GiB", {}});
    set32(record, 42, static_cast<std::uint32_t>(offset));
  }
  // Both buffers are extended only after the last check, so a failed copy leaves the writer as it
  // was.
  out_.append(archive.bytes().substr(local_record->header_offset,
                                     local_record->record_end - local_record->header_offset));
  central_.append(record);
  ++count_;
  return {};
}

namespace {

// Input bytes of one piece of a large entry's deflate stream.
constexpr std::size_t kPieceBytes = 524'288;
// The farthest distance a Deflate match can reach back, so a longer dictionary would gain nothing.
constexpr std::size_t kWindowBytes = 32'768;
constexpr unsigned kMaxDeflateThreads = 16;

struct DeflatedPiece {
  std::string packed;
  std::uint32_t crc = 0;
  // Stays false on every early return of PieceDeflater::deflate; deflate_entry turns that into an
  // error.
  bool ok = false;
};

// A thread's deflate stream at level 6, made once and reset for each piece
// it takes (a reset stream deflates as a new one).
class PieceDeflater {
 public:
  PieceDeflater() { ok_ = deflateInit2(&z_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;
  ~PieceDeflater() {
    if (ok_) deflateEnd(&z_);
  }

  // Deflates data[from, to) as one piece of a raw deflate stream: primed
  // with the 32 KiB of data before it, so that matches may reach back as in
  // one stream, and ended by a sync flush (byte-aligned, so that the next
  // piece follows on) or, for the last piece, by the final block.
  DeflatedPiece deflate(std::string_view data, std::size_t from, std::size_t to);

 private:
  z_stream z_{};
  bool ok_ = false;
  bool used_ = false;
};

DeflatedPiece PieceDeflater::deflate(std::string_view data, std::size_t from, std::size_t to) {
  DeflatedPiece piece;
  // Only the piece that reaches the end of the data writes the final block; a final block in an
  // earlier piece would make an inflater stop there.
  const bool last = to == data.size();
  piece.crc = static_cast<std::uint32_t>(::crc32(
      ::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data() + from), static_cast<uInt>(to - from)));
  // The reset must come before the dictionary is set, since it clears the window along with the
  // state of the previous piece.
  if (!ok_ || (used_ && deflateReset(&z_) != Z_OK)) return piece;
  used_ = true;
  z_stream& z = z_;
  if (from > 0) {
    const std::size_t window = std::min(from, kWindowBytes);
    if (deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(data.data() + from - window),
                             static_cast<uInt>(window)) != Z_OK)
      return piece;
  }
  // Room for the worst case and the few bytes a sync flush adds, left
  // unwritten: deflate fills a small part of it, and the rest is never touched.
  piece.packed.resize_and_overwrite(deflateBound(&z, static_cast<uLong>(to - from)) + 64,
                                    [](char*, std::size_t size) { return size; });
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + from));
  z.avail_in = static_cast<uInt>(to - from);
  z.next_out = reinterpret_cast<Bytef*>(piece.packed.data());
  z.avail_out = static_cast<uInt>(piece.packed.size());
  while (true) {
    const int rc = ::deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A sync flush is complete only when the input is used up and output room remains; a full
    // buffer may mean that bytes are still pending.
    piece.ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    // Goes round again only when the room ran out without an error.
    if (piece.ok || rc != Z_OK || z.avail_out > 0) break;
    // Out of room (never expected): more, and on.
    const std::size_t used = z.total_out;
    // Growing may move the string, so the output pointer is rebuilt from total_out, which counts
    // from the last reset and so is the offset within this piece.
    piece.packed.resize(piece.packed.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(piece.packed.data() + used);
    z.avail_out = static_cast<uInt>(piece.packed.size() - used);
  }
  piece.packed.resize(z.total_out);
  return piece;
}

// The entry's raw deflate stream and its CRC; data of more than one piece is
// deflated piece by piece on up to kMaxDeflateThreads threads, each with one
// stream for all the pieces it takes. The bytes depend only on the data.
std::expected<std::pair<std::string, std::uint32_t>, ZipError> deflate_entry(std::string_view data) {
  // At least one piece, so that empty data still gets a valid stream with a final block. 1,200,000
  // bytes make three pieces, starting at 0, 524,288 and 1,048,576, the last one 151,424 bytes
  // long.
  const std::size_t count = std::max<std::size_t>(1, (data.size() + kPieceBytes - 1) / kPieceBytes);
  std::vector<DeflatedPiece> pieces(count);
  const std::size_t threads = std::min<std::size_t>(count, kMaxDeflateThreads);
  std::atomic<std::size_t> next{0};
  for_each_parallel(threads, static_cast<unsigned>(threads), [&](std::size_t) {
    PieceDeflater deflater;
    // The shared counter hands each index to exactly one thread, and each thread writes only the
    // slots it drew, so the vector needs no lock. Piece borders do not depend on which thread
    // takes them.
    for (std::size_t i = next++; i < count; i = next++)
      pieces[i] = deflater.deflate(data, i * kPieceBytes, std::min(data.size(), (i + 1) * kPieceBytes));
  });
  std::size_t total = 0;
  for (const auto& piece : pieces) {
    if (!piece.ok) return std::unexpected(ZipError{"cannot compress entry", {}});
    total += piece.packed.size();
  }
  std::string packed;
  packed.reserve(total);
  uLong crc = pieces[0].crc;
  // Joined in index order: all pieces but the last end on a byte boundary, so plain concatenation
  // gives one continuous stream.
  for (std::size_t i = 0; i < count; ++i) {
    packed += pieces[i].packed;
    if (i > 0) {
      const std::size_t length = std::min(data.size(), (i + 1) * kPieceBytes) - i * kPieceBytes;
      crc = ::crc32_combine(crc, pieces[i].crc, static_cast<z_off_t>(length));
    }
  }
  return std::pair{std::move(packed), static_cast<std::uint32_t>(crc)};
}

}  // namespace

std::expected<void, ZipError> Writer::add_deflated(std::string_view raw_name, std::uint16_t flags,
                                                   std::string_view data) {
  if (raw_name.size() > kMax16) return fail("entry name too long");
  auto deflated = deflate_entry(data);
  if (!deflated) return std::unexpected(deflated.error());
  const std::string& packed = deflated->first;
  const std::uint32_t crc = deflated->second;
  const std::uint64_t offset = out_.size();
  if (offset >= kMax32 || packed.size() >= kMax32 || data.size() >= kMax32) {
    return std::unexpected(ZipError{"zip archive would exceed 4 GiB", {}});
  }
  // Keeps only bit 11, which marks the name as UTF-8. Other bits would describe the entry wrongly:
  // bit 3, for instance, promises a data descriptor, while here the sizes go straight into the
  // header.
  const std::uint16_t kept_flags = flags & 0x0800;
  // Local and central headers share this run of 26 bytes. With the signature it makes the 30 bytes
  // of the local header; the central one adds 2 bytes before it and 14 after it, 46 in all.
  auto header = [&](std::string& o) {
    put16(o, 20);  // version needed: Deflate
    put16(o, kept_flags);
    put16(o, 8);
    put16(o, kDosTimeMidnight);
    put16(o, kDosDate1980);
    put32(o, crc);
    put32(o, static_cast<std::uint32_t>(packed.size()));
    put32(o, static_cast<std::uint32_t>(data.size()));
    put16(o, static_cast<std::uint16_t>(raw_name.size()));
    put16(o, 0);  // extra
  };
  put32(out_, kLocalSignature);
  header(out_);
  out_.append(raw_name);
  out_.append(packed);
  put32(central_, kCentralSignature);
  put16(central_, kMadeByUnix);
  header(central_);
  put16(central_, 0);  // comment
  put16(central_, 0);  // disk
  put16(central_, 0);  // internal attributes
  put32(central_, kDefaultExternalAttributes);
  // The offset was taken before the local header was appended, so it points at that header's
  // signature.
  put32(central_, static_cast<std::uint32_t>(offset));
  central_.append(raw_name);
  ++count_;
  return {};
}

std::expected<std::string, ZipError> Writer::finish(std::string_view comment) {
  // On failure nothing has been moved yet, so the entries gathered so far stay in the writer.
  if (count_ > kMax16 || comment.size() > kMax16 || out_.size() + central_.size() >= kMax32) {
    return std::unexpected(ZipError{"zip archive would exceed 4 GiB or 65,535 entries", {}});
  }
  // Taken before the buffers are joined: the central directory starts where the local records end.
  const auto cd_offset = static_cast<std::uint32_t>(out_.size());
  const auto cd_size = static_cast<std::uint32_t>(central_.size());
  std::string out = std::move(out_);
  out.append(central_);
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  // Written twice, as the count on this disk and the total; Archive::open refuses an archive where
  // the two differ.
  put16(out, static_cast<std::uint16_t>(count_));
  put16(out, static_cast<std::uint16_t>(count_));
  put32(out, cd_size);
  put32(out, cd_offset);
  put16(out, static_cast<std::uint16_t>(comment.size()));
  out.append(comment);
  // A moved-from string has an unspecified value, so it is cleared explicitly; the writer can then
  // start a new archive with offsets from 0.
  out_.clear();
  central_.clear();
  count_ = 0;
  return out;
}

}  // namespace files::office::zip
