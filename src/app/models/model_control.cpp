#include "app/models/model_control.hpp"
#include "app/lang/licence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/i18n/i18n.hpp"
#include "app/lang/model_in_use.hpp"
#include "app/models/models_list.hpp"
#include "app/view/target_language.hpp"
#include "app/view/translator_view.hpp"
#include "appdata/applog.hpp"
#include "engine/device_choice.hpp"
#include "engine/utf8.hpp"

namespace tolvane::models {

namespace em = engine::models;
using view::StatusKind;
namespace st = view::status;

std::filesystem::path models_folder(const TranslatorView& view) {
  return lang::models_folder_of(view.settings);
}

bool passes_licence(const CatalogEntry& entry, bool agreement) {
  switch (em::licence_class(entry)) {
    case em::LicenceClass::Open: return true;
    case em::LicenceClass::Agreement: return agreement;
    case em::LicenceClass::Inconsistent: return false;
  }
  return false;
}

bool model_loadable(const TranslatorView& view, const CatalogEntry& entry) {
  const auto folder = models_folder(view);
  if (!view.ports.files.file_state(folder, entry).usable()) return false;
  const auto it = view.models_panel.load_failures.find(em::model_id(entry));
  if (it == view.models_panel.load_failures.end()) return true;
  const auto stamp = view.ports.files.stamp(folder / std::string(entry.file_name));
  // A file whose metadata cannot be read counts as changed.
  if (!stamp) return true;
  return stamp->size != it->second.size || stamp->modified != it->second.modified;
}

bool other_model_loadable(const TranslatorView& view, const CatalogEntry* left_out) {
  for (const CatalogEntry* e : em::builtin_catalog()) {
    if (left_out && em::model_id(*e) == em::model_id(*left_out)) continue;
    if (passes_licence(*e, lang::licence_agreed(view.settings)) && model_loadable(view, *e)) return true;
  }
  return false;
}

bool model_setup_needed(const TranslatorView& view) {
  if (view.models_folder_missing) return true;
  if (view.settings.models_dir && !view.ports.files.is_directory(*view.settings.models_dir)) return true;
  if (view.load_failure) return true;
  const bool preparing = view::is_preparing(view.status);
  if (preparing && view.model_choice.pending()) return true;
  if (std::holds_alternative<st::Error>(view.status) && view.model_life.engine_failed() &&
      view.model_choice.chosen())
    return false;
  if (std::holds_alternative<st::LicenseRequired>(view.status)) return false;
  if (view.settings.first_languages && view.settings.first_languages->later &&
      !catalogue_download_running(view.models_panel))
    return false;
  return !view.model_life.loaded() && !preparing && !other_model_loadable(view, nullptr);
}

bool setup_model_preparing(const TranslatorView& view) {
  if (!model_setup_needed(view)) return false;
  if (view::is_preparing(view.status)) return true;
  return catalogue_download_running(view.models_panel);
}

std::vector<const CatalogEntry*> candidate_models(const TranslatorView& view) {
  std::vector<const CatalogEntry*> out;
  for (const CatalogEntry* e : em::builtin_catalog())
    if (passes_licence(*e, lang::licence_agreed(view.settings)) && model_loadable(view, *e)) out.push_back(e);
  return out;
}

std::uint64_t system_memory(const TranslatorView& view) {
  if (view.devices)
    for (const auto& d : *view.devices)
      if (d.kind == engine::llama::DeviceKind::Cpu)
        return view.total_memory != 0 ? std::min(d.total_memory, view.total_memory) : d.total_memory;
  return view.total_memory;
}

std::uint64_t memory_need(const CatalogEntry& entry) {
  constexpr std::uint64_t kOverhead = 384ull << 20;
  const std::uint64_t fifth = entry.bytes / 5;
  std::uint64_t need = entry.bytes;
  for (std::uint64_t add : {fifth, kOverhead}) need = need > UINT64_MAX - add ? UINT64_MAX : need + add;
  return need;
}

PairModel supported_model_for_pair(const TranslatorView& view, std::optional<std::string_view> source,
                                   std::string_view target, bool quality,
                                   std::optional<em::DocumentKind> kind) {
  const auto catalog = em::builtin_catalog();
  std::vector<std::string> installed;
  for (const CatalogEntry* e : catalog)
    if (model_loadable(view, *e)) installed.emplace_back(em::model_id(*e));
  em::PairQuery q;
  q.source = source;
  q.target = target;
  if (const auto* current = view.model_choice.entry()) q.current = em::model_id(*current);
  q.memory = system_memory(view);
  q.quality_first = quality;
  q.kind = kind;
  q.licence_accepted = lang::licence_agreed(view.settings);
  const em::PairChoice c = em::choose_model_for_pair(q, catalog, installed);
  auto is_installed = [&](const CatalogEntry* e) {
    return e && std::find(installed.begin(), installed.end(), em::model_id(*e)) != installed.end();
  };
  PairModel r;
  switch (c.decision) {
    case em::ChoiceDecision::UseInstalled: r.use = c.installed; break;
    case em::ChoiceDecision::UsePreferred:
      if (is_installed(c.preferred)) {
        r.use = c.preferred;
      } else {
        r.use = c.installed;
        r.suggest = c.preferred;
        r.suggestion_mark = true;
      }
      break;
    case em::ChoiceDecision::NeedsAgreement:
    case em::ChoiceDecision::NeedsAgreementOnly:
      r.use = c.installed;
      r.suggest = c.alternative ? c.alternative : c.preferred;
      r.suggestion_mark = r.suggest != nullptr;
      break;
    case em::ChoiceDecision::NoModel: break;
  }
  return r;
}

std::optional<std::string> fallback_language_if_small_device(const TranslatorView& view,
                                                             std::optional<std::string_view> source,
                                                             std::string_view target) {
  constexpr std::uint64_t kLargestHyMt2Needs = 11904463717ull;
  if (!source || system_memory(view) > kLargestHyMt2Needs) return std::nullopt;
  if (!em::family_supports_pair(source, target)) return std::nullopt;
  return std::string(*source);
}

// ---- Model operations ------------------------------------------------------------------

namespace {

void set_status(TranslatorView& view, StatusKind s) { view.status = std::move(s); }
void load_failed(TranslatorView& view, std::string_view message, engine::LoadFailureKind kind,
                 bool file_problem);

}  // namespace

void start_engine_for_model(TranslatorView& view) {
  if (view.run.busy_with_files()) return;
  if (!view.model_choice.chosen()) {
    set_status(view, st::NoModel{});
    return;
  }
  const ModelChoice choice = *view.model_choice.current();
  if (view.model_life.loaded() && !view.model_life.remeasure_requested() &&
      model_choice_eq(view.model_life.loaded_model(), choice)) {
    if (!std::holds_alternative<st::Translating>(view.status)) set_status(view, st::Ready{});
    return;
  }
  if (view.model_life.engine_failed()) {
    view.ports.worker.restart();
    view.model_life.engine_restarted();
  }
  std::filesystem::path path;
  const CatalogEntry* entry = choice.entry();
  if (entry) {
    if (!passes_licence(*entry, lang::licence_agreed(view.settings))) {
      set_status(view, st::LicenseRequired{});
      return;
    }
    path = models_folder(view) / std::string(entry->file_name);
  } else {
    path = *choice.path();
  }
  // A new load: the last failure is no longer what the window shows.
  view.load_failure.reset();
  log_automatic_pair(view, entry ? lang::model_family(entry->format) : view.languages.family);
  // A local file is checked by the worker, which reports a missing file as a failed load.
  if (entry && !view.ports.files.file_state(models_folder(view), *entry).usable()) {
    view.ports.worker.send(engine::worker::Release{});
    view.model_life.unload();
    load_failed(view, i18n::text("status.model_missing", {{"path", path.string()}}),
                engine::LoadFailureKind::Unclassified, false);
    return;
  }
  const auto device_list = view.devices ? std::span<const engine::llama::InferenceDevice>(*view.devices)
                                        : std::span<const engine::llama::InferenceDevice>();
  if (view.devices && view.model_life.measuring() == view::MeasuringState::None) {
    std::optional<std::vector<std::optional<std::size_t>>> to_measure;
    if (view.model_life.remeasure_requested()) {
      to_measure = engine::devices::measurement_candidates(device_list);
      view.model_life.start_measuring(view::MeasuringState::Requested);
    } else if ((to_measure = engine::devices::devices_to_measure(view.settings.backend, device_list))) {
      view.model_life.start_measuring(view::MeasuringState::FirstMeasurement);
    }
    if (to_measure) {
      appdata::applog::write_line(fmt::format("measuring {} device(s) with {}", to_measure->size(), path.string()));
      engine::worker::Measure m;
      m.path = path.string();
      m.entry = entry;
      for (const auto& d : *to_measure) m.devices.push_back({d.has_value(), d.value_or(0)});
      view.ports.worker.send(std::move(m));
      view.backend_panel.begin_measuring();
      set_status(view,
                 st::Measuring{view.model_life.measuring() == view::MeasuringState::FirstMeasurement, 0, 0});
      return;
    }
  }
  const engine::llama::InferenceDevice* device = engine::devices::device_for_setting(
      view.settings.backend.device, view.settings.backend.measured, device_list);
  engine::worker::Load load;
  load.path = path.string();
  load.entry = entry;
  load.device =
      device ? engine::worker::DeviceChoice::device(device->index) : engine::worker::DeviceChoice::cpu();
  load.context = engine::devices::runtime_options_for_device(device);
  if (const unsigned cap = view.models_panel.thread_cap; cap > 0) {
    load.context.threads = std::min(load.context.threads.value_or(cap), cap);
    load.context.batch_threads = std::min(load.context.batch_threads.value_or(cap), cap);
  }
  view.device_name = engine::devices::device_display_name(device);
  appdata::applog::write_line(fmt::format("loading {} on {} with {} threads ({} for prompts)", path.string(),
                                          engine::devices::device_display_name(device),
                                          load.context.threads.value_or(0),
                                          load.context.batch_threads.value_or(0)));
  view.ports.worker.send(std::move(load));
  view.model_life.load_sent();
  set_status(view, st::Loading{0});
}

void log_automatic_pair(TranslatorView& view, engine::Family family) {
  if (family != view.languages.family) lang::set_model_family(view.languages, family, view.settings);
  const appdata::settings::TargetLanguage target = lang::effective_pair(view.languages, view.settings);
  const auto* fixed = std::get_if<appdata::settings::FixedTarget>(&target);
  appdata::applog::write_line(fmt::format("languages: {} → {}", view.languages.source.value_or("auto"),
                                          fixed ? fixed->code : std::string("auto")));
  view.model_host().rebuild_source_select();
}

void unload_active_model(TranslatorView& view) {
  appdata::applog::write_line("unloading the active model");
  view.ports.worker.send(engine::worker::Release{});
  view.model_life.unload();
  view.model_choice.forget_previous();
  view.model_notice.reset();
  view.typed_job.set_translate_when_ready(false);
  view.typed_job.set_no_translation_after_load(false);
  view.typed_job.drop();
  view.models_panel.active = nullptr;
  set_status(view, st::Unloaded{});
}

std::string load_failure_text(const LoadFailure& failure) {
  switch (failure.kind) {
    case engine::LoadFailureKind::InvalidFile: return i18n::text("models.invalid_file");
    case engine::LoadFailureKind::OutOfMemory: return i18n::text("models.load_memory");
    case engine::LoadFailureKind::Unclassified: break;
  }
  return failure.message;
}

namespace {

// Whether the model fits the memory: its need within it, and within half of it for an entry
// with the family flag.
bool fits_memory(const CatalogEntry& e, std::uint64_t memory) {
  const std::uint64_t need = memory_need(e);
  return need <= memory && !(need > memory / 2 && em::family_flag(e));
}

// Whether the model in use before a failed switch may be loaded again in its place.
bool restorable(const TranslatorView& view, const ModelChoice& previous, const ModelChoice& failed) {
  if (const CatalogEntry* e = previous.entry()) {
    if (!passes_licence(*e, lang::licence_agreed(view.settings))) return false;
    if (const CatalogEntry* f = failed.entry(); f && *f == *e) return false;
    const std::uint64_t memory = system_memory(view);
    return !view.languages.automatic || memory == 0 || fits_memory(*e, memory);
  }
  if (!lang::licence_agreed(view.settings)) return false;
  return !model_choice_eq(previous, failed);
}

}  // namespace

void on_model_load_failed(TranslatorView& view, std::string_view message, engine::LoadFailureKind kind) {
  load_failed(view, message, kind, true);
}

namespace {

// `file_problem`: the file was there and the engine failed on it; the Models window shows
// that on the entry's row. A missing file is not a problem of the file.
void load_failed(TranslatorView& view, std::string_view message, engine::LoadFailureKind kind,
                 bool file_problem) {
  view.device_name.reset();
  view.model_life.unload();
  view.typed_job.set_translate_when_ready(false);
  if (!view.model_choice.chosen()) {
    set_status(view, st::Error{std::string(message)});
    return;
  }
  const ModelChoice failed = *view.model_choice.current();
  const std::string label = model_file_label(failed);
  appdata::applog::write_line(fmt::format("model load failed: {}: {}", label, message));
  const LoadFailure failure{failed, std::string(message), kind};
  const std::string text = load_failure_text(failure);
  if (const CatalogEntry* e = failed.entry(); e && file_problem) {
    const auto path = models_folder(view) / std::string(e->file_name);
    LoadFailureRecord record;
    if (const auto stamp = view.ports.files.stamp(path)) {
      record.size = stamp->size;
      record.modified = stamp->modified;
    }
    record.download_again = kind == engine::LoadFailureKind::InvalidFile;
    record.message = text;
    view.models_panel.load_failures[std::string(em::model_id(*e))] = std::move(record);
  }
  // The model in use before the switch comes back; the note says what failed.
  std::optional<ModelChoice> previous = view.model_choice.take_previous();
  if (previous && restorable(view, *previous, failed)) {
    appdata::applog::write_line(fmt::format("restoring previous model: {}", model_file_label(*previous)));
    view.pending_restore_notice = label;
    view.model_choice.choose(*previous);
    view.load_failure.reset();
    start_engine_for_model(view);
    view.notify();
    return;
  }
  // With the automatic choice, another installed model takes over; its load shows the
  // "restored" notice.
  if (const CatalogEntry* f = failed.entry(); f && view.languages.automatic) {
    for (const CatalogEntry* e : candidate_models(view)) {
      if (em::model_id(*e) == em::model_id(*f)) continue;
      view.pending_restore_notice = label;
      view.model_choice.choose(ModelChoice::catalog(*e));
      start_engine_for_model(view);
      return;
    }
  }
  view.pending_restore_notice.reset();
  if (!view.settings.first_run_setup_pending) view.load_failure = failure;
  set_status(view, st::Error{text});
  view.notify();
}

}  // namespace

std::pair<bool, const CatalogEntry*> choose_loadable_model(const TranslatorView& view,
                                                           const CatalogEntry& candidate) {
  const std::uint64_t memory = system_memory(view);
  if (!view.languages.automatic || memory == 0) return {false, &candidate};
  if (fits_memory(candidate, memory)) return {false, &candidate};
  const auto [source, target] = view::current_target_language(view);
  const CatalogEntry* other =
      supported_model_for_pair(view, source, target, view.settings.model_high_quality).use;
  if (other && em::model_id(*other) != em::model_id(candidate) && memory_need(*other) <= memory)
    return {true, fits_memory(*other, memory) ? other : nullptr};
  return {true, nullptr};
}

void switch_model(TranslatorView& view, bool force) {
  if (!force) {
    if (view.run.busy_with_files() || view::is_preparing(view.status) ||
        view.model_life.pending_loads() != 0 || catalogue_download_running(view.models_panel))
      return;
  }
  view.ports.files.refresh();
  std::filesystem::path folder = models_folder(view);
  view.models_folder_missing = view.settings.models_dir && !view.ports.files.is_directory(folder);
  reset_for_folder(view.models_panel, folder);
  if (view.model_choice.chosen() && !view.model_choice.entry()) {
    view.notify();  // a model file of the user's own stays
    return;
  }
  view.model_choice.forget_previous();
  view.model_notice.reset();
  view.model_choice.set_pending(nullptr);
  view.load_failure.reset();
  const auto state_of = [&](const CatalogEntry& e) { return view.ports.files.file_state(folder, e); };
  const CatalogEntry* candidate = view.settings.models_dir && force
                                      ? lang::usable_chosen_model(view.settings, folder, state_of)
                                      : lang::model_in_use(view.settings, folder, state_of);
  if (candidate) {
    if (const auto [changed, replacement] = choose_loadable_model(view, *candidate); changed)
      candidate = replacement;
  }
  if (!candidate) {
    if (!view.model_choice.chosen()) view.status = st::NoModel{};
    else unload_active_model(view);
  } else {
    const ModelChoice wanted = ModelChoice::catalog(*candidate);
    if (force || !(view.model_choice.is(wanted) && view.model_life.loaded())) {
      // The file of the new folder loads, also when it has the name of the one loaded.
      if (force) view.model_life.forget_loaded_choice();
      view.model_host().select_model(wanted);
    }
  }
  if (model_setup_needed(view)) view.model_host().refresh_target_for_model();
  view.notify();
}

void set_models_folder(TranslatorView& view, std::optional<std::filesystem::path> folder) {
  if (folder && *folder == appdata::settings::models_dir()) folder.reset();
  if (folder == view.settings.models_dir) {
    switch_model(view, false);
    return;
  }
  view.settings.models_dir = std::move(folder);
  view.ports.settings_store.save(view.settings);
  appdata::applog::write_line(fmt::format("models folder set to {}", models_folder(view).string()));
  switch_model(view, true);
}

std::string model_display_name(const ModelChoice& choice) {
  if (const CatalogEntry* e = choice.entry()) {
    if (e->title) return std::string(*e->title);
    std::string size(e->size);
    for (char& c : size) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "PLaMo " + size;
  }
  return model_file_label(choice);
}

std::string model_file_label(const ModelChoice& choice) {
  if (const CatalogEntry* e = choice.entry()) return em::fmt_model_label(*e);
  std::filesystem::path path = *choice.path();
  if (!path.has_filename() && path.has_parent_path() && path.parent_path() != path) path = path.parent_path();
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || name == "/") return {};
  // The stem: up to the last ".", except that a name whose only "." leads stays whole.
  const std::size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  stem = engine::utf8::lossy(stem);
  constexpr std::string_view kPlamo = "plamo-3-translate-";
  if (stem.starts_with(kPlamo)) {
    const std::string rest = stem.substr(kPlamo.size());
    if (const std::size_t dash = rest.find('-'); dash != std::string::npos) {
      std::string size = rest.substr(0, dash);
      for (char& c : size) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return size + " · " + rest.substr(dash + 1);
    }
  }
  return stem;
}

}  // namespace tolvane::models
