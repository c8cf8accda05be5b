#pragma once

// How each source page of a layout export is shown: the units placed in the
// rewritten page, the translations that go onto supplementary pages, the
// units left untranslated, the character-count checks that failed and, from
// all of these, the page's kind. A last pass over the document shows the
// translation of a running heading or footer once instead of on every page.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/pdf/inplace/cross_check.hpp"
#include "files/pdf/inplace/rewrite_support.hpp"

namespace files::pdf::export_ {

using inplace::InplaceCheckReport;
using inplace::LayoutPage;
using inplace::LayoutUnit;
using inplace::TranslationMap;
using inplace::UnitOutcome;

enum class PageKind : std::uint8_t { Layout = 0, Supplement = 1, Bilingual = 2 };

// "Layout", "Supplement" or "Bilingual".
std::string_view page_kind_name(PageKind kind);

// A unit whose translation is shown once, with the first occurrence of its heading.
struct RepeatedUnit {
  std::string key;
  std::string first_key;
  std::uint64_t first_page = 0;  // 1-based
  friend bool operator==(const RepeatedUnit&, const RepeatedUnit&) = default;
};

// Non-white-space characters of the counted units of a page.
struct PageMetrics {
  std::uint64_t counted_chars = 0;
  std::uint64_t body_chars = 0;
  std::uint64_t label_chars = 0;
  std::uint64_t table_chars = 0;
  std::uint64_t untranslated_chars = 0;
  std::uint64_t placed_chars = 0;
  std::uint64_t placed_body_chars = 0;
  std::uint64_t unplaced_label_chars = 0;
  friend bool operator==(const PageMetrics&, const PageMetrics&) = default;
};

struct ExportPage {
  std::uint64_t page = 0;  // 1-based source page number
  std::vector<std::string> codes;  // failed checks, in check order
  std::vector<std::string> placed;
  std::vector<std::string> appended;
  std::vector<RepeatedUnit> repeated;
  std::vector<std::string> consolidated;
  std::vector<std::string> untranslated;
  PageMetrics metrics;
  std::uint64_t output_page = 0;  // filled by the output assembly
  std::uint64_t added = 0;        // supplementary pages after this one
  bool markers = false;
  PageKind kind = PageKind::Layout;
};

// What the verification reads. `targets` run parallel to `units`; no
// outcomes and no report in the bilingual fallback.
struct VerificationInputs {
  std::span<const LayoutUnit> units;
  std::span<const LayoutPage> pages;
  std::span<const std::optional<std::string>> targets;
  const TranslationMap* translations = nullptr;
  std::uint64_t page_count = 0;
  const std::vector<UnitOutcome>* outcomes = nullptr;
  const InplaceCheckReport* report = nullptr;
};

// One record per source page, in page order. Cannot fail: a missing report or
// missing outcomes only make checks fail.
std::vector<ExportPage> verify_pages(const VerificationInputs& in);

// The text without white space, every other character in its full lower case.
std::string normalize_text(std::string_view text);
bool same_text(std::string_view a, std::string_view b);
// No usable translation: none, only white space, or the source text again.
bool untranslated_target(const std::optional<std::string>& target, const LayoutUnit& unit);

// Reading order of a page's units: wide units split the page into bands,
// columns and rows are cut at their widest gaps, the rest is read by top edge
// and then left edge.
void sort_reading_order(std::vector<const LayoutUnit*>& units);

// Whether a unit counts in its page's metrics: an untranslated label without
// letters, or a lone e-mail or web address, does not.
bool counts_for_checks(std::span<const std::string> untranslated, const LayoutUnit& unit);

// Whether a cross-check entry (its text up to the first ':') names the key.
// Only tests call this: it checks the reading of an entry's key on its own.
bool report_names_unit(std::string_view entry, std::string_view key);

}  // namespace files::pdf::export_
