#pragma once

// The buttons of the first-run setup. Every one that changes the user's first-run choices
// runs the same store procedure: it applies one change to the stored `FirstLanguages`,
// confirms the direct-translation choice, recomputes the recommendation, saves the settings
// and derives the automatic language pair from it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/first_run/context.hpp"
#include "app/models/models_list.hpp"
#include "app/models/panel_downloads.hpp"
#include "engine/models.hpp"

namespace tolvane::first_run {

using engine::models::CatalogEntry;

// One change to the stored first-run choices.
struct Change {
  enum class Direct : std::uint8_t { Keep, On, Off };
  std::optional<std::vector<std::string>> languages;  // the new list (none: the current one)
  Direct direct = Direct::Keep;
  std::optional<bool> light;
  std::optional<bool> later;
  std::optional<bool> shown;
};

// The store procedure; re-renders the view at the end.
void store_choices(const FirstRunContext& ctx, const Change& change);

void apply_light_on(const FirstRunContext& ctx);
void apply_light_off(const FirstRunContext& ctx);
void apply_direct_on(const FirstRunContext& ctx);
void apply_direct_off(const FirstRunContext& ctx);
void apply_shown_on(const FirstRunContext& ctx);
void apply_shown_off(const FirstRunContext& ctx);
void apply_later_on(const FirstRunContext& ctx);
void apply_later_off(const FirstRunContext& ctx);
// Removes a language (nothing when it is the last one or a setup model is being prepared).
void remove_language(const FirstRunContext& ctx, std::string_view code);
// Appends a language (nothing while a setup model is being prepared).
void apply_pair_choice(const FirstRunContext& ctx, std::string_view code);
void toggle_add_language(const FirstRunContext& ctx);

// The disk-room rule of a model the setup would download: the file is usable, the models
// folder's free space cannot be read, or it is at least the bytes still to download plus
// 1,000,000,000.
bool model_available(const FirstRunReads& ctx, const CatalogEntry& entry);
// The lighter model the quick-translation panel offers in place of the setup's download:
// the recommendation's lighter alternative when it is another model with room on the disk.
const CatalogEntry* quick_lighter_model(const FirstRunReads& ctx);
// The quick-translation panel's lighter model: cancels the running setup download and
// prepares the lighter one in its place.
void start_with_lighter_model(const FirstRunContext& ctx, models::PanelDownloads* downloads,
                              const CatalogEntry& entry);
// The model step's main button: records the agreement a PLaMo model needs, makes the model
// the pending one, clears the load failure, stores the choices and starts its download
// (or uses it when its file is ready). Only re-renders when the disk has no room for it.
void apply_model_choice(const FirstRunContext& ctx, models::PanelDownloads* downloads,
                        const CatalogEntry& model, const CatalogEntry* disk_shortage_model);
// Cancels the setup model's download; the partial file stays for a later resumption.
void cancel_model_download(const FirstRunContext& ctx, models::PanelDownloads* downloads,
                           const CatalogEntry& model);

}  // namespace tolvane::first_run
