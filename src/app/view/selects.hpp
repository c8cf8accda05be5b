#pragma once

// The language selects of the translator window and the rules that keep them in step with
// the language state: the source select, the target select, the automatic pair and the
// adjustment of the pair to a chosen model, and the relocalisation of every select.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/lang/section_search.hpp"
#include "app/view/translator_view.hpp"

namespace tolvane::view {

// ---- Source select ----
void rebuild_source_select(TranslatorView& view);
void on_source_confirmed(TranslatorView& view, std::optional<lang::SourceChoice> choice);
// Takes the pair-override mark; when it was set, the source select follows the settings again
// and the loaded file's model requirement is checked again.
void drop_pair_override(TranslatorView& view);
std::uint8_t source_support_rank(const std::vector<const CatalogEntry*>& candidates,
                                 const TargetLanguage& pair, std::optional<std::string_view> code);
// The closed source select's title while automatic detection is chosen.
std::string detected_source_title(const TranslatorView& view);

// ---- Target select ----
void rebuild_target_select(TranslatorView& view, std::optional<std::vector<const CatalogEntry*>> candidates);
void on_target_confirmed(TranslatorView& view, std::optional<TargetLanguage> choice);
std::uint8_t target_support_rank(const std::vector<const CatalogEntry*>& candidates,
                                 std::optional<std::string_view> source, const TargetLanguage& item);
// The title of the automatic target entries.
std::string auto_target_label(const TranslatorView& view);

// ---- Automatic pair and pair adjustment ----
void set_automatic_pair(TranslatorView& view, std::optional<appdata::settings::AutoPair> pair);
void adjust_pair_to_model(TranslatorView& view, const CatalogEntry& entry);
void clear_pair_adjusted_notice(TranslatorView& view);

// ---- Search ----
// The rows of a select's list that match a typed query, in list order.
template <typename V>
std::vector<std::size_t> matching_rows(const std::vector<lang::Choice<V>>& items, std::string_view query) {
  lang::SectionSearch<V> search{std::span(&items, 1), 0, std::string(query)};
  if (auto found = lang::next_matching_section(search)) return std::move(found->positions);
  return {};
}
// The rows of the target select as it shows them (its groups one after another) that match a
// typed query, section by section.
std::vector<std::size_t> matching_target_rows(const lang::TargetList& list, std::string_view query);

// ---- Relocalisation ----
// Rebuilds every select and placeholder in the interface language now in force.
void relocalize_controls(TranslatorView& view);

}  // namespace tolvane::view
