#pragma once

// Two row builders that other lists pull buttons from one by one: the model menu's rows
// (the model in use marked, a PLaMo row turned into the agreement offer while its terms are
// not agreed to) and the language buttons of the main view's language prompts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "appdata/settings.hpp"
#include "engine/models.hpp"

namespace tolvane::first_run {

using engine::models::CatalogEntry;

struct MenuButton {
  std::string id;  // the model's name
  std::string label;
  bool marked = false;
  bool agreement = false;  // the row offers the agreement to PLaMo's terms
  const CatalogEntry* entry = nullptr;
};

// The model menu's rows over the entries, in order.
struct ModelRows {
  std::span<const CatalogEntry* const> entries;
  bool no_check = false;  // the model is chosen automatically: no row is marked
  const appdata::settings::Settings* settings = nullptr;
  std::size_t next = 0;
};
std::optional<MenuButton> license_agreement_row(ModelRows& rows);

// What a prompted language becomes when pressed; `End` ends the usable items.
enum class PromptItemKind : std::uint8_t { Source = 0, Target = 1, End = 2 };
struct PromptItem {
  std::string code;
  PromptItemKind kind = PromptItemKind::Source;
};
struct PromptButton {
  std::string id;  // "prompted-" and the code
  std::string label;
  std::string code;
  PromptItemKind kind = PromptItemKind::Source;
};
struct PromptRows {
  std::span<const PromptItem> items;
  std::size_t next = 0;
};
// Only tests call this: they walk the prompt rows step by step.
std::optional<PromptButton> prompted_id(PromptRows& rows);

}  // namespace tolvane::first_run
