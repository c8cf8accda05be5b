#pragma once

// The model the view translates with, as the user and the automatic choice decided it: the
// choice in force, the one loaded before the current switch (it comes back when the new one
// fails), the catalogue entry being prepared, and the Models window's requests that wait
// (a model to use once the files are done, updates to install, a release to finish). The
// state is private: the model choice and model control modules change it through the
// operations below, and the rest of the program only asks.

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "app/models/choice.hpp"

namespace tolvane::models {

class ModelChoiceState {
 public:
  // ---- The choice in force ----
  const std::optional<ModelChoice>& current() const { return current_; }
  bool chosen() const { return current_.has_value(); }
  // The catalogue entry of the choice; null for a model file or no choice.
  const CatalogEntry* entry() const { return current_ ? current_->entry() : nullptr; }
  // Whether the choice in force equals `choice`.
  bool is(const ModelChoice& choice) const { return current_ && model_choice_eq(*current_, choice); }
  void choose(ModelChoice choice) { current_ = std::move(choice); }
  // No model is chosen any more (the automatic choice found none that fits).
  void clear() { current_.reset(); }

  // ---- The choice loaded before the current switch ----
  const std::optional<ModelChoice>& previous() const { return previous_; }
  // Records the choice in force as the previous one before a switch to `next`. While
  // nothing is loaded the earlier record stays; an equal choice records none.
  void remember_before(const ModelChoice& next, bool loaded);
  // The initial record of the construction: the default model to come back to.
  void set_previous(ModelChoice choice) { previous_ = std::move(choice); }
  void forget_previous() { previous_.reset(); }
  std::optional<ModelChoice> take_previous() { return std::exchange(previous_, std::nullopt); }

  // ---- The catalogue entry being prepared (downloaded, set up, loaded) ----
  const CatalogEntry* pending() const { return pending_; }
  void set_pending(const CatalogEntry* entry) { pending_ = entry; }
  const CatalogEntry* take_pending() { return std::exchange(pending_, nullptr); }

  // ---- Requests that wait for the files to be done or the model to be released ----
  // A ready model picked while the view was busy with files; the last pick counts.
  void defer_use(const CatalogEntry* entry) { deferred_use_ = entry; }
  // Only tests call this: they read the pick that waits.
  const CatalogEntry* deferred_use() const { return deferred_use_; }
  const CatalogEntry* take_deferred_use() { return std::exchange(deferred_use_, nullptr); }
  // Downloaded replacements to install once the view is idle.
  void defer_update(const CatalogEntry* entry) { deferred_updates_.push_back(entry); }
  std::vector<const CatalogEntry*> take_deferred_updates() { return std::exchange(deferred_updates_, {}); }
  // Replacements installed when the worker answers the release sent for them, one list a
  // release, in the order sent: every release sent records a list (empty when nothing waits
  // for it), and every release the worker reports takes the oldest.
  // Only tests call this: they queue installs behind releases they send.
  void install_after_release(std::vector<const CatalogEntry*> entries) {
    release_updates_.emplace_back(std::move(entries));
  }
  void release_sent() { release_updates_.emplace_back(); }
  // Adds the entry to the list of the release sent last, in place of an entry of the same file.
  void install_after_last_release(const CatalogEntry* entry);
  std::optional<std::vector<const CatalogEntry*>> take_release_update();
  // A new worker answers none of the old one's releases.
  void forget_releases() { release_updates_.clear(); }
  // The deleted model whose setting is forgotten when the worker releases it.
  void forget_after_release(const CatalogEntry* entry) { forget_after_release_ = entry; }
  const CatalogEntry* take_forgotten() { return std::exchange(forget_after_release_, nullptr); }

 private:
  std::optional<ModelChoice> current_;
  std::optional<ModelChoice> previous_;
  const CatalogEntry* pending_ = nullptr;
  const CatalogEntry* deferred_use_ = nullptr;
  std::vector<const CatalogEntry*> deferred_updates_;
  std::deque<std::vector<const CatalogEntry*>> release_updates_;
  const CatalogEntry* forget_after_release_ = nullptr;
};

}  // namespace tolvane::models
