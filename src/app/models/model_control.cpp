/*
 * Decides which model may be used and takes it through loading, failure and release. The queries
 * read a ModelReads; the operations change the shared choice, life, status, records and panel
 * through a ModelContext. A new folder goes through set_models_folder to switch_model, which hands
 * its pick to the host, while start_engine_for_model sends the worker a measurement or a load. A
 * failed load ends in load_failed, which restores the earlier model, tries another installed one
 * or shows the error, and so may call start_engine_for_model again. A Release sent to the worker
 * must be followed by release_sent, which keeps the waiting installs matched to the answers.
 */
#include "app/models/model_control.hpp"
#include "app/lang/licence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/i18n/i18n.hpp"
#include "app/lang/model_in_use.hpp"
#include "app/lang/state.hpp"
#include "app/models/models_list.hpp"
#include "appdata/applog.hpp"
#include "engine/device_choice.hpp"
#include "engine/utf8.hpp"
#include "files/processors.hpp"

namespace tolvane::models {

namespace em = engine::models;
namespace st = status;

std::filesystem::path models_folder(const appdata::settings::Settings& settings) {
  return settings.models_dir ? *settings.models_dir : appdata::settings::models_dir();
}

// An entry of the Inconsistent class is refused even when the agreement was given.
bool passes_licence(const CatalogEntry& entry, bool agreement) {
  switch (em::licence_class(entry)) {
    case em::LicenceClass::Open: return true;
    case em::LicenceClass::Agreement: return agreement;
    case em::LicenceClass::Inconsistent: return false;
  }
  return false;
}

// A usable file is refused while it is still the one whose load failed. The failure record holds
// that file's size and modification time, and a difference in either one gives the model another
// try, for instance after a new download.
bool model_loadable(const ModelReads& m, const CatalogEntry& entry) {
  const auto folder = models_folder(m.settings);
  if (!m.files.file_state(folder, entry).usable()) return false;
  const auto it = m.panel.load_failures.find(em::model_id(entry));
  if (it == m.panel.load_failures.end()) return true;
  const auto stamp = m.files.stamp(folder / std::string(entry.file_name));
  // A file whose metadata cannot be read counts as changed.
  if (!stamp) return true;
  return stamp->size != it->second.size || stamp->modified != it->second.modified;
}

// A null `left_out` leaves no entry out. Entries are compared by id and not by address.
bool other_model_loadable(const ModelReads& m, const CatalogEntry* left_out) {
  for (const CatalogEntry* e : em::builtin_catalog()) {
    if (left_out && em::model_id(*e) == em::model_id(*left_out)) continue;
    if (passes_licence(*e, lang::licence_agreed(m.settings)) && model_loadable(m, *e)) return true;
  }
  return false;
}

// The order of the tests decides: a missing folder or a recorded load failure asks for setup
// before the exceptions below can decline it.
bool model_setup_needed(const ModelReads& m) {
  if (m.records.folder_missing) return true;
  // Asks the disk again, since the folder can vanish after switch_model recorded its state.
  if (m.settings.models_dir && !m.files.is_directory(*m.settings.models_dir)) return true;
  if (m.load_failure) return true;
  const bool preparing = is_preparing(m.status);
  if (preparing && m.choice.pending()) return true;
  // The engine failed with a model chosen, so this is an error to show and not a model to set up.
  if (std::holds_alternative<st::Error>(m.status) && m.life.engine_failed() && m.choice.chosen())
    return false;
  if (std::holds_alternative<st::LicenseRequired>(m.status)) return false;
  // Setup put off until later stays away until a catalogue download runs.
  if (m.settings.first_languages && m.settings.first_languages->later && !catalogue_download_running(m.panel))
    return false;
  return !m.life.loaded() && !preparing && !other_model_loadable(m, nullptr);
}

bool setup_model_preparing(const ModelReads& m) {
  if (!model_setup_needed(m)) return false;
  if (is_preparing(m.status)) return true;
  return catalogue_download_running(m.panel);
}

// Looser than candidate_models: a running download counts, and neither the licence nor an earlier
// failed load rules a file out.
bool catalogue_model_present(const ModelReads& m) {
  if (catalogue_download_running(m.panel)) return true;
  const auto folder = models_folder(m.settings);
  for (const CatalogEntry* e : em::builtin_catalog())
    if (m.files.file_state(folder, *e).usable()) return true;
  return false;
}

// Keeps the catalogue's order, which load_failed depends on when it takes the first other entry.
std::vector<const CatalogEntry*> candidate_models(const ModelReads& m) {
  std::vector<const CatalogEntry*> out;
  for (const CatalogEntry* e : em::builtin_catalog())
    if (passes_licence(*e, lang::licence_agreed(m.settings)) && model_loadable(m, *e)) out.push_back(e);
  return out;
}

// Takes the smaller of the CPU device's figure and the recorded total, so 16 GiB and 8 GiB give 8
// GiB. A recorded total of 0 means unknown and does not lower the device's figure. Until the
// worker reports its devices the recorded total stands alone, so the result can be 0, which
// choose_loadable_model and restorable take as unknown.
std::uint64_t system_memory(const ModelReads& m) {
  if (m.devices)
    for (const auto& d : *m.devices)
      if (d.kind == engine::llama::DeviceKind::Cpu)
        return m.records.total_memory != 0 ? std::min(d.total_memory, m.records.total_memory)
                                           : d.total_memory;
  return m.records.total_memory;
}

// The file, a fifth more and 384 MiB: 10000000000 bytes need 12402653184. A sum that would
// overflow stays at the maximum. `fits` in fallback.cpp computes the same need on its own, so a
// change here must be made there too.
std::uint64_t memory_need(const CatalogEntry& entry) {
  constexpr std::uint64_t kOverhead = 384ull << 20;
  const std::uint64_t fifth = entry.bytes / 5;
  std::uint64_t need = entry.bytes;
  for (std::uint64_t add : {fifth, kOverhead}) need = need > UINT64_MAX - add ? UINT64_MAX : need + add;
  return need;
}

PairModel supported_model_for_pair(const ModelReads& m, std::optional<std::string_view> source,
                                   std::string_view target, bool quality,
                                   std::optional<em::DocumentKind> kind) {
  const auto catalog = em::builtin_catalog();
  // Files whose recorded failure still stands are left out, so they count as not installed. The
  // licence is not tested here but passed on in the query.
  std::vector<std::string> installed;
  for (const CatalogEntry* e : catalog)
    if (model_loadable(m, *e)) installed.emplace_back(em::model_id(*e));
  em::PairQuery q;
  q.source = source;
  q.target = target;
  // A model file given by path has no entry, and the query then names no current model.
  if (const auto* current = m.choice.entry()) q.current = em::model_id(*current);
  q.memory = system_memory(m);
  q.quality_first = quality;
  q.kind = kind;
  q.licence_accepted = lang::licence_agreed(m.settings);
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
        // The preferred model is not on the disk: work goes on with the installed one, which may
        // be null, and the preferred one is suggested with a mark.
        r.use = c.installed;
        r.suggest = c.preferred;
        r.suggestion_mark = true;
      }
      break;
    case em::ChoiceDecision::NeedsAgreement:
    case em::ChoiceDecision::NeedsAgreementOnly:
      r.use = c.installed;
      // The alternative comes before the preferred model as the suggestion, and the mark is set
      // when either exists.
      r.suggest = c.alternative ? c.alternative : c.preferred;
      r.suggestion_mark = r.suggest != nullptr;
      break;
    case em::ChoiceDecision::NoModel: break;
  }
  return r;
}

// Gives back the source itself when the memory is at most the limit and some family supports the
// pair. With 8 GiB (8589934592) and source "de" the result is "de"; with 16 GiB (17179869184) it
// is none. An unknown memory of 0 counts as small.
std::optional<std::string> fallback_language_if_small_device(const ModelReads& m,
                                                             std::optional<std::string_view> source,
                                                             std::string_view target) {
  constexpr std::uint64_t kLargestHyMt2Needs = 11904463717ull;
  if (!source || system_memory(m) > kLargestHyMt2Needs) return std::nullopt;
  if (!em::family_supports_pair(source, target)) return std::nullopt;
  return std::string(*source);
}

// ---- Model operations ------------------------------------------------------------------

namespace {

// The context is const but its members are references, so the operations can still change the
// state behind them.
void set_status(const ModelContext& m, StatusKind s) { m.status = std::move(s); }
// Declared ahead because load_failed and start_engine_for_model call each other.
void load_failed(const ModelContext& m, std::string_view message, engine::LoadFailureKind kind,
                 bool file_problem);

}  // namespace

// Brings the worker in line with the choice in force. The steps run from cheap to costly: nothing
// to do, licence, file present, measurement, load. A call sends at most one of Measure and Load,
// and each early return leaves a status that says why, except while files are being worked on.
void start_engine_for_model(const ModelContext& m) {
  if (m.host.busy_with_files()) return;
  if (!m.choice.chosen()) {
    set_status(m, st::NoModel{});
    return;
  }
  const ModelChoice choice = *m.choice.current();
  // The same model is loaded and no new measurement was asked for, so nothing is sent. A running
  // translation keeps its status.
  if (m.life.loaded() && !m.life.remeasure_requested() && model_choice_eq(m.life.loaded_model(), choice)) {
    if (!std::holds_alternative<st::Translating>(m.status)) set_status(m, st::Ready{});
    return;
  }
  // The restart comes before anything is sent below, so the requests reach the new worker. The
  // lists waiting for releases go too, because the new worker will not answer those releases and
  // they would be matched to later ones.
  if (m.life.engine_failed()) {
    m.worker.restart();
    m.choice.forget_releases();
    m.life.engine_restarted();
  }
  std::filesystem::path path;
  const CatalogEntry* entry = choice.entry();
  if (entry) {
    // This test covers catalogue entries; a model file given by path goes on without it.
    if (!passes_licence(*entry, lang::licence_agreed(m.settings))) {
      set_status(m, st::LicenseRequired{});
      return;
    }
    path = models_folder(m.settings) / std::string(entry->file_name);
  } else {
    path = *choice.path();
  }
  // A new load: the last failure is no longer what the window shows.
  m.load_failure.reset();
  // A model file has no format to read the family from, so the family in force stays.
  log_automatic_pair(m, entry ? lang::model_family(entry->format) : m.languages.family);
  // A local file is checked by the worker, which reports a missing file as a failed load.
  if (entry && !m.files.file_state(models_folder(m.settings), *entry).usable()) {
    // The old model is released first, since the chosen one cannot replace it. The failure is
    // reported with file_problem false, which leaves the entry's row without a failure record.
    m.worker.send(engine::worker::Release{});
    m.choice.release_sent();
    m.life.unload();
    load_failed(m, i18n::text("status.model_missing", {{"path", path.string()}}),
                engine::LoadFailureKind::Unclassified, false);
    return;
  }
  // A file whose load ended the program the last time it ran is not loaded again on its own:
  // the failure shows, and choosing the model again loads it.
  if (const auto interrupted = m.worker.take_interrupted_load(); interrupted && *interrupted == path.string()) {
    appdata::applog::write_line(
        fmt::format("the last load of {} ended the program; it is not loaded again on its own", path.string()));
    // For a catalogue entry this writes a failure record marked for a new download, so
    // model_loadable passes over the file until it changes.
    load_failed(m,
                engine::EngineError::of(engine::EngineError::Kind::ModelLoad,
                                        "the last load of this file ended the program")
                    .message(),
                engine::LoadFailureKind::InvalidFile, true);
    return;
  }
  // The device panel measures and warns against the file's size; a path that is no regular
  // file (a local file the worker will report missing) leaves it as it was.
  if (const auto stamp = m.files.stamp(path); stamp || entry)
    m.host.model_file_size(stamp ? std::optional(stamp->size) : std::nullopt);
  const auto device_list = m.devices ? std::span<const engine::llama::InferenceDevice>(*m.devices)
                                     : std::span<const engine::llama::InferenceDevice>();
  // Measuring comes before loading, once the devices are known and while no measurement runs. A
  // requested measurement takes precedence over a first one; an empty `to_measure` means go
  // straight on to the load.
  if (m.devices && m.life.measuring() == MeasuringState::None) {
    std::optional<std::vector<std::optional<std::size_t>>> to_measure;
    if (m.life.remeasure_requested()) {
      to_measure = engine::devices::measurement_candidates(device_list);
      m.life.start_measuring(MeasuringState::Requested);
    } else if ((to_measure = engine::devices::devices_to_measure(m.settings.backend, device_list))) {
      m.life.start_measuring(MeasuringState::FirstMeasurement);
    }
    if (to_measure) {
      appdata::applog::write_line(fmt::format("measuring {} device(s) with {}", to_measure->size(), path.string()));
      engine::worker::Measure measure;
      measure.path = path.string();
      measure.entry = entry;
      measure.processors = files::usable_processors();
      // A slot without a device index is sent as false and 0: the list {none, 2} becomes {false,
      // 0} and {true, 2}.
      for (const auto& d : *to_measure) measure.devices.push_back({d.has_value(), d.value_or(0)});
      m.worker.send(std::move(measure));
      m.host.measuring_started();
      set_status(m, st::Measuring{m.life.measuring() == MeasuringState::FirstMeasurement, 0, 0});
      // No load is sent in this call while the measurement runs.
      return;
    }
  }
  const engine::llama::InferenceDevice* device = engine::devices::device_for_setting(
      m.settings.backend.device, m.settings.backend.measured, device_list);
  engine::worker::Load load;
  load.path = path.string();
  load.entry = entry;
  // No device for the setting means the CPU.
  load.device =
      device ? engine::worker::DeviceChoice::device(device->index) : engine::worker::DeviceChoice::cpu();
  load.context = engine::devices::runtime_options_for_device(device, files::usable_processors());
  // A cap of 0 means no cap. With a cap of 4, 12 threads become 4, 2 stay 2, and an unset count
  // becomes 4.
  if (const unsigned cap = m.panel.thread_cap; cap > 0) {
    load.context.threads = std::min(load.context.threads.value_or(cap), cap);
    load.context.batch_threads = std::min(load.context.batch_threads.value_or(cap), cap);
  }
  m.records.device_name = engine::devices::device_display_name(device);
  appdata::applog::write_line(fmt::format("loading {} on {} with {} threads ({} for prompts)", path.string(),
                                          engine::devices::device_display_name(device),
                                          load.context.threads.value_or(0),
                                          load.context.batch_threads.value_or(0)));
  // The log line above reads `load`, so it must come before this move.
  m.worker.send(std::move(load));
  m.life.load_sent();
  set_status(m, st::Loading{0});
}

// Does more than log: it sets the family first, because the effective pair is worked out from the
// language state after that change. The source list is rebuilt even when the family stays the
// same.
void log_automatic_pair(const ModelContext& m, engine::Family family) {
  if (family != m.languages.family) lang::set_model_family(m.languages, family, m.settings);
  const appdata::settings::TargetLanguage target = lang::effective_pair(m.languages, m.settings);
  const auto* fixed = std::get_if<appdata::settings::FixedTarget>(&target);
  appdata::applog::write_line(fmt::format("languages: {} → {}", m.languages.source.value_or("auto"),
                                          fixed ? fixed->code : std::string("auto")));
  m.host.rebuild_source_select();
}

// Frees the model but leaves the choice in force, so the same model can be started again. The
// previous choice is forgotten, so a later failure does not bring it back.
void unload_active_model(const ModelContext& m) {
  appdata::applog::write_line("unloading the active model");
  m.worker.send(engine::worker::Release{});
  // Records an empty list for this release. Without it, the worker's answer would take a list that
  // belongs to another release.
  m.choice.release_sent();
  m.life.unload();
  m.choice.forget_previous();
  m.records.notice.reset();
  m.host.model_released();
  m.panel.active = nullptr;
  set_status(m, st::Unloaded{});
}

// Null just clears the mark. For a model, the failure record goes, so model_loadable accepts the
// file again, and so does any request to use a model once it is downloaded.
void set_active_model(ModelsPanel& panel, const CatalogEntry* entry) {
  panel.active = entry;
  if (entry == nullptr) return;
  if (const auto it = panel.load_failures.find(em::model_id(*entry)); it != panel.load_failures.end())
    panel.load_failures.erase(it);
  panel.use_when_downloaded.reset();
}

// The engine's own words appear when the kind is Unclassified; the other kinds have a translated
// text.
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
  // With 16 GiB, a need of 12402653184 is within the memory but above half of it (8589934592), so
  // the model fits unless it has the family flag.
  const std::uint64_t need = memory_need(e);
  return need <= memory && !(need > memory / 2 && em::family_flag(e));
}

// Whether the model in use before a failed switch may be loaded again in its place.
bool restorable(const ModelReads& m, const ModelChoice& previous, const ModelChoice& failed) {
  if (const CatalogEntry* e = previous.entry()) {
    if (!passes_licence(*e, lang::licence_agreed(m.settings))) return false;
    // Going back to the entry that has just failed would repeat the failure.
    if (const CatalogEntry* f = failed.entry(); f && *f == *e) return false;
    const std::uint64_t memory = system_memory(m);
    // The size is tested under the automatic choice alone; a model the user picked comes back
    // whatever its size, and an unknown memory does not stop it.
    return !m.languages.automatic || memory == 0 || fits_memory(*e, memory);
  }
  // A model file comes back only once the licence is agreed.
  if (!lang::licence_agreed(m.settings)) return false;
  return !model_choice_eq(previous, failed);
}

}  // namespace

// The worker had the file in hand, so the failure is recorded on the entry's row.
// start_engine_for_model calls load_failed itself when the file is missing.
void on_model_load_failed(const ModelContext& m, std::string_view message, engine::LoadFailureKind kind) {
  load_failed(m, message, kind, true);
}

namespace {

// `file_problem`: the file was there and the engine failed on it; the Models window shows
// that on the entry's row. A missing file is not a problem of the file.
void load_failed(const ModelContext& m, std::string_view message, engine::LoadFailureKind kind,
                 bool file_problem) {
  m.records.device_name.reset();
  m.life.unload();
  m.host.model_load_failed();
  if (!m.choice.chosen()) {
    set_status(m, st::Error{std::string(message)});
    return;
  }
  // A copy, because the choice in force changes below while `failed` is still read.
  const ModelChoice failed = *m.choice.current();
  const std::string label = model_file_label(failed);
  appdata::applog::write_line(fmt::format("model load failed: {}: {}", label, message));
  const LoadFailure failure{failed, std::string(message), kind};
  const std::string text = load_failure_text(failure);
  if (const CatalogEntry* e = failed.entry(); e && file_problem) {
    const auto path = models_folder(m.settings) / std::string(e->file_name);
    LoadFailureRecord record;
    if (const auto stamp = m.files.stamp(path)) {
      record.size = stamp->size;
      record.modified = stamp->modified;
    }
    record.download_again = kind == engine::LoadFailureKind::InvalidFile;
    record.message = text;
    // Written before any replacement is sought, so that candidate_models leaves this file out.
    // That also ends a chain of failures: each entry that fails drops out of the next search while
    // its file stays the same.
    m.panel.load_failures[std::string(em::model_id(*e))] = std::move(record);
  }
  // The model in use before the switch comes back; the note says what failed.
  std::optional<ModelChoice> previous = m.choice.take_previous();
  // The previous choice has been taken out of the state, so if the restored model fails too, there
  // is none to return to and the two do not alternate.
  if (previous && restorable(m, *previous, failed)) {
    appdata::applog::write_line(fmt::format("restoring previous model: {}", model_file_label(*previous)));
    m.records.restore_notice = label;
    m.choice.choose(*previous);
    m.load_failure.reset();
    start_engine_for_model(m);
    m.host.notify();
    return;
  }
  // With the automatic choice, another installed model takes over; its load shows the
  // "restored" notice.
  if (const CatalogEntry* f = failed.entry(); f && m.languages.automatic) {
    for (const CatalogEntry* e : candidate_models(m)) {
      // The failed entry is skipped by id as well, for the case where its file could not be
      // recorded or counts as changed.
      if (em::model_id(*e) == em::model_id(*f)) continue;
      m.records.restore_notice = label;
      m.choice.choose(ModelChoice::catalog(*e));
      start_engine_for_model(m);
      return;
    }
  }
  m.records.restore_notice.reset();
  // During the first setup the failure shows in the status alone. Otherwise it is kept, and
  // model_setup_needed then answers yes.
  if (!m.settings.first_run_setup_pending) m.load_failure = failure;
  set_status(m, st::Error{text});
  m.host.notify();
}

}  // namespace

// The first value says whether the candidate was turned down; the second is the model to use, null
// when none fits. The candidate stays as it is when the choice is not automatic or the memory is
// unknown.
std::pair<bool, const CatalogEntry*> choose_loadable_model(const ModelReads& m,
                                                           const CatalogEntry& candidate) {
  const std::uint64_t memory = system_memory(m);
  if (!m.languages.automatic || memory == 0) return {false, &candidate};
  if (fits_memory(candidate, memory)) return {false, &candidate};
  const auto [source, target] = lang::current_target_language(m.languages, m.settings);
  const CatalogEntry* other = supported_model_for_pair(m, source, target, m.settings.model_high_quality).use;
  // The replacement has to be another model and pass the same memory test as the candidate.
  if (other && em::model_id(*other) != em::model_id(candidate) && memory_need(*other) <= memory)
    return {true, fits_memory(*other, memory) ? other : nullptr};
  return {true, nullptr};
}

// Looks at the models folder again and selects a model from it. Without `force` it does nothing
// while files, a preparation, a load or a download are under way; with `force` it goes ahead and
// loads even a model that is already in use.
void switch_model(const ModelContext& m, bool force) {
  if (!force) {
    if (m.host.busy_with_files() || is_preparing(m.status) || m.life.pending_loads() != 0 ||
        catalogue_download_running(m.panel))
      return;
  }
  m.files.refresh();
  std::filesystem::path folder = models_folder(m.settings);
  // A missing default folder is not reported; the mark is for a folder set by the user.
  m.records.folder_missing = m.settings.models_dir && !m.files.is_directory(folder);
  reset_for_folder(m.panel, folder);
  if (m.choice.chosen() && !m.choice.entry()) {
    m.host.notify();  // a model file of the user's own stays
    return;
  }
  // What is left of an earlier switch is dropped before the new pick, so a failure now does not
  // restore a model from the old folder.
  m.choice.forget_previous();
  m.records.notice.reset();
  m.choice.set_pending(nullptr);
  m.load_failure.reset();
  const auto state_of = [&](const CatalogEntry& e) { return m.files.file_state(folder, e); };
  const CatalogEntry* candidate = m.settings.models_dir && force
                                      ? lang::usable_chosen_model(m.settings, folder, state_of)
                                      : lang::model_in_use(m.settings, folder, state_of);
  if (candidate) {
    // A null replacement is kept on purpose: it leads to the branch for no candidate below.
    if (const auto [changed, replacement] = choose_loadable_model(m, *candidate); changed)
      candidate = replacement;
  }
  if (!candidate) {
    // With no choice there is nothing to release; otherwise the model in use is released, as this
    // folder offers none to take its place.
    if (!m.choice.chosen()) m.status = st::NoModel{};
    else unload_active_model(m);
  } else {
    const ModelChoice wanted = ModelChoice::catalog(*candidate);
    // The model already chosen and loaded is not selected again unless forced. In that case the
    // record of the loaded choice must go first, or start_engine_for_model would find the choices
    // equal and keep the old file.
    if (force || !(m.choice.is(wanted) && m.life.loaded())) {
      // The file of the new folder loads, also when it has the name of the one loaded.
      if (force) m.life.forget_loaded_choice();
      m.host.select_model(wanted);
    }
  }
  if (model_setup_needed(m)) m.host.refresh_target_for_model();
  m.host.notify();
}

void set_models_folder(const ModelContext& m, std::optional<std::filesystem::path> folder) {
  // The default folder is stored as none, so picking it by hand equals having set no folder.
  if (folder && *folder == appdata::settings::models_dir()) folder.reset();
  if (folder == m.settings.models_dir) {
    switch_model(m, false);
    return;
  }
  // Must come before the switch, because models_folder reads the folder from the settings.
  m.settings.models_dir = std::move(folder);
  m.settings_store.save(m.settings);
  appdata::applog::write_line(fmt::format("models folder set to {}", models_folder(m.settings).string()));
  switch_model(m, true);
}

std::string model_display_name(const ModelChoice& choice) {
  if (const CatalogEntry* e = choice.entry()) {
    if (e->title) return std::string(*e->title);
    std::string size(e->size);
    // toupper is undefined for negative values, hence the cast. An entry without a title and with
    // size "8b" shows as "PLaMo 8B".
    for (char& c : size) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "PLaMo " + size;
  }
  return model_file_label(choice);
}

std::string model_file_label(const ModelChoice& choice) {
  if (const CatalogEntry* e = choice.entry()) return em::fmt_model_label(*e);
  std::filesystem::path path = *choice.path();
  // A trailing separator leaves no file name: "/models/foo/" becomes "/models/foo" and gives
  // "foo". The root is its own parent and stays, so its label is empty.
  if (!path.has_filename() && path.has_parent_path() && path.parent_path() != path) path = path.parent_path();
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || name == "/") return {};
  // The stem: up to the last ".", except that a name whose only "." leads stays whole.
  const std::size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  // A file name need not be UTF-8, and the label is shown as text.
  stem = engine::utf8::lossy(stem);
  constexpr std::string_view kPlamo = "plamo-3-translate-";
  if (stem.starts_with(kPlamo)) {
    // "plamo-3-translate-8b-q4.gguf" leaves "8b-q4" here and is shown as "8B · q4". Without a dash
    // after the size the whole stem is the label.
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
