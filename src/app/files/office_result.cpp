/*
 * Turns a loaded Office document into the units of a document job and installs the hooks that
 * judge its translations. A unit's index leads through a shared table back to its part and
 * paragraph, which the hooks need for their checks. A refused translation passes from `observe` to
 * `second_plain`, which makes the retry text, and then to `finish`, which resolves the retry's
 * answer. The hooks share ownership of this state, so it outlives the call that fills the job.
 */
#include "app/files/office_result.hpp"

#include <memory>
#include <unordered_set>

#include "files/office/core/anchors.hpp"
#include "files/office/inline/acceptance.hpp"
#include "files/office/render/render.hpp"
#include "files/office/spreadsheet/scan.hpp"
#include "files/office/writeback.hpp"

namespace tolvane::files {

namespace fo = ::files::office;

namespace {

// The position in `refs` is the unit's index.
struct Units {
  std::vector<fo::UnitRef> refs;
};

}  // namespace

void fill_office_job(engine::document::DocumentJob& job, const fo::OfficeSource& source,
                     const std::string& target, std::vector<std::string>& texts) {
  const auto doc = source.document;
  // Without a document the job keeps its old hooks and gains no units.
  if (!doc) return;
  auto units = std::make_shared<Units>();
  for (std::size_t k = 0; k < doc->parts.size(); ++k) {
    const auto& part = doc->parts[k];
    std::string context;
    // Other parts still push an empty context, so the index in `part_texts` stays equal to the
    // part's index.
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
      // Pushed in the same turn as the unit and its text; skipping a paragraph in only one of the
      // lists would shift the later ones.
      units->refs.push_back({k, i});
    }
  }
  auto at = [units](std::size_t i) -> const fo::UnitRef* {
    return i < units->refs.size() ? &units->refs[i] : nullptr;
  };
  job.reuse = true;
  // Units without anchors get the Hy-MT2 format's plain handling: its echo guard.
  job.hy_stream_guard = true;
  job.markers_allowed = true;
  // Retry answers resolved as plain translations: they carry no anchors, so the unit check
  // takes them as they are, and the end of the run writes them without inline formatting.
  auto settled = std::make_shared<std::vector<std::optional<std::string>>>(units->refs.size());
  job.accept = [doc, at, target, settled](std::size_t i, std::string_view t) {
    const auto* ref = at(i);
    if (ref == nullptr) return false;
    // This has to come before the fit test: a plain answer has no anchors and is accepted only as
    // the exact text `finish` stored.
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
  // Keeps only the first text reported for a unit; later ones don't replace it.
  job.observe = [refused](std::size_t i, std::string_view t) {
    if (i < refused->size() && !(*refused)[i]) (*refused)[i] = std::string(t);
  };
  job.second_plain = [doc, at, target, refused](std::size_t i) -> std::optional<std::string> {
    const auto* ref = at(i);
    if (ref == nullptr || !(*refused)[i]) return std::nullopt;
    return fo::inline_::salvage_translation(doc->parts[ref->part], ref->paragraph, *(*refused)[i], target);
  };
  // Gives nothing for a unit without a recorded refusal, or when the resolution is rejected.
  job.finish = [doc, at, target, refused, settled](std::size_t i,
                                                   std::string_view t) -> std::optional<std::string> {
    const auto* ref = at(i);
    if (ref == nullptr || !(*refused)[i]) return std::nullopt;
    auto outcome = fo::inline_::resolve_translation(doc->parts[ref->part].paragraphs, ref->paragraph,
                                                    *(*refused)[i], t, target);
    if (outcome.kind == fo::ResolveOutcome::Kind::Rejected) return std::nullopt;
    // Copied here before the return below moves the text out.
    if (outcome.kind == fo::ResolveOutcome::Kind::Plain) (*settled)[i] = outcome.text;
    return std::move(outcome.text);
  };
}

}  // namespace tolvane::files
