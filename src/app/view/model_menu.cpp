/*
 * Builds the model menu as a flat list of elements and answers clicks on them by id. Usable
 * catalogue files are sorted and cut to one entry per family and size, and that same list is built
 * again for a click, so a row and its click follow the files on disk. Policy rows depend on the
 * language pair in force, which is worked out from the text tab or the loaded file. Picks are
 * handed on as model events, while a return to automatic choice first decides whether the current
 * pair survives.
 */
#include "app/view/model_menu.hpp"
#include "app/lang/licence.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "app/files/render.hpp"
#include "app/files/texts.hpp"
#include "app/first_run/menu_rows.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/state.hpp"
#include "app/models/model_control.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/quick_path.hpp"
#include "app/view/request.hpp"
#include "app/view/selects.hpp"
#include "app/view/source_text.hpp"
#include "appdata/languages.hpp"
#include "files/file_kind.hpp"

namespace tolvane::view {

namespace em = engine::models;

namespace {

using i18n::text;

// Two entries with the same key share one menu row, whatever else differs between them.
std::string size_key(const CatalogEntry& e) { return fmt::format("{}-{}", e.family, e.size); }

bool is_plamo(const CatalogEntry& e) { return e.format == em::PromptFormat::PlamoPfml; }

// The name the `model` setting stores for an entry.
std::string model_name(const CatalogEntry& e) { return std::string(em::model_id(e)); }

// Checked before a picked model is used: true for an entry of the agreement class as long as the
// settings hold no agreement.
bool needs_agreement(const TranslatorView& view, const CatalogEntry& e) {
  return em::licence_class(e) == em::LicenceClass::Agreement && !lang::licence_agreed(view.settings);
}

// The pair the policy rows are for, with the loaded document's kind on the file tab.
struct MenuPair {
  std::string source, target;
  // Stays empty on the text tab, and for a file whose path gives no known kind.
  std::optional<em::DocumentKind> kind;
};

// Empty when no single pair can be named: unknown source, a batch list, no loaded file, or a
// target equal to the source. A source chosen by the user wins over a detected one.
std::optional<MenuPair> menu_pair(const TranslatorView& view) {
  std::optional<std::string> source;
  MenuPair pair;
  if (!view.file_tab()) {
    if (view.languages.source) source = std::string(*view.languages.source);
    else if (view.source.detection() && !view.source.detection()->code.empty())
      source = view.source.detection()->code;
  } else {
    if (!view.files_context().batch.jobs.empty() || !view.files_context().file_view.loaded) return std::nullopt;
    if (view.languages.source) source = std::string(*view.languages.source);
    else if (view.files_context().file_view.document_language) source = *view.files_context().file_view.document_language;
    else if (view.files_context().file_view.looks_japanese) source = "ja";
    // The cast carries the number over unchanged, so files::FileKind and em::DocumentKind have to
    // keep matching values.
    if (const auto kind = files::kind_from_path(view.files_context().file_view.loaded->path))
      pair.kind = static_cast<em::DocumentKind>(*kind);
  }
  if (!source) return std::nullopt;
  // The target is worked out before the next line moves the string out of source; swapping the two
  // would read a moved-from value.
  pair.target = target_for_source(find_target_language(view, *source), *source);
  pair.source = std::move(*source);
  // Easy Japanese counts as Japanese for this comparison: source "ja(easy)" with target "ja" is no
  // pair, though pair.source itself keeps "ja(easy)".
  const std::string_view plain = pair.source == "ja(easy)" ? std::string_view("ja") : pair.source;
  if (pair.target == plain) return std::nullopt;
  return pair;
}

}  // namespace

bool same_model_size(const CatalogEntry& a, const CatalogEntry& b) { return size_key(a) == size_key(b); }

// Gives the usable models, one per size. The cut compares an entry with the last one kept, so it
// relies on the sort having put equal sizes side by side.
std::vector<const CatalogEntry*> model_menu_entries(const TranslatorView& view) {
  const auto catalog = em::builtin_catalog();
  const auto folder = models::models_folder(view.settings);
  const CatalogEntry* current = view.model_choice.entry();
  using Key = std::tuple<bool, std::string, bool, std::size_t>;
  std::vector<std::pair<Key, const CatalogEntry*>> keyed;
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const CatalogEntry& e = *catalog[i];
    if (!view.ports.files.file_state(folder, e).usable()) continue;
    // False sorts before true, so PLaMo entries come last and the model in force leads its size.
    // With two files of one size at indexes 2 and 5 and the second in force, index 5 sorts first
    // and is the one kept. The index settles the remaining ties in catalogue order.
    keyed.push_back({Key{is_plamo(e), size_key(e), !(current && *current == e), i}, &e});
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const CatalogEntry*> out;
  for (const auto& [key, e] : keyed)
    if (out.empty() || !same_model_size(*out.back(), *e)) out.push_back(e);
  return out;
}

// Policy 0 is the balanced row, any other number the quality row. A null next_model is allowed and
// shows the "no model" text as the row's value.
Element render_policy_row(bool selected, int policy, const CatalogEntry* next_model) {
  Element e =
      labelled(policy == 0 ? "policy-balanced" : "policy-quality",
               fmt::format("{} {}", selected ? "✓" : " ",
                           text(policy == 0 ? "model_menu.policy_balanced" : "model_menu.policy_quality")));
  e.selected = selected;
  e.value = next_model ? models::model_display_name(ModelChoice::catalog(*next_model))
                       : text("model_menu.no_model");
  return e;
}

std::vector<Element> render_model_menu(TranslatorView& view, float width) {
  std::vector<Element> out;
  out.push_back(labelled("model-menu-body", {}));
  // About a third of the window within fixed bounds: a width of 1000 gives 320 pixels, 700 gives
  // 260 and 1500 gives 420.
  set_amount(out.back(), std::clamp(width * 0.32f, 260.0f, 420.0f), Element::Amount::Unit::Pixels);
  const std::vector<const CatalogEntry*> entries = model_menu_entries(view);
  const std::size_t count = entries.size();
  const bool automatic = view.languages.automatic;
  // Agreement is asked for here only if a PLaMo file is actually listed.
  const bool licence_link = !lang::licence_agreed(view.settings) &&
                            std::any_of(entries.begin(), entries.end(), [](auto* e) { return is_plamo(*e); });

  out.push_back(labelled("model-menu-heading", text("model_menu.in_use_heading")));
  const std::optional<std::string> label =
      view.model_choice.chosen() ? std::optional(models::model_display_name(*view.model_choice.current()))
                                 : std::nullopt;
  std::string line;
  // The first match wins: a loaded model, then one being loaded, then quick translation standing
  // in during setup. The first two need a choice to name.
  if (view.model_life.loaded() && label) {
    line = *label;
  } else if ((view.model_life.pending_loads() != 0 || is_preparing(view.status)) && label) {
    line = text("model_menu.loading", {{"model", *label}});
  } else if (view.setup.download_entry && !view.model_life.loaded() && view.settings.quick_translation &&
             view.quick.any_installed()) {
    line = text("model_menu.macos_until_ready");
  } else {
    line = text("model_menu.none_loaded");
  }
  out.push_back(labelled("model-menu-current", std::move(line)));

  const CatalogEntry* current = view.model_choice.entry();
  // The automatic row goes when it offers no alternative: automatic is on and there is no model,
  // or the single one is in force and loaded. With automatic off it stays as the way back.
  const bool hide_automatic =
      automatic &&
      (count == 0 || (count == 1 && current && *current == *entries[0] && view.model_life.loaded()));
  if (licence_link || !hide_automatic) {
    Element row =
        labelled("model-auto", fmt::format("{} {}", automatic ? "✓" : " ", text("model_menu.automatic")));
    row.selected = automatic;
    out.push_back(std::move(row));
  }

  // With fewer than two sizes the policies have nothing to choose between.
  if (automatic && count >= 2) {
    if (const auto pair = menu_pair(view)) {
      // The fourth argument asks for high quality, so both policies are tried on the same pair,
      // whichever is set.
      const auto balanced =
          models::supported_model_for_pair(view.model_reads(), pair->source, pair->target, false, pair->kind);
      const auto quality =
          models::supported_model_for_pair(view.model_reads(), pair->source, pair->target, true, pair->kind);
      const CatalogEntry* b = balanced.use;
      const CatalogEntry* q = quality.use;
      if (b && q && em::model_id(*b) == em::model_id(*q)) {
        // Both policies pick the same model: nothing to choose.
      } else if (!b && !q) {
        out.push_back(labelled("policy-none", text("model_menu.same_none")));
      } else {
        // Also reached when just one policy finds a model; the other row then says there is none.
        out.push_back(labelled("policy-heading", text("model_menu.policy_heading")));
        out.push_back(render_policy_row(!view.settings.model_high_quality, 0, b));
        out.push_back(render_policy_row(view.settings.model_high_quality, 1, q));
      }
    }
  }

  if (licence_link) out.push_back(labelled("model-menu-license", text("models.license_link"), "link"));

  first_run::ModelRows rows{entries, automatic, &view.settings};
  // Each call gets the same rows object and yields the next row until none is left, so rows is
  // made once, outside the loop.
  while (auto row = first_run::license_agreement_row(rows)) {
    Element e = labelled(std::move(row->id), std::move(row->label), "model-row");
    e.selected = current && *current == *row->entry;
    out.push_back(std::move(e));
  }
  out.push_back(labelled("manage-models", text("models.manage")));
  return out;
}

namespace {

// Whether the pair in force is to give way to the settings' pair when the automatic model
// choice is taken again: the model in force refused the file, the rows of the batch list, or
// the typed text for a reason another model could answer (the language, the direction, the
// format), so no model may take the pair; on the text tab, also whenever the model takes the
// typed text's language.
bool back_to_the_settings_pair(TranslatorView& view) {
  files::FilesContext& files = view.files_context();
  if (view.file_tab()) {
    if (!files.batch.jobs.empty()) {
      // While the batch is working or being prepared its pair must not change underneath it.
      if (files.run.document_busy() || files.batch.preparing || files.batch.running_job) return false;
      bool model_failed = false;
      for (const files::BatchJob& job : files.batch.jobs) {
        // One waiting row is enough to keep the pair, even after a failure: failed then waiting
        // gives false, while failed for a model reason then finished gives true.
        if (std::holds_alternative<files::job_state::Waiting>(job.state)) return false;
        if (const auto* f = std::get_if<files::job_state::Failed>(&job.state))
          model_failed = model_failed || files::model_related_notice(f->notice);
      }
      return model_failed;
    }
    return !files.run.document_busy() && files::model_related_notice(files.file_view.requirement);
  }
  // A language the user set on the text tab is kept, whatever the model says about it.
  if (view.languages.target || view.languages.source) return false;
  const TextLanguages languages = text_languages(view, view.ports.source_input.text());
  return !unsupported_language_notice(view, current_format(view), languages).has_value();
}

}  // namespace

void turn_automatic_model_on(TranslatorView& view) {
  if (view.languages.automatic) {
    view.notify();
    return;
  }
  // Has to be asked before anything below changes the language state. On yes, the settings' pair
  // replaces the one in force and the steps that preserve it are skipped.
  if (back_to_the_settings_pair(view)) {
    lang::reset_to_settings(view.languages, view.settings);
    clear_pair_adjusted_notice(view);
    return;
  }
  // The pair in force stays; a model with a pair table keeps it as the fixed target.
  view.languages.pair_changed = false;
  if (lang::has_pair_table(view.languages.family) &&
      !appdata::languages::target_auto_enabled(view.settings)) {
    // The effective pair is read while automatic is still off, then stored as the target with
    // automatic targeting disabled.
    appdata::settings::TargetLanguage pair = lang::effective_pair(view.languages, view.settings);
    appdata::languages::set_target_auto(view.settings, pair, false);
  }
  view.languages.automatic = true;
  clear_pair_adjusted_notice(view);
}

// Only "manage-models" asks the caller for a further step. Policy and licence clicks leave the
// menu open; an id that matches nothing does nothing.
MenuFollowUp model_menu_click(TranslatorView& view, std::string_view id) {
  if (id == "manage-models") {
    view.open_model_menu(false);
    sync_models_panel(view);
    view.notify();
    return MenuFollowUp::OpenModels;
  }
  if (id == "model-auto") {
    view.open_model_menu(false);
    turn_automatic_model_on(view);
    return MenuFollowUp::None;
  }
  if (id == "policy-balanced" || id == "policy-quality") {
    // Just the preference is stored here; no model is selected by this click.
    view.settings.model_high_quality = id == "policy-quality";
    view.ports.settings_store.save(view.settings);
    sync_models_panel(view);
    view.notify();
    return MenuFollowUp::None;
  }
  if (id == "model-menu-license") {
    if (view.ports.platform) view.ports.platform->open_url(text("models.license_url"));
    return MenuFollowUp::None;
  }
  // The list is read afresh, so a row whose file has since become unusable finds no match.
  for (const CatalogEntry* e : model_menu_entries(view)) {
    if (model_name(*e) != id) continue;
    view.open_model_menu(false);
    // Picking the row counts as agreeing. This must precede the event below, because using a
    // catalogue model returns early when its licence is not passed.
    if (needs_agreement(view, *e)) accept_model_license(view);
    // A model picked by hand answers the larger model the file check suggested.
    view.files_context().file_view.suggested_model = nullptr;
    // This event also adjusts the language pair to the model, and it is dropped, not deferred,
    // while a document job runs.
    handle_models_event(view, models_event::UseAndAdjust{e});
    view.notify();
    return MenuFollowUp::None;
  }
  return MenuFollowUp::None;
}

}  // namespace tolvane::view
