#pragma once

// An Office Open XML package opened from memory: its entries, the checks and
// limits every package passes before any part is decompressed, the classes of
// part names, and reading a part as text within the part size limit.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/office/core/office_kind.hpp"
#include "files/office/core/zip.hpp"
#include "files/office_error.hpp"

namespace files::office {

// "ppt/presentation.xml", "word/document.xml" or "xl/workbook.xml".
std::string_view main_part_name(OfficeKind kind);

}  // namespace files::office

namespace files::office::package {

inline constexpr std::uint64_t kMaxPackageBytes = 134'217'728;  // 128 MiB
inline constexpr std::size_t kMaxEntries = 4'096;
inline constexpr std::uint64_t kMaxTotalUncompressed = 536'870'912;  // 512 MiB
inline constexpr std::uint64_t kMaxPartText = 8'388'608;             // 8 MiB
inline constexpr std::uint64_t kRatioFloor = 1'048'576;              // workbook entries this large...
inline constexpr std::uint64_t kMaxRatio = 300;                      // ...may not be compressed more

// The open package. The archive reads from `bytes`, which `owner` keeps alive
// unless the package was opened over borrowed bytes.
struct OpenPackage {
  OpenPackage() = default;
  // The index points into the entries: an open package stays where it was made.
  OpenPackage(const OpenPackage&) = delete;
  OpenPackage& operator=(const OpenPackage&) = delete;

  std::shared_ptr<const std::string> owner;
  std::string_view bytes;
  zip::Archive archive;
  // Exact (raw) entry name to the index of the first entry with that name.
  std::unordered_map<std::string_view, std::size_t> index;

  const std::vector<zip::Entry>& entries() const { return archive.entries(); }
  const zip::Entry& entry(std::size_t i) const { return archive.entry(i); }
};
using Package = std::shared_ptr<const OpenPackage>;

// Opens the package over its bytes; errors are the archive reader's (`Zip`).
std::expected<Package, OfficeError> open_archive(std::shared_ptr<const std::string> bytes);
// The same over bytes that the caller keeps alive for as long as the package lives.
std::expected<Package, OfficeError> open_archive_borrowed(std::string_view bytes);

// The index of the entry with exactly this name.
std::optional<std::size_t> name_lookup(const OpenPackage& package, std::string_view name);
// The first entry, in archive order, whose decoded name equals `name`.
std::optional<std::size_t> name_probe(const OpenPackage& package, std::string_view name);
// name_lookup, then name_probe.
std::optional<std::size_t> find_entry(const OpenPackage& package, std::string_view name);

// The entry names in archive order, decoded.
std::vector<std::string> entry_names(const OpenPackage& package);

// Whether an entry name, taken as a path, stays inside the package: no NUL,
// no backslash, no root or drive prefix, no ".." segment.
bool name_stays_inside(std::string_view raw_name);

// The entry count, the required parts, then per entry in archive order: its
// local header, the declared total, the workbook ratio, encryption, symbolic
// links, the name, duplicates.
std::expected<void, OfficeError> check_package(const OpenPackage& package, OfficeKind kind);

// A failure while an entry is inflated, as the `Io` error it is for callers.
OfficeError entry_read_error(const ZipError& error);

// Reads an open entry to its end; a read failure is `Io`.
std::expected<void, OfficeError> finish_entry(zip::EntryReader& reader);

// Part classes (patterns match whole names; N is one or more ASCII digits).
// 0 for "ppt/charts/chart" N ".xml", 1 for "ppt/diagrams/data" N ".xml", 2 otherwise.
std::uint8_t part_class(std::string_view name);
// "ppt/slides/slide" N ".xml" and "ppt/notesSlides/notesSlide" N ".xml".
bool is_slide_or_notes(std::string_view name);
// At least 11 bytes, ending in ".xml", under ppt/charts/, ppt/slideLayouts/,
// ppt/slideMasters/, ppt/notesMasters/ or ppt/diagrams/.
bool is_presentation_text_part(std::string_view name);
// "word/document.xml", "word/footnotes.xml", "word/endnotes.xml", "word/header" N ".xml", "word/footer" N
// ".xml".
bool is_word_story(std::string_view name);
bool starts_with_any(std::string_view name, std::span<const std::string_view> prefixes);
// "word/comments.xml", or under "ppt/comments/" ending in ".xml".
bool is_comments_part(std::string_view name);
// "docProps/core.xml".
bool is_core_properties(std::string_view name);
// The Word revision check: a Word story, "word/styles.xml" or "word/numbering.xml".
bool needs_word_revision_check(std::string_view name);
// Under "word/charts/" or "word/diagrams/", ending in ".xml".
// Only tests call this: they check the part class on its own.
bool is_word_chart_or_diagram(std::string_view name);
// Whether `name` is `prefix`, one or more ASCII digits, then `suffix`.
bool matches_numbered(std::string_view name, std::string_view prefix, std::string_view suffix);

}  // namespace files::office::package

namespace files::office {

// Texts of XML parts that the workbook real-size test inflated, by entry
// index, kept so that the scan after it need not inflate them again.
struct KeptPartTexts {
  std::unordered_map<std::size_t, std::string> texts;
};
inline constexpr std::uint64_t kMaxKeptTextBytes = 67'108'864;  // 64 MiB for all kept texts

// The workbook real-size test: every entry inflated in full, in 8 KiB blocks,
// against a budget of 512 MiB for all of them together (`SpreadsheetLimit`).
// With `kept`, the texts of entries whose names end in ".xml" are kept there,
// in archive order while they fit in kMaxKeptTextBytes together.
std::expected<void, OfficeError> workbook_budget(const package::OpenPackage& package,
                                                 KeptPartTexts* kept = nullptr);

// Sorts by the name's bytes, then by the number.
// Only tests call this: they check the order on its own.
void sort_named_parts(std::vector<std::pair<std::string, std::uint64_t>>& parts);

// Whether every piece of a long text passes `test`, the pieces of about
// 1 MiB read side by side, each from the first byte of a character (a piece
// that would start inside one starts after it: at most three bytes on, past
// which a byte is no part of any character and the piece fails where the
// whole text would). Where `test` fails anywhere the answer is false.
bool every_text_piece(std::string_view text, bool (*test)(std::string_view));

// The entry as UTF-8 text within the part text limit: `Limit` over 8 MiB
// (declared, or read), `Io` for a read failure or bytes that are not UTF-8,
// `Zip` when the entry cannot be opened.
std::expected<std::string, OfficeError> read_entry_text(const package::OpenPackage& package,
                                                        std::size_t index);

// The part with exactly this name as text; nothing when there is no such
// entry; the errors of read_entry_text.
std::expected<std::optional<std::string>, OfficeError> read_package_part(const package::OpenPackage& package,
                                                                         std::string_view name);

}  // namespace files::office
