/*
 * Works out which languages a translation runs between and builds the rows of the target and
 * source lists. `effective_pair` turns the language state and the settings into the pair in force;
 * the swap, the current target and the reset build on it. In automatic mode the settings decide,
 * unless a changed pair is kept in the state; otherwise the model family matters, since a family
 * with a pair table takes only pairs from that table. `target_choices` fills three sections, and a
 * `TargetList` keeps the matching row positions of each as groups.
 */
#include "app/lang/state.hpp"

#include <algorithm>
#include <tuple>

#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/lang/section_search.hpp"
#include "appdata/languages.hpp"
#include "appdata/languages_text.hpp"
#include "engine/hy_mt2.hpp"
#include "engine/models.hpp"

namespace tolvane::lang {

namespace al = appdata::languages;
using appdata::settings::FixedTarget;
using appdata::settings::TargetPair;

namespace {

TargetLanguage fixed(std::string_view code) { return FixedTarget{std::string(code)}; }
TargetLanguage pair_of(std::string_view a, std::string_view b) {
  return TargetPair{std::string(a), std::string(b)};
}

bool valid_here(const TargetLanguage& t) {
  // "ja(easy)" is valid only as a fixed target; as a side of a pair it fails the table test below.
  if (const auto* f = std::get_if<FixedTarget>(&t))
    return al::is_table_code(f->code) || f->code == al::kJapaneseEasy;
  const auto& p = std::get<TargetPair>(t);
  return al::is_table_code(p.first) && al::is_table_code(p.second);
}

// A code from outside as the canonical copy, "ja(easy)" read as "ja".
std::optional<std::string_view> normalized(std::optional<std::string_view> code) {
  if (!code) return std::nullopt;
  if (*code == al::kJapaneseEasy) return std::string_view("ja");
  return al::known_code(*code);
}

std::span<const std::pair<std::string_view, std::string_view>> pair_table_of(engine::Family family) {
  // Families other than these two get an empty table, which makes `is_usable_pair` refuse each
  // pair for them.
  if (family == engine::Family::HyMt2) return engine::hy_mt2::pair_table(engine::Family::HyMt2);
  if (family == engine::Family::Index) return engine::hy_mt2::pair_table(engine::Family::Index);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Target list

TargetList TargetList::from_sections(std::array<std::vector<Choice<TargetLanguage>>, 3> sections) {
  TargetList list;
  const auto& first = sections[0];
  for (std::size_t s = 1; s < 3; ++s) {
    // Both value and label must be equal. A suggested "en" row with the plain label removes the
    // "en" row below, while one labelled as automatic leaves it there.
    std::erase_if(sections[s], [&](const Choice<TargetLanguage>& row) {
      return std::any_of(first.begin(), first.end(), [&](const Choice<TargetLanguage>& top) {
        return top.value == row.value && top.label_text() == row.label_text();
      });
    });
  }
  // `first` refers to the array being moved, so the comparison has to be finished before this.
  list.sections = std::move(sections);
  // The empty query matches each row, so the list starts with its non-empty sections in full.
  list.apply_query("");
  return list;
}

// Rebuilds the groups from nothing. They hold positions into `sections`, so a change to the
// sections makes them stale until the next call.
void TargetList::apply_query(std::string_view query) {
  groups.clear();
  SectionSearch<TargetLanguage> search{sections, 0, std::string(query)};
  // `found->section` is the index in `sections`, not in `groups`: with matches in sections 0 and 2
  // only, group 1 carries section 2.
  while (auto found = next_matching_section(search))
    groups.push_back(TargetGroup{found->section, std::move(found->positions)});
}

void TargetList::choose(std::size_t section, std::size_t row) {
  *automatic_row = mode != 2 && section == 0 && row == 0;
}

// The answer is a group index and a row index within that group, both valid only for the current
// query.
std::optional<std::pair<std::size_t, std::size_t>> target_position(const TargetList& list,
                                                                   const TargetLanguage& target) {
  for (std::size_t g = 0; g < list.groups.size(); ++g) {
    const auto& group = list.groups[g];
    for (std::size_t r = 0; r < group.rows.size(); ++r) {
      // In mode 0 the first suggested row is passed over, so a target with the same value is found
      // at its own row further down, if it has one.
      if (list.mode == 0 && group.section == 0 && group.rows[r] == 0) continue;
      if (list.sections[group.section][group.rows[r]].value == target) return std::pair{g, r};
    }
  }
  return std::nullopt;
}

// `position` and the answer count within `group.rows`, not within the section; to go on after a
// match, pass the answer plus one.
std::optional<std::size_t> next_matching_row(const TargetList& list, const TargetGroup& group,
                                             std::string_view query, std::size_t position) {
  const std::string q = normalized_query(query);
  for (std::size_t i = position; i < group.rows.size(); ++i) {
    if (row_matches(list.sections[group.section][group.rows[i]], q)) return i;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Families and pairs

bool is_usable_pair(engine::Family family, std::string_view source, std::string_view target) {
  // The table alone is not enough: each registered format of the family must also support the
  // pair.
  const auto table = pair_table_of(family);
  if (std::none_of(table.begin(), table.end(),
                   [&](const auto& p) { return p.first == source && p.second == target; })) {
    return false;
  }
  bool any = false;
  for (const auto& info : engine::models::families()) {
    if (lang::model_family(info.format) != family) continue;
    any = true;
    const bool supported = std::any_of(info.pairs.begin(), info.pairs.end(), [&](const auto& row) {
      return row.counts() && engine::models::supports_pair(row, source, target);
    });
    // One format without a counting row for the pair drops it for the whole family.
    if (!supported) return false;
  }
  // A family with no registered format has no usable pair, even when its table lists some.
  return any;
}

std::optional<std::vector<CodePair>> family_pairs(engine::Family family) {
  // No value means that the family has no table; an empty vector means a table without a usable
  // pair. `set_model_family` treats the two differently.
  if (!has_pair_table(family)) return std::nullopt;
  std::vector<CodePair> out;
  for (const auto& [s, t] : pair_table_of(family)) {
    if (is_usable_pair(family, s, t)) out.emplace_back(s, t);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Language state

TargetLanguage effective_pair(const LanguageState& state, const Settings& settings) {
  const TargetLanguage in_force = al::effective_target_language(settings);
  // In automatic mode a pair kept by `reset_to_settings` wins over the settings for as long as
  // `pair_changed` is set.
  if (state.automatic) return state.pair_changed ? state.previous_pair : in_force;
  if (has_pair_table(state.family)) {
    // With a pair table, the target in the state is the only one considered; the settings' target
    // is not read as a choice here.
    if (state.target) return fixed(*state.target);
  } else if (valid_here(in_force)) {
    return in_force;
  }
  // Reached when a table family has no target yet, or when the settings hold a code outside the
  // language table.
  const TargetLanguage automatic = al::auto_pair_target(settings);
  if (valid_here(automatic)) return automatic;
  std::string_view c = "en";
  // Neither target can be used whole, so the first language of a pair is saved when it can be: a
  // pair whose first code is "de" and whose second is outside the table becomes "de" and "en".
  if (const auto* p = std::get_if<TargetPair>(&in_force)) {
    c = p->first;
  } else if (const auto* q = std::get_if<TargetPair>(&automatic)) {
    c = q->first;
  }
  if (c != "en" && al::is_table_code(c)) return pair_of(c, "en");
  // The last resort avoids translating English into English.
  return fixed(state.source == std::optional<std::string_view>("en") ? "ja" : "en");
}

bool store_external_languages(const LanguageState& state, Settings& settings) {
  std::optional<appdata::settings::LanguagePair> value;
  // Without a source the stored pair is cleared; a source without a target is stored with an empty
  // target.
  if (state.source)
    value =
        appdata::settings::LanguagePair{std::string(*state.source), std::string(state.target.value_or(""))};
  // Compared before the move, which leaves `value` unspecified.
  const bool changed = value != settings.external_languages;
  settings.external_languages = std::move(value);
  return changed;
}

bool apply_target_choice(LanguageState& state, const TargetLanguage& choice, bool automatic_row,
                         Settings& settings) {
  // Cleared before the checks below, so a refused choice also ends the kept pair.
  state.pair_changed = false;
  if (state.automatic || !has_pair_table(state.family)) {
    TargetLanguage target = choice;
    return al::set_target_auto(settings, target, automatic_row);
  }
  const auto* f = std::get_if<FixedTarget>(&choice);
  // A table family translates in one known direction, so it takes neither a two-way pair nor a
  // target without a source.
  if (f == nullptr || !state.source) return false;
  const auto code = normalized(f->code);
  if (!code || !is_usable_pair(state.family, *state.source, *code)) return false;
  state.target = code;
  // False also when the same pair was stored already, so it does not mean that the choice was
  // refused.
  return store_external_languages(state, settings);
}

void set_model_family(LanguageState& state, engine::Family family, const Settings& settings) {
  state.source_chosen = false;
  // Automatic mode leaves source and target alone; the settings go on deciding them.
  if (state.automatic) {
    state.family = family;
    return;
  }
  // Has to run before the family is replaced. Switching between two table families keeps the older
  // remembered source, since their own source came from a table.
  if (!has_pair_table(state.family)) state.remembered_source = state.source;
  state.family = family;
  const auto pairs = family_pairs(family);
  if (!pairs) {
    // Back in a family without a table, the source from before the table family returns, or none
    // if its code is not in the language table.
    state.source = (state.remembered_source && al::is_table_code(*state.remembered_source))
                       ? state.remembered_source
                       : std::nullopt;
    return;
  }
  // With no usable pair, source and target stay as they were.
  if (pairs->empty()) return;
  // The first usable pair is the default; the pair stored by `store_external_languages` replaces
  // it if this family can use it.
  CodePair chosen = pairs->front();
  if (const auto& ext = settings.external_languages) {
    for (const auto& p : *pairs) {
      if (p.first == ext->source && p.second == ext->target) chosen = p;
    }
  }
  state.source = chosen.first;
  state.target = chosen.second;
}

void reset_to_settings(LanguageState& state, const Settings& settings) {
  // Taken before the state changes, because `effective_pair` reads the mode, the source and the
  // target that are altered below.
  const TargetLanguage shown = effective_pair(state, settings);
  // A source that came from the pair table goes; one the user chose stays.
  if (!state.automatic && has_pair_table(state.family) && !state.source_chosen) state.source.reset();
  state.automatic = true;
  // The pair on display survives the return to automatic mode: if it differs from the settings'
  // target, it is kept as the changed pair.
  if (shown != al::effective_target_language(settings)) {
    state.pair_changed = true;
    state.previous_pair = shown;
  } else {
    state.pair_changed = false;
  }
}

bool sync_needed(const LanguageState& state, const Settings& settings) {
  // A kept pair is a deliberate difference from the settings and asks for no sync.
  if (state.pair_changed) return false;
  if (al::target_auto_enabled(settings)) return true;
  return effective_pair(state, settings) != al::effective_target_language(settings);
}

std::vector<CodePair> user_pairs(bool pair_changed, bool automatic, const Settings& settings) {
  std::vector<CodePair> out;
  // The remembered targets per source apply only while the automatic target rules without a
  // changed pair.
  if (!automatic || pair_changed || !al::target_auto_enabled(settings)) return out;
  // Duplicates and unknown codes do not count, so "ja", "en", "ja" are two languages and give no
  // pairs; two languages are covered by one two-way pair.
  if (!settings.first_languages || al::unique_known_codes(settings.first_languages->languages).size() <= 2)
    return out;
  for (const auto& [s, t] : al::remembered_source_targets(settings)) {
    if (engine::models::family_supports_pair(s, t)) out.emplace_back(s, t);
  }
  return out;
}

PairInForce pair_in_force(const LanguageState& state, const Settings& settings) {
  PairInForce in_force{effective_pair(state, settings), {}};
  // A fixed source leaves the list empty, so `target_of` then goes by the pair alone.
  if (!state.source) in_force.user_pairs = user_pairs(state.pair_changed, state.automatic, settings);
  return in_force;
}

std::string_view plain_code(std::string_view code) { return code == al::kJapaneseEasy ? "ja" : code; }

TargetLanguage find_target_language(const LanguageState& languages, const Settings& settings,
                                    std::optional<std::string_view> code) {
  // The remembered targets answer for a detected language only; with a source set in the state,
  // the pair in force decides.
  if (code && !languages.source) {
    const std::string_view c = plain_code(*code);
    for (const auto& [s, t] : user_pairs(languages.pair_changed, languages.automatic, settings))
      if (s == c) return FixedTarget{std::string(t)};
  }
  return effective_pair(languages, settings);
}

// Follows the same order as `find_target_language`, but on the values of a `PairInForce`, so it
// needs neither state nor settings.
std::string target_of(const TargetLanguage& pair, std::span<const CodePair> user_pairs,
                      std::optional<std::string_view> code) {
  if (code) {
    const std::string_view c = plain_code(*code);
    for (const auto& [s, t] : user_pairs)
      if (s == c) return std::string(t);
  }
  return target_for_source(pair, code);
}

std::string target_for_source(const TargetLanguage& entry, std::optional<std::string_view> source) {
  if (const auto* f = std::get_if<FixedTarget>(&entry)) return f->code;
  const auto& p = std::get<TargetPair>(entry);
  // With the pair "ja" and "en", the source "ja" or "ja(easy)" gives "en"; "en", "fr" or no source
  // gives "ja".
  if (source && plain_code(*source) == p.first) return p.second;
  return p.first;
}

std::pair<std::optional<std::string>, std::string> current_target_language(const LanguageState& languages,
                                                                           const Settings& settings) {
  if (languages.source) {
    const std::string s(*languages.source);
    return {s, target_for_source(find_target_language(languages, settings, s), s)};
  }
  const TargetLanguage pair = effective_pair(languages, settings);
  // Without a source a pair is read from its second to its first language, which fits
  // `target_for_source` answering the first when no source is known.
  if (const auto* p = std::get_if<TargetPair>(&pair)) return {p->second, p->first};
  return {std::nullopt, std::get<FixedTarget>(pair).code};
}

std::optional<SwapResult> swap_languages(const LanguageState& state, const Settings& settings,
                                         std::optional<std::string_view> detected) {
  const TargetLanguage p = effective_pair(state, settings);
  // A language outside the pair gets the first side, as in `target_for_source`; with a fixed
  // target the other side is that target, whatever the source.
  const auto other_side = [&](std::string_view x) -> std::string_view {
    if (const auto* pair = std::get_if<TargetPair>(&p)) {
      const auto a = al::known_code(pair->first).value_or("en");
      const auto b = al::known_code(pair->second).value_or("en");
      return x == a ? b : a;
    }
    return al::known_code(std::get<FixedTarget>(p).code).value_or("en");
  };
  std::optional<SwapResult> result;
  const auto swapped = [&](std::string_view source, const TargetLanguage& target) {
    result.emplace();
    result->source = source;
    result->target = target;
    return result;
  };
  // The source in the state goes before the detected one; with neither there is nothing to swap.
  const auto s = state.source ? normalized(state.source) : normalized(detected);
  if (!s) return result;
  const auto pairs = user_pairs(state.pair_changed, state.automatic, settings);
  if (!pairs.empty()) {
    const auto target_of = [&](std::string_view src) -> std::string_view {
      for (const auto& [from, to] : pairs) {
        if (from == src) return to;
      }
      return other_side(src);
    };
    // `t` is where the text goes now and `r` where `t` would go by itself. With "fr" to "en" and
    // "en" to "ja", the source "fr" gives "en" and then "ja".
    const std::string_view t = target_of(*s);
    const std::string_view r = target_of(t);
    // The way back does not lead to the old source by itself, so that source is set as a fixed
    // target.
    if (r != *s) return swapped(t, fixed(*s));
    // The way back already works, but the pair in force would not have led to `t`; the new source
    // is set and the pair stays.
    if (t != other_side(*s)) return swapped(t, p);
  }
  // A detected source alone gives no swap from here on; the rest needs a source in the state.
  if (!state.source) return result;
  const auto source = normalized(state.source).value_or(*state.source);
  const std::string_view t = other_side(source);
  // With a fixed target the swapped direction translates into the old source; a pair stays.
  const TargetLanguage target = std::holds_alternative<TargetPair>(p) ? p : fixed(source);
  // A table family may know only one direction, so the reverse pair is checked before it is
  // offered.
  if (state.automatic || !has_pair_table(state.family) || is_usable_pair(state.family, t, source)) {
    return swapped(t, target);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Select items

std::span<const std::string_view> selectable_codes() { return al::full_language_list(); }

std::string pair_title(const TargetLanguage& target) {
  if (const auto* f = std::get_if<FixedTarget>(&target)) return language_display_name(f->code);
  const auto& p = std::get<TargetPair>(target);
  std::string ui = al::text::ascii_lower(i18n::current_locale());
  // The language codes carry no region here, so "pt-br" is compared as "pt".
  if (ui.ends_with("-br")) ui.resize(ui.size() - 3);
  std::string first = language_display_name(p.first);
  std::string second = language_display_name(p.second);
  // The interface language is named first: with the locale "ja", the pair "en" and "ja" shows
  // Japanese before English. Only the title changes, not the value.
  if (p.second == ui) std::swap(first, second);
  return i18n::text("target.auto", {{"first", first}, {"second", second}});
}

Choice<TargetLanguage> pair_choice(const TargetLanguage& target) {
  // The row can be found by "auto" and by either code of the pair.
  std::vector<std::string_view> names{"auto"};
  if (const auto* p = std::get_if<TargetPair>(&target)) {
    names.push_back(p->first);
    names.push_back(p->second);
  }
  return choice_item(pair_title(target), target, names);
}

TargetList target_choices(const Settings& settings, bool all_codes) {
  const auto offered = [&](std::string_view c) {
    // "ja(easy)" is kept out, because the third section adds it by hand as its first row.
    if (al::is_table_code(c)) return true;
    return all_codes && c != al::kJapaneseEasy && al::known_code(c).has_value();
  };
  const TargetLanguage automatic = al::auto_pair_target(settings);
  const std::string u(al::first_code(automatic));
  std::array<std::vector<Choice<TargetLanguage>>, 3> sections;

  // Frequent languages.
  std::vector<std::string_view> frequent;
  // The automatic target's first language leads, and its later repeat is skipped: with "ja" the
  // order is "ja", "en", "zh-hans".
  for (std::string_view c :
       {std::string_view(u), std::string_view("en"), std::string_view("ja"), std::string_view("zh-hans"),
        std::string_view("zh-hant"), std::string_view("ko"), std::string_view("es"), std::string_view("fr"),
        std::string_view("de"), std::string_view("pt"), std::string_view("id"), std::string_view("ar")}) {
    const auto code = al::known_code(c);
    if (!code || !offered(*code)) continue;
    if (std::find(frequent.begin(), frequent.end(), *code) != frequent.end()) continue;
    frequent.push_back(*code);
    sections[1].push_back(target_choice_label(fixed(*code), *code));
  }
  // Other languages: "ja(easy)" first, then by display name.
  std::vector<std::string_view> others_codes;
  for (auto c : al::full_language_list()) {
    if (offered(c) && std::find(frequent.begin(), frequent.end(), c) == frequent.end())
      others_codes.push_back(c);
  }
  auto entries = search_index_entries(others_codes, frequent, true);
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
    // Equal names are ordered by code, which keeps the order fixed.
    return std::tie(x.first, x.second) < std::tie(y.first, y.second);
  });
  sections[2].push_back(target_choice_label(fixed(al::kJapaneseEasy), al::kJapaneseEasy));
  for (const auto& [name, code] : entries) sections[2].push_back(target_choice_label(fixed(code), code));

  // Suggested targets.
  const auto offered_below = [&](std::string_view code) {
    for (std::size_t s = 1; s < 3; ++s) {
      for (const auto& row : sections[s]) {
        if (const auto* f = std::get_if<FixedTarget>(&row.value); f && f->code == code) return true;
      }
    }
    return false;
  };
  // The automatic target has to be the first candidate: the loop below knows it by its place
  // alone.
  std::vector<TargetLanguage> candidates{automatic};
  // A pair chosen by hand is offered too; with the automatic target enabled, the first candidate
  // stands for the setting.
  if (std::holds_alternative<TargetPair>(settings.target_language) && !al::target_auto_enabled(settings)) {
    candidates.push_back(settings.target_language);
  }
  for (auto& t : al::recent_target_choices(settings)) candidates.push_back(std::move(t));
  for (auto code : al::system_language_codes()) candidates.push_back(fixed(code));
  const bool many_first_languages =
      settings.first_languages && al::unique_known_codes(settings.first_languages->languages).size() >= 3;
  bool first = true;
  for (const auto& candidate : candidates) {
    const bool is_automatic = first;
    // Cleared before the checks that skip a candidate, so that the next one is not taken for the
    // automatic target.
    first = false;
    if (const auto* p = std::get_if<TargetPair>(&candidate)) {
      // A pair with a code outside the language table is offered only when all codes are.
      if (!all_codes && !(al::is_table_code(p->first) && al::is_table_code(p->second))) continue;
    } else if (!offered_below(std::get<FixedTarget>(candidate).code)) {
      continue;
    }
    // The earlier candidate wins, so a recent choice equal to the automatic target adds no second
    // suggestion.
    if (std::any_of(sections[0].begin(), sections[0].end(),
                    [&](const auto& row) { return row.value == candidate; })) {
      continue;
    }
    if (is_automatic) {
      // With three or more first languages the target depends on the source, so the row gets a
      // general title instead of naming one pair; its value is still the automatic target.
      if (all_codes && many_first_languages) {
        const std::string_view names[] = {"auto"};
        sections[0].push_back(choice_item(i18n::text("models.automatic"), candidate, names));
      } else if (std::holds_alternative<TargetPair>(candidate)) {
        sections[0].push_back(pair_choice(candidate));
      } else {
        const std::string& code = std::get<FixedTarget>(candidate).code;
        // Found by "auto" as well as by the code; its own label keeps the plain row of the same
        // language in the sections below.
        const std::string_view names[] = {"auto", code};
        sections[0].push_back(choice_item(
            i18n::text("target.auto_single", {{"lang", language_display_name(code)}}), candidate, names));
      }
    } else if (std::holds_alternative<TargetPair>(candidate)) {
      sections[0].push_back(pair_choice(candidate));
    } else {
      const std::string& code = std::get<FixedTarget>(candidate).code;
      // Has the same label as the row below, so `from_sections` removes that one and the language
      // moves up to the suggestions.
      sections[0].push_back(target_choice_label(candidate, code));
    }
  }
  return TargetList::from_sections(std::move(sections));
}

std::vector<Choice<SourceChoice>> source_select_choices() {
  std::vector<Choice<SourceChoice>> rows;
  const std::string_view names[] = {"auto"};
  // The empty choice stands for detection and comes first; typing "auto" finds it.
  rows.push_back(choice_item(i18n::text("source.detect"), SourceChoice{}, names));
  for (const auto& row : al::language_table()) rows.push_back(language_row(SourceChoice{row.code}, row.code));
  return rows;
}

}  // namespace tolvane::lang
