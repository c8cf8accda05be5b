#include "app/models/choice_state.hpp"

namespace tolvane::models {

void ModelChoiceState::remember_before(const ModelChoice& next, bool loaded) {
  std::optional<ModelChoice> old = std::exchange(previous_, std::nullopt);
  if (!loaded) {
    previous_ = std::move(old);
    return;
  }
  if (!current_) return;
  // Two catalogue choices (or two files) record the current one only when they differ; a
  // switch between a catalogue model and a file always records it.
  if (current_->value.index() != next.value.index() || !model_choice_eq(*current_, next))
    previous_ = current_;
}

void ModelChoiceState::install_after_last_release(const CatalogEntry* entry) {
  if (release_updates_.empty()) release_updates_.emplace_back();
  std::vector<const CatalogEntry*>& list = release_updates_.back();
  std::erase_if(list, [&](const CatalogEntry* e) { return e->file_name == entry->file_name; });
  list.push_back(entry);
}

std::optional<std::vector<const CatalogEntry*>> ModelChoiceState::take_release_update() {
  if (release_updates_.empty()) return std::nullopt;
  std::vector<const CatalogEntry*> entries = std::move(release_updates_.front());
  release_updates_.pop_front();
  return entries;
}

}  // namespace tolvane::models
