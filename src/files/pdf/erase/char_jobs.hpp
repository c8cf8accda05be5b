#pragma once

// PDFium's reading of the pages before an erase run, shared with the page
// helpers: what a helper is sent (the document and its pages), what it sends
// back (every character of those pages as read_page_characters lists them),
// and the readers that hand the later pages of a reading to the idle helpers
// while the worker reads the first ones itself.
//
// A helper is as untrusted as the document, so its characters are taken only
// when they can be what PDFium gives for those pages: each of one of the
// helper's pages, in page and index order, with finite positions and boxes
// whose sides are in order, and with the twin of every character to erase
// there. Otherwise the worker reads the helper's pages itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/erase/page_chars.hpp"
#include "files/pdf/reading/page_split.hpp"

namespace files::pdf::erase {

// The job kind of a page helper reading the characters of pages.
inline constexpr std::uint32_t kReadCharactersJob = 3;
// No part handed to a helper is shorter than this.
inline constexpr std::size_t kMinReadPartPages = 4;

struct ReadJob {
  std::string pdf;
  std::vector<std::size_t> pages;  // ascending
};

std::string encode_read_job(std::string_view pdf, std::span<const std::size_t> pages);
// Nothing when the bytes are no job.
std::optional<ReadJob> decode_read_job(std::string_view bytes);

std::string encode_characters(std::span<const PageChar> chars);
// The characters of `pages` (ascending), or nothing when the bytes cannot be
// PDFium's reading of them: see the head of this file. `wanted` may hold
// characters of other pages too; only those of `pages` are looked for.
// Only tests call this: it checks a helper's answer alone, which the readers decode inside.
std::optional<std::vector<PageChar>> decode_characters(std::string_view bytes, std::span<const std::size_t> pages,
                                                       std::span<const EraseChar> wanted);
// The same characters appended to `out`; false, and `out` as it was, when they are not sound.
bool append_characters(std::string_view bytes, std::span<const std::size_t> pages, std::span<const EraseChar> wanted,
                       std::vector<PageChar>& out);

// The helpers' job: reads the job's pages with its own PDFium.
page_split::HelperJob read_characters_job();

// Hands the later pages of each reading to the idle helpers, in parts of at
// least kMinReadPartPages, reads the first part itself and keeps the parts in
// page order, the helpers' answers decoded side by side on a few threads.
class HelperCharacterReaders final : public CharacterReaders {
 public:
  explicit HelperCharacterReaders(page_split::PageHelpers& helpers) : helpers_(helpers) {}

  std::expected<PageCharacters, PdfError> read(std::string_view pdf, const std::set<std::size_t>& pages,
                                               std::span<const EraseChar> wanted, DocumentChecks checks) override;

  // The pages whose characters came from helpers so far (for tests and benches).
  std::size_t pages_taken() const { return taken_; }

 private:
  page_split::PageHelpers& helpers_;
  std::size_t taken_ = 0;
};

}  // namespace files::pdf::erase
