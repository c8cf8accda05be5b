#pragma once

// The byte form of a page helper's part, the outcomes of the pages it read:
// their count; for each its kind and, for a page read, its size, flags,
// characters (in runs of fixed-size records) and what the extra reading gave;
// for a failure or refusal its PdfError; then an end mark. Written into a
// std::string or a pipe's buffer, and read from bytes or from the pipe, with
// the same functions. A part is taken only when it holds what the reading of
// its pages can give.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/reading/page_reading.hpp"
#include "files/pdf/reading/record_coding.hpp"
#include "files/pdf_error.hpp"

namespace files::pdf::page_split {

// What a helper sends: one outcome per page of its range, ended early by a
// refusal. Nothing when an outcome cannot travel (a failure without its error,
// an error text over kMaxErrorText bytes, or extra readings over
// kMaxExtraBytes together); the helper then sends nothing.
std::optional<std::string> encode_outcomes(const std::vector<PageOutcome>& outcomes);

// The outcomes of a part of `pages` pages, or nothing when the bytes are not
// exactly a part the reading of those pages can give: truncated or trailing
// bytes, too few or too many outcomes, a refusal before the last, a page read
// after the reading stopped or only checked while it went on, a character the
// reading never keeps (a control, a surrogate, U+FFFD, a private-use code, a
// coordinate that is not finite, a size that is not positive, a right edge
// left of its origin), a malformed error, or extra readings over
// kMaxExtraBytes together. An extra reading's bytes are its reader's to check.
std::optional<std::vector<PageOutcome>> decode_outcomes(std::string_view bytes, std::size_t pages);

// The most bytes a sound part of `pages` pages can take.
std::size_t max_part_bytes(std::size_t pages);

}  // namespace files::pdf::page_split

namespace files::pdf::page_split::coding {

using record_coding::put;
using record_coding::put_short_text;

inline constexpr std::uint32_t kEndMark = 0x54524150;  // "PART"
// Bytes of one outcome without its characters or error text, and of one character.
inline constexpr std::size_t kOutcomeBytes = 1 + 4 + 4 + 1 + 1 + 1 + 4;
inline constexpr std::size_t kErrorBytes = 1 + 1 + 8 + 4;
inline constexpr std::size_t kCharBytes = 4 + 4 * 4 + 1;

// One character's record: its code, x, right, y and size, and its bold flag.
static_assert(sizeof(PageChar::code) == 4 && sizeof(PageChar::x) == 4 && sizeof(PageChar::right) == 4 &&
              sizeof(PageChar::y) == 4 && sizeof(PageChar::size) == 4);
inline void put_char(char* record, const PageChar& c) {
  std::memcpy(record, &c.code, 4);
  std::memcpy(record + 4, &c.x, 4);
  std::memcpy(record + 8, &c.right, 4);
  std::memcpy(record + 12, &c.y, 4);
  std::memcpy(record + 16, &c.size, 4);
  record[20] = c.bold ? 1 : 0;
}
// False for a bold flag other than 0 and 1.
inline bool get_char(const char* record, PageChar& c) {
  std::memcpy(&c.code, record, 4);
  std::memcpy(&c.x, record + 4, 4);
  std::memcpy(&c.right, record + 8, 4);
  std::memcpy(&c.y, record + 12, 4);
  std::memcpy(&c.size, record + 16, 4);
  if (record[20] != 0 && record[20] != 1) return false;
  c.bold = record[20] == 1;
  return true;
}

// Characters travel in runs of this many records, so that each run is one
// copy into or out of the stream.
inline constexpr std::size_t kCharRun = 192;

template <typename Out>
inline void put_chars(Out& out, const std::vector<PageChar>& chars) {
  char run[kCharRun * kCharBytes];
  for (std::size_t i = 0; i < chars.size();) {
    const std::size_t n = std::min(kCharRun, chars.size() - i);
    for (std::size_t j = 0; j < n; ++j) put_char(run + j * kCharBytes, chars[i + j]);
    out.append(run, n * kCharBytes);
    i += n;
  }
}

// Appends `count` characters to `chars`; false when the bytes end early or a
// record is not a character the reading keeps.
template <typename In>
inline bool get_chars(In& in, std::uint32_t count, std::vector<PageChar>& chars) {
  char run[kCharRun * kCharBytes];
  chars.reserve(chars.size() + count);
  for (std::size_t left = count; left > 0;) {
    const std::size_t n = std::min(kCharRun, left);
    if (!in.raw(run, n * kCharBytes)) return false;
    for (std::size_t j = 0; j < n; ++j) {
      PageChar c;
      if (!get_char(run + j * kCharBytes, c) || !is_kept_char(c)) return false;
      chars.push_back(c);
    }
    left -= n;
  }
  return true;
}

inline bool put_error(std::string& out, const std::optional<PdfError>& error) {
  if (!error) return false;
  put<std::uint8_t>(out, static_cast<std::uint8_t>(error->kind()));
  if (error->kind() != PdfError::Pdf) return true;
  const PdfiumError* pdfium = error->pdfium_error();
  if (pdfium == nullptr || pdfium->description.size() > kMaxErrorText) return false;
  put<std::uint8_t>(out, pdfium->code ? 1 : 0);
  put<std::uint64_t>(out, pdfium->code.value_or(0));
  put_short_text(out, pdfium->description);
  return true;
}

// The error of an error's fields as get_error() read them.
inline std::optional<PdfError> error_of(std::uint8_t kind, std::uint8_t has_code, std::uint64_t code,
                                 std::string description) {
  if (kind > static_cast<std::uint8_t>(PdfError::Pdf)) return std::nullopt;
  if (kind != static_cast<std::uint8_t>(PdfError::Pdf)) return PdfError(static_cast<PdfError::Kind>(kind));
  if (has_code > 1 || (has_code == 0 && code != 0)) return std::nullopt;
  const std::optional<unsigned long> known =
      has_code != 0 ? std::optional<unsigned long>(static_cast<unsigned long>(code)) : std::nullopt;
  return PdfError::pdf(PdfiumError{known, std::move(description)});
}

inline bool is_pdf_kind(std::uint8_t kind) { return kind == static_cast<std::uint8_t>(PdfError::Pdf); }

template <typename In>
inline std::optional<PdfError> get_error(In& in) {
  std::uint8_t kind = 0;
  if (!in.get(kind)) return std::nullopt;
  std::uint8_t has_code = 0;
  std::uint64_t code = 0;
  std::string description;
  if (is_pdf_kind(kind) && (!in.get(has_code) || !in.get(code) || !in.short_text(description, kMaxErrorText)))
    return std::nullopt;
  return error_of(kind, has_code, code, std::move(description));
}

template <typename In>
inline bool get_flag(In& in, bool& flag) {
  std::uint8_t v = 0;
  if (!in.get(v) || v > 1) return false;
  flag = v != 0;
  return true;
}

// Whether the outcomes follow the reading of a range of `pages` pages: read or
// failed while the reading goes on, only checked after it stopped (a failure,
// or the range's characters past the document's limit), a refusal only last.
inline bool follows_the_reading(const std::vector<PageOutcome>& outcomes, std::size_t pages) {
  RangeReading range;
  for (std::size_t j = 0; j < outcomes.size(); ++j) {
    const PageOutcome& o = outcomes[j];
    if (o.kind == PageOutcome::Kind::Refused) return j + 1 == outcomes.size();
    if ((o.kind == PageOutcome::Kind::Checked) == range.reading) return false;
    range.after(o);
  }
  return outcomes.size() == pages;
}

// The exact size of the outcomes' part, or nothing when they cannot travel
// (encode_outcomes).
inline std::optional<std::size_t> part_size(const std::vector<PageOutcome>& outcomes) {
  std::size_t extra_bytes = 0;
  std::size_t size = 4 + 4;  // the count and the end mark
  for (const PageOutcome& o : outcomes) {
    extra_bytes += o.extra.size();
    size += 1;
    switch (o.kind) {
      case PageOutcome::Kind::Read:
        size += kOutcomeBytes - 1 + o.page.chars.size() * kCharBytes + 4 + o.extra.size();
        break;
      case PageOutcome::Kind::Checked: break;
      case PageOutcome::Kind::Failed:
      case PageOutcome::Kind::Refused: {
        if (!o.error) return std::nullopt;
        size += 1;  // the error's kind
        if (o.error->kind() != PdfError::Pdf) break;
        const PdfiumError* pdfium = o.error->pdfium_error();
        if (pdfium == nullptr || pdfium->description.size() > kMaxErrorText) return std::nullopt;
        size += kErrorBytes - 1 + pdfium->description.size();
        break;
      }
    }
  }
  if (extra_bytes > kMaxExtraBytes) return std::nullopt;
  return size;
}

// Writes the part of outcomes that part_size() accepts.
template <typename Out>
inline void put_outcomes(Out& out, const std::vector<PageOutcome>& outcomes) {
  put<std::uint32_t>(out, static_cast<std::uint32_t>(outcomes.size()));
  for (const PageOutcome& o : outcomes) {
    put<std::uint8_t>(out, static_cast<std::uint8_t>(o.kind));
    switch (o.kind) {
      case PageOutcome::Kind::Read: {
        const ReadPage& p = o.page;
        put(out, p.width);
        put(out, p.height);
        put<std::uint8_t>(out, p.irregular ? 1 : 0);
        put<std::uint8_t>(out, p.upright ? 1 : 0);
        put<std::uint8_t>(out, p.sideways ? 1 : 0);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(p.chars.size()));
        put_chars(out, p.chars);
        put_short_text(out, o.extra);
        break;
      }
      case PageOutcome::Kind::Checked: break;
      case PageOutcome::Kind::Failed:
      case PageOutcome::Kind::Refused: {
        std::string error;
        (void)put_error(error, o.error);
        out.append(error.data(), error.size());
        break;
      }
    }
  }
  put(out, kEndMark);
}

// The outcomes of a part of `pages` pages read from `in` (decode_outcomes).
template <typename In>
std::optional<std::vector<PageOutcome>> decode_part(In& in, std::size_t pages) {
  std::uint32_t count = 0;
  if (!in.get(count) || count > pages) return std::nullopt;
  std::vector<PageOutcome> out(count);
  std::size_t extra_bytes = 0;
  for (PageOutcome& o : out) {
    std::uint8_t kind = 0;
    if (!in.get(kind) || kind > static_cast<std::uint8_t>(PageOutcome::Kind::Refused)) return std::nullopt;
    o.kind = static_cast<PageOutcome::Kind>(kind);
    if (o.kind == PageOutcome::Kind::Read) {
      ReadPage& p = o.page;
      std::uint32_t chars = 0;
      if (!in.get(p.width) || !in.get(p.height) || !get_flag(in, p.irregular) || !get_flag(in, p.upright) ||
          !get_flag(in, p.sideways) ||
          !in.get(chars) || chars > static_cast<std::uint32_t>(kMaxPageChars) ||
          in.left() < static_cast<std::size_t>(chars) * kCharBytes)
        return std::nullopt;
      if (!get_chars(in, chars, p.chars)) return std::nullopt;
      if (!in.short_text(o.extra, kMaxExtraBytes - extra_bytes)) return std::nullopt;
      extra_bytes += o.extra.size();
    } else if (o.kind != PageOutcome::Kind::Checked) {
      o.error = get_error(in);
      if (!o.error) return std::nullopt;
    }
  }
  std::uint32_t end = 0;
  if (!in.get(end) || end != kEndMark || !in.done()) return std::nullopt;
  if (!follows_the_reading(out, pages)) return std::nullopt;
  return out;
}

}  // namespace files::pdf::page_split::coding
