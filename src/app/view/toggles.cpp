/*
 * Changes settings of the view and copies its translation. A setter given the value already in
 * force returns at once; otherwise it stores the value, saves, logs and only then applies the
 * effect, so the effect runs with the new value in place.
 */
#include "app/view/toggles.hpp"

#include <fmt/format.h>

#include "app/view/request.hpp"
#include "appdata/applog.hpp"

namespace tolvane::view {

namespace {

// Stores one switch: ignores the value in force, saves, logs "<label> on|off", applies.
template <typename Apply>
void switch_setting(TranslatorView& view, bool& setting, bool on, std::string_view label, Apply apply) {
  if (setting == on) return;
  setting = on;
  view.ports.settings_store.save(view.settings);
  appdata::applog::write_line(fmt::format("{} {}", label, on ? "on" : "off"));
  apply();
  view.notify();
}

}  // namespace

void set_document_token_limits(TranslatorView& view, std::uint64_t chunk, std::uint64_t history) {
  auto& doc = view.settings.document;
  // One differing limit is enough: going from (1000, 500) to (1000, 800) saves and reruns, while
  // repeating (1000, 800) does nothing.
  if (doc.chunk_tokens == chunk && doc.history_tokens == history) return;
  doc.chunk_tokens = chunk;
  doc.history_tokens = history;
  view.ports.settings_store.save(view.settings);
  appdata::applog::write_line(
      fmt::format("long texts: chunks of {} tokens, history of {} tokens", chunk, history));
  rerun_after_setting_change(view);
}

void set_resident(TranslatorView& view, bool on) {
  switch_setting(view, view.settings.resident, on, "staying resident", [&] {
    // The platform port may be null; the setting is saved and logged all the same.
    if (view.ports.platform) view.ports.platform->update_dock_menu_labels(on);
  });
}

void set_double_copy(TranslatorView& view, bool on) {
  switch_setting(view, view.settings.double_copy, on, "double copy", [&] {
    if (view.ports.platform) view.ports.platform->set_double_copy_watch(on);
  });
}

void set_sync_scroll(TranslatorView& view, bool on) {
  // The scroll handler reads the setting at every event.
  switch_setting(view, view.settings.sync_scroll, on, "synchronized scrolling", [] {});
}

void copy_translation(TranslatorView& view) {
  if (view.output.empty()) return;
  if (view.ports.platform) view.ports.platform->write_clipboard(view.output.text());
  // The delayed task may outlive the view, so it holds a weak handle and does nothing once that
  // has expired.
  std::weak_ptr<TranslatorView*> weak = view.weak();
  view.output.mark_copied(view.ports.main.after(kCopiedResetDelay, [weak] {
    if (auto self = weak.lock()) {
      TranslatorView& v = **self;
      v.output.copied_mark_expired();
      v.notify();
    }
  }));
  // Shows the copied mark now; the delayed task notifies again when the mark expires.
  view.notify();
}

}  // namespace tolvane::view
