#pragma once

// The messages between the application and its PDF worker: one request, then
// exactly one reply (and, after a successful Save, one PDF bytes frame). Every
// message is one compact JSON value in a frame; enumerations are externally
// tagged. Failures travel as one of 17 WorkerErrorKind names.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "files/file_error.hpp"
#include "files/pdf/worker/frame.hpp"
#include "files/pdf_output_mode.hpp"
#include "files/retained_parts.hpp"

namespace files::pdf::worker {

// A reply's failure. The first ten kinds are PdfError's refusals, with their
// numbers and names, so that a refusal found in the worker reaches the
// application as the same PdfError; the others are the worker's own.
enum class WorkerErrorKind : std::uint8_t {
  Library = static_cast<std::uint8_t>(PdfError::Library),
  Font = static_cast<std::uint8_t>(PdfError::Font),
  UnsupportedLanguage = static_cast<std::uint8_t>(PdfError::UnsupportedLanguage),
  TranslationPagesOnly = static_cast<std::uint8_t>(PdfError::TranslationPagesOnly),
  RightToLeft = static_cast<std::uint8_t>(PdfError::RightToLeft),
  Limit = static_cast<std::uint8_t>(PdfError::Limit),
  Encrypted = static_cast<std::uint8_t>(PdfError::Encrypted),
  EditingRestricted = static_cast<std::uint8_t>(PdfError::EditingRestricted),
  Protected = static_cast<std::uint8_t>(PdfError::Protected),
  Interactive = static_cast<std::uint8_t>(PdfError::Interactive),
  NoTranslation,
  MismatchedResults,
  Worker,
  Io,
  Processing,
  Panic,
  Export,
};

static_assert(static_cast<std::size_t>(WorkerErrorKind::NoTranslation) == PdfError::kRefusalCount,
              "every refusal of PdfError is a worker kind");

// The kind a PdfError travels as: its refusal, or Processing for its Pdf kind.
WorkerErrorKind kind_of_pdf_error(const PdfError& error);

std::string_view kind_name(WorkerErrorKind kind);
// Only tests call this: it checks that every kind's name reads back as that kind.
std::optional<WorkerErrorKind> kind_from_name(std::string_view name);

// How the application turns a received kind into its error.
FileError file_error_of_kind(WorkerErrorKind kind);

// One translation unit of an opened document: its text and its 1-based page.
struct Unit {
  std::string text;
  std::uint64_t page = 0;
  friend bool operator==(const Unit&, const Unit&) = default;
};

struct Targets {
  std::vector<std::optional<std::string>> text;
  std::string language;
  friend bool operator==(const Targets&, const Targets&) = default;
};

struct OpenRequest {
  std::string path;  // raw bytes, no text conversion
  PdfOutputMode mode = PdfOutputMode::Bilingual;
  friend bool operator==(const OpenRequest&, const OpenRequest&) = default;
};
struct ReviewRequest {
  Targets targets;
  friend bool operator==(const ReviewRequest&, const ReviewRequest&) = default;
};
struct SaveRequest {
  Targets targets;
  friend bool operator==(const SaveRequest&, const SaveRequest&) = default;
};
// What of the open document stays untranslated in any output (its properties,
// bookmarks, attachments, annotations). The document is parsed for it inside
// the worker, so that the application never parses PDF bytes itself.
struct RetainedRequest {
  friend bool operator==(const RetainedRequest&, const RetainedRequest&) = default;
};
using Request = std::variant<OpenRequest, ReviewRequest, SaveRequest, RetainedRequest>;

enum class PageKind : std::uint8_t { Layout, Supplement, Bilingual };

struct PageSummary {
  PageKind kind = PageKind::Layout;
  std::uint64_t added = 0;
  std::uint64_t placed = 0;
  std::uint64_t appended = 0;
  std::uint64_t repeated = 0;
  std::uint64_t untranslated = 0;
  bool markers = false;
  friend bool operator==(const PageSummary&, const PageSummary&) = default;
};

struct LayoutSummary {
  std::vector<PageSummary> pages;
  bool fallback = false;
  // Why pages were not rewritten in place, one line each ("page 3: unsupported
  // font F1"), for the application's log; absent from older workers' replies.
  std::vector<std::string> notes;
  friend bool operator==(const LayoutSummary&, const LayoutSummary&) = default;
};

struct ReviewResult {
  std::vector<std::optional<std::string>> targets;
  bool has_changes = false;
  bool check_pdf = false;
  friend bool operator==(const ReviewResult&, const ReviewResult&) = default;
};

struct Opened {
  std::vector<Unit> units;
  friend bool operator==(const Opened&, const Opened&) = default;
};
struct Reviewed {
  ReviewResult review;
  friend bool operator==(const Reviewed&, const Reviewed&) = default;
};
struct Saved {
  std::optional<LayoutSummary> summary;  // none for a Bilingual document
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct Retained {
  RetainedParts parts;
  friend bool operator==(const Retained&, const Retained&) = default;
};
using Response = std::variant<Opened, Reviewed, Saved, Retained>;

// The reply envelope: "Ok" with a response or "Err" with a kind.
using Reply = std::variant<Response, WorkerErrorKind>;

// Limits of a saved layout summary, inclusive.
inline constexpr std::size_t kMaxSummaryPages = 100;
inline constexpr std::uint64_t kMaxSummaryCounter = 400000;
inline constexpr std::size_t kMaxSummaryNotes = 200;
inline constexpr std::size_t kMaxSummaryNoteBytes = 1000;
// Limits of the units an Opened reply may carry, inclusive: the opening's own
// (100 pages, 400,000 characters read), so every unit begins on page 1 to 100
// and all units together hold at most 400,000 characters besides white space
// (the reading adds only spaces between words and lines).
inline constexpr std::uint64_t kMaxOpenedPage = 100;
inline constexpr std::uint64_t kMaxOpenedChars = 400000;

// Compact JSON, fields in their fixed order.
std::string encode_request(const Request& request);
std::string encode_reply(const Reply& reply);

// Parsing: one JSON value (white space around it allowed); unknown members
// skipped; a missing or repeated member or a wrong type is unreadable:
// UnexpectedEof when the JSON ends too early, InvalidData otherwise.
std::expected<Request, IoError> decode_request(std::string_view body);
std::expected<Reply, IoError> decode_reply(std::string_view body);

// The application's checks of an "Ok" reply against its request; an "Err" reply passes.
std::expected<void, IoError> check_reply(const Request& request, const Reply& reply);

// Writes one message frame and flushes (refused above 16 MiB, nothing written).
std::expected<void, IoError> write_message(FdWriter& writer, std::string_view body);

}  // namespace files::pdf::worker
