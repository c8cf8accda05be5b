#pragma once

// The model menu: the pop-up of the status bar's model button. It shows the model in use or
// loading, the automatic choice by language with its two policies for the next translation,
// one row per installed model family and size, and the way to the Models window. Rendered as
// elements like the rest of the window; clicks come back by element id.

#include <optional>
#include <string_view>
#include <vector>

#include "app/view/translator_view.hpp"
#include "app/view/window_model.hpp"

namespace tolvane::view {

// The installed catalogue models the menu lists, in menu order: other families before PLaMo,
// then by family and size, the model in use first among equal sizes, then catalogue order;
// one entry per family and size.
std::vector<const CatalogEntry*> model_menu_entries(const TranslatorView& view);

// True when the two entries have the same family and size ("hy-mt2-7b").
bool same_model_size(const CatalogEntry& a, const CatalogEntry& b);

// One policy row: "policy-balanced" (policy 0) or "policy-quality" (1); the label is the mark
// and the policy's name, the value the next model's display name.
Element render_policy_row(bool selected, int policy, const CatalogEntry* next_model);

// The model line, the automatic row, the policy section, the licence link, the model rows and
// "manage-models", in that order, inside "model-menu-body" (its value is the menu's width in
// pixels, from the window's width).
std::vector<Element> render_model_menu(TranslatorView& view, float width);

// What the window does after a click in the menu.
enum class MenuFollowUp : std::uint8_t { None, OpenModels };

// A click on the menu element with this id.
MenuFollowUp model_menu_click(TranslatorView& view, std::string_view id);

// Turns the automatic choice by language on and lets the view pick the model for the pair in
// force; only redraws when it is on already.
void turn_automatic_model_on(TranslatorView& view);

}  // namespace tolvane::view
