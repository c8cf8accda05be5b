/*
 * Builds the language pickers and applies the user's choices. Rows come from the settings, the
 * model family in view.languages and, with automatic languages, the catalogue models, which rank
 * supported languages first. rebuild_source_select ends by rebuilding the target list, so one call
 * refreshes both. The confirm handlers update view.languages or the settings, save changed
 * settings, rebuild the lists where needed and then run the current work again through
 * view.road(). The run comes last because it reads the languages just stored.
 */
#include "app/view/selects.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "app/files/model_check.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/lang/targets.hpp"
#include "app/models/model_control.hpp"
#include "app/view/source_text.hpp"
#include "appdata/applog.hpp"
#include "appdata/languages.hpp"
#include "appdata/token_budgets.hpp"
#include "engine/models.hpp"

namespace tolvane::view {

namespace al = appdata::languages;
namespace em = engine::models;
using appdata::settings::FixedTarget;
using appdata::settings::TargetPair;
using TargetRow = lang::Choice<TargetLanguage>;

namespace {

// Added to the source rows in automatic mode, after the usual choices; a model's own pair list
// does not get them.
constexpr std::string_view kExtraSources[] = {"pt", "cs", "tr", "uk"};

// The target an entry gives for a source: `Lang` its code; `Auto` the side other than the
// source (`user` without a source).
std::string reduce_target(const TargetLanguage& entry, std::optional<std::string_view> source) {
  return target_for_source(entry, source);
}

void clear_plamo_notice(TranslatorView& view) {
  if (view.text_requirement() &&
      std::holds_alternative<requirement::PlamoUnsupported>(*view.text_requirement()))
    view.set_text_requirement(std::nullopt);
}

bool family_supports(const em::ModelFamilyInfo* f, std::optional<std::string_view> source,
                     std::optional<std::string_view> target) {
  if (!f) return false;
  return std::any_of(f->pairs.begin(), f->pairs.end(), [&](const em::LanguagePairSupport& row) {
    return em::supports_pair(row, source, target);
  });
}

// The default serves both when no pair is stored and when the stored one gives no target.
TargetLanguage automatic_target(const TranslatorView& view) {
  if (view.settings.auto_pair)
    if (auto t = al::pair_from_auto_pair(*view.settings.auto_pair)) return *t;
  return al::default_target_language();
}

// The walk's order is kept, because on_source_confirmed takes the first entry as its default
// target.
std::vector<std::string_view> paired_targets(std::optional<std::string_view> source, engine::Family family) {
  std::vector<std::string_view> out;
  lang::PairedTargetWalk walk(source, family);
  while (auto t = walk.next()) out.push_back(*t);
  return out;
}

// The log form of a target: the pair ja and en reads Auto { user: "ja", other: "en" }, the doubled
// braces being fmt's escape for one.
std::string target_debug(const TargetLanguage& t) {
  if (const auto* f = std::get_if<FixedTarget>(&t)) return fmt::format("Lang(\"{}\")", f->code);
  const auto& p = std::get<TargetPair>(t);
  return fmt::format("Auto {{ user: \"{}\", other: \"{}\" }}", p.first, p.second);
}

void refresh_language_selects(TranslatorView& view) {
  const TargetLanguage pair = automatic_target(view);
  const std::vector<std::string_view> codes = al::target_codes(pair);
  const std::string_view user = codes.empty() ? std::string_view("en") : codes[0];
  std::optional<std::string_view> user_value;
  if (view.settings.auto_pair) user_value = al::known_code(user);
  view.pair_user_select.set_items(lang::pair_user_choices(), user_value);
  std::optional<std::string_view> other_value;
  if (codes.size() > 1) other_value = al::known_code(codes[1]);
  view.pair_other_select.set_items(lang::pair_other_choices(user), other_value);
}

}  // namespace

// ---- Source select --------------------------------------------------------------------------

std::uint8_t source_support_rank(const std::vector<const CatalogEntry*>& candidates,
                                 const TargetLanguage& pair, std::optional<std::string_view> code) {
  // The row that detects the language has no code and ranks with the supported ones, so sorting
  // does not push it down.
  if (!code) return 0;
  // The target depends on the source: with the pair ja and en, "ja" is ranked as ja to en and "en"
  // as en to ja.
  const std::string target = reduce_target(pair, code);
  for (const CatalogEntry* c : candidates)
    if (family_supports(em::family_of(*c), code, target)) return 0;
  return 1;
}

void rebuild_source_select(TranslatorView& view) {
  std::vector<lang::Choice<lang::SourceChoice>> rows;
  const engine::Family family = view.languages.family;
  if (view.languages.automatic) {
    rows = lang::source_select_choices();
    for (std::string_view c : kExtraSources) rows.push_back(lang::language_row(lang::SourceChoice{c}, c));
  } else if (const auto pairs = lang::family_pairs(family)) {
    std::vector<std::string_view> seen;
    // A pair table repeats a source once per target: en-ja, en-fr, ja-en gives the rows en, ja in
    // that order.
    for (const auto& [s, t] : *pairs) {
      if (std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
      seen.push_back(s);
      rows.push_back(lang::language_row(lang::SourceChoice{s}, s));
    }
  } else {
    rows = lang::source_select_choices();
  }
  // Worked out once here and handed on to the target list; left empty outside automatic mode,
  // where neither list is ranked.
  std::optional<std::vector<const CatalogEntry*>> candidates;
  if (view.languages.automatic) {
    candidates = models::candidate_models(view.model_reads());
    if (rows.size() >= 2) {
      const TargetLanguage pair = lang::effective_pair(view.languages, view.settings);
      // Stable sorting keeps the display order inside a rank: rows a, b, c with ranks 0, 1, 0
      // become a, c, b.
      std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        return source_support_rank(*candidates, pair, a.value.code) <
               source_support_rank(*candidates, pair, b.value.code);
      });
    }
  }
  view.source_select.set_items(std::move(rows), lang::SourceChoice{view.languages.source});
  rebuild_target_select(view, std::move(candidates));
}

void drop_pair_override(TranslatorView& view) {
  if (!view.languages.pair_changed) return;
  view.languages.pair_changed = false;
  rebuild_source_select(view);
  files::check_model_for_file(view.files_context());
}

void on_source_confirmed(TranslatorView& view, std::optional<lang::SourceChoice> choice) {
  if (!choice) return;
  clear_plamo_notice(view);
  view.source.forget_detection();
  const engine::Family family = view.languages.family;
  const std::optional<std::string_view> code =
      choice->code ? al::known_code(*choice->code) : std::optional<std::string_view>();
  if (view.languages.automatic || !lang::has_pair_table(family)) {
    view.languages.source = code;
  } else if (code) {
    const auto targets = paired_targets(code, family);
    // A source for which the family has no target is refused: the languages stay, and the select
    // below goes back to them.
    if (!targets.empty()) {
      // The current target survives if it forms a pair with the new source; otherwise the first
      // paired one is taken. With ja-en, en-ja and en-fr, moving the source from ja to en replaces
      // target en by ja.
      const bool keep = view.languages.target && lang::is_usable_pair(family, *code, *view.languages.target);
      if (!keep) view.languages.target = targets.front();
      view.languages.source = code;
      view.languages.source_chosen = true;
      if (lang::store_external_languages(view.languages, view.settings))
        view.ports.settings_store.save(view.settings);
    }
  }
  // The select shows the source in force (a pair-list model refuses a source it has no pair for).
  view.source_select.select(lang::SourceChoice{view.languages.source});
  if (view.languages.automatic) rebuild_target_select(view, models::candidate_models(view.model_reads()));
  else if (lang::has_pair_table(family)) rebuild_target_select(view, std::nullopt);
  view.road().rerun_after_setting_change();
}

std::string detected_source_title(const TranslatorView& view) {
  if (auto label = detected_source_label(view)) return *label;
  return i18n::text("source.detect");
}

// ---- Target select --------------------------------------------------------------------------

std::uint8_t target_support_rank(const std::vector<const CatalogEntry*>& candidates,
                                 std::optional<std::string_view> source, const TargetLanguage& item) {
  const std::string target = reduce_target(item, source);
  for (const CatalogEntry* c : candidates) {
    const em::ModelFamilyInfo* f = em::family_of(*c);
    if (!f) continue;
    // With a source known, just that direction counts; `continue` keeps the looser test below from
    // answering for it.
    if (source) {
      if (family_supports(f, source, target)) return 0;
      continue;
    }
    const auto format = lang::model_family(c->format);
    if (const auto pairs = lang::family_pairs(format)) {
      // Without a source, one table pair ending in the target is enough, if the catalogue family
      // supports it as well.
      for (const auto& [s, t] : *pairs)
        if (t == target && family_supports(f, s, t)) return 0;
    } else if (family_supports(f, std::nullopt, target)) {
      return 0;
    }
  }
  return 1;
}

void rebuild_target_select(TranslatorView& view, std::optional<std::vector<const CatalogEntry*>> candidates) {
  const bool setup_needed = models::model_setup_needed(view.model_reads());
  const engine::Family family = view.languages.family;
  const bool from_choices = setup_needed || view.languages.automatic || !lang::has_pair_table(family);
  std::array<std::vector<TargetRow>, 3> sections;
  if (from_choices) {
    lang::TargetList base = lang::target_choices(view.settings, setup_needed || view.languages.automatic);
    sections = std::move(base.sections);
    const TargetLanguage pair = lang::effective_pair(view.languages, view.settings);
    const bool listed = std::any_of(sections.begin(), sections.end(), [&](const auto& sec) {
      return std::any_of(sec.begin(), sec.end(), [&](const TargetRow& r) { return r.value == pair; });
    });
    // The pair in force gets a row of its own at the top when the list lacks it, so the selection
    // below has something to point at.
    if (!listed) sections[0].insert(sections[0].begin(), lang::pair_choice(pair));
  } else {
    // With a pair table, the first section takes allowed targets from the recent ones, then the
    // first languages, then the system's; the second takes the rest. With en, ja, zh, fr allowed,
    // fr recent and ja from the system, the sections are fr, ja and en, zh.
    const auto allowed = paired_targets(view.languages.source, family);
    std::vector<std::string_view> first;
    auto walk = [&](std::string_view code) {
      const auto known = al::known_code(code);
      if (!known) return;
      if (std::find(allowed.begin(), allowed.end(), *known) == allowed.end()) return;
      if (std::find(first.begin(), first.end(), *known) == first.end()) first.push_back(*known);
    };
    for (std::string_view c : al::unique_known_codes(view.settings.recent_targets)) walk(c);
    if (view.settings.first_languages)
      for (const std::string& c : view.settings.first_languages->languages) walk(c);
    for (std::string_view c : al::system_language_codes()) walk(c);
    for (std::string_view c : first)
      sections[0].push_back(lang::target_choice_label(FixedTarget{std::string(c)}, c));
    for (std::string_view c : allowed)
      if (std::find(first.begin(), first.end(), c) == first.end())
        sections[1].push_back(lang::target_choice_label(FixedTarget{std::string(c)}, c));
  }
  const TargetLanguage automatic = automatic_target(view);
  // During setup the automatic pair is the one pair row that can stay, and only if it leads the
  // first section; the later sections keep their fixed languages.
  if (setup_needed) {
    std::vector<TargetRow> head;
    if (!sections[0].empty() && std::holds_alternative<TargetPair>(sections[0][0].value) &&
        sections[0][0].value == automatic)
      head.push_back(std::move(sections[0][0]));
    sections[0] = std::move(head);
    for (std::size_t s = 1; s < sections.size(); ++s)
      std::erase_if(sections[s],
                    [](const TargetRow& r) { return std::holds_alternative<TargetPair>(r.value); });
  }
  if (candidates) {
    // Just the last section that has rows is ranked, so the ones above it keep their order.
    // Counting down with `s-- > 0` visits 2, 1, 0 and ends before the unsigned index could be used
    // wrapped.
    for (std::size_t s = sections.size(); s-- > 0;) {
      if (sections[s].empty()) continue;
      if (sections[s].size() >= 2) {
        const auto source = view.languages.source;
        std::stable_sort(sections[s].begin(), sections[s].end(), [&](const TargetRow& a, const TargetRow& b) {
          return target_support_rank(*candidates, source, a.value) <
                 target_support_rank(*candidates, source, b.value);
        });
      }
      break;
    }
  }
  std::optional<TargetLanguage> selected;
  bool first_is_automatic = false;
  if (!setup_needed) {
    selected = lang::effective_pair(view.languages, view.settings);
    first_is_automatic = (view.languages.automatic || !lang::has_pair_table(family)) &&
                         !sections[0].empty() && sections[0][0].value == automatic;
  } else {
    const TargetLanguage in_force =
        al::target_auto_enabled(view.settings) ? automatic : view.settings.target_language;
    // The setup list has lost its other pair rows, so a pair that is not the automatic one is
    // shown by its first code.
    if (std::holds_alternative<TargetPair>(in_force) && in_force == automatic) selected = in_force;
    else selected = FixedTarget{std::string(al::first_code(in_force))};
  }
  TargetSelectState state;
  state.list = lang::TargetList::from_sections(std::move(sections));
  state.list.mode = 2;
  if (first_is_automatic) {
    state.automatic_item = lang::sync_needed(view.languages, view.settings);
    state.list.automatic_row = view.select_guard;
    state.list.mode = 1;
  }
  state.selected = std::move(selected);
  view.target_select = std::move(state);
}

void on_target_confirmed(TranslatorView& view, std::optional<TargetLanguage> choice) {
  if (!choice) return;
  clear_plamo_notice(view);
  const bool setup_needed = models::model_setup_needed(view.model_reads());
  bool changed = false;
  bool first_entry = false;
  std::optional<std::string> source;
  // Repeated codes count once: ja, en, ja makes two, and the choice is then not remembered per
  // source.
  const bool three_languages = view.settings.first_languages &&
                               al::unique_known_codes(view.settings.first_languages->languages).size() >= 3;
  if (setup_needed) {
    const TargetLanguage automatic = automatic_target(view);
    TargetLanguage value = *choice;
    changed = al::set_target_auto(view.settings, value, *choice == automatic);
  } else {
    // The flag is read and cleared in one step, so a later pick is not mistaken for one of the
    // automatic row.
    first_entry = std::exchange(*view.select_guard, false);
    // The source serves remember_source_target below, so it is looked up just for three or more
    // languages, and before the choice changes view.languages.
    if (!first_entry && three_languages) {
      if (!view.file_tab()) source = source_language_for_text(view, view.ports.source_input.text());
      else if (view.languages.source) source = std::string(*view.languages.source);
      else source = loaded_file_language(view);
    }
    changed = lang::apply_target_choice(view.languages, *choice, first_entry, view.settings);
  }
  if (!three_languages) view.source.forget_detection();
  if (!setup_needed && !first_entry) {
    // `|=` runs its right side even when `changed` is already true, so both memories are updated;
    // `||` would skip them.
    changed |= al::remember_recent_target(view.settings, *choice);
    if (source) changed |= lang::remember_source_target(view.settings, *source, *choice);
  }
  if (changed) {
    view.model_choice.set_pending(nullptr);
    view.ports.settings_store.save(view.settings);
    if (view.languages.automatic) rebuild_source_select(view);
    else rebuild_target_select(view, std::nullopt);
  } else if (view.languages.automatic) {
    // The choice may have altered view.languages without altering a setting, so the ranks are
    // worked out again with nothing to save.
    rebuild_source_select(view);
  }
  view.road().rerun_after_setting_change();
}

std::string auto_target_label(const TranslatorView& view) {
  std::string code;
  // With a detection, the label names the side the text will go to: detected ja and the pair ja
  // and en give en. Without one, or with a chosen source, the current target is named.
  if (view.languages.source || !view.source.detection()) {
    code = current_target_language(view).second;
  } else {
    const std::string& detected = view.source.detection()->code;
    code = reduce_target(find_target_language(view, detected), detected);
  }
  const std::string name = lang::language_display_name(code);
  if (!view.languages.automatic && lang::has_pair_table(view.languages.family)) return name;
  if (lang::sync_needed(view.languages, view.settings))
    return i18n::text("target.auto_single", {{"lang", name}});
  return name;
}

// ---- Automatic pair and pair adjustment ---------------------------------------------------

void set_automatic_pair(TranslatorView& view, std::optional<appdata::settings::AutoPair> pair) {
  auto& s = view.settings;
  if (s.auto_pair == pair) return;
  // Whether the target followed the old pair is decided before auto_pair is overwritten, because
  // automatic_target reads that field.
  bool follows = false;
  if (s.target_auto) {
    follows = *s.target_auto || std::holds_alternative<TargetPair>(s.target_language);
  } else {
    const TargetLanguage previous = automatic_target(view);
    if (std::holds_alternative<TargetPair>(s.target_language)) {
      follows = true;
    } else {
      const std::string& code = std::get<FixedTarget>(s.target_language).code;
      // With no stored flag, a fixed target equal to the old pair's first code counts as
      // following: for ja and en, "ja" follows and "en" stays as it is.
      follows = code == al::first_code(previous);
    }
  }
  s.auto_pair = std::move(pair);
  const TargetLanguage now = automatic_target(view);
  if (follows) {
    s.target_language = now;
    s.target_auto = true;
  }
  clear_plamo_notice(view);
  view.languages.pair_changed = false;
  view.ports.settings_store.save(s);
  appdata::applog::write_line(fmt::format("automatic pair set to {} ({})", target_debug(now),
                                          s.auto_pair ? "chosen" : "from the system"));
  refresh_language_selects(view);
  rebuild_source_select(view);
  view.road().rerun_after_setting_change();
}

void adjust_pair_to_model(TranslatorView& view, const CatalogEntry& entry) {
  clear_plamo_notice(view);
  view.settings.model_fixed = true;
  if (view.model_life.loaded() && view.model_choice.entry() &&
      em::model_id(*view.model_choice.entry()) == em::model_id(entry))
    view.settings.model = std::string(em::model_id(entry));
  view.languages.source_chosen = false;
  // Source and pair are kept from before the family switch, both to find the nearest pair and to
  // tell at the end whether a notice is due.
  const std::optional<std::string_view> remembered = view.languages.source;
  const TargetLanguage before = lang::effective_pair(view.languages, view.settings);
  view.languages.pair_changed = false;
  view.languages.automatic = false;
  const auto format = lang::model_family(entry.format);
  lang::set_model_family(view.languages, format, view.settings);
  const auto pairs = lang::family_pairs(format);
  if (!pairs) {
    view.languages.source = (remembered && al::is_table_code(*remembered)) ? remembered : std::nullopt;
  } else if (!pairs->empty()) {
    std::optional<std::string_view> want_source;
    std::string want_target;
    if (remembered) {
      want_source = plain_code(*remembered);
      want_target = reduce_target(before, want_source);
    } else if (const auto* p = std::get_if<TargetPair>(&before)) {
      // With no source, the pair is read from its other side to the user's: ja and en asks for en
      // to ja.
      want_source = p->second;
      want_target = p->first;
    } else {
      want_target = std::get<FixedTarget>(before).code;
    }
    auto score = [&](const lang::CodePair& p) {
      // false sorts before true and the source comes first, so a matching source outweighs a
      // matching target. Wanting en to ja, en-zh scores (false, true) and beats ko-ja with (true,
      // false). Without a wanted source the target alone decides.
      return std::pair<bool, bool>{want_source && p.first != *want_source, p.second != want_target};
    };
    // The branch condition rules out an empty table, so front() is valid. The strict comparison
    // below keeps the earlier of equal pairs, and the first one stays if nothing matches.
    lang::CodePair chosen = pairs->front();
    for (const auto& p : *pairs)
      if (score(p) < score(chosen)) chosen = p;
    view.languages.source = chosen.first;
    view.languages.target = chosen.second;
    lang::store_external_languages(view.languages, view.settings);
  }
  if (view.languages.source != remembered || lang::effective_pair(view.languages, view.settings) != before)
    view.model_records.notice = i18n::text("source.pair_adjusted");
  view.set_required_entry(nullptr);
  view.ports.settings_store.save(view.settings);
  rebuild_source_select(view);
}

void clear_pair_adjusted_notice(TranslatorView& view) {
  view.set_required_entry(nullptr);
  view.set_text_requirement(std::nullopt);
  // The notice is recognised by its text, so a notice about something else stays.
  if (view.model_records.notice && *view.model_records.notice == i18n::text("source.pair_adjusted"))
    view.model_records.notice.reset();
  view.settings.model_fixed = false;
  view.ports.settings_store.save(view.settings);
  rebuild_source_select(view);
  files::check_model_for_file(view.files_context());
  view.notify();
}

// ---- Search ----------------------------------------------------------------------------------

std::vector<std::size_t> matching_target_rows(const lang::TargetList& list, std::string_view query) {
  // Maps section and row to the position on screen, counted through the groups: section 0 with
  // rows 0 and 2, then section 1 with row 1, become 0, 1, 2.
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> shown;
  for (const lang::TargetGroup& group : list.groups)
    for (std::size_t row : group.rows) shown.emplace(std::pair{group.section, row}, shown.size());
  std::vector<std::size_t> out;
  lang::SectionSearch<TargetLanguage> search{list.sections, 0, std::string(query)};
  // Rows that the search finds but no group shows are skipped, since they have no position to
  // return.
  while (const auto found = lang::next_matching_section(search))
    for (std::size_t row : found->positions)
      if (const auto at = shown.find({found->section, row}); at != shown.end()) out.push_back(at->second);
  return out;
}

// ---- Relocalisation ---------------------------------------------------------------------------

void relocalize_controls(TranslatorView& view) {
  // Row labels are made when a list is built, so a new interface language needs the lists built
  // again with their present values; this call covers the target list as well.
  rebuild_source_select(view);
  view.style_select.set_items(lang::style_choices(), view.settings.translation_style);
  view.ui_language_select.set_items(lang::ui_language_rows(), view.settings.ui_language);
  refresh_language_selects(view);
  view.scale_select.set_items(lang::ui_scale_choices(view.settings.ui_scale), view.settings.ui_scale);
  view.chunk_tokens_select.set_items(
      lang::token_choices(appdata::kChunkTokenChoices, view.settings.document.chunk_tokens,
                          appdata::kDefaultChunkTokens),
      view.settings.document.chunk_tokens);
  view.history_tokens_select.set_items(
      lang::token_choices(appdata::kHistoryTokenChoices, view.settings.document.history_tokens,
                          appdata::kDefaultHistoryTokens),
      view.settings.document.history_tokens);
  view.ports.source_input.set_placeholder(i18n::text("source.placeholder"));
  view.ports.context_input.set_placeholder(i18n::text("options.context_placeholder"));
  view.ports.glossary_input.set_placeholder(i18n::text("options.glossary_placeholder"));
  view.notify();
}

}  // namespace tolvane::view
