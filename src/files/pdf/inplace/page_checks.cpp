/*
 * Compares each page of a written PDF with its source page and gathers the findings in a report.
 * For each page check_pages loads the pages it needs, picks the outcomes that belong to it, runs
 * the text checks on compacted page texts, and then hands the same pages and units to the drawing
 * checks. range_of cuts the inputs down to a stretch of pages for it.
 */
#include "files/pdf/inplace/page_checks.hpp"

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/pdf/inplace/text_matching.hpp"

namespace files::pdf::inplace {

namespace {

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

RangeInputs range_of(const RangeInputs& whole, std::uint64_t first, std::uint64_t last) {
  RangeInputs in = whole;
  in.first = first;
  in.last = last;
  // The span starts at whole.first, so the offset is relative: from a whole starting at page 10,
  // pages [14, 18) are subspan(4, 4). The range must lie within the whole's pages.
  in.pages = whole.pages.subspan(first - whole.first, last - first);
  return in;
}

// The first error ends the run, and the report then still holds the findings of the pages before
// it.
std::expected<void, PdfError> check_pages(const pdfium::PdfiumHandle& handle, const CheckDocuments& docs,
                                          const RangeInputs& in, InplaceCheckReport& report,
                                          DrawingBuffers& buffers) {
  const pdfium::Functions& fn = handle.fn();
  // An output of the source's very bytes (a pass that rewrote nothing) has
  // the source's pages: its page texts, images and paths are those read of
  // the unedited source page, and its pages are loaded only for line checks.
  const bool output_is_source = in.source == in.output;
  for (std::uint64_t i = in.first; i < in.last; ++i) {
    auto source = load_check_page(fn, docs.source.get(), i);
    if (!source) return std::unexpected(source.error());
    // These point into in.outcomes and keep its order; the slots found below are indexed the same
    // way.
    std::vector<const UnitOutcome*> units;
    for (const UnitOutcome& u : in.outcomes)
      if (u.unit.page_index == i) units.push_back(&u);
    std::optional<OwnedPage> output;
    if (!output_is_source || has_lines_to_check(units)) {
      auto loaded = load_check_page(fn, docs.output.get(), i);
      if (!loaded) return std::unexpected(loaded.error());
      output.emplace(std::move(*loaded));
    }

    // One text page of the source page serves its text here and its analysis
    // and glyphs in the drawing checks.
    OwnedTextPage source_text(fn.FPDFText_LoadPage(source->get()), TextPageCloser{&fn});
    PageTexts texts;
    texts.source = compact_page_text(handle.bindings(), source_text.get());
    // When the bytes are the same, the output page may not have been loaded, so its text is taken
    // from the source instead of through output.
    texts.output = output_is_source ? texts.source : compact_page_text(handle.bindings(), output->get());
    std::vector<std::string> replaced;
    // Units that were not placed are skipped for both lists, so translations[k] and replaced[k]
    // belong to the same unit, which need not be units[k].
    for (const UnitOutcome* u : units) {
      if (!u->placed()) continue;
      texts.translations.push_back(compact_text(u->translation.value_or("")));
      texts.joined += texts.translations.back();
      std::string s;
      for (const std::string& f : u->unit.line_texts) s += f;
      replaced.push_back(std::move(s));
    }
    const auto slots = locate_fragments(units, texts.source);
    for (std::size_t k = 0; k < units.size(); ++k)
      if (units[k]->placed())
        for (const auto& slot : slots[k])
          if (slot) texts.kept.push_back(*slot);
    text_checks(units, texts, slots, replaced, report);

    // The text page is moved away here, so every read of the source text has to come before this
    // call. The output pointer is null when no output page was loaded.
    auto drawn = page_drawing_checks(handle.bindings(), source->get(), std::move(source_text),
                                     output ? output->get() : nullptr, output_is_source, i, units,
                                     in.pages[i - in.first], in.body_size, in.pitch_ratio, buffers);
    if (!drawn) return std::unexpected(drawn.error());
    report.pages.push_back(drawn->check);
    append(report.overlapping_units, std::move(drawn->overlapping_units));
    append(report.occupied_overlaps, std::move(drawn->occupied_overlaps));
    append(report.lines_on_ink, std::move(drawn->lines_on_ink));
    append(report.lines_without_ink, std::move(drawn->lines_without_ink));
  }
  return {};
}

}  // namespace files::pdf::inplace
