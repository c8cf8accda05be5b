#pragma once

// A thin zip archive reader and writer over bytes in memory, on zlib.
//
// The reader trusts nothing it reads: the central directory must lie inside
// the bytes and hold as many records as it claims; entries may not overlap;
// a local header must agree with its central record on name, method and
// sizes; and inflating an entry stops with an error as soon as it yields more
// bytes than the entry declares, so the declared sizes that the package
// limits add up are also the most that can ever be inflated. The CRC and the
// exact size are checked when an entry has been read to its end. ZIP64
// records are read.
//
// The writer copies untouched entries raw (local header, data and data
// descriptor as they were, the central record with only its offset moved)
// and writes new entries deterministically: Deflate at level 6 (a large entry
// in pieces of 512 KiB deflated side by side, each primed with the 32 KiB
// before it, their bytes depending only on the data), modification
// time 1980-01-01 00:00:00, Unix permissions 0644.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/office_error.hpp"

namespace files::office::zip {

// The entry's name bytes as text: UTF-8 when they are valid UTF-8, otherwise
// decoded byte by byte from IBM code page 437.
std::string decode_entry_name(std::string_view raw);

struct Entry {
  std::string raw_name;  // as stored
  std::string name;      // decoded (decode_entry_name)
  std::uint16_t made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t mod_time = 0;
  std::uint16_t mod_date = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;  // declared
  std::uint64_t uncompressed_size = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_header_offset = 0;
  // The central record's bytes in the archive.
  std::size_t central_offset = 0;
  std::size_t central_length = 0;
  // Where the next entry (or the central directory) begins: the entry's local
  // record must end there or before.
  std::uint64_t boundary = 0;

  std::uint8_t made_by_system() const { return static_cast<std::uint8_t>(made_by >> 8); }
  bool encrypted() const { return (flags & 0x1) != 0; }
  bool has_data_descriptor() const { return (flags & 0x8) != 0; }
  // The Unix mode in the external attributes, when the entry was made on Unix (or macOS).
  std::optional<std::uint32_t> unix_mode() const;
  bool is_symlink() const;
  bool is_directory() const { return !raw_name.empty() && raw_name.back() == '/'; }
};

// Where an entry's data lies, after its local header has been checked.
struct LocalRecord {
  std::uint64_t header_offset = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t data_end = 0;    // data_offset + compressed size
  std::uint64_t record_end = 0;  // after the data descriptor, when there is one
};

class Archive;

// Reads one entry's decompressed bytes in pieces.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
  ~EntryReader();

  // Fills `buffer` from the start; the number of bytes written, 0 at the end.
  // The end is reported only after the size and CRC have been checked.
  std::expected<std::size_t, ZipError> read(std::span<char> buffer);
  // Bytes produced so far.
  std::uint64_t produced() const { return produced_; }

 private:
  friend class Archive;
  friend std::expected<std::string, ZipError> read_entry(const Archive& archive, std::size_t index,
                                                         std::uint64_t cap);
  EntryReader(const Entry& entry, std::string_view data);
  struct Inflater;
  const Entry* entry_ = nullptr;
  std::string_view data_;
  std::size_t consumed_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
  bool check_crc_ = true;  // false: the caller checks the CRC of the whole entry at its end
  std::unique_ptr<Inflater> inflater_;
};

class Archive {
 public:
  // Reads the central directory of the archive in `bytes`; the bytes must
  // outlive the archive.
  static std::expected<Archive, ZipError> open(std::string_view bytes);

  std::string_view bytes() const { return bytes_; }
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  const Entry& entry(std::size_t index) const { return entries_[index]; }
  std::string_view comment() const { return comment_; }

  // Checks the entry's local header against its central record.
  std::expected<LocalRecord, ZipError> local(std::size_t index) const;
  // Opens the entry for reading (its local header checked first).
  std::expected<EntryReader, ZipError> open_entry(std::size_t index) const;

 private:
  std::string_view bytes_;
  std::vector<Entry> entries_;
  std::string_view comment_;
};

// Reads the entry's decompressed bytes, stopping once `cap` bytes have been
// read (the result then holds exactly `cap` bytes, and the entry's size and
// CRC are not checked). The bytes go straight into one buffer of the size
// the entry declares (at most `cap`), and the CRC of a long entry is worked
// out in pieces side by side once it is read.
std::expected<std::string, ZipError> read_entry(const Archive& archive, std::size_t index, std::uint64_t cap);

// The CRC-32 of `data`, in pieces side by side when it is long.
std::uint32_t crc32_of(std::string_view data);

// Builds a new archive in memory.
class Writer {
 public:
  // Copies the entry raw: its local record as it stands and its central
  // record with the new offset.
  std::expected<void, ZipError> copy_raw(const Archive& archive, std::size_t index);
  // Writes a new entry with `data` deflated at level 6. `flags` keeps only the
  // UTF-8 name bit (11) of what is given.
  std::expected<void, ZipError> add_deflated(std::string_view raw_name, std::uint16_t flags,
                                             std::string_view data);
  // Appends the central directory and its end record; the writer is then empty.
  std::expected<std::string, ZipError> finish(std::string_view comment = {});

 private:
  std::string out_;
  std::string central_;
  std::size_t count_ = 0;
};

// The fixed fields of written entries.
inline constexpr std::uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
inline constexpr std::uint16_t kDosTimeMidnight = 0;
inline constexpr std::uint32_t kDefaultExternalAttributes = 0100644u << 16;
inline constexpr std::uint16_t kMadeByUnix = (3 << 8) | 30;

}  // namespace files::office::zip
