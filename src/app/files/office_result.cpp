#include "app/files/office_result.hpp"

#include <memory>
#include <unordered_set>

#include "app/files/powerpoint_review.hpp"
#include "app/files/texts.hpp"
#include "files/office/anchors.hpp"
#include "files/office/inline/acceptance.hpp"
#include "files/office/render.hpp"
#include "files/office/spreadsheet/scan.hpp"
#include "files/office/writeback.hpp"

namespace tolvane::files {

namespace fo = ::files::office;

namespace {

// The kept-element notes named one by one; the rest are counted.
constexpr std::size_t kShownKeptElements = 5;

struct Units {
  std::vector<fo::UnitRef> refs;
};

// The outcome of every paragraph as the write-back takes it (none before a run).
const std::vector<std::vector<fo::ResolveOutcome>>& resolve_outcomes(const content::Office& content) {
  static const std::vector<std::vector<fo::ResolveOutcome>> none;
  return content.parts ? *content.parts : none;
}

// The review list and the Word overflow count of what the fitting left.
void add_fitting_review(const fo::OfficeDocument& document, const content::Office& content,
                        const std::string& target, TranslationResult& r) {
  if (document.kind == fo::OfficeKind::Xlsx) return;
  const fo::FitReport report = fo::fitting_report(document, target, resolve_outcomes(content));
  r.summary.word_overflow = report.word_overflow();
  for (const auto& item : report.slides) {
    SlideReviewItem review;
    const auto at = document.slide_positions.find(item.part);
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
  powerpoint_review::sort_items(r.review_items);
}

}  // namespace

void fill_office_job(engine::document::DocumentJob& job, const fo::OfficeSource& source,
                     const std::string& target, std::vector<std::string>& texts) {
  const auto doc = source.document;
  if (!doc) return;
  auto units = std::make_shared<Units>();
  for (std::size_t k = 0; k < doc->parts.size(); ++k) {
    const auto& part = doc->parts[k];
    std::string context;
    if (part.name.starts_with("ppt/")) {
      std::unordered_set<std::string> seen;
      auto it = fo::paragraph_texts(part.paragraphs, seen);
      while (auto t = it.next()) {
        if (!context.empty()) context += '\n';
        context += *t;
      }
    }
    job.part_texts.push_back(std::move(context));
    for (std::size_t i = 0; i < part.paragraphs.size(); ++i) {
      const auto& p = part.paragraphs[i];
      std::string text = fo::render_source_pieces(p.pieces);
      const bool marked = !p.runs.empty() || fo::paragraph_has_data_label(p);
      job.units.push_back({text, marked, k, k, std::nullopt});
      texts.push_back(std::move(text));
      units->refs.push_back({k, i});
    }
  }
  auto at = [units](std::size_t i) -> const fo::UnitRef* {
    return i < units->refs.size() ? &units->refs[i] : nullptr;
  };
  job.reuse = true;
  job.markers_allowed = true;
  // Retry answers resolved as plain translations: they carry no anchors, so the unit check
  // takes them as they are, and the end of the run writes them without inline formatting.
  auto settled = std::make_shared<std::vector<std::optional<std::string>>>(units->refs.size());
  job.accept = [doc, at, target, settled](std::size_t i, std::string_view t) {
    const auto* ref = at(i);
    if (ref == nullptr) return false;
    if ((*settled)[i] && *(*settled)[i] == t) return true;
    return fo::inline_::translation_fits(doc->parts[ref->part].paragraphs, ref->paragraph, t, target);
  };
  job.second_chance = [doc, at, target](std::size_t i, std::string_view t) {
    const auto* ref = at(i);
    return ref != nullptr &&
           fo::inline_::accept_translation(doc->parts[ref->part].paragraphs, ref->paragraph, t, target)
               .has_value();
  };
  // The retry text of a refused translation, kept for the resolution of the retry's answer.
  auto refused = std::make_shared<std::vector<std::optional<std::string>>>(units->refs.size());
  job.observe = [refused](std::size_t i, std::string_view t) {
    if (i < refused->size() && !(*refused)[i]) (*refused)[i] = std::string(t);
  };
  job.second_plain = [doc, at, target, refused](std::size_t i) -> std::optional<std::string> {
    const auto* ref = at(i);
    if (ref == nullptr || !(*refused)[i]) return std::nullopt;
    return fo::inline_::salvage_translation(doc->parts[ref->part], ref->paragraph, *(*refused)[i], target);
  };
  job.finish = [doc, at, target, refused, settled](std::size_t i,
                                                   std::string_view t) -> std::optional<std::string> {
    const auto* ref = at(i);
    if (ref == nullptr || !(*refused)[i]) return std::nullopt;
    auto outcome = fo::inline_::resolve_translation(doc->parts[ref->part].paragraphs, ref->paragraph,
                                                    *(*refused)[i], t, target);
    if (outcome.kind == fo::ResolveOutcome::Kind::Rejected) return std::nullopt;
    if (outcome.kind == fo::ResolveOutcome::Kind::Plain) (*settled)[i] = outcome.text;
    return std::move(outcome.text);
  };
}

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
        r.summary.kept_elements.push_back({note.part, note.ordinal.value_or(0), note.element, note.preview});
      } else {
        ++r.summary.more_kept_elements;
      }
    }
    if (note.reason == fo::KeptReason::WholePart &&
        (note.part.starts_with("ppt/charts/") || note.part.starts_with("ppt/diagrams/")))
      r.summary.partial = true;
    const bool kept_paragraph = note.reason == fo::KeptReason::CrossedByRange ||
                                note.reason == fo::KeptReason::Nested ||
                                note.reason == fo::KeptReason::Unresolved;
    if (kept_paragraph && !fo::trim_white_space(note.preview).empty()) r.summary.partial = true;
    if (note.reason == fo::KeptReason::TableOfContents) r.summary.update_toc = true;
  }
  auto outcomes = std::make_shared<std::vector<std::vector<PartOutcome>>>();
  std::size_t slot = 0;
  // The text cells that the written translations change: a workbook unit is shown in its use count of cells.
  std::uint64_t changed_cells = 0;
  const auto cells_of = [&](std::size_t part, std::size_t paragraph) -> std::uint64_t {
    if (!document.workbook || part >= document.workbook->part_data.size()) return 0;
    const auto& uses = document.workbook->part_data[part].use_counts;
    return paragraph < uses.size() ? uses[paragraph] : 0;
  };
  for (std::size_t k = 0; k < document.parts.size(); ++k) {
    const auto& part = document.parts[k];
    auto& list = outcomes->emplace_back();
    for (std::size_t i = 0; i < part.paragraphs.size(); ++i, ++slot) {
      const fo::OfficeParagraph& p = part.paragraphs[i];
      PartOutcome o = fo::ResolveOutcome::rejected();
      bool counted = true;
      bool settled = false;
      if (slot >= results.size() || std::holds_alternative<unit_result::Pending>(results[slot])) {
        counted = false;
      } else if (const auto* t = std::get_if<unit_result::Text>(&results[slot])) {
        if (auto accepted = fo::inline_::accept_translation(part.paragraphs, i, t->text, target)) {
          o = fo::ResolveOutcome::marked(std::move(*accepted));
        } else if (fo::commit_paragraph_text(p, t->text, target).kind == fo::ResolveOutcome::Kind::Plain) {
          // A retry answer that the run settled as a plain translation.
          o = fo::ResolveOutcome::plain(t->text);
          settled = true;
        }
      } else if (const auto* s = std::get_if<unit_result::Settled>(&results[slot])) {
        if (fo::commit_paragraph_text(p, s->text, target).kind == fo::ResolveOutcome::Kind::Plain) {
          o = fo::ResolveOutcome::plain(s->text);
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
          auto plain = fo::strip_inline_tags(p.runs, *written);
          if (plain && fo::trim_white_space(*plain) != fo::trim_white_space(fo::joined_piece_text(p.pieces))) {
            r.has_changes = true;
            changed_cells += cells_of(k, i);
          }
        }
        if (settled) ++r.summary.simplified_paragraphs;
      }
      list.push_back(std::move(o));
    }
  }
  // The workbook's text cells that stay in the original language.
  if (document.kind == fo::OfficeKind::Xlsx && document.workbook) {
    const std::uint64_t text_cells = document.workbook->counts.text_cells;
    r.summary.retained_workbook_cells = text_cells > changed_cells ? text_cells - changed_cells : 0;
  }
  r.content = content::Office{std::move(outcomes)};
  add_fitting_review(document, std::get<content::Office>(r.content), target, r);
  return r;
}

}  // namespace tolvane::files
