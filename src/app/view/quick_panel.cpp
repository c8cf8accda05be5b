/*
 * Decides whether the quick panel is shown and builds its elements from the first model's download
 * record, its partial file on disk and the state of the system engine. The record tells a running
 * or verifying download; without one, the partial file tells a paused download from one not yet
 * begun. Elements are added on each render even when hidden, with `visible` saying which to draw.
 */
#include "app/view/quick_panel.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/first_run/handlers.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/format.hpp"
#include "app/models/model_control.hpp"

namespace tolvane::view::quick {

namespace {

using i18n::text;

// A size in bytes as "1.2 GB" / "350 MB" / "12 KB", decimal units, the interface's decimal mark.
std::string format_size(std::uint64_t bytes) {
  // The unit is chosen before rounding, so 999,600,000 bytes read "1000 MB". Only the GB form has
  // a decimal, hence only it needs the interface's mark.
  const double b = static_cast<double>(bytes);
  if (b >= 1e9) return lang::interface_decimal_text(fmt::format("{:.1f}", b / 1e9)) + " GB";
  if (b >= 1e6) return fmt::format("{:.0f} MB", b / 1e6);
  if (b >= 1e3) return fmt::format("{:.0f} KB", b / 1e3);
  return fmt::format("{} B", bytes);
}

// Null means no download is recorded for the entry. The pointer leads into the panel's own map, so
// use it at once and do not keep it across changes to the downloads.
const models::DownloadRecord* download_of(const TranslatorView& view, const CatalogEntry& entry) {
  const auto found = view.models_panel.downloads.find(engine::models::model_id(entry));
  return found == view.models_panel.downloads.end() ? nullptr : &found->second;
}

// Some installed pair has both codes among the user's first-run languages.
bool installed_pair_within_languages(const TranslatorView& view) {
  return view.settings.first_languages && view.quick.installed_within(view.settings.first_languages->languages);
}

}  // namespace

// Due only when setup is no longer needed, the quick path is offered, no model is loaded yet and a
// download entry is set. A recorded load failure of that entry hides the panel.
bool quick_progress_due(const TranslatorView& view) {
  if (models::model_setup_needed(view.model_reads()) || !view.quick.offered() || view.model_life.loaded())
    return false;
  const CatalogEntry* entry = view.setup.download_entry;
  if (!entry) return false;
  return !view.models_panel.load_failures.contains(engine::models::model_id(*entry));
}

void render_quick_progress(TranslatorView& view, WindowModel& model) {
  // Each returned reference is used up before the next `add`, because growing the element list may
  // move the elements.
  auto add = [&model](std::string id, bool visible) -> Element& {
    Element e;
    e.id = std::move(id);
    e.visible = visible;
    model.elements.push_back(std::move(e));
    return model.elements.back();
  };
  const CatalogEntry* entry = view.setup.download_entry;
  std::string name;
  const models::DownloadRecord* record = nullptr;
  std::optional<std::uint64_t> partial;
  if (entry) {
    name = models::model_display_name(ModelChoice::catalog(*entry));
    record = download_of(view, *entry);
    const auto state = view.ports.files.file_state(models::models_folder(view.settings), *entry);
    if (state.partial && *state.partial > 0) partial = state.partial;
  }
  // A record that is verifying has its bytes already, so the bar and the pause button are hidden
  // for it.
  const bool downloading = record && !record->verifying;

  add("quick-panel", true);
  Element& bar = add("quick-progress", downloading);
  if (downloading) {
    // 350 MB done of 1,400 MB gives "25". A total of zero counts as 0 percent rather than dividing
    // by it, and the clamp keeps the bar within 0 to 100.
    float percent = record->total == 0 ? 0.0f
                                       : static_cast<float>(static_cast<double>(record->done) /
                                                            static_cast<double>(record->total) * 100.0);
    bar.value = fmt::format("{:.0f}", std::clamp(percent, 0.0f, 100.0f));
  }

  Element& state = add("quick-state", true);
  // The order matters: a record outranks the partial file, which is also present on disk while a
  // download runs. `partial` is set only with an entry, so reading `entry->bytes` in the paused
  // case needs no further check.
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
  // Resume needs bytes on disk and no record, pause needs a record, so the two are never visible
  // together.
  add("quick-resume", entry && !record && partial.has_value()).label = text("quick.resume");

  const bool system_engine = view.settings.quick_translation && installed_pair_within_languages(view);
  add("quick-engine", true).label = text(system_engine ? "quick.engine_macos" : "quick.engine_waiting");
  // The first-run recommendation's lighter model, with what is left to download of it.
  const CatalogEntry* lighter = first_run::quick_lighter_model(view.first_run_reads());
  Element& light = add("quick-lighter", lighter != nullptr);
  light.label = text("quick.lighter");
  if (lighter) {
    const auto state = view.ports.files.file_state(models::models_folder(view.settings), *lighter);
    // The cap keeps the unsigned subtraction below from wrapping when the partial file is as large
    // as the model or larger. With 900 MB present of 1.2 GB, the label says "300 MB".
    const std::uint64_t present = std::min(state.partial_bytes(), lighter->bytes);
    light.label =
        text("quick.lighter", {{"model", models::model_display_name(ModelChoice::catalog(*lighter))},
                               {"size", format_size(lighter->bytes - present)}});
  }
}

}  // namespace tolvane::view::quick
