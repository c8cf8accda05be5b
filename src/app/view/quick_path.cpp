#include "app/view/quick_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "app/first_run/handlers.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/format.hpp"
#include "app/models/model_control.hpp"
#include "app/view/background.hpp"
#include "app/view/model_choice.hpp"
#include "app/view/output.hpp"
#include "app/view/request.hpp"
#include "app/view/window_model.hpp"
#include "appdata/applog.hpp"

namespace tolvane::view::quick {

namespace {

using i18n::text;

// A size in bytes as "1.2 GB" / "350 MB" / "12 KB", decimal units, the interface's decimal mark.
std::string format_size(std::uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (b >= 1e9) return lang::interface_decimal_text(fmt::format("{:.1f}", b / 1e9)) + " GB";
  if (b >= 1e6) return fmt::format("{:.0f} MB", b / 1e6);
  if (b >= 1e3) return fmt::format("{:.0f} KB", b / 1e3);
  return fmt::format("{} B", bytes);
}

const models::DownloadRecord* download_of(const TranslatorView& view, const CatalogEntry& entry) {
  const auto found = view.models_panel.downloads.find(engine::models::model_id(entry));
  return found == view.models_panel.downloads.end() ? nullptr : &found->second;
}

// Some installed pair has both codes among the user's first-run languages.
bool installed_pair_within_languages(const TranslatorView& view) {
  return view.settings.first_languages && view.quick.installed_within(view.settings.first_languages->languages);
}

}  // namespace

PairAvailability availability_from_status(std::int32_t status) {
  const auto shifted = static_cast<std::uint32_t>(status) + 1u;
  return shifted < 4u ? static_cast<PairAvailability>(shifted) : PairAvailability::NoSystemTranslator;
}

std::vector<PairResult> availability_in_background(ports::SystemTranslator& translator,
                                                   const std::vector<Pair>& pairs) {
  std::vector<PairResult> results;
  results.reserve(pairs.size());
  for (const auto& [source, target] : pairs) {
    PairResult result{source, target, PairAvailability::PairNotSupported};
    const auto s = desktop::apple_translation::apple_language_code(source);
    const auto t = desktop::apple_translation::apple_language_code(target);
    const bool has_nul =
        (s && s->find('\0') != std::string_view::npos) || (t && t->find('\0') != std::string_view::npos);
    if (s && t && source != target && !has_nul)
      result.value = availability_from_status(translator.status(*s, *t));
    results.push_back(std::move(result));
  }
  return results;
}

void apply_availability(TranslatorView& view, const std::vector<PairResult>& results) {
  view.quick.finish_checks(results);
  sync_models_panel(view);
  view.notify();
}

void check_pair_availability(TranslatorView& view, const std::vector<Pair>& pairs) {
  std::vector<Pair> kept = view.quick.begin_checks(pairs);
  if (kept.empty()) return;
  ports::SystemTranslator* translator = view.ports.system_translator;
  if (!translator) translator = &system_translator();
  // The check runs to its end even though nobody holds its task.
  in_background(
      view, [translator, kept] { return availability_in_background(*translator, kept); },
      [](TranslatorView& v, std::vector<PairResult> results) { apply_availability(v, results); })
      .release();
}

void apply_system_translation(TranslatorView& view, const std::string& source, const std::string& target,
                              std::uint64_t revision, std::expected<std::string, std::string> result) {
  if (!view.quick.runs(QuickRequest{source, revision, target})) return;  // stale: no notification
  view.quick.finish();
  if (result) {
    if (view.source.revision() == revision) {
      set_output_text(view, std::move(*result));
      view.quick.set_output_is_quick(true);
      view.output.set_model(std::nullopt);
      view.status = status::QuickDone{};
    }
  } else {
    appdata::applog::write_line(fmt::format("system translation failed: {} → {}", source, target));
    view.quick.forget({source, target});
    if (view.model_life.loaded()) {
      view.status = status::Ready{};
      if (!view.file_tab && view.source.revision() == revision) translate_text(view);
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
  view.quick.keep_task(in_background(
      view,
      [translator, text = std::move(text), source, target]() mutable {
        return translator->translate(source, target, std::move(text));
      },
      [source, target, revision](TranslatorView& v, std::expected<std::string, std::string> result) {
        apply_system_translation(v, source, target, revision, std::move(result));
      }));
}

bool quick_progress_due(const TranslatorView& view) {
  if (models::model_setup_needed(view) || !view.quick.offered() || view.model_life.loaded()) return false;
  const CatalogEntry* entry = view.setup_download_entry;
  if (!entry) return false;
  return !view.models_panel.load_failures.contains(engine::models::model_id(*entry));
}

void render_quick_progress(TranslatorView& view, WindowModel& model) {
  auto add = [&model](std::string id, bool visible) -> Element& {
    Element e;
    e.id = std::move(id);
    e.visible = visible;
    model.elements.push_back(std::move(e));
    return model.elements.back();
  };
  const CatalogEntry* entry = view.setup_download_entry;
  std::string name;
  const models::DownloadRecord* record = nullptr;
  std::optional<std::uint64_t> partial;
  if (entry) {
    name = models::model_display_name(ModelChoice::catalog(*entry));
    record = download_of(view, *entry);
    const auto state = view.ports.files.file_state(models::models_folder(view), *entry);
    if (state.partial && *state.partial > 0) partial = state.partial;
  }
  const bool downloading = record && !record->verifying;

  add("quick-panel", true);
  Element& bar = add("quick-progress", downloading);
  if (downloading) {
    float percent = record->total == 0 ? 0.0f
                                       : static_cast<float>(static_cast<double>(record->done) /
                                                            static_cast<double>(record->total) * 100.0);
    bar.value = fmt::format("{:.0f}", std::clamp(percent, 0.0f, 100.0f));
  }

  Element& state = add("quick-state", true);
  if (downloading)
    state.label =
        text("quick.downloading",
             {{"model", name}, {"progress", format_size(record->done) + " / " + format_size(record->total)}});
  else if (record) state.label = text("quick.verifying", {{"model", name}});
  else if (partial)
    state.label =
        text("quick.paused",
             {{"model", name}, {"done", format_size(*partial)}, {"total", format_size(entry->bytes)}});
  else state.label = text("quick.preparing", {{"model", name}});

  add("quick-pause", entry && downloading).label = text("quick.pause");
  add("quick-resume", entry && !record && partial.has_value()).label = text("quick.resume");

  const bool system_engine = view.settings.quick_translation && installed_pair_within_languages(view);
  add("quick-engine", true).label = text(system_engine ? "quick.engine_macos" : "quick.engine_waiting");
  // The first-run recommendation's lighter model, with what is left to download of it.
  const CatalogEntry* lighter = first_run::quick_lighter_model(view);
  Element& light = add("quick-lighter", lighter != nullptr);
  light.label = text("quick.lighter");
  if (lighter) {
    const auto state = view.ports.files.file_state(models::models_folder(view), *lighter);
    const std::uint64_t present = std::min(state.partial_bytes(), lighter->bytes);
    light.label =
        text("quick.lighter", {{"model", models::model_display_name(ModelChoice::catalog(*lighter))},
                               {"size", format_size(lighter->bytes - present)}});
  }
}

int BridgeTranslator::status(std::string_view source, std::string_view target) {
  const std::string s(source), t(target);
  return bridge_.status(s.c_str(), t.c_str());
}

std::expected<std::string, std::string> BridgeTranslator::translate(std::string source, std::string target,
                                                                    std::string text) {
  auto result = desktop::apple_translation::translate_with(bridge_, source, target, text);
  if (!result) return std::unexpected(std::string("system translation failed"));
  return std::move(*result);
}

ports::SystemTranslator& system_translator() {
  static BridgeTranslator translator(desktop::apple_translation::system_bridge());
  return translator;
}

}  // namespace tolvane::view::quick
