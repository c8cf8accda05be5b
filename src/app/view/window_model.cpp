/*
 * Turns the view into a flat, ordered list of elements, each with its id, visibility, enabled
 * state, texts and width. `render()` calls the region functions in a fixed order and each appends
 * to the same `WindowModel`. Elements that do not apply are mostly still added, only marked
 * hidden, and whole regions are hidden afterwards by walking from the index where the region began
 * to the end of the list. On the file tab, the settings captured when a batch started decide
 * whether controls or fixed labels are shown.
 */
#include "app/view/window_model.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/files/file_view.hpp"
#include "app/files/texts.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/lang/format.hpp"
#include "app/lang/state.hpp"
#include "app/models/model_control.hpp"
#include "app/models/models_list.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/prompts.hpp"
#include "app/view/quick_panel.hpp"
#include "app/view/quick_path.hpp"
#include "app/view/request.hpp"
#include "app/view/selects.hpp"
#include "app/view/source_text.hpp"
#include "app/view/status_line.hpp"
#include "appdata/utf8.hpp"

namespace tolvane::view {

namespace {

using i18n::text;

// Elements appear in the model in the order of these calls, and `hide_from()` relies on that
// order. The returned reference lets the caller fill in label, value and width.
Element& add(WindowModel& model, std::string id, bool visible = true, bool enabled = true) {
  Element e;
  e.id = std::move(id);
  e.visible = visible;
  e.enabled = enabled;
  model.elements.push_back(std::move(e));
  return model.elements.back();
}

// Every element of a hidden region is hidden too.
void hide_from(WindowModel& model, std::size_t first) {
  // Runs to the current end of the list, so it has to be called before the next region adds its
  // elements; otherwise those would be hidden as well. Only visibility changes: labels, values and
  // the enabled flag stay as rendered.
  for (std::size_t i = first; i < model.elements.size(); ++i) model.elements[i].visible = false;
}

template <typename V>
void fill_select(Element& e, const SelectState<V>& state) {
  for (const auto& item : state.items) e.rows.push_back(item.label_text());
  // Without a selection, row and label stay at their defaults, which lets the caller supply a
  // label of its own. An item may carry a separate text for the closed select; the rows still show
  // its ordinary text.
  if (state.selected) {
    e.row = *state.selected;
    const auto& item = state.items[*state.selected];
    e.label = item.selected_label ? *item.selected_label : item.label_text();
  }
}

// The target select's rows, flattened over its shown groups, and the chosen row.
void fill_target_select(Element& e, const TranslatorView& view) {
  const lang::TargetList& list = view.target_select.list;
  std::optional<std::size_t> chosen;
  bool chosen_is_first = false;
  for (const lang::TargetGroup& group : list.groups) {
    for (std::size_t row : group.rows) {
      const auto& item = list.row(group.section, row);
      // The first match wins when a value is listed in more than one group. The index is the
      // number of rows added so far, taken before this row is pushed: with groups of 3 and 5 rows,
      // the second row of the second group becomes row 4.
      if (!chosen && view.target_select.selected && item.value == *view.target_select.selected) {
        chosen = e.rows.size();
        chosen_is_first = group.section == 0 && row == 0;
        e.label = item.selected_label ? *item.selected_label : item.label_text();
      }
      e.rows.push_back(item.label_text());
    }
  }
  if (chosen) {
    e.row = *chosen;
    // A chosen language pair, or the very first row while the list has an automatic item, shows
    // the automatic title instead of the row's own text. This has to follow the loop, because it
    // replaces the label set there.
    const bool automatic_title =
        std::holds_alternative<appdata::settings::TargetPair>(*view.target_select.selected) ||
        (chosen_is_first && view.target_select.automatic_item.has_value());
    if (automatic_title) e.label = auto_target_label(view);
  }
}

}  // namespace

// ---- Measures ------------------------------------------------------------------------

float target_select_width_rem(const std::vector<std::string>& labels) {
  // Twelve wide characters make 12 × 0.875 = 10.5 units, so the measure is 44 + 168 = 212 and the
  // width 13.25 rem. A short label such as "Auto" measures 74.08 and is raised to 210, which is
  // 13.125 rem. With no labels at all the result is that same minimum; the maximum is 21.25 rem.
  double widest = 0;
  for (const std::string& label : labels) {
    double measure = 44;
    if (!label.empty()) {
      double units = 0;
      // The labels are well-formed UTF-8 (the interface's texts and the catalogue's names).
      for (std::size_t i = 0; i < label.size();) {
        // Advances by the decoded length, not by one byte, so each code point is measured once.
        const appdata::utf8::Decoded c = appdata::utf8::decode_wide_lead(label, i);
        units += c.value < 0x2E80 ? 0.47 : 0.875;
        i += c.length;
      }
      measure = 44 + 16 * units;
    }
    widest = std::max(widest, measure);
  }
  return static_cast<float>(std::clamp(widest, 210.0, 340.0) / 16.0);
}

namespace {

// The settings a started batch runs with, which the file tab's toolbar and options panel show
// in place of their controls; none on the text tab or before a batch starts.
const files::BatchSettings* captured_settings(const TranslatorView& view) {
  const auto& batch = view.files_context().batch;
  // The result points into the view's batch and is not a copy, so it must not be kept beyond the
  // render. A non-null result is what the regions below take as "the batch has started".
  return view.file_tab() && !batch.jobs.empty() && batch.settings ? &*batch.settings : nullptr;
}

// The external engine would translate the PDFs of the list, whose source it needs chosen.
bool engine_takes_waiting_pdfs(const TranslatorView& view) {
  const auto& tab = view.files_context();
  // A running document rules this out, whatever is listed. Otherwise one PDF that still waits is
  // enough; files that are in another state no longer count.
  if (tab.run.document_busy() || files::effective_pdf_choice(tab) != files::PdfOutputChoice::Babeldoc)
    return false;
  return std::ranges::any_of(tab.batch.jobs, [](const files::BatchJob& job) {
    return std::holds_alternative<files::job_state::Waiting>(job.state) &&
           files::kind_from_path(job.path) == files::FileKind::Pdf;
  });
}

const char* style_key(const std::optional<bool>& politeness) {
  if (!politeness) return "style.default";
  return *politeness ? "style.polite" : "style.plain";
}

}  // namespace

bool japanese_target(TranslatorView& view) {
  // The style controls exist only for this model family, so every other family answers no before
  // any language is looked at.
  if (view.languages.family != engine::Family::Plamo) return false;
  // A listed batch: the target it runs with (or would run with), or one of its automatic targets.
  if (view.file_tab() && !view.files_context().batch.jobs.empty()) {
    const files::BatchSettings* captured = captured_settings(view);
    // A started batch is judged by its captured target, so changing the language settings while it
    // runs does not make its style label appear or vanish. Before the start, the pair in force now
    // is used.
    const TargetLanguage target =
        captured ? captured->options.target : lang::effective_pair(view.languages, view.settings);
    const auto is_ja = [](std::string_view code) { return code == "ja" || code == "ja(easy)"; };
    if (const auto* fixed = std::get_if<appdata::settings::FixedTarget>(&target)) {
      if (is_ja(fixed->code)) return true;
    } else if (const auto* pair = std::get_if<appdata::settings::TargetPair>(&target); pair && is_ja(pair->first)) {
      return true;
    }
    // The automatic targets are pairs whose second code is the target. A started batch uses the
    // captured ones, an unstarted one the user's pairs in the settings; one Japanese target among
    // them is enough.
    if (captured)
      return std::ranges::any_of(captured->options.automatic_targets,
                                 [&](const auto& automatic) { return is_ja(automatic.second); });
    return std::ranges::any_of(lang::pair_in_force(view.languages, view.settings).user_pairs,
                               [&](const lang::CodePair& pair) { return is_ja(pair.second); });
  }
  std::optional<std::string> code;
  // The source is taken from the strongest evidence available: the language chosen by the user,
  // then the detected one with a non-empty code (text tab only), then Japanese if the statistics
  // of the typed text suggest it. If none applies, the target lookup gets no source.
  if (view.languages.source) code = std::string(*view.languages.source);
  else if (!view.file_tab() && view.source.detection() && !view.source.detection()->code.empty())
    code = view.source.detection()->code;
  if (!code && source_text_stats(view).second) code = "ja";
  const TargetLanguage target = find_target_language(view, code);
  std::string target_code = target_for_source(target, code);
  // The easy variant is also Japanese as far as the style is concerned, so both codes are treated
  // alike.
  if (target_code == "ja(easy)") target_code = "ja";
  return target_code == "ja";
}

// ---- Regions ---------------------------------------------------------------------------

void render_toolbar(TranslatorView& view, const WindowMetrics& metrics, WindowModel& model) {
  // Remembered for two uses at the end: the toolbar's own element at this index receives the
  // layout name, and hiding the region starts from it.
  const std::size_t first = model.elements.size();
  const bool setup_needed = models::model_setup_needed(view.model_reads());
  add(model, "toolbar", !setup_needed);
  const bool text_tab = !view.file_tab();
  const bool ja_target = japanese_target(view);

  // A listed batch shows what it runs with as fixed labels: the source always once it started
  // (before that unless the model or the external engine takes a chosen source), the target
  // and the style once it started.
  const files::BatchSettings* captured = captured_settings(view);
  const bool listed = view.file_tab() && !view.files_context().batch.jobs.empty();
  // Three cases for a listed batch: once started, the label is fixed; before that it is also fixed
  // if the family has no pair table and no waiting PDF goes to the external engine; otherwise the
  // select stays usable. Without a listed batch the select is always the one shown.
  const bool fixed_source =
      listed && (captured || !(lang::has_pair_table(view.languages.family) || engine_takes_waiting_pdfs(view)));
  const float source_width = text_tab ? 13.125f : 11.875f;
  Element& source = add(model, "source-select", !fixed_source);
  fill_select(source, view.source_select);
  // With no source chosen, a detected language replaces whatever the select's row says. The
  // general title is used only if the row left the label empty.
  if (!view.languages.source) {
    if (auto detected = detected_source_label(view)) source.label = *detected;
    else if (source.label.empty()) source.label = detected_source_title(view);
  }
  set_amount(source, source_width, Element::Amount::Unit::Rem);
  Element& fixed_source_label = add(model, "fixed-source", fixed_source);
  fixed_source_label.label = captured && captured->source ? lang::language_display_name(*captured->source)
                                                          : text("files.detect_each");
  set_amount(fixed_source_label, source_width, Element::Amount::Unit::Rem);

  add(model, "direction", view.file_tab()).value = "icons/arrow-right.svg";

  bool swap_enabled = false;
  // Swapping is blocked while a typed job runs. A family with a pair table, outside automatic
  // mode, allows it only if the swapped pair exists, so the swap is computed here just to see
  // whether it has a result. In the other cases a chosen source or a pair as target is enough.
  if (!view.typed_job.running()) {
    if (!view.languages.automatic && lang::has_pair_table(view.languages.family))
      swap_enabled = lang::swap_languages(view.languages, view.settings, std::nullopt).has_value();
    else
      swap_enabled =
          view.languages.source.has_value() || std::holds_alternative<appdata::settings::TargetPair>(
                                                   lang::effective_pair(view.languages, view.settings));
  }
  Element& swap = add(model, "swap", text_tab, swap_enabled);
  swap.label = text("action.swap");
  swap.value = "icons/arrow-left-right.svg";

  Element& target = add(model, "target-select", captured == nullptr);
  fill_target_select(target, view);
  if (text_tab) {
    // Besides the title shown now, both single-language titles of the pair are measured. The
    // select is thus sized for either direction and keeps its width when detection moves the
    // target from one language of the pair to the other.
    std::vector<std::string> labels{auto_target_label(view)};
    const TargetLanguage pair = lang::effective_pair(view.languages, view.settings);
    if (const auto* p = std::get_if<appdata::settings::TargetPair>(&pair)) {
      labels.push_back(text("target.auto_single", {{"lang", lang::language_display_name(p->first)}}));
      labels.push_back(text("target.auto_single", {{"lang", lang::language_display_name(p->second)}}));
    }
    set_amount(target, target_select_width_rem(labels), Element::Amount::Unit::Rem);
  } else {
    set_amount(target, 13.4375f, Element::Amount::Unit::Rem);
  }

  Element& fixed_target = add(model, "fixed-target", captured != nullptr);
  // An empty list of automatic targets means that the batch runs with one target, which can be
  // named; otherwise the target may differ by file and only the word for automatic is shown.
  if (captured)
    fixed_target.label = captured->options.automatic_targets.empty() ? lang::pair_title(captured->options.target)
                                                                     : text("models.automatic");
  set_amount(fixed_target, 13.4375f, Element::Amount::Unit::Rem);

  Element& style = add(model, "style-select", ja_target && captured == nullptr);
  fill_select(style, view.style_select);
  set_amount(style, text_tab ? 11.875f : 9.6875f, Element::Amount::Unit::Rem);
  Element& fixed_style = add(model, "fixed-style", ja_target && captured != nullptr);
  if (captured) fixed_style.label = text(style_key(captured->request.politeness));
  set_amount(fixed_style, 9.6875f, Element::Amount::Unit::Rem);

  // Counts the glossary the batch runs with once it has started, since the current entries may
  // have been edited in the meantime.
  const std::size_t terms = captured ? captured->request.glossary.size() : view.glossary_entries().size();
  Element& options = add(model, "options");
  options.value = "icons/settings-2.svg";
  options.label = terms == 0 ? text("options.toggle") : text("options.toggle_with_terms", {{"count", terms}});
  options.selected = view.options_open();

  const bool text_actions = text_tab && !setup_needed;
  Element& automatic = add(model, "auto-translate", text_actions);
  automatic.label = text("action.auto_translate");
  automatic.value = view.typed_job.automatic() ? "on" : "off";
  automatic.selected = view.typed_job.automatic();

  // The card for a required model takes the place of the translate and stop buttons, but only as
  // long as no reason is given alongside the required model. `render_text_panes()` applies the
  // same condition to show the card, so the two must change together.
  const bool card_on_text_tab = view.required_entry() != nullptr && !view.required_model_reason().has_value();
  const bool translate_shown = text_actions && !card_on_text_tab && !view.typed_job.running();
  // Translate and stop are never visible together, since each needs the opposite answer from
  // `running()`. In automatic mode the button is enabled even with no model loaded.
  Element& translate =
      add(model, "translate", translate_shown, view.model_life.loaded() || view.languages.automatic);
  translate.label = text("action.translate");
  Element& stop = add(model, "stop", text_actions && !card_on_text_tab && view.typed_job.running());
  stop.label = text("action.stop");

  // The file tab's toolbar stacks its two groups when the window is narrow.
  if (view.file_tab()) {
    // At 16 pixels per rem, a window of 720 pixels is 45 rem wide: compact when the style controls
    // are present (limit 50), but a single row without them (limit 43.125). The cap of 51.25 lies
    // above both limits, so wide windows always give a row.
    const float width_rem = std::min(metrics.viewport_width / metrics.rem, 51.25f);
    const bool compact = width_rem < (ja_target ? 50.0f : 43.125f);
    model.elements[first].value = compact ? "compact" : "row";
  } else {
    model.elements[first].value = "row";
  }
  if (setup_needed) hide_from(model, first);
}

void render_notices(TranslatorView& view, WindowModel& model) {
  const bool setup_needed = models::model_setup_needed(view.model_reads());

  Element& install = add(model, "install-location-notice", view.install_location_notice());
  install.label = text("about.move_to_applications");
  add(model, "dismiss-install-location", view.install_location_notice()).label = text("action.close");

  const auto& reopen_failure = view.updates.reopen_failure();
  Element& reopen = add(model, "update-reopen-notice", reopen_failure.has_value());
  if (reopen_failure) reopen.label = text("update.reopen_failed", {{"error", *reopen_failure}});
  add(model, "dismiss-update-reopen", reopen_failure.has_value()).label = text("action.close");

  Element& notice = add(model, "model-notice", view.model_records.notice.has_value());
  if (view.model_records.notice) notice.label = *view.model_records.notice;

  const bool quick_shown = quick::quick_progress_due(view);
  const bool later = view.settings.first_languages && view.settings.first_languages->later;
  // The reminder appears only if the user chose to set up later and nothing is under way: no model
  // loaded or being prepared, no quick progress on show and no other model that could be loaded.
  // The button to resume setup follows the same flag.
  const bool put_off = !setup_needed && later && !view.model_life.loaded() && !is_preparing(view.status) &&
                       !quick_shown && !models::other_model_loadable(view.model_reads(), nullptr);
  add(model, "put-off-notice", put_off).label = text("setup.put_off_notice");
  add(model, "resume-setup", put_off).label = text("setup.resume_setup");

  // The progress elements are rendered even when they are not due and then hidden, so the list
  // keeps them in place. The index must be taken before the call.
  const std::size_t quick_first = model.elements.size();
  quick::render_quick_progress(view, model);
  if (!quick_shown) hide_from(model, quick_first);

  // Told only on the text tab, because there the user cannot see that a running document is
  // holding up the text.
  const bool deferred = view.files_context().run.document_busy() && !view.file_tab();
  add(model, "deferred-text-notice", deferred).label = text("files.text_deferred");
}

void render_text_panes(TranslatorView& view, WindowModel& model) {
  const auto [chars, looks_japanese] = source_text_stats(view);
  (void)looks_japanese;
  add(model, "source-input").label = text("source.placeholder");
  add(model, "source-chars").label = text("source.chars", {{"count", lang::format_number(chars)}});
  Element& clear = add(model, "clear", true, chars > 0);
  clear.label = text("action.clear");
  clear.value = "icons/close.svg";

  // Card, prompt and output exclude each other: the card wins over a prompt, and the output field
  // shows only when neither is there. This keeps a requirement from being drawn on top of a
  // translation.
  const bool card = view.required_entry() != nullptr && !view.required_model_reason().has_value();
  const bool prompt = !card && view.text_requirement().has_value();
  Element& card_element = add(model, "required-model-card", card);
  if (card) card_element.label = std::string(engine::models::model_id(*view.required_entry()));
  Element& prompt_box = add(model, "pane-prompt", prompt);
  std::vector<PromptButton> prompt_buttons;
  if (prompt) {
    LanguagePrompt shown = render_language_prompts(view, *view.text_requirement());
    prompt_box.label = std::move(shown.message);
    prompt_box.value = std::move(shown.hint);
    prompt_buttons = std::move(shown.buttons);
  }
  // The prompt's buttons follow its box; their ids name the language they offer.
  for (PromptButton& button : prompt_buttons) {
    // These elements exist only while a prompt is shown, so the number of elements after the box
    // varies. The value marks them as prompt buttons, because their ids depend on the languages
    // offered.
    Element& e = add(model, std::move(button.id));
    e.label = std::move(button.label);
    e.value = "prompt-button";
  }
  add(model, "output-input", !card && !prompt);

  Element& copy = add(model, "copy", true, !view.output.empty());
  copy.label = view.output.copied() ? text("action.copied") : text("action.copy");
  copy.value = view.output.copied() ? "icons/check.svg" : "icons/copy.svg";
}

void render_options_panel(TranslatorView& view, WindowModel& model) {
  // On the file tab a started batch shows the context and glossary it runs with, read-only.
  const files::BatchSettings* captured = captured_settings(view);
  // Both the editable fields and their fixed counterparts are added each time, and this flag makes
  // exactly one of each pair visible.
  const bool read_only = captured != nullptr;
  add(model, "context-heading").label = text("options.context");
  add(model, "context-input", !read_only).label = text("options.context_placeholder");
  Element& fixed_context = add(model, "fixed-context", read_only);
  add(model, "glossary-heading").label = text("options.glossary");
  add(model, "glossary-input", !read_only).label = text("options.glossary_placeholder");
  Element& fixed_glossary = add(model, "fixed-glossary", read_only);
  if (captured) {
    fixed_context.label = captured->request.context;
    for (const auto& entry : captured->request.glossary) {
      // The line break goes before every entry but the first, so the text has one entry per line
      // and no empty line at the end. An entry "cat" with target "chat" reads "cat → chat".
      if (!fixed_glossary.label.empty()) fixed_glossary.label += '\n';
      fixed_glossary.label += entry.source + " → " + entry.target;
    }
  }
  add(model, "glossary-too-long", view.glossary_refused()).label = text("options.glossary_too_long");
}

Element render_update_button(const TranslatorView& view) {
  Element e;
  e.id = "update";
  e.visible = false;
  auto version_text = [](const Version& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); };
  const std::string icon = "icons/circle-arrow-up.svg";
  if (const auto* d = std::get_if<update::Downloading>(&view.updates.state())) {
    // A total of 0 means the size is unknown, so the percentage stays 0 and the division is
    // avoided. With 50 of 200 bytes loaded, it is 25.
    const std::uint64_t percent = d->total == 0 ? 0 : d->downloaded * 100 / d->total;
    e.visible = true;
    e.enabled = false;
    e.label = text("update.downloading", {{"version", version_text(d->version)}, {"percent", percent}});
    e.value = "busy";
  } else if (const auto* r = std::get_if<update::Ready>(&view.updates.state())) {
    e.visible = true;
    e.label = text("update.restart", {{"version", version_text(r->version)}});
    // This is the one state in which the button offers the restart and can be pressed; during the
    // installation the same text stays but the button is disabled and marked busy.
    e.value = icon;
  } else if (const auto* i = std::get_if<update::Installing>(&view.updates.state())) {
    e.visible = true;
    e.enabled = false;
    e.label = text("update.restart", {{"version", version_text(i->version)}});
    e.value = "busy";
  } else if (view.updates.available()) {
    // Reached when the state is idle or failed. A failure shows only together with a known
    // release, as the label needs its version; without one the button stays hidden even if the
    // last attempt failed.
    const bool failed = std::holds_alternative<update::Failed>(view.updates.state());
    e.visible = true;
    e.label = text(failed ? "update.failed" : "update.available",
                   {{"version", version_text(view.updates.available()->version)}});
    e.value = icon;
  }
  return e;
}

void render_status_bar(TranslatorView& view, WindowModel& model) {
  const bool setup_needed = models::model_setup_needed(view.model_reads());
  const bool busy = view.files_context().run.document_busy();
  const bool done_or_cached = std::holds_alternative<status::Done>(view.status) ||
                              std::holds_alternative<status::Cached>(view.status);

  // The status line can be activated only when a finished or cached translation has cut passages
  // to point to. During setup it keeps an empty label, although the raw status is still stored in
  // the model.
  Element& status_line = add(model, "status", true, done_or_cached && !view.output.cut_passages().empty());
  if (!setup_needed) status_line.label = render_status_line(view);
  model.status = view.status;

  const bool license = std::holds_alternative<status::LicenseRequired>(view.status);
  add(model, "review-model-license", license).label = text("setup.agree_use");
  Element& license_button = add(model, "model-license", license);
  // A catalogue model's licence by its name, a model file's by the link text.
  if (license) {
    const CatalogEntry* entry = view.model_choice.entry();
    license_button.label = entry ? models::license_button(*entry).label : text("models.license_link");
  }

  model.elements.push_back(render_update_button(view));

  const bool error = std::holds_alternative<status::Error>(view.status);
  // Reloading is offered only for an error that comes with a failed engine and a chosen model; an
  // error of a single translation job does not bring up this button.
  add(model, "reload-model-after-runtime-error",
      !setup_needed && view.model_life.engine_failed() && view.model_choice.chosen() && error)
      .label = text("models.reload");
  add(model, "manage-failed-models", !setup_needed && error && all_installed_models_failed(view)).label =
      text("models.manage");

  Element& models_button = add(model, "models", !setup_needed, !busy);
  models_button.label = view.model_choice.chosen() ? models::model_display_name(*view.model_choice.current())
                                                   : text("models.title");
  // A running document both disables the button and closes the menu in the render, even if the
  // view still records it as open.
  models_button.selected = view.model_menu_open() && !busy;
  add(model, "model-menu", !setup_needed && view.model_menu_open() && !busy);

  Element& settings = add(model, "settings", true, !busy);
  settings.label = text("settings.title");
  settings.value = "icons/settings.svg";
}

// ---- The window ------------------------------------------------------------------------

WindowModel render(TranslatorView& view, const WindowMetrics& metrics) {
  WindowModel model;
  const bool missing = view.model_records.folder_missing;
  const bool setup_needed = models::model_setup_needed(view.model_reads());
  const bool tabs_locked = models::setup_model_preparing(view.model_reads());

  add(model, "title").label = text("app.title");
  Element& text_tab = add(model, "text-tab", true, !tabs_locked);
  text_tab.label = text("files.text_tab");
  text_tab.selected = !view.file_tab();
  Element& file_tab = add(model, "file-tab", true, !tabs_locked);
  file_tab.label = text("files.file_tab");
  file_tab.selected = view.file_tab();

  render_toolbar(view, metrics, model);
  render_notices(view, model);

  // The order of the tests is the priority: a missing models folder or a load failure hides setup,
  // and setup hides both tabs. The text panes are left visible only if none of the other variants
  // applies.
  Content content = Content::TextTab;
  if (missing || view.load_failure) content = Content::Recovery;
  else if (setup_needed) content = Content::Setup;
  else if (view.file_tab()) content = Content::FileTab;
  // Indexed by the numeric value of `Content`, so the names must stay in the order of its
  // enumerators. Reordering the enum alone would put the wrong name into the model.
  static constexpr std::string_view kContentNames[] = {"recovery", "setup", "files", "text"};
  add(model, "content").value = std::string(kContentNames[static_cast<int>(content)]);

  // The panes are rendered for every content variant and hidden unless the text tab fills the
  // region, so their ids can be found in the list whatever is shown.
  const std::size_t panes_first = model.elements.size();
  render_text_panes(view, model);
  if (content != Content::TextTab) hide_from(model, panes_first);

  const std::size_t options_first = model.elements.size();
  add(model, "options-panel");
  render_options_panel(view, model);
  // Starts at the panel element itself, so panel and fields disappear together. It must precede
  // the status bar, whose elements would otherwise be hidden with them.
  if (setup_needed || !view.options_open()) hide_from(model, options_first);

  render_status_bar(view, model);
  return model;
}

}  // namespace tolvane::view
