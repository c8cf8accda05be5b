#pragma once

// The translator window's language state, the pair in force and the target it gives for a
// source, and the item lists of its source and target selects.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lang/choices.hpp"
#include "appdata/settings.hpp"
#include "engine/models.hpp"
#include "engine/types.hpp"

namespace tolvane::lang {

using appdata::settings::Settings;
using CodePair = std::pair<std::string_view, std::string_view>;

// The model family of a catalogue model's prompt format (PLaMo has no pair table; Hy-MT2
// and Index-Translate have one each).
constexpr engine::Family model_family(engine::models::PromptFormat format) {
  using F = engine::models::PromptFormat;
  switch (format) {
    case F::HyMt2: return engine::Family::HyMt2;
    case F::IndexTranslate: return engine::Family::Index;
    case F::PlamoPfml: break;
  }
  return engine::Family::Plamo;
}

struct LanguageState {
  // Automatic direction was switched on while the pair shown differed from the target in force.
  bool pair_changed = false;
  // The pair shown then; meaningful only while `pair_changed` is set.
  TargetLanguage previous_pair = appdata::settings::FixedTarget{"en"};
  // Explicit target of explicit-pair mode.
  std::optional<std::string_view> target;
  // Explicit source; none means automatic detection.
  std::optional<std::string_view> source;
  // The explicit source of a family without a pair table, kept while one with a table is used.
  std::optional<std::string_view> remembered_source;
  // Automatic direction: the target follows the settings and the source is detected.
  bool automatic = true;
  // The user picked the explicit source in explicit-pair mode.
  bool source_chosen = false;
  engine::Family family = engine::Family::Plamo;
};

// The value of the source select: automatic detection, or one code.
struct SourceChoice {
  std::optional<std::string_view> code;
  bool operator==(const SourceChoice&) const = default;
};

// The item list of the target select.
struct TargetGroup {
  std::size_t section = 0;
  std::vector<std::size_t> rows;
};

struct TargetList {
  // Suggested targets, frequent languages, other languages.
  std::array<std::vector<Choice<TargetLanguage>>, 3> sections;
  // The groups shown: a section and the numbers of its rows that are shown.
  std::vector<TargetGroup> groups;
  // Whether the row just chosen was the automatic row; shared with the window.
  std::shared_ptr<bool> automatic_row = std::make_shared<bool>(false);
  // 0, 1 or 2: how the first row of section 1 is treated.
  int mode = 2;

  // A list of three sections; rows of sections 2 and 3 equal (value and label) to a row of
  // section 1 are dropped. Every row is shown.
  static TargetList from_sections(std::array<std::vector<Choice<TargetLanguage>>, 3> sections);
  // Shows the rows that match a typed query (all rows for an empty query).
  void apply_query(std::string_view query);
  // The select took the row of a section as its value: sets the automatic-row flag.
  void choose(std::size_t section, std::size_t row);
  const Choice<TargetLanguage>& row(std::size_t section, std::size_t index) const {
    return sections[section][index];
  }
};

// The first (group, row-in-group) holding the target; mode 0 never answers row 0 of section 1.
// Only tests call this: they check where a target sits in the list.
std::optional<std::pair<std::size_t, std::size_t>> target_position(const TargetList& list,
                                                                   const TargetLanguage& target);
// The next row of one group, at or after `position`, that matches the query.
// Only tests call this: they check the search through one group.
std::optional<std::size_t> next_matching_row(const TargetList& list, const TargetGroup& group,
                                             std::string_view query, std::size_t position);

constexpr bool has_pair_table(engine::Family family) {
  return family == engine::Family::HyMt2 || family == engine::Family::Index;
}
// The pair is in the family's table and every descriptor of the family supports it.
bool is_usable_pair(engine::Family family, std::string_view source, std::string_view target);
// The usable pairs of the family's table, in table order; none without a table.
std::optional<std::vector<CodePair>> family_pairs(engine::Family family);

TargetLanguage effective_pair(const LanguageState& state, const Settings& settings);
bool apply_target_choice(LanguageState& state, const TargetLanguage& choice, bool automatic_row,
                         Settings& settings);
void set_model_family(LanguageState& state, engine::Family family, const Settings& settings);
void reset_to_settings(LanguageState& state, const Settings& settings);
bool sync_needed(const LanguageState& state, const Settings& settings);
std::vector<CodePair> user_pairs(bool pair_changed, bool automatic, const Settings& settings);
// What the target of a text is worked out from: the pair in force and, while no source is
// chosen, the user's pairs by source (`user_pairs`).
struct PairInForce {
  TargetLanguage pair;
  std::vector<CodePair> user_pairs;
};
PairInForce pair_in_force(const LanguageState& state, const Settings& settings);
// A language code with "ja(easy)" read as "ja".
std::string_view plain_code(std::string_view code);
// The target for a source: the user's pair that starts with it, else the pair in force.
appdata::settings::TargetLanguage find_target_language(const LanguageState& languages,
                                                       const appdata::settings::Settings& settings,
                                                       std::optional<std::string_view> code);
// The target code for a source: the target of the user's pair that starts with it, else the
// pair's own target for it (`target_for_source`).
std::string target_of(const appdata::settings::TargetLanguage& pair, std::span<const CodePair> user_pairs,
                      std::optional<std::string_view> code);
// The target code of an entry for a source ("ja(easy)" counts as "ja").
std::string target_for_source(const appdata::settings::TargetLanguage& entry,
                              std::optional<std::string_view> source);
// The (optional source, target) pair shown for the text tab.
std::pair<std::optional<std::string>, std::string> current_target_language(
    const LanguageState& languages, const appdata::settings::Settings& settings);
// The new source and the target setting to apply after a swap.
struct SwapResult {
  std::string_view source;
  TargetLanguage target;
  bool operator==(const SwapResult&) const = default;
};
// None when there is no swap.
std::optional<SwapResult> swap_languages(const LanguageState& state, const Settings& settings,
                                         std::optional<std::string_view> detected);
bool store_external_languages(const LanguageState& state, Settings& settings);

// Only tests call this: they check the codes the lists offer.
std::span<const std::string_view> selectable_codes();
TargetList target_choices(const Settings& settings, bool all_codes);
Choice<TargetLanguage> pair_choice(const TargetLanguage& target);
std::string pair_title(const TargetLanguage& target);
std::vector<Choice<SourceChoice>> source_select_choices();

}  // namespace tolvane::lang
