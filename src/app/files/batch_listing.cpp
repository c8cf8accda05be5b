/*
 * Turns picked paths into one sorted list of batch inputs. list_folder expands each folder through
 * list_one_folder, which filters by name, then by file status, then by likely_translation, and
 * caps the rest; files picked directly get just the extension check. The merged inputs are sorted
 * before duplicates are dropped, so of two paths to one file the first in natural order stays.
 * What cannot be read or translated is listed with a notice, while left-out translations,
 * duplicates and files over the limit are counted in the skip summary.
 */
#include "app/files/batch_listing.hpp"

#include <sys/stat.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>

#include "app/files/texts.hpp"
#include "app/lang/format.hpp"
#include "files/file_kind.hpp"
#include "files/pdf_languages.hpp"
#include "files/text.hpp"

namespace tolvane::files {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFolderLimit = 200;
constexpr std::string_view kSupported[] = {"pdf", "docx", "pptx", "xlsx", "md", "txt"};

std::string lower_ascii(std::string s) {
  // The cast matters: tolower is undefined for negative char values, which UTF-8 bytes can be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool supported_extension(const fs::path& p) {
  const auto ext = ::files::path_extension(p);
  if (!ext) return false;
  const std::string l = lower_ascii(*ext);
  return std::find(std::begin(kSupported), std::end(kSupported), l) != std::end(kSupported);
}

std::string utf8_name(const fs::path& p) {
  const auto name = p.filename();
  if (name.empty() || name == "." || name == "..") return {};
  std::string out;
  // The trip through ICU replaces invalid UTF-8 with U+FFFD, so the result is valid text whatever
  // bytes the name holds.
  icu::UnicodeString::fromUTF8(name.string()).toUTF8String(out);
  return out;
}

std::string folded_name(const fs::path& p) {
  std::string out;
  // The root locale keeps the order the same for every user; Turkish rules, for one, would lower
  // "I" differently.
  icu::UnicodeString::fromUTF8(utf8_name(p)).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::strong_ordering natural(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      std::string_view ra = a.substr(i, ie - i), rb = b.substr(j, je - j);
      while (!ra.empty() && ra.front() == '0') ra.remove_prefix(1);
      while (!rb.empty() && rb.front() == '0') rb.remove_prefix(1);
      // Without leading zeros the longer run is the larger number, so no run is too long to
      // compare: in "file9" and "file10" the runs have 1 and 2 digits, and file9 comes first. Runs
      // such as "007" and "7" tie and the scan goes on.
      if (ra.size() != rb.size()) return ra.size() <=> rb.size();
      if (const auto c = ra.compare(rb); c != 0) return c <=> 0;
      i = ie;
      j = je;
      continue;
    }
    // Compared as unsigned bytes, so that non-ASCII characters sort after ASCII ones.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) <=> static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return (a.size() - i) <=> (b.size() - j);
}

// The stem without a copy suffix " (N)", N >= 2.
std::string without_copy_suffix(std::string stem) {
  if (!stem.ends_with(")")) return stem;
  const auto open = stem.rfind(" (");
  if (open == std::string::npos) return stem;
  std::string_view n(stem);
  // In "report.de (2)" the bracket group opens at 9 of 13 characters, so this takes 13 - 9 - 3 = 1
  // character from position 11: "2".
  n = n.substr(open + 2, stem.size() - open - 3);
  if (!n.empty() && n.front() == '+') n.remove_prefix(1);
  if (n.empty() || !std::all_of(n.begin(), n.end(), is_digit)) return stem;
  std::uint64_t value = 0;
  for (char c : n) {
    // A number that might overflow is not taken for a copy count, and the stem stays whole.
    if (value > (UINT64_MAX - 9) / 10) return stem;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value >= 2 ? stem.substr(0, open) : stem;
}

// The folder entries' identities, to find two paths of one file.
struct PathMemory {
  BatchPathMemory memory;
  // True when the path was seen before.
  bool remember(const fs::path& p) { return !remember_batch_path(memory, p); }
};

void sort_inputs(std::vector<BatchInput>& inputs) {
  std::stable_sort(inputs.begin(), inputs.end(), [](const BatchInput& a, const BatchInput& b) {
    return compare_inputs(a.path, b.path) < 0;
  });
}

void list_one_folder(const fs::path& folder, BatchListing& out) {
  std::vector<BatchInput> inputs;
  std::uint64_t likely = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::optional<std::error_code> failure;
  if (ec) failure = ec;
  // A failed step ends the loop with ec set; the entries read so far are kept and the folder is
  // added with the error.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (!supported_extension(entry)) continue;
    const std::string name = utf8_name(entry);
    if (name.starts_with(".") || name.starts_with("~$")) continue;
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0) {
      inputs.push_back(
          {entry, error_text(::files::FileError::io(::files::IoError::from_errno(errno)), false)});
      continue;
    }
    // stat follows symbolic links, so a link to a regular file counts as one.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) continue;
    if (likely_translation(entry)) {
      ++likely;
      continue;
    }
    inputs.push_back({entry, std::nullopt});
  }
  if (ec && !failure) failure = ec;
  sort_inputs(inputs);
  // Cut after sorting, so the first 200 in natural order remain: of 230 inputs, 30 go to
  // over_limit. A folder's own error is added later and cannot be cut off.
  if (inputs.size() > kFolderLimit) {
    out.skip_summary.over_limit += inputs.size() - kFolderLimit;
    inputs.resize(kFolderLimit);
  }
  out.skip_summary.likely_translations += likely;
  if (failure) {
    inputs.push_back(
        {folder, error_text(::files::FileError::io(::files::IoError::from_error_code(*failure)), false)});
  } else if (inputs.empty() && likely == 0) {
    // Given just when no translation was skipped either; otherwise the summary's count accounts
    // for the folder.
    inputs.push_back({folder, message("files.folder_empty")});
  }
  for (auto& i : inputs) out.inputs.push_back(std::move(i));
}

}  // namespace

bool remember_batch_path(BatchPathMemory& memory, const fs::path& path) {
  std::error_code ec;
  fs::path key = fs::canonical(path, ec);
  // A path that cannot be resolved, such as a missing file, is remembered as given.
  if (ec) key = path;
  if (!memory.paths.insert(key.native()).second) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;
  // Catches hard links: two names with different canonical paths but the same device and inode.
  return memory.identities
      .insert({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)})
      .second;
}

std::strong_ordering compare_inputs(const fs::path& a, const fs::path& b) {
  if (const auto c = natural(folded_name(a), folded_name(b)); c != 0) return c;
  // Names that tie, such as "A.txt" and "a.txt", are settled part by part on the exact paths, so
  // just paths with the same parts compare equal.
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib)
    if (const auto c = ia->native() <=> ib->native(); c != 0) return c;
  if (ia == a.end() && ib == b.end()) return std::strong_ordering::equal;
  return ia == a.end() ? std::strong_ordering::less : std::strong_ordering::greater;
}

bool likely_translation(const fs::path& path) {
  const auto ext = ::files::path_extension(path);
  if (!ext) return false;
  const std::string raw_stem = ::files::path_stem(path);
  if (!::files::text::is_valid_utf8(raw_stem)) return false;
  // "report.de (2).pdf" becomes "report.de", which splits into base "report" and tag "de"; the
  // file counts as a translation if the tag is a language and the untranslated "report" is found.
  const std::string stem = without_copy_suffix(raw_stem);
  // A bare file name has an empty parent, so the lookup uses the current folder.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const auto dot = stem.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string base = stem.substr(0, dot), tag = stem.substr(dot + 1);
  // Covers both "report.layout.pdf" and "report.de.layout.pdf"; the second needs a language tag
  // before "layout".
  if (lower_ascii(tag) == "layout" && lower_ascii(*ext) == "pdf") {
    if (lang::untranslated_file_exists(folder, base, *ext)) return true;
    const auto dot2 = base.rfind('.');
    if (dot2 == std::string::npos) return false;
    return lang::is_language_tag(base.substr(dot2 + 1)) &&
           lang::untranslated_file_exists(folder, base.substr(0, dot2), *ext);
  }
  if (!lang::is_language_tag(tag)) return false;
  if (lang::untranslated_file_exists(folder, base, *ext)) return true;
  std::error_code ec;
  // For a language without PDF output, a .txt beside a PDF of the same base name counts as that
  // PDF's translation.
  return lower_ascii(*ext) == "txt" && !::files::supports_pdf_output(tag) &&
         fs::exists(folder / (base + ".pdf"), ec);
}

BatchListing list_folder(const std::vector<fs::path>& paths, const std::vector<fs::path>& known) {
  PathMemory memory;
  // Seeded first, so files already in the batch count as duplicates below.
  for (const auto& k : known) memory.remember(k);
  BatchListing out;
  out.keep_as_list = paths.size() > 1;
  std::vector<BatchInput> all;
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      out.keep_as_list = true;
      BatchListing one;
      list_one_folder(p, one);
      out.skip_summary.likely_translations += one.skip_summary.likely_translations;
      out.skip_summary.over_limit += one.skip_summary.over_limit;
      for (auto& i : one.inputs) all.push_back(std::move(i));
    } else {
      all.push_back({p, supported_extension(p) ? std::nullopt
                                               : std::optional<FileNotice>(message("files.unsupported"))});
    }
  }
  // Sorted again across all paths, which mixes the files of several folders by name.
  sort_inputs(all);
  for (auto& input : all) {
    if (memory.remember(input.path)) {
      ++out.skip_summary.duplicates;
      continue;
    }
    out.inputs.push_back(std::move(input));
  }
  return out;
}

}  // namespace tolvane::files
