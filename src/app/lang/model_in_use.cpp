/*
 * Picks the catalogue entry to load from the settings, the licence agreement and the state of the
 * model files. `model_in_use` tries the chosen model first, then the default model, then the
 * built-in catalogue in its order, and answers null when nothing fits. Both selection functions
 * read file states through `state_of`, and nothing here changes the settings.
 */
#include "app/lang/model_in_use.hpp"
#include "app/lang/licence.hpp"

#include <algorithm>

namespace tolvane::lang {

namespace models = engine::models;

namespace {

using Kind = models::ModelFileState::Kind;

bool entry_needs_terms(const CatalogEntry& entry) { return !models::format_is_open_licence(entry.format); }

// The descriptor's mark and the entry family's mark agree.
bool marks_agree(const CatalogEntry& entry, const models::ModelFamilyInfo& info) {
  // A family record with both marks set, or with neither, agrees with no entry, so its entries are
  // never usable.
  return (info.needs_agreement && !info.open_licence && entry_needs_terms(entry)) ||
         (info.open_licence && !info.needs_agreement && !entry_needs_terms(entry));
}

bool is_present(Kind kind) {
  // An invalid file counts as present but not as ready: it keeps the user's choice in
  // `usable_chosen_model`, while the catalogue search in `model_in_use` passes it over.
  return kind == Kind::Downloaded || kind == Kind::Outdated || kind == Kind::Invalid;
}
bool is_ready(Kind kind) { return kind == Kind::Downloaded || kind == Kind::Outdated; }

}  // namespace

bool is_usable_entry(const CatalogEntry& entry, const appdata::settings::Settings& settings) {
  const auto* info = models::family_of(entry);
  if (info == nullptr || !marks_agree(entry, *info)) return false;
  return !entry_needs_terms(entry) || lang::licence_agreed(settings);
}

const CatalogEntry* usable_chosen_model(const appdata::settings::Settings& settings,
                                        const std::filesystem::path& models_folder,
                                        const models::FileStateOf& state_of) {
  auto state = [&](const CatalogEntry& e) { return models::entry_file_state(models_folder, e, state_of); };
  if (settings.model) {
    if (const auto* entry = models::find_entry(*settings.model)) {
      if (is_usable_entry(*entry, settings) && is_present(state(*entry).kind)) {
        return entry;
      }
    }
  }
  // The default model is offered only after the agreement, whatever its own format asks for.
  if (!lang::licence_agreed(settings)) return nullptr;
  const auto* fallback = models::default_model(models_folder, state_of);
  if (fallback == nullptr) return nullptr;
  const auto* info = models::family_of(*fallback);
  return info != nullptr && marks_agree(*fallback, *info) ? fallback : nullptr;
}

const CatalogEntry* model_in_use(const appdata::settings::Settings& settings,
                                 const std::filesystem::path& models_folder,
                                 const models::FileStateOf& state_of) {
  auto state = [&](const CatalogEntry& e) { return models::entry_file_state(models_folder, e, state_of); };
  // A chosen model whose terms are not accepted ends the search here: its entry when the file is
  // ready, null otherwise. The default model and the catalogue are not tried.
  if (settings.model && !lang::licence_agreed(settings)) {
    if (const auto* entry = models::find_entry(*settings.model)) {
      const auto* info = models::family_of(*entry);
      if (info != nullptr && info->needs_agreement && entry_needs_terms(*entry)) {
        return is_ready(state(*entry).kind) ? entry : nullptr;
      }
    }
  }
  if (const auto* chosen = usable_chosen_model(settings, models_folder, state_of)) return chosen;
  if (settings.model_fixed) return nullptr;
  for (const auto* entry : models::builtin_catalog()) {
    if (is_usable_entry(*entry, settings) && is_ready(state(*entry).kind)) return entry;
  }
  return nullptr;
}

void move_entry_last(std::vector<const CatalogEntry*>& entries, const CatalogEntry* entry) {
  if (entry == nullptr) return;
  // Entries are matched by file name, so another object for the same file goes too; null elements
  // stay. The vector holds plain pointers, so erasing frees nothing.
  std::erase_if(entries,
                [&](const CatalogEntry* e) { return e != nullptr && e->file_name == entry->file_name; });
  entries.push_back(entry);
}

}  // namespace tolvane::lang
