/*
 * Builds the name of a translated file from the source's stem, the language code, an optional
 * layout mark, a counter and an extension. The suffix is put together first, because its length
 * decides how many bytes of the stem can stay; cluster_prefix then cuts the stem without splitting
 * a visible character. The folder part of the source path is kept.
 */
#include "files/save_name.hpp"

#include <memory>
#include <string>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "files/file_kind.hpp"
#include "files/pdf_languages.hpp"
#include "files/text.hpp"

namespace files::save_name {

namespace {

// Expects the extension without its dot. Only ASCII letters are folded, so the result does not
// depend on the locale.
bool is_pdf_extension(const std::optional<std::string>& ext) {
  if (!ext || ext->size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower((*ext)[0]) == 'p' && lower((*ext)[1]) == 'd' && lower((*ext)[2]) == 'f';
}

struct BreakCloser {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};
struct TextCloser {
  void operator()(UText* t) const { utext_close(t); }
};

// The longest prefix of a UTF-8 text that ends on an extended grapheme
// cluster boundary and has at most `limit` bytes.
std::size_t cluster_prefix(std::string_view text, std::size_t limit) {
  // A text that fits is returned whole without starting ICU.
  if (text.size() <= limit) return text.size();
  UErrorCode status = U_ZERO_ERROR;
  // Declared before the iterator and so destroyed after it, which keeps the text open as long as
  // the iterator exists.
  std::unique_ptr<UText, TextCloser> ut(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  // Any ICU failure gives 0, which output_file_name turns into PathTooLong.
  if (U_FAILURE(status)) return 0;
  std::unique_ptr<UBreakIterator, BreakCloser> it(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
  if (U_FAILURE(status)) return 0;
  ubrk_setUText(it.get(), ut.get(), &status);
  if (U_FAILURE(status)) return 0;
  std::size_t best = 0;
  // Positions are byte offsets, as the UText is opened on UTF-8. For "abe" plus a two-byte
  // combining accent they are 0, 1, 2 and 5, so a limit of 4 keeps 2 bytes and drops the "e" with
  // its accent.
  for (int32_t pos = ubrk_first(it.get()); pos != UBRK_DONE; pos = ubrk_next(it.get())) {
    const auto p = static_cast<std::size_t>(pos);
    if (p > limit) break;
    best = p;
  }
  return best;
}

}  // namespace

std::expected<std::filesystem::path, FileError> output_file_name(const std::filesystem::path& source,
                                                                 std::string_view language, bool layout,
                                                                 unsigned counter, bool as_text) {
  const std::string name = source.filename().native();
  if (name.empty() || name == "." || name == "..") return std::unexpected(FileError::Folder);
  std::string stem = path_stem(source);
  const auto ext = path_extension(source);
  const bool pdf = is_pdf_extension(ext);
  // A PDF translated into a language without PDF support becomes text even if as_text is false:
  // "a.pdf" in "ur" gives "a.ur.txt".
  const bool text_export = as_text || (pdf && !supports_pdf_output(language));
  // The layout request is ignored for sources that are not PDFs and for text output.
  const bool layout_output = layout && pdf && !text_export;

  std::string suffix = ".";
  suffix += language;
  if (layout_output) suffix += ".layout";
  // The first name has no number; with layout and counter 2, "a.pdf" in "de" gives "a.de.layout
  // (2).pdf".
  if (counter > 1) suffix += fmt::format(" ({})", counter);
  if (text_export) {
    suffix += ".txt";
  } else if (layout_output) {
    suffix += ".pdf";
  } else if (ext) {
    suffix += ".";
    suffix += *ext;
  }

  // A stem that is not UTF-8 is not cut; if the name is then too long, the save reports it.
  if (text::is_valid_utf8(stem)) {
    // Must come before the subtraction below, which is unsigned and would wrap to a huge limit.
    if (suffix.size() > kMaxNameBytes) return std::unexpected(FileError::PathTooLong);
    if (stem.size() + suffix.size() > kMaxNameBytes) {
      const std::size_t keep = cluster_prefix(stem, kMaxNameBytes - suffix.size());
      // An empty stem would turn the translation into a hidden file named
      // after the language alone.
      if (keep == 0) return std::unexpected(FileError::PathTooLong);
      stem.resize(keep);
    }
  }
  std::filesystem::path out = source;
  out.replace_filename(stem + suffix);
  return out;
}

// Compares the last four bytes, ignoring ASCII case, so "Notes.TXT" and a bare ".txt" both count.
bool has_text_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.size() < 4) return false;
  const std::string_view tail = std::string_view(name).substr(name.size() - 4);
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 't' && lower(tail[2]) == 'x' && lower(tail[3]) == 't';
}

}  // namespace files::save_name
