/*
 * Opens a zipped Office package, finds and classifies its entries by name, checks them against
 * size and naming rules, and reads their text. Opening fills a name index, and the lookups turn a
 * name into the entry number that the readers take. check_package judges sizes as the archive
 * declares them, while workbook_budget and read_entry_text also count the bytes really unpacked.
 * Failing to open an entry gives a zip error, failing while reading it an I/O error for invalid
 * data.
 */
#include "files/office/package/package.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_set>

#include "appdata/utf8.hpp"
#include "files/office/core/parallel.hpp"
#include "files/text.hpp"

namespace files::office {

std::string_view main_part_name(OfficeKind kind) {
  switch (kind) {
    case OfficeKind::Pptx: return "ppt/presentation.xml";
    case OfficeKind::Docx: return "word/document.xml";
    case OfficeKind::Xlsx: return "xl/workbook.xml";
  }
  return {};
}

}  // namespace files::office

namespace files::office::package {

namespace {

std::expected<Package, OfficeError> open_over(std::shared_ptr<const std::string> owner,
                                              std::string_view bytes) {
  auto archive = zip::Archive::open(bytes);
  if (!archive) return std::unexpected(OfficeError::zip(archive.error()));
  auto package = std::make_shared<OpenPackage>();
  package->owner = std::move(owner);
  package->bytes = bytes;
  package->archive = std::move(*archive);
  package->index.reserve(package->archive.size());
  for (std::size_t i = 0; i < package->archive.size(); ++i) {
    package->index.emplace(package->archive.entry(i).raw_name, i);
  }
  return package;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

OfficeError entry_read_error(const ZipError& error) {
  return OfficeError::io(IoError::custom(IoErrorKind::InvalidData, error.text));
}

std::expected<Package, OfficeError> open_archive(std::shared_ptr<const std::string> bytes) {
  // The view is taken before the pointer is moved; the move leaves the string itself in place, so
  // the view stays valid while the package holds its owner. A null pointer is opened as empty
  // bytes.
  const std::string_view view = bytes ? std::string_view(*bytes) : std::string_view{};
  return open_over(std::move(bytes), view);
}

// No owner is stored, so the caller must keep the bytes alive for as long as the package is in
// use.
std::expected<Package, OfficeError> open_archive_borrowed(std::string_view bytes) {
  return open_over(nullptr, bytes);
}

std::optional<std::size_t> name_lookup(const OpenPackage& package, std::string_view name) {
  const auto it = package.index.find(name);
  if (it == package.index.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> name_probe(const OpenPackage& package, std::string_view name) {
  const auto& entries = package.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name == name) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_entry(const OpenPackage& package, std::string_view name) {
  // The index is keyed by raw names, so an entry whose raw name differs from its name is missed
  // here and found by the slower scan.
  if (auto i = name_lookup(package, name)) return i;
  return name_probe(package, name);
}

std::vector<std::string> entry_names(const OpenPackage& package) {
  std::vector<std::string> names;
  names.reserve(package.entries().size());
  for (const auto& e : package.entries()) names.push_back(e.name);
  return names;
}

bool name_stays_inside(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos || raw.find('\\') != std::string_view::npos) return false;
  if (raw.starts_with('/')) return false;
  // A drive prefix such as "C:".
  if (raw.size() >= 2 && raw[1] == ':' &&
      ((raw[0] >= 'A' && raw[0] <= 'Z') || (raw[0] >= 'a' && raw[0] <= 'z'))) {
    return false;
  }
  // Goes segment by segment, so "a/../b" is refused but "a..b/c" is allowed. After the last
  // segment start becomes size + 1, which ends the loop.
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t slash = raw.find('/', start);
    if (slash == std::string_view::npos) slash = raw.size();
    if (raw.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::expected<void, OfficeError> check_package(const OpenPackage& package, OfficeKind kind) {
  const bool workbook = kind == OfficeKind::Xlsx;
  const OfficeError limit = workbook ? OfficeError::SpreadsheetLimit : OfficeError::Limit;
  const auto& entries = package.entries();
  if (entries.size() > kMaxEntries) return std::unexpected(limit);
  if (!find_entry(package, "[Content_Types].xml") || !find_entry(package, main_part_name(kind))) {
    return std::unexpected(OfficeError::Package);
  }
  std::uint64_t total = 0;
  std::unordered_set<std::string_view> seen;
  seen.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& e = entries[i];
    if (auto local = package.archive.local(i); !local)
      return std::unexpected(OfficeError::zip(local.error()));
    // Saturates instead of wrapping, so huge declared sizes can't add up to a small total.
    total = e.uncompressed_size > UINT64_MAX - total ? UINT64_MAX : total + e.uncompressed_size;
    if (total > kMaxTotalUncompressed) return std::unexpected(limit);
    // The division keeps the product in the ratio test from overflowing. A compressed size of 0
    // makes that product 0, so any nonzero declared size that reaches the floor is refused.
    if (workbook && e.uncompressed_size >= kRatioFloor && e.compressed_size <= UINT64_MAX / kMaxRatio &&
        e.uncompressed_size > kMaxRatio * e.compressed_size) {
      return std::unexpected(OfficeError::SpreadsheetLimit);
    }
    if (e.encrypted() || e.is_symlink() || !name_stays_inside(e.raw_name)) {
      return std::unexpected(OfficeError::Package);
    }
    // The set compares name, not raw_name, so two entries with different raw names still clash if
    // their names are equal.
    if (!seen.insert(e.name).second) return std::unexpected(OfficeError::Package);
  }
  return {};
}

// Reads to the end and throws the bytes away, so an error further on in the entry still reaches a
// caller that stopped reading early.
std::expected<void, OfficeError> finish_entry(zip::EntryReader& reader) {
  std::array<char, 8192> buffer;
  while (true) {
    auto got = reader.read(buffer);
    if (!got) return std::unexpected(entry_read_error(got.error()));
    if (*got == 0) return {};
  }
}

bool matches_numbered(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The strict length test demands at least one character between prefix and suffix and keeps the
  // two from overlapping. "ppt/slides/slide12.xml" has 22 characters, of which 16 and 4 are fixed,
  // leaving "12"; "ppt/slides/slide.xml" has 20 and fails.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), is_digit);
}

std::uint8_t part_class(std::string_view name) {
  if (matches_numbered(name, "ppt/charts/chart", ".xml")) return 0;
  if (matches_numbered(name, "ppt/diagrams/data", ".xml")) return 1;
  return 2;
}

bool is_slide_or_notes(std::string_view name) {
  return matches_numbered(name, "ppt/slides/slide", ".xml") ||
         matches_numbered(name, "ppt/notesSlides/notesSlide", ".xml");
}

bool starts_with_any(std::string_view name, std::span<const std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return name.starts_with(p); });
}

bool is_presentation_text_part(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kFolders = {
      "ppt/charts/", "ppt/slideLayouts/", "ppt/slideMasters/", "ppt/notesMasters/", "ppt/diagrams/"};
  // The suffix test leaves out relationship parts under the same folders, such as
  // "ppt/charts/_rels/chart1.xml.rels".
  return name.size() >= 11 && name.ends_with(".xml") && starts_with_any(name, kFolders);
}

bool is_word_story(std::string_view name) {
  return name == "word/document.xml" || name == "word/footnotes.xml" || name == "word/endnotes.xml" ||
         matches_numbered(name, "word/header", ".xml") || matches_numbered(name, "word/footer", ".xml");
}

bool is_comments_part(std::string_view name) {
  return name == "word/comments.xml" || (name.starts_with("ppt/comments/") && name.ends_with(".xml"));
}

bool is_core_properties(std::string_view name) { return name == "docProps/core.xml"; }

bool needs_word_revision_check(std::string_view name) {
  return is_word_story(name) || name == "word/styles.xml" || name == "word/numbering.xml";
}

bool is_word_chart_or_diagram(std::string_view name) {
  static constexpr std::array<std::string_view, 2> kFolders = {"word/charts/", "word/diagrams/"};
  return name.ends_with(".xml") && starts_with_any(name, kFolders);
}

}  // namespace files::office::package

namespace files::office {

// Unpacks the entries in archive order against one shared budget, so the limit holds for the real
// output and not just the declared sizes. With a null kept it only measures. After an error, kept
// may already hold texts of earlier entries.
std::expected<void, OfficeError> workbook_budget(const package::OpenPackage& package,
                                                 KeptPartTexts* kept) {
  std::uint64_t budget = package::kMaxTotalUncompressed;
  std::uint64_t room = kMaxKeptTextBytes;
  std::array<char, 8192> buffer;
  std::string text;
  for (std::size_t i = 0; i < package.entries().size(); ++i) {
    auto reader = package.archive.open_entry(i);
    if (!reader) return std::unexpected(OfficeError::zip(reader.error()));
    const zip::Entry& entry = package.entry(i);
    // The reader never yields more than the entry declares.
    bool keep = kept != nullptr && entry.name.ends_with(".xml") && entry.uncompressed_size <= room;
    if (keep) {
      text.clear();
      text.reserve(static_cast<std::size_t>(entry.uncompressed_size));
    }
    std::uint64_t read = 0;
    while (read <= budget) {
      // Asks for at most one byte beyond the budget. With a budget of 100 and 100 bytes read, want
      // is 1: getting 0 bytes means an exact fit, getting 1 makes read 101, which ends the loop
      // and is refused below. The loop condition keeps the subtraction from wrapping.
      const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), budget - read + 1);
      auto got = reader->read(std::span<char>(buffer.data(), static_cast<std::size_t>(want)));
      if (!got) return std::unexpected(package::entry_read_error(got.error()));
      if (*got == 0) break;
      read += *got;
      if (keep) text.append(buffer.data(), *got);
    }
    if (read > budget) return std::unexpected(OfficeError::SpreadsheetLimit);
    budget -= read;
    if (keep && text.size() <= room) {
      // Kept texts use up the room. An entry too big for what is left still counts against the
      // budget, and a later, smaller one may still be kept.
      room -= text.size();
      kept->texts.insert_or_assign(i, std::move(text));
      text = std::string();
    }
  }
  return {};
}

// Orders by the bytes of the name, then by the number, so "slide10.xml" comes before "slide2.xml".
void sort_named_parts(std::vector<std::pair<std::string, std::uint64_t>>& parts) {
  std::sort(parts.begin(), parts.end());
}

bool every_text_piece(std::string_view text, bool (*test)(std::string_view)) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  // Below 2 MiB the text is tested in one call. A text of 2.5 MiB is cut near 1 and 2 MiB into
  // three pieces, and all of them must pass.
  if (text.size() < 2 * kPiece) return test(text);
  std::vector<std::size_t> starts{0};
  for (std::size_t at = kPiece; at < text.size(); at += kPiece) {
    std::size_t start = at;
    while (start < at + 3 && start + 1 < text.size() && appdata::utf8::is_continuation(text[start])) ++start;
    starts.push_back(start);
  }
  starts.push_back(text.size());
  std::atomic<bool> failed{false};
  for_each_parallel(starts.size() - 1, 4, [&](std::size_t i) {
    // The flag just saves work once a piece has failed, so a relaxed load is enough: a stale false
    // costs one more test.
    if (!failed.load(std::memory_order_relaxed) && !test(text.substr(starts[i], starts[i + 1] - starts[i])))
      failed = true;
  });
  return !failed;
}

std::expected<std::string, OfficeError> read_entry_text(const package::OpenPackage& package,
                                                        std::size_t index) {
  auto reader = package.archive.open_entry(index);
  if (!reader) return std::unexpected(OfficeError::zip(reader.error()));
  if (package.entry(index).uncompressed_size > package::kMaxPartText)
    return std::unexpected(OfficeError::Limit);
  // The limit passed is one byte above the largest size allowed, so a text of exactly kMaxPartText
  // passes and a longer one shows up in the size test below.
  auto text = zip::read_entry(package.archive, index, package::kMaxPartText + 1);
  if (!text) return std::unexpected(package::entry_read_error(text.error()));
  if (text->size() > package::kMaxPartText) return std::unexpected(OfficeError::Limit);
  // A part that is not UTF-8 is a damaged package, not a file that could not be read.
  if (!every_text_piece(*text, text::is_valid_utf8)) return std::unexpected(OfficeError::Xml);
  return std::move(*text);
}

std::expected<std::optional<std::string>, OfficeError> read_package_part(const package::OpenPackage& package,
                                                                         std::string_view name) {
  const auto index = package::find_entry(package, name);
  if (!index) return std::optional<std::string>{};
  auto text = read_entry_text(package, *index);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace files::office
