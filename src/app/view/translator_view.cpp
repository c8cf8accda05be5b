#include "app/view/translator_view.hpp"

#include <algorithm>

#include "app/view/text_utf.hpp"

namespace tolvane::view {

// ---- The view -----------------------------------------------------------------------------

TranslatorView::TranslatorView(Ports p, appdata::settings::Settings s)
    : own_settings_(p.running_settings ? nullptr
                                       : std::make_unique<appdata::settings::Settings>(std::move(s))),
      ports(p),
      settings(p.running_settings ? *p.running_settings : *own_settings_),
      subscribers_(std::make_shared<std::map<std::uint64_t, std::function<void()>>>()),
      self_(std::make_shared<TranslatorView*>(this)) {}

TranslatorView::~TranslatorView() {
  // Results still on their way to the main thread find the weak handle expired and do
  // nothing; the background work itself ends before the members go (the executor is
  // destroyed first).
  self_.reset();
}

models::ModelContext TranslatorView::model_context() {
  return {model_life, model_choice, status,       model_records, load_failure,         models_panel, settings,
          languages,  devices,      ports.worker, ports.files,   ports.settings_store, *model_host_};
}

models::ModelReads TranslatorView::model_reads() const {
  return {model_life, model_choice, status,  model_records, load_failure, models_panel,
          settings,   languages,    devices, ports.files,   *model_host_};
}

first_run::FirstRunContext TranslatorView::first_run_context() {
  return {setup, model_context(), *first_run_host_};
}

first_run::FirstRunReads TranslatorView::first_run_reads() const {
  return {setup, model_reads(), *first_run_host_};
}

Subscription TranslatorView::subscribe(std::function<void()> on_change) {
  const std::uint64_t id = next_subscriber_++;
  (*subscribers_)[id] = std::move(on_change);
  std::weak_ptr<std::map<std::uint64_t, std::function<void()>>> weak = subscribers_;
  return Subscription([weak, id] {
    if (auto subs = weak.lock()) subs->erase(id);
  });
}

void TranslatorView::notify() {
  ++revision_;
  // A subscriber may unsubscribe while it is called: walk a copy of the keys.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, fn] : *subscribers_) ids.push_back(id);
  for (std::uint64_t id : ids) {
    auto it = subscribers_->find(id);
    if (it != subscribers_->end() && it->second) it->second();
  }
}


}  // namespace tolvane::view
