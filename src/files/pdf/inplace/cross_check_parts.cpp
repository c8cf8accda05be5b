/*
 * Turns a page range's check inputs, the step requests sent to a helper and the findings it sends
 * back into byte strings and back again. An encoder and its decoder walk the same fields in the
 * same order, so a change to one needs the same change in the other. Decoders return nothing on
 * the first field that does not fit, and they check ranges and counts before sizing a vector by
 * them. Findings that decode are joined to the whole report by append_findings, which relies on
 * its caller for page order.
 */
#include "files/pdf/inplace/cross_check_parts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>
#include <utility>

#include "files/pdf/inplace/record_coding.hpp"

namespace files::pdf::inplace {

namespace {

using record_coding::Reader;
using record_coding::Writer;

// Each kind of message starts with its own mark, so a decoder refuses bytes of another kind before
// it takes a further field.
constexpr std::uint32_t kJobMark = 0x4B434843;       // "CHCK"
constexpr std::uint32_t kFindingsMark = 0x444E4946;  // "FIND"
constexpr std::uint32_t kRequestMark = 0x50455453;   // "STEP"
// A request's mark, step, session and range.
constexpr std::size_t kRequestBytes = 4 + 1 + 8 + 8 + 8;
// The smallest encoding of a region, an outcome and a page check.
constexpr std::size_t kRegionBytes = 4 * 8;
// In field order: id length, page index, fragment count, source box, kind, translation flag,
// placed flag, line box count. That makes 67 bytes for an outcome with an empty id, no fragments
// and neither optional present.
constexpr std::size_t kOutcomeBytes = 8 + 8 + 8 + 4 * 8 + 1 + 1 + 1 + 8;
constexpr std::size_t kPageCheckBytes = 8 + 8 + 8 + 8;

// The range is half open: with first 2 and last 4, units of pages 2 and 3 are in and those of page
// 4 are out.
bool in_range(const UnitOutcome& u, std::uint64_t first, std::uint64_t last) {
  return u.unit.page_index >= first && u.unit.page_index < last;
}

// The per-page key lists of a report, in its order.
template <class Report>
auto key_lists(Report& r) {
  // This order is also the order of the lists in the encoded findings, and append_findings pairs
  // lists by position. The unmatched key lists are left out because they are filled for the whole
  // document, not per page.
  return std::array{
      &r.translation_short,      &r.source_left,         &r.placed_source_absent, &r.unplaced_short,
      &r.unplaced_source_absent, &r.fragments_unlocated, &r.occupied_overlaps};
}
template <class Report>
auto line_lists(Report& r) {
  return std::array{&r.lines_on_ink, &r.lines_without_ink};
}

// Whether the label is "{key}:line{n}" for one of the keys, n from 1.
bool names_a_line(const std::string& label, const std::unordered_set<std::string>& keys) {
  const std::size_t at = label.rfind(":line");
  if (at == std::string::npos) return false;
  const char* digits = label.data() + at + 5;
  const char* end = label.data() + label.size();
  std::uint64_t n = 0;
  const auto [stop, ec] = std::from_chars(digits, end, n);
  // "k:line12" passes for a known key k, while "k:line0", "k:line01" and "k:line1x" do not. With
  // no digits or a number too large, from_chars reports an error first.
  return ec == std::errc() && stop == end && n >= 1 && *digits != '0' && keys.contains(label.substr(0, at));
}

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::string encode_range_job(const RangeInputs& in) {
  Writer w;
  // The two PDFs are nearly all of it: one buffer, not one grown by copies.
  w.reserve(in.source.size() + in.output.size() + 4096);
  w.put(kJobMark);
  w.text(in.source);
  w.text(in.output);
  w.put(in.first);
  w.put(in.last);
  w.put(in.body_size);
  w.put(in.pitch_ratio);
  // The decoder demands exactly last - first page records, so the span passed in must hold just
  // the range's pages.
  w.count(in.pages.size());
  for (const PageLayout& p : in.pages) {
    w.count(p.regions.size());
    for (const layout::RegionRect& r : p.regions)
      for (const double v : {r.x_min, r.x_max, r.y_min, r.y_max}) w.put(v);
  }
  // The count goes ahead of the entries, so it must use the same test as the loop below; otherwise
  // the decoder would read past or stop short of the outcomes.
  const auto count = std::ranges::count_if(
      in.outcomes, [&](const UnitOutcome& u) { return in_range(u, in.first, in.last); });
  w.count(static_cast<std::size_t>(count));
  for (const UnitOutcome& u : in.outcomes) {
    if (!in_range(u, in.first, in.last)) continue;
    w.text(u.unit.id);
    w.put(u.unit.page_index);
    w.texts(u.unit.line_texts);
    w.box(u.unit.box);
    w.put(fate_bytes(u.fate, u.unit.decision).kind);
    w.flag(u.translation.has_value());
    if (u.translation) w.text(*u.translation);
    w.flag(u.placed_box.has_value());
    if (u.placed_box) w.box(*u.placed_box);
    w.boxes(u.line_boxes);
  }
  // The job stays for the whole check: it holds its bytes and no room grown past them.
  std::string job = w.take();
  job.shrink_to_fit();
  return job;
}

RangeInputs RangeJob::inputs() const {
  // The result holds views and spans into this job, so the job must outlive it and its strings and
  // vectors must stay unchanged meanwhile.
  return RangeInputs{source, output, outcomes, pages, body_size, pitch_ratio, first, last};
}

std::optional<RangeJob> decode_range_job(std::string_view bytes) {
  Reader r(bytes);
  RangeJob job;
  std::uint32_t mark = 0;
  if (!r.get(mark) || mark != kJobMark || !r.bytes(job.source) || !r.bytes(job.output)) return std::nullopt;
  std::size_t pages = 0;
  // A page takes at least the 8 bytes of its region count. The order of the range is tested before
  // the subtraction, which is unsigned: first 4 and last 2 would wrap to a huge number.
  if (!r.get(job.first) || !r.get(job.last) || !r.get(job.body_size) || !r.get(job.pitch_ratio) ||
      !r.count(pages, 8) || job.last < job.first || pages != job.last - job.first)
    return std::nullopt;
  job.pages.resize(pages);
  for (PageLayout& p : job.pages) {
    std::size_t n = 0;
    if (!r.count(n, kRegionBytes)) return std::nullopt;
    p.regions.resize(n);
    for (layout::RegionRect& rect : p.regions)
      if (!r.get(rect.x_min) || !r.get(rect.x_max) || !r.get(rect.y_min) || !r.get(rect.y_max))
        return std::nullopt;
  }
  std::size_t outcomes = 0;
  if (!r.count(outcomes, kOutcomeBytes)) return std::nullopt;
  job.outcomes.resize(outcomes);
  for (UnitOutcome& u : job.outcomes) {
    bool translated = false, placed = false;
    std::uint8_t kind = 1;
    // The page index is read before it is tested, and an outcome outside the job's range refuses
    // the whole job.
    if (!r.bytes(u.unit.id) || !r.get(u.unit.page_index) || !in_range(u, job.first, job.last) ||
        !r.texts(u.unit.line_texts) || !r.box(u.unit.box) || !r.get(kind) || !r.flag(translated))
      return std::nullopt;
    // The range's checks read only whether a unit is placed.
    u.fate = kind == fate_bytes(UnitFate::Placed, {}).kind ? UnitFate::Placed : UnitFate::NotPlaced;
    if (translated && !r.bytes(u.translation.emplace())) return std::nullopt;
    if (!r.flag(placed) || (placed && !r.box(u.placed_box.emplace())) || !r.boxes(u.line_boxes))
      return std::nullopt;
  }
  if (!r.done()) return std::nullopt;
  return job;
}

std::string encode_check_request(CheckStep step, std::uint64_t session, std::uint64_t first, std::uint64_t last,
                                 std::string_view job) {
  Writer w;
  w.reserve(kRequestBytes + job.size());
  w.put(kRequestMark);
  w.put(static_cast<std::uint8_t>(step));
  w.put(session);
  w.put(first);
  w.put(last);
  std::string out = w.take();
  // The job follows the 29-byte head with no length of its own; the decoder takes whatever comes
  // after the head as the job.
  out.append(job);
  return out;
}

std::optional<CheckRequest> decode_check_request(std::string_view bytes) {
  if (bytes.size() < kRequestBytes) return std::nullopt;
  Reader r(bytes.substr(0, kRequestBytes));
  CheckRequest q;
  std::uint32_t mark = 0;
  std::uint8_t step = 0;
  if (!r.get(mark) || mark != kRequestMark || !r.get(step) || !r.get(q.session) || !r.get(q.first) ||
      !r.get(q.last))
    return std::nullopt;
  const std::string_view rest = bytes.substr(kRequestBytes);
  // The switch is on the raw byte, so a number that names no step ends in the default case and
  // never becomes a CheckStep.
  switch (step) {
    case static_cast<std::uint8_t>(CheckStep::Open):
      q.step = CheckStep::Open;
      q.job = decode_range_job(rest);
      // The pages must be a non-empty part of the job's: for a job of pages 0 to 10, a request for
      // 8 to 12 is refused.
      if (!q.job || q.first >= q.last || q.first < q.job->first || q.last > q.job->last) return std::nullopt;
      return q;
    case static_cast<std::uint8_t>(CheckStep::Range):
      q.step = CheckStep::Range;
      // No job comes with this step, so whether the pages lie within the opened job cannot be told
      // here.
      if (!rest.empty() || q.first >= q.last) return std::nullopt;
      return q;
    case static_cast<std::uint8_t>(CheckStep::End):
      q.step = CheckStep::End;
      if (!rest.empty() || q.first != 0 || q.last != 0) return std::nullopt;
      return q;
    default: return std::nullopt;
  }
}

// Document-wide counts and unmatched keys are not written, so they are zero and empty in the
// decoded report.
std::string encode_range_findings(const InplaceCheckReport& f) {
  Writer w;
  w.put(kFindingsMark);
  w.count(f.pages.size());
  for (const PageCheck& c : f.pages) {
    w.put(c.page);
    w.put(c.changed_outside);
    w.put(c.lightened_outside);
    w.put(c.path_changes);
  }
  for (const auto* list : key_lists(f)) w.texts(*list);
  for (const auto* list : line_lists(f)) w.texts(*list);
  w.count(f.overlapping_units.size());
  for (const auto& [a, b] : f.overlapping_units) {
    w.text(a);
    w.text(b);
  }
  return w.take();
}

std::optional<InplaceCheckReport> decode_range_findings(std::string_view bytes, std::uint64_t first,
                                                        std::uint64_t last,
                                                        std::span<const UnitOutcome> units) {
  // Only units on the range's own pages count as known; a key from another page refuses the
  // findings as a whole.
  std::unordered_set<std::string> keys;
  for (const UnitOutcome& u : units)
    if (in_range(u, first, last)) keys.insert(u.unit.id);
  Reader r(bytes);
  InplaceCheckReport f;
  std::uint32_t mark = 0;
  std::size_t pages = 0;
  if (!r.get(mark) || mark != kFindingsMark || !r.count(pages, kPageCheckBytes) || last < first ||
      pages != last - first)
    return std::nullopt;
  f.pages.resize(pages);
  for (std::size_t i = 0; i < pages; ++i) {
    PageCheck& c = f.pages[i];
    // With first 5, the entries must be pages 5, 6, 7 and so on, which rules out gaps, repeats and
    // reordering.
    if (!r.get(c.page) || c.page != first + i || !r.get(c.changed_outside) || !r.get(c.lightened_outside) ||
        !r.get(c.path_changes))
      return std::nullopt;
  }
  for (auto* list : key_lists(f))
    if (!r.texts(*list) ||
        !std::ranges::all_of(*list, [&](const std::string& k) { return keys.contains(k); }))
      return std::nullopt;
  for (auto* list : line_lists(f))
    if (!r.texts(*list) ||
        !std::ranges::all_of(*list, [&](const std::string& label) { return names_a_line(label, keys); }))
      return std::nullopt;
  std::size_t pairs = 0;
  // A pair takes at least 16 bytes, the lengths of its two keys.
  if (!r.count(pairs, 16)) return std::nullopt;
  f.overlapping_units.resize(pairs);
  for (auto& [a, b] : f.overlapping_units)
    if (!r.bytes(a) || !r.bytes(b) || !keys.contains(a) || !keys.contains(b)) return std::nullopt;
  if (!r.done()) return std::nullopt;
  return f;
}

// Entries go to the end of each list, so ranges must be appended in ascending page order to keep
// the report's order. The report's counts are left as they are.
void append_findings(InplaceCheckReport& report, InplaceCheckReport&& f) {
  append(report.pages, std::move(f.pages));
  const auto to = key_lists(report);
  const auto from = key_lists(f);
  for (std::size_t i = 0; i < to.size(); ++i) append(*to[i], std::move(*from[i]));
  const auto lines_to = line_lists(report);
  const auto lines_from = line_lists(f);
  for (std::size_t i = 0; i < lines_to.size(); ++i) append(*lines_to[i], std::move(*lines_from[i]));
  append(report.overlapping_units, std::move(f.overlapping_units));
}

}  // namespace files::pdf::inplace
