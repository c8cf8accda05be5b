#include "files/pdf/erase/char_jobs.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "files/parallel.hpp"
#include "files/pdf/inplace/record_coding.hpp"
#include "files/pdf/reading/page_reading.hpp"

namespace files::pdf::erase {

namespace {

namespace coding = inplace::record_coding;

constexpr char kRead = '\0';
constexpr char kNotRead = '\1';
// page, origin, box, index, value and hyphen flag
constexpr std::size_t kCharBytes = 8 + 6 * 8 + 4 + 4 + 1;
// What a sound answer may take per page and at most: the characters of a
// document the Open accepted twice over, beside the mark and the count.
constexpr std::size_t kAnswerBytesPerPage = std::size_t{8} << 20;
constexpr std::size_t kMaxAnswerBytes =
    1 + 8 + kCharBytes * 2 * (std::size_t{kMaxDocumentChars} + static_cast<std::size_t>(kMaxPageChars));

bool get_char(coding::Reader& r, PageChar& c) {
  std::uint64_t page = 0;
  if (!r.get(page) || !r.get(c.x) || !r.get(c.y) || !r.get(c.left) || !r.get(c.right) || !r.get(c.top) ||
      !r.get(c.bottom) || !r.get(c.key) || !r.get(c.code_point) || !r.flag(c.hyphen))
    return false;
  c.page = static_cast<std::uint32_t>(page);
  return page == c.page;
}

// What read_page_characters can give for one character: finite numbers, and a box with its sides in order.
bool sound_char(const PageChar& c) {
  for (const double v : {c.x, c.y, c.left, c.right, c.top, c.bottom})
    if (!std::isfinite(v)) return false;
  return c.left <= c.right && c.top <= c.bottom;
}

std::set<std::size_t> page_set(std::span<const std::size_t> pages) { return {pages.begin(), pages.end()}; }

}  // namespace

std::string encode_read_job(std::string_view pdf, std::span<const std::size_t> pages) {
  coding::Writer w;
  w.text(pdf);
  w.count(pages.size());
  for (const std::size_t p : pages) w.put<std::uint64_t>(p);
  return w.take();
}

std::optional<ReadJob> decode_read_job(std::string_view bytes) {
  coding::Reader r(bytes);
  ReadJob job;
  std::size_t n = 0;
  if (!r.bytes(job.pdf) || !r.count(n, sizeof(std::uint64_t))) return std::nullopt;
  job.pages.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t p = 0;
    if (!r.get(p) || (i > 0 && p <= job.pages[i - 1])) return std::nullopt;
    job.pages[i] = static_cast<std::size_t>(p);
    if (job.pages[i] != p) return std::nullopt;
  }
  if (!r.done()) return std::nullopt;
  return job;
}

std::string encode_characters(std::span<const PageChar> chars) {
  coding::Writer w;
  w.count(chars.size());
  for (const PageChar& c : chars) {
    w.put<std::uint64_t>(c.page);
    for (const double v : {c.x, c.y, c.left, c.right, c.top, c.bottom}) w.put(v);
    w.put(c.key);
    w.put(c.code_point);
    w.flag(c.hyphen);
  }
  return w.take();
}

bool append_characters(std::string_view bytes, std::span<const std::size_t> pages, std::span<const EraseChar> wanted,
                       std::vector<PageChar>& out) {
  const std::size_t before = out.size();
  const auto refuse = [&] {
    out.resize(before);
    return false;
  };
  coding::Reader r(bytes);
  std::size_t n = 0;
  if (!r.count(n, kCharBytes)) return false;
  out.reserve(before + n);
  for (std::size_t i = 0; i < n; ++i) {
    PageChar c;
    if (!get_char(r, c) || !sound_char(c) || !std::ranges::binary_search(pages, c.page)) return refuse();
    if (i > 0 && std::pair(c.page, c.key) <= std::pair(out.back().page, out.back().key)) return refuse();
    out.push_back(std::move(c));
  }
  if (!r.done()) return refuse();
  // Every character to erase on these pages has its twin, as in PDFium's own
  // reading of the same bytes. They mostly come in the list's order, so the
  // search goes on from the last twin found, and starts afresh only for one
  // that comes before it.
  const std::span<const PageChar> chars = std::span<const PageChar>(out).subspan(before);
  const auto at = [](const PageChar& c) { return std::pair(c.page, c.key); };
  auto from = chars.begin();
  for (const EraseChar& w : wanted) {
    if (!std::ranges::binary_search(pages, w.page)) continue;
    if (from != chars.begin() && at(w) < at(*std::prev(from))) from = chars.begin();
    while (from != chars.end() && at(*from) < at(w)) ++from;
    if (from == chars.end() || at(*from) != at(w) || !is_twin(w, *from)) return refuse();
    ++from;
  }
  return true;
}

std::optional<std::vector<PageChar>> decode_characters(std::string_view bytes, std::span<const std::size_t> pages,
                                                       std::span<const EraseChar> wanted) {
  std::vector<PageChar> chars;
  if (!append_characters(bytes, pages, wanted, chars)) return std::nullopt;
  return chars;
}

page_split::HelperJob read_characters_job() {
  return [](std::string_view payload) -> std::optional<std::string> {
    auto job = decode_read_job(payload);
    if (!job) return std::nullopt;
    // The worker's own part of the same reading checks the bytes: without their pass no answer is taken.
    auto chars = read_page_characters(job->pdf, page_set(job->pages), DocumentChecks::Elsewhere);
    if (!chars) return std::string(1, kNotRead);
    return kRead + encode_characters(*chars);
  };
}

std::expected<PageCharacters, PdfError> HelperCharacterReaders::read(std::string_view pdf,
                                                                     const std::set<std::size_t>& pages,
                                                                     std::span<const EraseChar> wanted,
                                                                     DocumentChecks checks) {
  const std::vector<std::size_t> list(pages.begin(), pages.end());
  // This process reads the first part itself; each idle helper takes one of the later ones.
  const auto shares = helpers_.share(list.size(), kMinReadPartPages);
  const std::size_t parts = shares.size();
  const auto part_pages = [&](std::size_t k) {
    return std::span<const std::size_t>(list).subspan(shares[k].first, shares[k].last - shares[k].first);
  };
  std::vector<bool> begun(parts, false);
  for (std::size_t k = 1; k < parts; ++k) {
    const auto part = part_pages(k);
    begun[k] = helpers_.begin_job(*shares[k].helper, kReadCharactersJob, encode_read_job(pdf, part),
                                  std::min(kMaxAnswerBytes, kAnswerBytesPerPage * part.size()));
  }
  auto own = read_page_characters(pdf, page_set(part_pages(0)), checks);
  std::vector<std::optional<std::string>> answers(parts);
  for (std::size_t k = 1; k < parts; ++k)
    if (begun[k]) answers[k] = helpers_.collect_job(*shares[k].helper);
  if (!own) return std::unexpected(std::move(own.error()));
  PageCharacters out;
  out.parts.resize(parts);
  out.parts[0] = std::move(*own);
  // The characters to erase come by page as a rule: then each part looks only at its own.
  const bool by_page = std::ranges::is_sorted(wanted, {}, &EraseChar::page);
  const auto wanted_of = [&](std::span<const std::size_t> part) {
    if (!by_page) return wanted;
    const auto first = std::ranges::lower_bound(wanted, part.front(), {}, &EraseChar::page);
    const auto last = std::ranges::upper_bound(wanted, part.back(), {}, &EraseChar::page);
    return std::span<const EraseChar>(first, last);
  };
  // Each answer is decoded into its own part, the answers side by side on a
  // few threads, so that the fresh memory of the parts is first written at once.
  std::vector<char> read(parts, 0), declined(parts, 0);
  files::for_each_parallel(parts - 1, static_cast<unsigned>(parts > 2 ? parts - 1 : 1), [&](std::size_t i) {
    const std::size_t k = i + 1;
    std::optional<std::string>& answer = answers[k];
    const auto part = part_pages(k);
    read[k] = answer && !answer->empty() && answer->front() == kRead &&
              append_characters(std::string_view(*answer).substr(1), part, wanted_of(part), out.parts[k]);
    declined[k] = answer && *answer == std::string(1, kNotRead);
    answer.reset();
  });
  for (std::size_t k = 1; k < parts; ++k) {
    const auto part = part_pages(k);
    if (read[k]) {
      taken_ += part.size();
      continue;
    }
    if (!declined[k])
      appdata::applog::write_line(fmt::format(
          "pdf worker: the characters of pages {} to {} of an erase run read by the worker itself", part.front() + 1,
          part.back() + 1));
    // This process's own part has passed the checks on the same bytes, or they are made elsewhere.
    auto again = read_page_characters(pdf, page_set(part), DocumentChecks::Elsewhere);
    if (!again) return std::unexpected(std::move(again.error()));
    out.parts[k] = std::move(*again);
  }
  return out;
}

}  // namespace files::pdf::erase
