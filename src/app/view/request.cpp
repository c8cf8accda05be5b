/*
 * Turns the typed text into one translation. translate_text is the spine: it stops early when a
 * document is busy, the engine failed or the text is empty, gives the text to the system
 * translator while that is offered and no local model is loaded, and otherwise settles languages,
 * model and request. That request is then dropped as a repeat, served from the cache or sent to
 * the worker. When no model fits, ensure_model_for_pair records the reason in the status or the
 * text requirement, and translate_text clears the output.
 */
#include "app/view/request.hpp"

#include "app/files/model_check.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/targets.hpp"
#include "app/models/model_control.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/output.hpp"
#include "app/view/quick_path.hpp"
#include "app/view/source_text.hpp"
#include "app/view/text_utf.hpp"
#include "appdata/languages.hpp"
#include "appdata/token_budgets.hpp"
#include "engine/models.hpp"

namespace tolvane::view {

namespace al = appdata::languages;
namespace em = engine::models;
using appdata::settings::FixedTarget;
using appdata::settings::StyleChoice;
using appdata::settings::TargetPair;

namespace {

void clear_job(TranslatorView& view) {
  view.ports.worker.cancel();
  view.typed_job.drop();
}

}  // namespace

// ---- Options and requests ----------------------------------------------------------------

namespace {

// The pair arrives by value because its parts are moved into the options; translate_text passes
// its own languages.in_force, which stays whole.
TranslationOptions options_with(const TranslatorView& view, lang::PairInForce in_force, engine::Family format,
                                std::optional<std::string_view> source) {
  TranslationOptions o;
  o.context = view.context_text();
  o.glossary = view.glossary_entries();
  o.automatic_pairs = std::move(in_force.user_pairs);
  o.source = source;
  o.pair = std::move(in_force.pair);
  o.source_chosen = view.languages.source.has_value();
  o.prompt_format = format;
  o.style = view.settings.translation_style;
  o.chunk_tokens = view.settings.document.chunk_tokens;
  o.history_tokens = view.settings.document.history_tokens;
  o.model = view.model_choice.current();
  return o;
}

}  // namespace

// A PLaMo prompt and a detected source PLaMo does not take: the notice that says so.
std::optional<TextRequirement> unsupported_language_notice(const TranslatorView& view, engine::Family format,
                                                           const TextLanguages& languages) {
  const std::optional<std::string>& code = languages.detected;
  if (format != engine::Family::Plamo || view.languages.source || !code) return std::nullopt;
  if (em::is_supported_language(*code)) return std::nullopt;
  const std::string target = target_for_source(languages.in_force.pair, code);
  if (em::family_supports_pair(*code, target)) return requirement::PlamoUnsupported{std::string(*code)};
  return requirement::PairUnsupported{std::string(*code), target};
}

TranslationOptions translation_options(const TranslatorView& view, std::optional<std::string_view> source) {
  return options_with(view, lang::pair_in_force(view.languages, view.settings), current_format(view), source);
}

// The old requirement goes first, so a notice from an earlier text cannot outlive this call's
// answer. With a usable candidate the result is that of select_file_model; in the other cases the
// job is dropped, one reason is recorded and the view is notified before false is returned.
bool ensure_model_for_pair(TranslatorView& view, std::optional<std::string_view> source,
                           std::string_view target) {
  view.forget_text_requirement();
  const models::PairModel candidate =
      models::supported_model_for_pair(view.model_reads(), source, target, view.settings.model_high_quality);
  if (candidate.use) return select_file_model(view, *candidate.use);
  const bool all_failed = all_installed_models_failed(view);
  // For example, source "en" with target "en" asks for another target, but not while the model
  // setup is still needed.
  const bool same_language = source && *source == target && !models::model_setup_needed(view.model_reads());
  // With no model on this computer at all (the setup was put off), the typed text waits for
  // one: no model is offered as if the installed ones lacked the language.
  const bool no_model = !models::catalogue_model_present(view.model_reads());
  view.require_model_for_text(
      (candidate.suggestion_mark && !all_failed && !same_language && !no_model && source) ? candidate.suggest
                                                                                          : nullptr,
      {source ? std::optional<std::string>(*source) : std::nullopt, std::string(target)});
  clear_job(view);
  // The order decides which reason wins: failed loads come before the language question, and a
  // required entry is enough by itself, so that branch sets no further requirement.
  if (all_failed) {
    view.status = status::Error{i18n::text("models.all_loads_failed")};
  } else if (same_language) {
    view.set_text_requirement(requirement::AskTarget{std::string(target)});
    view.status = status::Ready{};
  } else if (view.required_entry()) {
    view.status = status::Ready{};
  } else if (no_model || models::model_setup_needed(view.model_reads())) {
    view.status = status::NoModel{};
  } else {
    // A fallback language comes first; failing that, a known source names the unsupported pair,
    // and an unknown one makes the view ask for the source.
    if (auto language = models::fallback_language_if_small_device(view.model_reads(), source, target))
      view.set_text_requirement(requirement::PairNeedsMemory{*language, std::string(target)});
    else if (source)
      view.set_text_requirement(requirement::PairUnsupported{std::string(*source), std::string(target)});
    else
      view.set_text_requirement(requirement::AskSource{lang::effective_pair(view.languages, view.settings)});
    view.status = status::Ready{};
  }
  view.notify();
  return false;
}

// ---- The typed-text road -----------------------------------------------------------------

void rerun_after_setting_change(TranslatorView& view) {
  // QuickRequest holds source, revision and target but no setting, so a changed setting leaves the
  // key the same. If the request were not dropped, `runs` would take it as current and the text
  // would not be sent again.
  if (view.quick.running()) quick::abandon_quick_job(view);
  view.quick.cancel();
  if (view.file_tab()) {
    // The loaded file's notices follow the new setting: the request to choose a source for
    // the external engine goes, and its model requirement is checked again.
    auto& notice = view.files_context().file_view.notice;
    if (const auto* m = std::get_if<files::notice::Message>(&notice); m && m->key == "files.babeldoc_choose_source")
      notice = files::notice::None{};
    files::check_model_for_file(view.files_context());
  } else if (view.typed_job.automatic()) {
    quick::translate_text(view);
  }
  view.notify();
}

namespace quick {

namespace {

void clear_for_empty_text(TranslatorView& view) {
  view.forget_text_requirement();
  clear_job(view);
  view.typed_job.forget_request();
  set_output_text(view, {});
  if (view.model_life.loaded()) view.status = status::Ready{};
  abandon_quick_job(view);
  view.notify();
}

// The system translator takes the text while the local model is prepared.
void system_translator_road(TranslatorView& view, const std::string& text) {
  std::optional<std::string> source =
      view.languages.source ? std::optional<std::string>(*view.languages.source) : std::nullopt;
  if (!source) source = source_language_for_text(view, text);
  const TargetLanguage entry = find_target_language(view, source);
  const std::string target = target_for_source(entry, source);
  // The first reason that holds wins, and an empty `wait` means the text can go. Text found to be
  // "en" with target "en" waits with Source before a pair is looked up.
  std::optional<QuickWaitReason> wait;
  if (!view.settings.quick_translation) wait = QuickWaitReason::Model;
  else if (!view.glossary_entries().empty()) wait = QuickWaitReason::Glossary;
  else if (!source || *source == target) wait = QuickWaitReason::Source;
  else {
    const Pair pair{*source, target};
    const std::optional<PairAvailability> known = view.quick.availability(pair);
    // The check runs in the background and `known` was read before it, so an unknown pair waits in
    // this call; a later call can send the text once the answer is PairInstalled.
    if (!known) check_pair_availability(view, {pair});
    if (known != PairAvailability::PairInstalled) wait = QuickWaitReason::Pair;
  }
  if (wait) {
    view.quick.cancel();
    // Output from the system translator stays visible during the wait; output from anywhere else
    // is emptied.
    if (!view.quick.output_is_quick()) set_output_text(view, {});
    view.status = status::QuickWaiting{*wait};
    view.notify();
    return;
  }
  QuickRequest key{*source, view.source.revision(), target};
  // The same text between the same languages is already under way; an edit changes the revision
  // and so the key.
  if (view.quick.runs(key)) return;
  // The key is moved away here, so the call below uses the locals. Starting comes first because
  // the task is kept for a started request.
  view.quick.start(std::move(key));
  view.status = status::Translating{target, false, 0, 0};
  view.notify();
  system_translate_task(view, text, *source, target, view.source.revision());
}

}  // namespace

void translate_text(TranslatorView& view) {
  if (view.files_context().run.document_busy()) {
    view.typed_job.set_pending(true);
    view.notify();
    return;
  }
  view.typed_job.stop_waiting();
  if (view.model_life.engine_failed()) return;
  // With automatic languages off, the text waits for the model, and the wish to translate is kept
  // only if a model is chosen. Because of this return, the quick path below is reached only with
  // automatic languages.
  if (!view.model_life.loaded() && !view.languages.automatic) {
    view.typed_job.set_translate_when_ready(view.model_choice.chosen());
    return;
  }
  std::string text = view.ports.source_input.text();
  if (trim_unicode(text).empty()) {
    clear_for_empty_text(view);
    return;
  }
  if (view.quick.offered() && !view.model_life.loaded()) {
    system_translator_road(view, text);
    return;
  }
  // A local model translates: the system translator's work, when there is any, is forgotten.
  if (view.quick.running() || view.quick.output_is_quick()) abandon_quick_job(view);
  // The pair, the model and the request are decided once, then the request is sent.
  const engine::Family format = current_format(view);
  const TextLanguages languages = text_languages(view, text);
  std::optional<std::string> source = languages.chosen;
  if (view.languages.automatic) {
    // The hint may settle the target, but just a detected language is passed as the source, so a
    // hint does not count as the text's language when the model is picked.
    const std::optional<std::string>& lookup = languages.detected ? languages.detected : languages.hint;
    if (!ensure_model_for_pair(view, languages.detected, languages.target_for(lookup))) {
      set_output_text(view, {});
      view.typed_job.forget_request();
      if (is_preparing(view.status)) view.typed_job.set_translate_when_ready(true);
      return;
    }
    if (languages.detected && lang::has_pair_table(format)) source = languages.detected;
  } else if (auto notice = unsupported_language_notice(view, format, languages)) {
    view.set_text_requirement(std::move(notice));
    clear_job(view);
    view.typed_job.forget_request();
    set_output_text(view, {});
    view.notify();
    return;
  } else {
    view.set_text_requirement(std::nullopt);
  }
  const std::optional<std::string> code =
      source ? source : languages.detected ? languages.detected : languages.hint;
  TextRequest request =
      build_text_request(options_with(view, languages.in_force, format, source), std::move(text), code);
  if (view.typed_job.repeats(request)) return;
  // The cached entry takes the place of a running job, so the worker is cancelled before the
  // stored output is restored.
  if (const CacheEntry* found = view.typed_job.cached(request)) {
    const CacheEntry& hit = *found;
    clear_job(view);
    view.typed_job.served_from_cache(request, view.source.revision());
    view.output.restore(hit.output, hit.chunk_ranges, hit.cut_passages);
    view.typed_job.clear_retry();
    view.output.set_model(view.model_choice.current());
    view.status = status::Cached{hit.cut_passages.size()};
    view.notify();
    return;
  }
  // The request's target is the one the status line names.
  const std::string status_target = request.target;
  set_output_text(view, {});
  const std::uint64_t job = view.ports.worker.send(
      text_job(request, std::string(al::repetition_notice(i18n::current_locale())), false));
  // `send` comes first because its job number is needed here. The request is moved away, so its
  // target was copied before.
  view.typed_job.sent(job, std::move(request), view.source.revision(), view.ports.main.now());
  view.output.set_model(view.model_choice.current());
  view.status = status::Translating{status_target, false, 0, 0};
  view.notify();
}

}  // namespace quick

}  // namespace tolvane::view
