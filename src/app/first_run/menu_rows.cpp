/*
 * Builds the setup's menu buttons one per call: the caller's row struct holds a next index that
 * moves on with each button returned, and an empty result ends the rows.
 */
#include "app/first_run/menu_rows.hpp"
#include "app/lang/licence.hpp"

#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/models/choice.hpp"
#include "app/models/model_control.hpp"

namespace tolvane::first_run {

namespace em = engine::models;

std::optional<MenuButton> license_agreement_row(ModelRows& rows) {
  if (rows.next >= rows.entries.size()) return std::nullopt;
  const CatalogEntry& e = *rows.entries[rows.next++];
  MenuButton b;
  b.entry = &e;
  b.id = std::string(em::model_id(e));
  const auto& s = *rows.settings;
  b.marked = !rows.no_check && s.model && *s.model == b.id;
  const auto choice = models::ModelChoice::catalog(e);
  // Until the agreement is recorded, a PLaMo model shows the consent label and no mark, even if it
  // is the model in the settings.
  if (e.format == em::PromptFormat::PlamoPfml && !lang::licence_agreed(s)) {
    b.agreement = true;
    b.marked = false;
    b.label = i18n::text("setup.agree_use") + " · " + models::model_file_label(choice);
  } else {
    b.label = std::string(b.marked ? "✓" : " ") + " " + models::model_display_name(choice);
  }
  return b;
}

std::optional<PromptButton> prompted_id(PromptRows& rows) {
  if (rows.next >= rows.items.size()) return std::nullopt;
  const PromptItem& item = rows.items[rows.next];
  // End stops without moving next, so later calls stop here too.
  if (item.kind == PromptItemKind::End) return std::nullopt;
  ++rows.next;
  return PromptButton{"prompted-" + item.code, lang::language_display_name(item.code), item.code, item.kind};
}

}  // namespace tolvane::first_run
