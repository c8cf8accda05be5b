/*
 * Turns the unit results of an Office run into one outcome per paragraph, and later turns those
 * outcomes into package bytes. While deciding the outcomes it gathers the review facts: kept
 * paragraphs, workbook cells left as they were, and the places where the fitting overflowed or
 * scaled text. The outcomes are held by shared pointer in the translation's content, as one list
 * per part with one entry per paragraph, so review and saving read the same decisions. A missing
 * pointer is read as an empty list of outcomes.
 */
#include "files/adapters/office.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>

#include "files/office/core/anchors.hpp"
#include "files/office/inline/acceptance.hpp"
#include "files/office/render/render.hpp"
#include "files/office/writeback.hpp"

namespace files::adapters {

namespace fo = office;

namespace {

// The kept-element notes named one by one; the rest are counted.
constexpr std::size_t kShownKeptElements = 5;

// The outcome of every paragraph as the write-back takes it (none before a run).
const std::vector<std::vector<fo::ResolveOutcome>>& resolve_outcomes(const content::Office& content) {
  // Static because the function returns a reference, which must stay valid after the call when the
  // content holds no outcomes.
  static const std::vector<std::vector<fo::ResolveOutcome>> none;
  return content.parts ? *content.parts : none;
}

// The review list and the Word overflow count of what the fitting left.
void add_fitting_review(const fo::OfficeDocument& document, const content::Office& content,
                        const std::string& target, TranslationResult& r) {
  // Workbooks get neither an overflow count nor review items.
  if (document.kind == fo::OfficeKind::Xlsx) return;
  const fo::FitReport report = fo::fitting_report(document, target, resolve_outcomes(content));
  r.summary.word_overflow = report.word_overflow();
  for (const auto& item : report.slides) {
    SlideReviewItem review;
    const auto at = document.slide_positions.find(item.part);
    // A slide part that has several positions is reported under its first one; a part without a
    // position, or outside the slides folder, is reported by its part name instead.
    if (item.part.starts_with("ppt/slides/") && at != document.slide_positions.end() && !at->second.empty()) {
      review.slide = at->second.front();
    } else {
      review.location = item.part;
    }
    review.source = item.source;
    review.translation = item.translation;
    review.number = item.frame;
    review.overflow = item.overflow;
    review.font_scale = item.percent;
    r.review_items.push_back(std::move(review));
  }
  sort_review_items(r.review_items);
}

}  // namespace

std::uint64_t dynamic_kept_cells(const office::spreadsheet::WorkbookScan& scan) {
  // The scan counts kept cells by reason, and a reason that never occurred has no entry, which
  // reads as zero.
  const auto at = scan.kept_counts.find("unresolved_sheet");
  return at != scan.kept_counts.end() ? at->second : 0;
}

void sort_review_items(std::vector<SlideReviewItem>& items) {
  const auto key = [](const SlideReviewItem& i) {
    // False sorts before true, so the overflow flag is negated to put overflowing places first: an
    // overflow on slide 3 comes before a scaled font on slide 1. A place without a slide takes the
    // largest number to sort last, and the third member still separates it from a slide that
    // really has that number.
    return std::make_tuple(!i.overflow, i.slide.value_or(std::numeric_limits<std::uint64_t>::max()),
                           i.slide.has_value() ? 0 : 1, i.number);
  };
  std::stable_sort(items.begin(), items.end(),
                   [&](const SlideReviewItem& a, const SlideReviewItem& b) { return key(a) < key(b); });
}

// Walks the parts and their paragraphs in document order, pairing each paragraph with the next
// result slot. A text result becomes a marked or plain outcome if it is accepted, and everything
// else stays rejected, which keeps the original paragraph.
std::optional<TranslationResult> apply_office_translation(const fo::OfficeDocument& document,
                                                          std::vector<UnitResult> results,
                                                          std::uint64_t filled, const std::string& target) {
  std::uint64_t units = 0;
  for (const auto& part : document.parts) units += part.paragraphs.size();
  if (filled != units) return std::nullopt;
  TranslationResult r;
  r.summary.workbook = document.kind == fo::OfficeKind::Xlsx;
  if (document.workbook) r.summary.dynamic_kept_cells = dynamic_kept_cells(*document.workbook);
  for (const auto& note : document.notes) {
    if (note.reason == fo::KeptReason::Unresolved && !note.element.empty()) {
      if (r.summary.kept_elements.size() < kShownKeptElements) {
        // Paragraph numbers start at 1, so 0 stands for a note without one.
        r.summary.kept_elements.push_back({note.part, note.ordinal.value_or(0), note.element, note.preview});
      } else {
        // With seven such notes, five are listed and this counter ends at 2.
        ++r.summary.more_kept_elements;
      }
    }
    if (note.reason == fo::KeptReason::WholePart &&
        (note.part.starts_with("ppt/charts/") || note.part.starts_with("ppt/diagrams/")))
      r.summary.partial = true;
    const bool kept_paragraph = note.reason == fo::KeptReason::CrossedByRange ||
                                note.reason == fo::KeptReason::Nested ||
                                note.reason == fo::KeptReason::Unresolved;
    // A kept paragraph whose preview is blank has nothing to translate, so it does not make the
    // result partial.
    if (kept_paragraph && !fo::trim_white_space(note.preview).empty()) r.summary.partial = true;
    if (note.reason == fo::KeptReason::TableOfContents) r.summary.update_toc = true;
  }
  auto outcomes = std::make_shared<std::vector<std::vector<fo::ResolveOutcome>>>();
  // Runs on across the parts and is not reset: after a first part of two paragraphs, the second
  // part starts at slot 2.
  std::size_t slot = 0;
  // The text cells that the written translations change: a workbook unit is shown in its use count of cells.
  std::uint64_t changed_cells = 0;
  const auto cells_of = [&](std::size_t part, std::size_t paragraph) -> std::uint64_t {
    // Without a workbook, or past the end of its lists, no cell is counted.
    if (!document.workbook || part >= document.workbook->part_data.size()) return 0;
    const auto& uses = document.workbook->part_data[part].use_counts;
    return paragraph < uses.size() ? uses[paragraph] : 0;
  };
  for (std::size_t k = 0; k < document.parts.size(); ++k) {
    const auto& part = document.parts[k];
    // Added even for a part without paragraphs, so that the outer index stays equal to the part's
    // index.
    auto& list = outcomes->emplace_back();
    for (std::size_t i = 0; i < part.paragraphs.size(); ++i, ++slot) {
      const fo::OfficeParagraph& p = part.paragraphs[i];
      fo::ResolveOutcome o = fo::ResolveOutcome::rejected();
      bool counted = true;
      bool settled = false;
      if (slot >= results.size() || std::holds_alternative<unit_result::Pending>(results[slot])) {
        // An unfilled slot keeps its paragraph but is left out of the kept count. The failure
        // alternatives match neither branch, so they stay rejected and are counted.
        counted = false;
      } else if (const auto* t = std::get_if<unit_result::Text>(&results[slot])) {
        // The check gets the whole part's paragraphs and the index, not just this one. Only when
        // it refuses the text is the plain form tried, and if that fails too the outcome stays
        // rejected.
        if (auto accepted = fo::inline_::accept_translation(part.paragraphs, i, t->text, target)) {
          o = fo::ResolveOutcome::marked(std::move(*accepted));
        } else if (fo::commit_paragraph_text(p, t->text, target).kind == fo::ResolveOutcome::Kind::Plain) {
          // A retry answer that the run settled as a plain translation.
          o = fo::ResolveOutcome::plain(t->text);
          settled = true;
        }
      }
      const bool kept = o.kind == fo::ResolveOutcome::Kind::Rejected;
      if (kept && counted) {
        ++r.summary.kept_paragraphs;
        r.summary.partial = true;
      }
      if (!kept) {
        if (auto written = fo::prepare_paragraph_text(p, o)) {
          // The comparison is made on the text that would be written, without its inline tags and
          // outer white space, so a translation equal to its source is no change.
          auto plain = fo::strip_inline_tags(p.runs, *written);
          if (plain &&
              fo::trim_white_space(*plain) != fo::trim_white_space(fo::joined_piece_text(p.pieces))) {
            r.has_changes = true;
            changed_cells += cells_of(k, i);
          }
        }
        // Counted even when the simplified text equals the source.
        if (settled) ++r.summary.simplified_paragraphs;
      }
      // Every paragraph adds exactly one entry, rejected or not, which keeps the list aligned with
      // the part's paragraphs.
      list.push_back(std::move(o));
    }
  }
  // The workbook's text cells that stay in the original language.
  if (document.kind == fo::OfficeKind::Xlsx && document.workbook) {
    const std::uint64_t text_cells = document.workbook->counts.text_cells;
    // The counts are unsigned, so the comparison prevents a wrap below zero. With 10 text cells
    // and one changed unit used by 3 of them, 7 are retained.
    r.summary.retained_workbook_cells = text_cells > changed_cells ? text_cells - changed_cells : 0;
  }
  r.content = content::Office{std::move(outcomes)};
  // Runs after the content is stored, because the outcomes were moved there and are read back from
  // it.
  add_fitting_review(document, std::get<content::Office>(r.content), target, r);
  return r;
}

Applied office_result(const office::OfficeSource& source, RunOutputs outputs) {
  // Both must be present before they are dereferenced below.
  if (!source.document || !outputs.units) return std::unexpected(unapplied::Unexplained{});
  auto r = apply_office_translation(*source.document, std::move(*outputs.units), outputs.units_filled,
                                    outputs.target);
  if (!r) return std::unexpected(unapplied::Unexplained{});
  r->summary.show_document_counts = outputs.report_counts;
  return std::move(*r);
}

std::expected<std::string, FileError> office_package(const office::OfficeDocument& document,
                                                     const content::Office& content, const std::string& target) {
  // Stands in for absent outcomes.
  static const std::vector<std::vector<office::ResolveOutcome>> kNone;
  auto bytes = office::write_back_part(document, target, content.parts ? *content.parts : kNone);
  if (!bytes) return std::unexpected(FileError::office(std::move(bytes.error())));
  return std::move(*bytes);
}

std::expected<TranslatedBytes, FileError> office_bytes(const office::OfficeSource& source,
                                                       const TranslatedContent& content, const std::string& target) {
  const auto* outcomes = std::get_if<content::Office>(&content);
  if (!outcomes || !source.document) return std::unexpected(FileError::MismatchedResults);
  auto package = office_package(*source.document, *outcomes, target);
  if (!package) return std::unexpected(std::move(package.error()));
  TranslatedBytes out;
  out.bytes = std::move(*package);
  // Measured on the finished package, so it has to follow the move of the bytes into the result.
  out.past_read_limit = office::parts_past_read_limit(*source.document, out.bytes);
  return out;
}

}  // namespace files::adapters
