#pragma once

// The first-run setup page as plain data: the language step and the model step, rebuilt
// from the main view, the Models window's state and the disk at every render. The Qt page
// draws the items in order; a click comes back by element id to `click`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/first_run/context.hpp"
#include "app/first_run/recommendation.hpp"
#include "app/models/models_list.hpp"
#include "app/models/panel_downloads.hpp"

namespace tolvane::first_run {

struct Item {
  enum class Kind : std::uint8_t {
    Title,         // the page title
    Paragraph,     // body text
    Heading,       // semibold text
    Text,          // small text
    Muted,         // small text in the muted colour
    Hint,          // extra-small muted text
    Message,       // small text in the message (attention) colour
    Language,      // a chosen language's name
    Button,        // a button
    Link,          // small text drawn as a link; its click opens an address
    AccentButton,  // the main button of a row
    IconButton,    // a small button with a close icon and a tooltip
    Checkbox,
    Progress,  // 0..100 in `value`
    Select,    // a searchable select over `options` (code, name)
    Row,       // the following items up to EndRow stand on one wrapping line
    EndRow,
  };
  Kind kind = Kind::Text;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
  int value = 0;  // a progress percentage; a select's chosen option (-1: none)
  std::string tooltip;
  std::vector<std::pair<std::string, std::string>> options;
};

struct Page {
  std::vector<Item> items;
  const Item* find(std::string_view id) const;
  // One line per item: kind, id, label and the flags that differ from the defaults.
  std::string dump() const;
};

// The uncovered pairs of the recommendation and whether a larger model would cover some.
struct RecommendationSummary {
  std::vector<Pair> uncovered;
  const CatalogEntry* choice = nullptr;
  bool larger_model_would_cover = false;
};

// What the language step hands to the model step.
struct ModelStepInput {
  bool show = false;
  const CatalogEntry* step_model = nullptr;
  RecommendationSummary summary;
  RecommendationContext context;
  std::vector<const CatalogEntry*> catalog;
  bool preparing = false;
  std::vector<Pair> requested;
  bool narrow = false;
  std::vector<std::string> languages;
};

// Why the model card's model cannot be used as it is: too little room on the disk, a
// storage error, a failed or unverified download, or a failed load.
// NotOnServer: the hub answered that it has no such file (a download failure of its own words).
enum class CardFailure : std::uint8_t { DiskShortage, Storage, Download, NotOnServer, Verification, Load };

// The decisions of the model card.
struct ModelCard {
  std::optional<CardFailure> failure;
  const CatalogEntry* shortage_model = nullptr;
  const CatalogEntry* smaller = nullptr;
  const CatalogEntry* shown = nullptr;
  bool usable = false;
  bool needs_terms = false;
  std::string main_label;
  bool retry_only = false;
  const CatalogEntry* plamo_offer = nullptr;
  bool undo = false;
  std::string undo_label;
  const CatalogEntry* lighter = nullptr;
  std::string lighter_label;
  std::string coverage;
  std::string failure_message;
  std::vector<Pair> covered;
};

// The smaller-model test: the family covers every covered pair and the file is usable,
// complete or fits the free space (never with the free space unknown).
bool replacement_fits(const FirstRunReads& ctx, std::span<const Pair> covered,
                      std::optional<std::uint64_t> free, const CatalogEntry& entry);
ModelCard decide_model_card(const FirstRunReads& ctx, const ModelStepInput& input);

ModelStepInput model_step_input(const FirstRunReads& ctx, float width_px, float rem);
void render_model_step(const FirstRunReads& ctx, const ModelStepInput& input, Page& page);
// The whole setup page for the width available to it.
Page render_language_step(const FirstRunReads& ctx, float width_px, float rem);

// A model or language on its way: loading, measuring or a catalogue download running.
bool model_on_its_way(const FirstRunReads& ctx);

// What a click needs beyond the view.
struct ClickHost {
  models::PanelDownloads* downloads = nullptr;
  std::function<void()> open_models;
  // Opens a web address in the system's browser.
  std::function<void(const std::string& url)> open_url;
};
// A click on a page element; false when the element is not on the page now or disabled.
bool click(const FirstRunContext& ctx, const ClickHost& host, std::string_view id, float width_px = 1100,
           float rem = 16);
// A language chosen in the "Other languages…" select.
void choose_other_language(const FirstRunContext& ctx, std::string_view code);

}  // namespace tolvane::first_run
