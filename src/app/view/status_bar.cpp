/*
 * Derives the status bar's controls afresh from the view on each call, changing nothing; the
 * search for another installed model runs only in an error state with setup finished.
 */
#include "app/view/status_bar.hpp"

#include "app/models/model_control.hpp"
#include "app/view/request.hpp"
#include "engine/models.hpp"

namespace tolvane::view {

namespace em = engine::models;

bool other_installed_model_for_pair(const TranslatorView& view) {
  std::optional<std::string> source;
  std::string target;
  // A recorded missing-model pair is used before the shown one.
  if (view.missing_model_pair()) {
    source = view.missing_model_pair()->first;
    target = view.missing_model_pair()->second;
  } else {
    std::tie(source, target) = current_target_language(view);
  }
  const CatalogEntry* current = view.model_choice.entry();
  for (const CatalogEntry* e : models::candidate_models(view.model_reads())) {
    // The model in force is skipped by id, not by address, so a separate entry with the same id
    // does not count as another model.
    if (current && em::model_id(*e) == em::model_id(*current)) continue;
    if (em::qualifies_for_query(em::PairQuery{source, target}, *e)) return true;
  }
  return false;
}

StatusBarControls status_bar_controls(const TranslatorView& view) {
  StatusBarControls c;
  const bool setup = models::model_setup_needed(view.model_reads());
  const bool error = std::holds_alternative<status::Error>(view.status);
  c.busy = view.files_context().run.document_busy();
  // Clicks need a finished result, fresh or cached, and at least one cut passage to show.
  c.status_clickable = (std::holds_alternative<status::Done>(view.status) ||
                        std::holds_alternative<status::Cached>(view.status)) &&
                       !view.output.cut_passages().empty();
  c.license = std::holds_alternative<status::LicenseRequired>(view.status);
  c.reload = !setup && view.model_life.engine_failed() && view.model_choice.chosen() && error;
  c.manage = !setup && error && other_installed_model_for_pair(view);
  c.model_menu = !setup;
  return c;
}

}  // namespace tolvane::view
