/*
 * Runs the system translator beside the model: it asks which language pairs are available,
 * translates a text in the background and brings the result back to the view. Calls to the
 * translator go to background tasks, while the `apply_` functions change the view with what they
 * return. A translation result carries its languages and source revision, so one that no longer
 * matches is dropped. The models panel's sync starts the availability checks during setup, and
 * their results sync the panel again.
 */
#include "app/view/quick_path.hpp"

#include <fmt/format.h>

#include <memory>
#include <thread>

#include "app/first_run/context.hpp"
#include "app/models/model_control.hpp"
#include "app/common/background.hpp"
#include "app/view/output.hpp"
#include "appdata/applog.hpp"
#include "appdata/languages.hpp"

namespace tolvane::view::quick {

PairAvailability availability_from_status(std::int32_t status) {
  // Adding one as unsigned turns the range -1 to 2 into 0 to 3 and lets one comparison test both
  // ends: -2 wraps to a huge number, and 3 becomes 4, so both give NoSystemTranslator. The cast
  // depends on the order of the enum's first four values.
  const auto shifted = static_cast<std::uint32_t>(status) + 1u;
  return shifted < 4u ? static_cast<PairAvailability>(shifted) : PairAvailability::NoSystemTranslator;
}

std::vector<PairResult> availability_in_background(ports::SystemTranslator& translator,
                                                   const std::vector<Pair>& pairs) {
  std::vector<PairResult> results;
  results.reserve(pairs.size());
  for (const auto& [source, target] : pairs) {
    // Each pair gets a result, in the order asked, and counts as not supported unless the
    // translator is really asked.
    PairResult result{source, target, PairAvailability::PairNotSupported};
    const auto s = desktop::apple_translation::apple_language_code(source);
    const auto t = desktop::apple_translation::apple_language_code(target);
    // The codes reach the bridge as C strings, where a NUL would cut one short and ask about
    // another language.
    const bool has_nul =
        (s && s->find('\0') != std::string_view::npos) || (t && t->find('\0') != std::string_view::npos);
    if (s && t && source != target && !has_nul)
      result.value = availability_from_status(translator.status(*s, *t));
    results.push_back(std::move(result));
  }
  return results;
}

void abandon_quick_job(TranslatorView& view) {
  // Tested before the cancel below, while the job still counts as running. A status other than
  // Translating is left as it is.
  if (view.quick.running() && std::holds_alternative<status::Translating>(view.status)) {
    if (view.model_life.loaded()) view.status = status::Ready{};
    else view.status = status::QuickWaiting{QuickWaitReason::Model};
  }
  view.quick.cancel();
  view.quick.set_output_is_quick(false);
}

void apply_availability(TranslatorView& view, const std::vector<PairResult>& results) {
  view.quick.finish_checks(results);
  // The sync can start another check through `check_pair_availability`; the round ends when
  // `begin_checks` returns no pairs.
  sync_models_panel(view);
  view.notify();
}

void check_pair_availability(TranslatorView& view, const std::vector<Pair>& pairs) {
  std::vector<Pair> kept = view.quick.begin_checks(pairs);
  if (kept.empty()) return;
  // The port, when given, stands in for the system translator. The task holds a bare pointer, so a
  // translator passed in must outlive the check.
  ports::SystemTranslator* translator = view.ports.system_translator;
  if (!translator) translator = &system_translator();
  // The check runs to its end even though nobody holds its task.
  common::in_background(
      view, [translator, kept] { return availability_in_background(*translator, kept); },
      [](TranslatorView& v, std::vector<PairResult> results) { apply_availability(v, results); })
      .release();
}

void apply_system_translation(TranslatorView& view, const std::string& source, const std::string& target,
                              std::uint64_t revision, std::expected<std::string, std::string> result) {
  if (!view.quick.runs(QuickRequest{source, revision, target})) return;  // stale: no notification
  view.quick.finish();
  if (result) {
    // The request can still be the running one although the text was edited since; its translation
    // is then not shown.
    if (view.source.revision() == revision) {
      set_output_text(view, std::move(*result));
      view.quick.set_output_is_quick(true);
      view.output.set_model(std::nullopt);
      view.status = status::QuickDone{};
    }
  } else {
    appdata::applog::write_line(fmt::format("system translation failed: {} → {}", source, target));
    // The pair's recorded availability is dropped after a failure. A loaded model then takes over
    // the text, if it is unchanged and the text tab is open; without a model the view waits on the
    // pair.
    view.quick.forget({source, target});
    if (view.model_life.loaded()) {
      view.status = status::Ready{};
      if (!view.file_tab() && view.source.revision() == revision) view.road().translate_text();
    } else {
      view.status = status::QuickWaiting{QuickWaitReason::Pair};
    }
  }
  view.notify();
}

void system_translate_task(TranslatorView& view, std::string text, std::string source, std::string target,
                           std::uint64_t revision) {
  ports::SystemTranslator* translator = view.ports.system_translator;
  if (!translator) translator = &system_translator();
  // Unlike the availability check, this task is kept by `view.quick`, the same object that
  // `abandon_quick_job` cancels.
  view.quick.keep_task(common::in_background(
      view,
      [translator, text = std::move(text), source, target]() mutable {
        return translator->translate(source, target, std::move(text));
      },
      [source, target, revision](TranslatorView& v, std::expected<std::string, std::string> result) {
        apply_system_translation(v, source, target, revision, std::move(result));
      }));
}

int BridgeTranslator::status(std::string_view source, std::string_view target) {
  // A string_view need not end in a NUL, so copies supply the C strings.
  const std::string s(source), t(target);
  return bridge_.status(s.c_str(), t.c_str());
}

std::expected<std::string, std::string> BridgeTranslator::translate(std::string source, std::string target,
                                                                    std::string text) {
  auto result = desktop::apple_translation::translate_with(bridge_, source, target, text);
  // The bridge's own error is replaced by one fixed message.
  if (!result) return std::unexpected(std::string("system translation failed"));
  return std::move(*result);
}

ports::SystemTranslator& system_translator() {
  // Built on first use and shared by all callers until the program ends.
  static BridgeTranslator translator(desktop::apple_translation::system_bridge());
  return translator;
}

}  // namespace tolvane::view::quick

namespace tolvane::view {

void sync_models_panel(TranslatorView& view) {
  const bool setup_needed = models::model_setup_needed(view.model_reads());
  if (setup_needed) {
    // While the first model is prepared, ask the system translator about the pairs of the
    // user's first-run languages.
    std::vector<std::string> languages;
    if (view.settings.first_languages)
      for (std::string_view c :
           appdata::languages::unique_known_codes(view.settings.first_languages->languages))
        languages.emplace_back(c);
    std::vector<quick::Pair> pairs;
    // Pairs are directed: three languages give six pairs, and a single language gives none, so
    // nothing is checked.
    for (const auto& a : languages)
      for (const auto& b : languages)
        if (a != b) pairs.emplace_back(a, b);
    if (!pairs.empty()) quick::check_pair_availability(view, pairs);
  }
  // The first CPU device's total memory is taken; it stays 0 while the devices are unknown or none
  // is a CPU.
  std::uint64_t memory = 0;
  if (view.devices)
    for (const auto& d : *view.devices)
      if (d.kind == engine::llama::DeviceKind::Cpu) {
        memory = d.total_memory;
        break;
      }
  view.models_panel.memory = memory;
  // The flag is true only on the file tab during setup.
  view.models_panel.recommended =
      first_run::recommend_model(view.first_run_reads(), view.file_tab() && setup_needed);
}

}  // namespace tolvane::view
