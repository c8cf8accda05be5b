/*
 * Turns one translation outcome per paragraph into a new package. The first loop renders each
 * part's units and files them as text edits under the archive entry they belong to. A shared
 * string that some cells must keep yields an appended item, plus edits in the sheets whose cells
 * move to it, so one part can produce edits for another. The second loop therefore starts after
 * all parts are gathered: it applies each entry's edits, checks the results in the background and
 * hands them to the package writer. Part texts are cached by entry, and edit offsets refer to
 * those unedited texts.
 */
#include "files/office/spreadsheet/rewrite.hpp"

#include <algorithm>
#include <deque>
#include <future>
#include <iterator>
#include <map>
#include <unordered_map>

#include "appdata/languages_text.hpp"
#include "files/markdown/text_edit.hpp"
#include "files/office/core/fragment.hpp"
#include "files/office/core/parallel.hpp"
#include "files/office/inline/acceptance.hpp"
#include "files/office/package/writer.hpp"

namespace files::office::spreadsheet {

namespace {

// Compares just the primary subtag in lower case: "pt-BR" and "pt_PT" both reduce to "pt" and
// match. A tag with no separator is taken whole, since `substr` accepts `npos` as a length.
bool same_language(std::string_view a, std::string_view b) {
  const auto primary = [](std::string_view s) {
    return appdata::languages::text::ascii_lower(s.substr(0, s.find_first_of("-_")));
  };
  return primary(a) == primary(b);
}

using EditMap = std::map<std::uint64_t, std::vector<TextEdit>>;

// Leaves the library free to run a task lazily inside `get()`, so nothing here may count on a task
// having started before it is asked for its result.
constexpr auto kThreadPolicy = std::launch::async | std::launch::deferred;


// The part's text with the edits made; the check that it is well-formed is left to the caller.
std::expected<std::string, OfficeError> edited_text(std::string_view text, std::vector<TextEdit> edits) {
  // The order must be stable for edits with equal starts: an insertion [10,10) followed by a
  // replacement [10,15) applies, while the reverse would leave `at` at 15 and be refused as an
  // overlap.
  const auto by_start = [](const TextEdit& a, const TextEdit& b) { return a.start < b.start; };
  if (!std::is_sorted(edits.begin(), edits.end(), by_start)) std::stable_sort(edits.begin(), edits.end(), by_start);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const auto& edit : edits) {
    // `at` is the end of the last source range consumed. Touching edits pass, overlapping or
    // out-of-range ones fail. On "abcdef", [1,3) to "X" and [4,5) to nothing copies "a", "X", "d"
    // and then "f".
    if (edit.start < at || edit.end > text.size() || edit.end < edit.start)
      return std::unexpected(OfficeError::Translation);
    out.append(text.substr(at, edit.start - at));
    out += edit.replacement;
    at = edit.end;
  }
  out.append(text.substr(at));
  return out;
}

// What a unit's text becomes: its translation, or its fixed rendering in the
// target language; none when it keeps its source text.
std::optional<std::string> render_unit(const OfficePart& part, const std::vector<ResolveOutcome>& list,
                                       const WorkbookPartData* data, std::size_t k, std::string_view target) {
  // Tested before the fixed rendering, so a rejected unit keeps its source text even when a fixed
  // text exists for it.
  if (list[k].kind == ResolveOutcome::Kind::Rejected) return std::nullopt;
  // A fixed text replaces the given translation when its language matches the target, but goes
  // through the same rendering checks. `fixed` may be shorter than the list, hence the bound.
  if (data && k < data->fixed.size() && data->fixed[k] && same_language(data->fixed[k]->language, target))
    return render_workbook_paragraph(part.paragraphs[k], ResolveOutcome::marked(data->fixed[k]->text), target);
  return render_workbook_paragraph(part.paragraphs[k], list[k], target);
}

// Every unit of a part rendered; a long list in slices on up to four threads.
std::vector<std::optional<std::string>> render_units(const OfficePart& part,
                                                     const std::vector<ResolveOutcome>& list,
                                                     const WorkbookPartData* data, std::string_view target) {
  std::vector<std::optional<std::string>> out(list.size());
  constexpr std::size_t kUnitsPerSlice = 4096;
  // The slice count is rounded up: 10,000 units make 3 slices, the last covering 8,192 to 9,999.
  // `out` already has its full size and each slice writes its own indexes, so no lock is needed.
  for_each_parallel((list.size() + kUnitsPerSlice - 1) / kUnitsPerSlice, 4, [&](std::size_t slice) {
    const std::size_t to = std::min(list.size(), (slice + 1) * kUnitsPerSlice);
    for (std::size_t k = slice * kUnitsPerSlice; k < to; ++k) out[k] = render_unit(part, list, data, k, target);
  });
  return out;
}

std::expected<std::string, OfficeError> read_entry(const package::OpenPackage& package, std::uint64_t entry) {
  // The bound is tested on the 64-bit value, before the cast to `size_t` below could narrow it.
  if (entry >= package.entries().size()) return std::unexpected(OfficeError::Package);
  auto reader = package.archive.open_entry(static_cast<std::size_t>(entry));
  if (!reader) return std::unexpected(OfficeError::zip(reader.error()));
  return read_part_limited(*reader, kLargePartLimit);
}

}  // namespace

std::optional<std::string> render_workbook_paragraph(const OfficeParagraph& paragraph,
                                                     const ResolveOutcome& translation,
                                                     std::string_view target) {
  if (translation.kind == ResolveOutcome::Kind::Rejected) return std::nullopt;
  // The prepared text serves the amount and sameness checks; the rendering below starts again from
  // `translation`. The checks come first so that a unit which stays as it is costs no rendering.
  auto prepared = prepare_paragraph_text(paragraph, translation);
  if (!prepared || !amounts_preserved(paragraph, *prepared, target)) return std::nullopt;
  // A text that comes back as it was leaves its cells and shared strings alone.
  if (!translation_matches_pieces(paragraph, *prepared)) return std::nullopt;
  auto rendered = render_paragraph_with(paragraph, translation, target, {});
  if (!rendered) return std::nullopt;
  return std::move(*rendered);
}

std::expected<std::string, OfficeError> rewrite_workbook(
    const OfficeDocument& document, const WorkbookScan& scan, std::string_view target,
    const std::vector<std::vector<ResolveOutcome>>& translations) {
  auto opened = package::open_archive(document.bytes);
  if (!opened) return std::unexpected(opened.error());
  const package::OpenPackage& package = **opened;
  // Parts beyond the shorter list get no edits of their own and stay as they are.
  const std::size_t count = std::min(document.parts.size(), translations.size());
  EditMap edits;
  std::unordered_map<std::uint64_t, std::string> texts;  // entry to part text, read once
  // The returned view stays valid while further parts are read, because inserting into an
  // `unordered_map` does not move its elements.
  const auto part_text = [&](std::uint64_t entry) -> std::expected<std::string_view, OfficeError> {
    auto found = texts.find(entry);
    if (found == texts.end()) {
      auto read = read_entry(package, entry);
      if (!read) return std::unexpected(read.error());
      found = texts.emplace(entry, std::move(*read)).first;
    }
    return std::string_view(found->second);
  };
  for (std::size_t i = 0; i < count; ++i) {
    const OfficePart& part = document.parts[i];
    const auto& list = translations[i];
    // Units are matched to translations by position alone, so a differing length would put texts
    // in the wrong places.
    if (list.size() != part.paragraphs.size()) return std::unexpected(OfficeError::Translation);
    const WorkbookPartData* data = i < scan.part_data.size() ? &scan.part_data[i] : nullptr;
    // This also holds for an empty list. Such a part is neither read nor edited on its own
    // account, though a later part may still file edits for it.
    if (std::all_of(list.begin(), list.end(),
                    [](const ResolveOutcome& t) { return t.kind == ResolveOutcome::Kind::Rejected; }))
      continue;
    // The part is read on a thread of its own while its units are rendered.
    std::future<std::expected<std::string, OfficeError>> reading;
    // The task returns its text instead of storing it, so `texts` is touched by this thread alone
    // and needs no lock. A part already in the cache is not read again.
    if (!texts.contains(part.entry_index))
      reading = std::async(kThreadPolicy, [&package, entry = part.entry_index] { return read_entry(package, entry); });
    auto units = render_units(part, list, data, target);
    if (reading.valid()) {
      auto read = reading.get();
      if (!read) return std::unexpected(read.error());
      texts.emplace(part.entry_index, std::move(*read));
    }
    auto text = part_text(part.entry_index);
    if (!text) return std::unexpected(text.error());
    std::string appended;
    std::uint64_t appended_count = 0;
    std::vector<TextEdit> own;  // the units' edits of this part, in their order
    own.reserve(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
      auto& rendered = units[k];
      if (!rendered) continue;
      const OfficeParagraph& p = part.paragraphs[k];
      const SplitUse* split = nullptr;
      if (data) {
        if (const auto found = data->splits.find(k); found != data->splits.end()) split = &found->second;
      }
      if (split != nullptr) {
        // Shared strings are numbered from zero, so the next new item takes the current total as
        // its index: with 120 items the first one appended is 120 and the second 121.
        const auto index = std::to_string(
            data->shared_strings ? data->shared_strings->item_count + appended_count : appended_count);
        // These offsets lie in the sheet's text, not in this part's, so the edits go under the
        // sheet's entry. They need no order here, as `edited_text` sorts them.
        for (const auto& use : split->uses)
          edits[use.sheet].push_back(
              {static_cast<std::size_t>(use.value_start), static_cast<std::size_t>(use.value_end), index});
        // The new item is the old one from its opening tag to its end, with the paragraph's range
        // swapped for the rendering. The old item gets no edit and goes on serving the cells that
        // keep it.
        appended += text->substr(split->tag_start, p.range.first - split->tag_start);
        appended += *rendered;
        appended += text->substr(p.range.second, split->end - p.range.second);
        // Must advance once per item appended, after the index is taken, or later cells would
        // point at the wrong item.
        ++appended_count;
      } else {
        own.push_back({static_cast<std::size_t>(p.range.first), static_cast<std::size_t>(p.range.second),
                       std::move(*rendered)});
      }
    }
    if (!own.empty()) {
      auto& into = edits[part.entry_index];
      // The entry may already hold edits from split strings, so the list is taken over whole just
      // when it is empty.
      if (into.empty()) into = std::move(own);
      else std::move(own.begin(), own.end(), std::back_inserter(into));
    }
    if (appended_count > 0 && data && data->shared_strings) {
      const auto& layout = *data->shared_strings;
      const auto at = static_cast<std::size_t>(layout.append_offset);
      // A zero-length range inserts all new items at once, in the order their indexes were handed
      // out.
      edits[part.entry_index].push_back({at, at, std::move(appended)});
      if (layout.start_tag) {
        const auto [start, end] = *layout.start_tag;
        const std::string_view tag = text->substr(start, end - start);
        // Moving cells to another item changes the number of items but not the number of cells
        // that refer to one, so `uniqueCount` alone is renewed: 120 items and 2 new ones give 122.
        auto rewritten = layout::rewrite_start_tag(
            tag, {{"uniqueCount", std::to_string(layout.item_count + appended_count)}});
        if (!rewritten) return std::unexpected(rewritten.error());
        edits[part.entry_index].push_back(
            {static_cast<std::size_t>(start), static_cast<std::size_t>(end), std::move(*rewritten)});
      }
    }
  }
  // With nothing to change, the source bytes are returned without rebuilding the archive.
  if (edits.empty()) return *document.bytes;
  // Each rewritten part is checked on a thread of its own while the package
  // is written, at most kMaxChecks at a time; a part that is not well-formed
  // fails the rewrite all the same, before any later part's error.
  constexpr std::size_t kMaxChecks = 4;
  std::vector<std::string> new_texts;
  new_texts.reserve(edits.size());  // never grows: the checks read its strings in place
  // Declared after `new_texts` so that it is destroyed first: on an early return the futures wait
  // for running checks, which still read those strings.
  std::deque<std::future<bool>> checks;
  const auto first_failed_check = [&]() -> std::optional<OfficeError> {
    for (auto& check : checks)
      if (!check.get()) return OfficeError::Xml;
    checks.clear();
    return std::nullopt;
  };
  package::PartReplacements replaced;
  // The map yields entries in ascending order, which fixes which part's error is reported when
  // several fail.
  for (auto& [entry, list] : edits) {
    // A sheet whose sole edits are redirected cells may be read here for the first time.
    auto text = part_text(entry);
    if (!text) {
      if (auto failed = first_failed_check()) return std::unexpected(*failed);
      return std::unexpected(text.error());
    }
    auto applied = edited_text(*text, std::move(list));
    if (!applied) {
      if (auto failed = first_failed_check()) return std::unexpected(*failed);
      return std::unexpected(applied.error());
    }
    // With four checks pending, the oldest is awaited before a fifth starts, which also keeps
    // failures in part order.
    if (checks.size() == kMaxChecks) {
      const bool ok = checks.front().get();
      checks.pop_front();
      if (!ok) return std::unexpected(OfficeError::Xml);
    }
    const std::string& kept = new_texts.emplace_back(std::move(*applied));
    checks.push_back(std::async(kThreadPolicy, [view = std::string_view(kept)] { return part_reads(view); }));
    replaced.emplace(entry, kept);
  }
  // The package is written while the last checks may still run. Their verdict is taken before
  // `written` is returned, so a malformed part discards the output and outranks an error of the
  // writer.
  auto written = copy_untouched_parts(*document.bytes, std::move(replaced));
  if (auto failed = first_failed_check()) return std::unexpected(*failed);
  return written;
}

}  // namespace files::office::spreadsheet
