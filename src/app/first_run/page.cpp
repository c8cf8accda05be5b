/*
 * Builds the setup page as a flat list of items and turns a clicked id back into an action.
 * model_step_input gathers languages, recommendation and model into one value,
 * render_language_step lays out the language part from it, and render_model_step adds the model
 * part, whose wording and offers come from decide_model_card. No decision is stored between
 * renders: click builds the page again, checks that the id is there and enabled, then recomputes
 * the same input and card to act on the model they name. Page and click agree only as long as both
 * go through these functions.
 */
#include "app/first_run/page.hpp"
#include "app/lang/licence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/first_run/context.hpp"
#include "app/first_run/handlers.hpp"
#include "app/first_run/wording.hpp"
#include "app/i18n/i18n.hpp"
#include "app/lang/choices.hpp"
#include "app/lang/display_name.hpp"
#include "app/models/model_control.hpp"
#include "app/models/models_list.hpp"
#include "appdata/languages.hpp"
#include "engine/evaluation.hpp"

namespace tolvane::first_run {

namespace em = engine::models;
namespace ev = engine::evaluation;
using K = Item::Kind;

namespace {

// Bytes that must stay free beyond what is still to download; disk_requirement adds them.
constexpr std::uint64_t kHeadroom = 1'000'000'000;
// The picker's languages, in their order.
constexpr std::string_view kPickerLanguages[] = {"en", "ja", "zh-hans", "zh-hant", "ko", "es",
                                                 "fr", "de", "pt",      "it",      "nl", "ru",
                                                 "id", "ar", "tr",      "cs",      "uk"};

std::string text(std::string_view key, std::initializer_list<i18n::Arg> args = {}) {
  return i18n::text(key, args);
}

// Network leaves the switch instead of returning, because only the recorded wording can tell a
// file missing on the server from an ordinary failed download.
CardFailure card_failure(const models::DownloadFailure& failure) {
  using F = engine::download::FailureClass;
  switch (failure.kind) {
    case F::Storage: return CardFailure::Storage;
    case F::Verification: return CardFailure::Verification;
    case F::Network: break;
  }
  return failure.wording == models::FailureWording::NotOnServer ? CardFailure::NotOnServer : CardFailure::Download;
}

// The reference points into page.items and dies at the next add, since push_back may move the
// items. Set value, tooltip or options through it before adding anything else.
Item& add(Page& page, K kind, std::string id, std::string label = {}, bool enabled = true) {
  Item item;
  item.kind = kind;
  item.id = std::move(id);
  item.label = std::move(label);
  item.enabled = enabled;
  page.items.push_back(std::move(item));
  return page.items.back();
}

// Rows are only marker items in the flat list, so a begin_row needs its end_row on the same path
// through the caller.
void begin_row(Page& page, std::string id) { add(page, K::Row, std::move(id)); }
void end_row(Page& page) { add(page, K::EndRow, {}); }

std::string display_name(const CatalogEntry& e) {
  return models::model_display_name(models::ModelChoice::catalog(e));
}

std::filesystem::path folder_of(const FirstRunReads& ctx) {
  return models::models_folder(ctx.models.settings);
}

em::ModelFileState state_of(const FirstRunReads& ctx, const CatalogEntry& e) {
  return ctx.models.files.file_state(folder_of(ctx), e);
}

bool usable(const FirstRunReads& ctx, const CatalogEntry& e) { return state_of(ctx, e).usable(); }

// Besides the plain Partial state, another state can carry leftover partial bytes; it counts when
// there are more than 0 of them. Missing and Downloaded never count.
bool partial_exists(const em::ModelFileState& s) {
  return s.kind == em::ModelFileState::Kind::Partial ||
         (s.kind != em::ModelFileState::Kind::Missing && s.kind != em::ModelFileState::Kind::Downloaded &&
          s.partial.value_or(0) > 0);
}

// Counts partial bytes only: a Downloaded file gives 0 too, so callers ask usable() before
// trusting remaining(). A partial file larger than the catalogue size also gives 0, which keeps
// the subtraction in remaining() from wrapping.
std::uint64_t bytes_on_disk(const FirstRunReads& ctx, const CatalogEntry& e) {
  const em::ModelFileState s = state_of(ctx, e);
  if (!partial_exists(s)) return 0;
  const std::uint64_t p = s.partial_bytes();
  return p <= e.bytes ? p : 0;
}

// Reaches 0 when the partial file already has the full catalogue size, even if the model is not
// usable yet.
std::uint64_t remaining(const FirstRunReads& ctx, const CatalogEntry& e) {
  return e.bytes - bytes_on_disk(ctx, e);
}

// Free space needed to finish the download. A 4 GB file with 1 GB on disk needs 3 + 1 = 4 GB. The
// sum stops at the largest value instead of wrapping to a small one that would pass the disk test.
std::uint64_t disk_requirement(const FirstRunReads& ctx, const CatalogEntry& e) {
  const std::uint64_t r = remaining(ctx, e);
  return r > ~std::uint64_t{0} - kHeadroom ? ~std::uint64_t{0} : r + kHeadroom;
}

// Compares in order, so en-ja and ja-en differ here. That is enough for pairs built by
// language_pairs from the same language list, which come out in the same order.
bool same_pair(Pair a, Pair b) { return a.first == b.first && a.second == b.second; }

// With HOME set to /home/u, /home/u/models becomes ~/models, while /home/u2/models stays whole
// because the slash is part of the match. An unset or empty HOME leaves the path as it is.
std::string home_abbreviated(const std::filesystem::path& folder) {
  const std::string path = folder.string();
  if (const char* home = std::getenv("HOME"); home && *home) {
    const std::string h(home);
    if (path == h) return "~";
    if (path.starts_with(h + "/")) return "~" + path.substr(h.size());
  }
  return path;
}

std::string join_names(std::span<const std::string> codes) {
  std::string out;
  const std::string separator = text("setup.list_separator");
  for (std::size_t i = 0; i < codes.size(); ++i)
    out += (i ? separator : "") + lang::language_display_name(codes[i]);
  return out;
}

// Picks the model the step is about. Running downloads come before a mere pending choice, so that
// progress stays on the page; among downloads the pending one wins, then the first whose id is in
// the catalogue. The recommendation is the last resort and may be null, which callers must handle.
const CatalogEntry* presented_model(const FirstRunReads& ctx) {
  const auto& downloads = ctx.models.panel.downloads;
  if (ctx.models.choice.pending() && downloads.contains(em::model_id(*ctx.models.choice.pending())))
    return ctx.models.choice.pending();
  for (const auto& [id, record] : downloads)
    if (const CatalogEntry* e = em::find_entry(id)) return e;
  if (ctx.models.choice.pending()) return ctx.models.choice.pending();
  return recommend_model(ctx, ctx.host.file_tab());
}

// Tells whether memory is what keeps the uncovered pairs uncovered: some large model too big for
// this machine would cover at least one of them.
bool larger_would_cover(const RecommendationContext& x, Catalog catalog, std::span<const Pair> uncovered) {
  if (uncovered.empty()) return false;
  const std::vector<Pair> pairs = language_pairs(x.languages);
  const auto families = em::families();
  // True when neither of the first two families covers a single requested pair. It repeats the
  // condition under which recommend() admits families that need an agreement without the direct
  // choice.
  bool beyond = true;
  for (Pair p : pairs)
    if (covers(families[0], p) || covers(families[1], p)) beyond = false;
  // Ranking with the largest possible memory lets in the models that the real memory ruled out.
  for (const ModelCandidate& c : rank_candidates_for_memory(~std::uint64_t{0}, catalog)) {
    if (!c.family->large) continue;
    // A model that fits here was already open to the recommendation, so more memory would not
    // change its answer. With the memory unknown (0) this test is skipped.
    if (x.memory_bytes != 0 && ev::fits_in_memory(*c.entry, x.memory_bytes)) continue;
    // Families that need an agreement count under recommend()'s own rule: they must be allowed and
    // must cover the whole set of pairs. Otherwise the page would promise a model that is not
    // recommended even with more memory.
    if (c.family->needs_agreement &&
        (!(beyond || x.direct) || covered_count(*c.family, pairs) != pairs.size()))
      continue;
    for (Pair p : uncovered)
      if (covers(*c.family, p)) return true;
  }
  return false;
}

}  // namespace

// Returns the first match, as a pointer into items that holds only while the page lives and its
// items are unchanged.
const Item* Page::find(std::string_view id) const {
  for (const Item& item : items)
    if (item.id == id) return &item;
  return nullptr;
}

std::string Page::dump() const {
  // Indexed by the number of Item::Kind, so the names must keep the enum's order. A kind added to
  // the enum needs its name at the same place, or later kinds print wrongly and the last one reads
  // past the array.
  static constexpr std::string_view kNames[] = {"title",    "paragraph", "heading", "text", "muted",  "hint",
                                                "message",  "language",  "button",  "link", "accent", "icon",
                                                "checkbox", "progress",  "select",  "row",  "end-row"};
  std::string out;
  for (const Item& item : items) {
    out += kNames[static_cast<std::size_t>(item.kind)];
    if (!item.id.empty()) out += " " + item.id;
    if (!item.label.empty()) out += " \"" + item.label + "\"";
    if (!item.enabled) out += " disabled";
    if (item.checked) out += " checked";
    // Only a progress item prints its value; a select shows just the number of its options, not
    // the chosen one.
    if (item.kind == K::Progress) out += fmt::format(" {}", item.value);
    if (!item.tooltip.empty()) out += " tooltip=\"" + item.tooltip + "\"";
    if (!item.options.empty()) out += fmt::format(" options={}", item.options.size());
    out += "\n";
  }
  return out;
}

bool model_on_its_way(const FirstRunReads& ctx) {
  if (models::is_preparing(ctx.models.status)) return true;
  return models::catalogue_download_running(ctx.models.panel);
}

// The family is tested first, as no amount of room helps a model that would lose a covered pair.
// An empty covered list passes that test; an entry without a known family fails it.
bool replacement_fits(const FirstRunReads& ctx, std::span<const Pair> covered,
                      std::optional<std::uint64_t> free, const CatalogEntry& entry) {
  const ModelFamilyInfo* family = em::family_of(entry);
  if (family == nullptr) return false;
  for (Pair p : covered)
    if (!covers(*family, p)) return false;
  if (usable(ctx, entry) || remaining(ctx, entry) == 0) return true;
  return free && *free >= disk_requirement(ctx, entry);
}

// Needs input.step_model to be set. The failure always concerns the step model, while usable,
// needs_terms and the licence concern card.shown, which is the smaller replacement when one is
// found. So the order is failure, then search, then shown, then labels.
ModelCard decide_model_card(const FirstRunReads& ctx, const ModelStepInput& input) {
  ModelCard card;
  const CatalogEntry& s = *input.step_model;
  const RecommendationContext& c = input.context;
  const std::optional<std::uint64_t> free = ctx.models.files.free_space(folder_of(ctx));
  for (Pair p : input.requested)
    if (std::none_of(input.summary.uncovered.begin(), input.summary.uncovered.end(),
                     [&](Pair u) { return same_pair(u, p); }))
      card.covered.push_back(p);

  bool search = false;
  bool check_record = true;
  // Disk room matters only while bytes are still missing. A disk problem also switches off the
  // look at recorded failures below, so the present obstacle is reported rather than an earlier
  // one.
  if (!usable(ctx, s) && remaining(ctx, s) != 0) {
    // With the free space unknown no replacement is searched either, since it could not be shown
    // to fit.
    if (!free) {
      card.failure = CardFailure::Storage;
      check_record = false;
    } else if (*free < disk_requirement(ctx, s)) {
      card.failure = CardFailure::DiskShortage;
      card.shortage_model = &s;
      search = true;
      check_record = false;
    }
  }
  const std::string id(em::model_id(s));
  if (check_record) {
    // A download failure hides a load failure of the same model. Only the load failure starts the
    // search for a smaller model, because a failed download can simply be tried again.
    if (auto it = ctx.models.panel.failures.find(id); it != ctx.models.panel.failures.end()) {
      card.failure = card_failure(it->second);
    } else if (ctx.models.panel.load_failures.contains(id)) {
      card.failure = CardFailure::Load;
      search = true;
    }
  }
  if (search) {
    // Strictly smaller than the step model, so the model that just failed cannot come back as its
    // own replacement. It must also keep the covered pairs and fit the disk.
    auto fits = [&](const ModelCandidate& m) {
      return m.entry->bytes < s.bytes && replacement_fits(ctx, card.covered, free, *m.entry);
    };
    if (auto r = recommend(c, input.catalog, c.direct, fits).choice;
        r && replacement_fits(ctx, card.covered, free, *r->entry))
      card.smaller = r->entry;
  }
  // Set on every path, so callers may dereference card.shown without a test.
  card.shown = card.smaller ? card.smaller : &s;
  const CatalogEntry& shown = *card.shown;
  card.usable = usable(ctx, shown);
  const ModelFamilyInfo* family = em::family_of(shown);
  card.needs_terms = family && family->needs_agreement && !family->open_licence &&
                     shown.format == em::PromptFormat::PlamoPfml &&
                     !lang::licence_agreed(ctx.models.settings);

  const std::string size = models::format_size(shown.bytes);
  const em::ModelFileState shown_state = state_of(ctx, shown);
  // The order of these branches decides the label. A shortage without a replacement can only be
  // retried. The terms come next, ahead of other failures, so the button names the agreement
  // whenever pressing it would need one.
  if (card.failure == CardFailure::DiskShortage && !card.smaller) {
    card.main_label = text("models.retry");
    card.retry_only = true;
  } else if (card.needs_terms && card.usable) {
    card.main_label = text("setup.agree_use");
  } else if (card.needs_terms) {
    card.main_label = text("setup.agree_download_size", {{"size", size}});
  } else if (!card.failure && card.usable) {
    card.main_label = text("models.use");
  } else if (!card.failure && partial_exists(shown_state)) {
    // Reached only without a failure and without a usable file, so leftover partial bytes mean an
    // interrupted download.
    card.main_label = text("setup.resume_download");
  } else if (!card.failure) {
    card.main_label = text("setup.download_size", {{"size", size}});
  } else if (card.smaller && (*card.failure == CardFailure::DiskShortage || *card.failure == CardFailure::Load)) {
    card.main_label = text("setup.use_smaller");
  } else if (*card.failure == CardFailure::Verification) {
    card.main_label = text("setup.download_again");
  } else {
    card.main_label = text("models.retry");
  }

  if (card.failure) {
    const CardFailure kind = *card.failure;
    if (kind == CardFailure::DiskShortage) {
      const std::string free_text = free ? models::format_size(*free) : "—";
      // The numbers are those of the step model that did not fit, even when a smaller one is
      // shown. A 6 GB file with nothing on disk asks for 7 GB.
      const std::string need = models::format_size(disk_requirement(ctx, s));
      card.failure_message = text(card.smaller ? "setup.disk_shortage_smaller" : "setup.disk_shortage",
                                  {{"free", free_text}, {"size", need}});
    } else if (kind == CardFailure::Storage) {
      card.failure_message = text("setup.storage_error");
    } else if (kind == CardFailure::Download) {
      card.failure_message = text("setup.download_error");
    } else if (kind == CardFailure::NotOnServer) {
      card.failure_message = text("setup.not_found_error");
    } else if (kind == CardFailure::Verification) {
      card.failure_message = text("setup.verify_error");
    } else {
      // Only Load is left at this point.
      card.failure_message = text(card.smaller ? "setup.load_error_smaller" : "setup.load_error");
    }
  }

  // Measured against the recommendation's choice, not the model presented, which may be a pending
  // one.
  card.plamo_offer = direct_alternative(c, input.summary.choice, input.catalog);
  // The undo label names what would be recommended without the direct choice. The context is
  // copied so that only this question sees the flag cleared.
  if (c.direct) {
    card.undo = true;
    RecommendationContext without = c;
    without.direct = false;
    const auto undo = recommended_choice(without, input.catalog);
    if (!undo) {
      card.undo_label = text("setup.plamo_undo_none");
    } else {
      const std::vector<Pair> pairs = language_pairs(c.languages);
      // Pairs that would be lost by undoing. Three languages make three pairs; a model covering
      // two of them leaves a gap of 1 and gets the wording for an incomplete cover.
      const std::size_t gap = pairs.size() - covered_count(*undo->family, pairs);
      card.undo_label = text(gap == 0 ? "setup.plamo_undo_all" : "setup.plamo_undo",
                             {{"name", display_name(*undo->entry)}});
    }
  }
  // Left out beside a smaller replacement and when the light choice is already on. Since there is
  // no replacement here, shown is the step model, and the speed comparison is between the two
  // models on offer.
  if (!card.smaller && !c.light) {
    const CatalogEntry* lighter = lighter_alternative(c, input.catalog, s);
    // lighter_alternative may answer with the current model itself, which is no alternative.
    if (lighter && em::model_id(*lighter) != em::model_id(s)) {
      card.lighter = lighter;
      card.lighter_label =
          lighter_label(remaining_bytes(c, *lighter), ev::speed_index(shown), ev::speed_index(*lighter));
    }
  }
  card.coverage = coverage_sentence(card.covered, shown, input.languages);
  return card;
}

// Takes the one snapshot that the whole render works from. Uncovered and requested pairs both come
// from context.languages, which is what lets decide_model_card subtract one from the other.
ModelStepInput model_step_input(const FirstRunReads& ctx, float width_px, float rem) {
  ModelStepInput input;
  const bool pending = ctx.models.settings.first_run_setup_pending;
  const bool on_its_way = model_on_its_way(ctx);
  // Once setup is no longer pending the step always shows. While it is pending, it waits for a
  // chosen model, for the languages to be confirmed, or for a model already on its way.
  if (!pending) input.show = true;
  else if (ctx.models.choice.pending() ||
           (ctx.models.settings.first_languages && ctx.models.settings.first_languages->shown))
    input.show = true;
  else input.show = on_its_way;
  input.languages = initial_languages(ctx);
  input.context = recommendation_context(ctx, input.languages, installed_catalog_models(ctx));
  input.catalog = em::builtin_catalog();
  const Recommendation r = recommend(input.context, input.catalog, input.context.direct);
  input.summary.uncovered = r.uncovered;
  input.summary.choice = r.choice ? r.choice->entry : nullptr;
  input.summary.larger_model_would_cover = larger_would_cover(input.context, input.catalog, r.uncovered);
  input.step_model = presented_model(ctx);
  input.preparing = models::setup_model_preparing(ctx.models);
  input.requested = language_pairs(input.context.languages);
  // At 16 px per rem the page turns narrow below 560 px.
  input.narrow = width_px < 35.0f * rem;
  return input;
}

// Adds one of four views and returns early after the first three: the status line while preparing,
// the message that no model fits, the running download, or the model card.
void render_model_step(const FirstRunReads& ctx, const ModelStepInput& input, Page& page) {
  if (!input.show) return;
  if (models::is_preparing(ctx.models.status)) {
    add(page, K::Text, "setup-status", ctx.host.status_line());
    return;
  }
  const RecommendationContext& c = input.context;
  if (input.step_model == nullptr) {
    // Names the uncovered pairs, or the whole request if none are listed; with a single language
    // that is English there are no pairs and the sentence stays empty.
    const auto& pairs = input.summary.uncovered.empty() ? input.requested : input.summary.uncovered;
    const std::string sentence = pairs.empty() ? std::string() : language_pairs_text(pairs);
    add(page, K::Message, "setup-no-model",
        text(input.summary.larger_model_would_cover ? "setup.no_model_memory" : "setup.no_model_pairs",
             {{"pairs", sentence}}));
    if (direct_alternative(c, input.summary.choice, input.catalog) && !input.preparing)
      add(page, K::Button, "setup-direct", text("setup.plamo_offer"));
    return;
  }
  const CatalogEntry& s = *input.step_model;
  // presented_model prefers running downloads, so a catalogue model being fetched ends here rather
  // than at the card.
  if (auto it = ctx.models.panel.downloads.find(em::model_id(s)); it != ctx.models.panel.downloads.end()) {
    const models::DownloadRecord& d = it->second;
    add(page, K::Heading, "setup-download-title",
        text(d.verifying ? "setup.verifying" : "setup.downloading"));
    float percent = 0;
    // An unknown total (0) leaves 0 percent instead of dividing by zero. The division is done in
    // double because byte counts exceed what a float holds exactly; 1.5 GB of 6 GB gives 25.
    if (d.total != 0)
      percent = static_cast<float>(static_cast<double>(d.done) / static_cast<double>(d.total)) * 100.0f;
    add(page, K::Progress, "first-run-progress").value = static_cast<int>(std::clamp(percent, 0.0f, 100.0f));
    add(page, K::Text, "first-run-progress-label", models::format_size_and_time(d));
    add(page, K::Muted, "setup-can-resume", text("setup.can_resume"));
    add(page, K::Button, "first-run-cancel", text("models.cancel"));
    return;
  }

  const ModelCard card = decide_model_card(ctx, input);
  const CatalogEntry& shown = *card.shown;
  // Comes before the details row, so the message keeps its own line on a narrow page.
  if (card.failure) add(page, K::Message, "setup-failure", card.failure_message);
  // The details are a column, or one wrapping line on a narrow page.
  if (input.narrow) begin_row(page, "setup-details");
  if (card.smaller) add(page, K::Heading, "setup-smaller-option", text("setup.smaller_option"));
  if (!card.usable) add(page, K::Heading, "setup-model-name", display_name(shown));
  if (!card.coverage.empty()) add(page, K::Text, "setup-coverage", card.coverage);
  if (!input.summary.uncovered.empty())
    add(page, K::Muted, "setup-missing",
        text(input.summary.larger_model_would_cover ? "setup.missing_memory" : "setup.missing",
             {{"pairs", language_pairs_text(input.summary.uncovered)}}));
  const bool plamo = shown.format == em::PromptFormat::PlamoPfml;
  if (plamo && !card.usable)
    add(page, K::Text, "setup-plamo-note", text(c.direct ? "setup.plamo_terms" : "setup.plamo_needed"));
  // PLaMo's licence, which the card asks to agree to, opens from its name.
  add(page, em::format_is_open_licence(shown.format) ? K::Muted : K::Link, "setup-license",
      text("setup.license",
           {{"name", em::format_is_open_licence(shown.format) ? std::string("Apache-2.0")
                                                              : text("models.license_name")}}));
  if (input.narrow) end_row(page);

  // Offered only while the shown model still has to be fetched or repaired. The tick mirrors the
  // saved setting, and click flips that setting rather than the item.
  if (!card.usable && !input.preparing && ctx.host.quick_installed_within(input.languages)) {
    add(page, K::Checkbox, "quick-translation", text("quick.consent")).checked =
        ctx.models.settings.quick_translation;
    add(page, K::Hint, "quick-consent-note", text("quick.consent_note"));
  }
  // The condition repeats the four tests inside, so an empty row is never opened. A new button
  // here must be added to both places.
  if (!input.preparing && (card.plamo_offer || c.direct || card.lighter || c.light)) {
    begin_row(page, "setup-choices");
    if (card.plamo_offer)
      add(page, K::Button, "setup-direct",
          text(input.summary.uncovered.empty() ? "setup.plamo_offer_quality" : "setup.plamo_offer"));
    if (c.direct) add(page, K::Button, "setup-direct-undo", card.undo_label);
    if (card.lighter) add(page, K::Button, "setup-lighter", card.lighter_label);
    if (c.light) add(page, K::Button, "setup-recommended", text("setup.recommended_model"));
    end_row(page);
  }
  begin_row(page, "setup-actions");
  add(page, K::AccentButton, "prepare-model", card.main_label);
  // Putting it off is offered only when no other model could be loaded and no load has failed.
  if (!models::other_model_loadable(ctx.models, nullptr) && !ctx.models.load_failure)
    add(page, K::Button, "setup-later", text("setup.later"));
  end_row(page);
  if (!card.usable) {
    if (!card.failure) add(page, K::Muted, "setup-offline", text("setup.offline"));
    if (ctx.models.settings.models_dir)
      add(page, K::Muted, "setup-model-folder",
          text("setup.model_folder", {{"folder", home_abbreviated(*ctx.models.settings.models_dir)}}));
  }
}

namespace {

void add_language_list(const FirstRunReads& ctx, std::span<const std::string> languages, bool disabled,
                       Page& page) {
  begin_row(page, "setup-add-list");
  // The code is part of the id, and click cuts it out again: setup-add-ja adds ja. Languages
  // already chosen are skipped.
  for (std::string_view code : kPickerLanguages) {
    if (std::find(languages.begin(), languages.end(), code) != languages.end()) continue;
    add(page, K::Button, fmt::format("setup-add-{}", code), "+ " + lang::language_display_name(code),
        !disabled);
  }
  (void)ctx;
  end_row(page);
}

// Nothing is ever selected (-1), because picking an option adds that language instead of keeping a
// value. The options are filled through the reference before any other item is added.
void other_languages(std::span<const std::string> languages, bool disabled, Page& page) {
  Item& select = add(page, K::Select, "setup-other-languages", text("setup.other_languages"), !disabled);
  select.tooltip = text("search.language");
  select.value = -1;
  for (std::string_view code : appdata::languages::full_language_list())
    if (std::find(languages.begin(), languages.end(), code) == languages.end())
      select.options.emplace_back(std::string(code), lang::language_display_name(code));
}

}  // namespace

Page render_language_step(const FirstRunReads& ctx, float width_px, float rem) {
  Page page;
  const ModelStepInput input = model_step_input(ctx, width_px, rem);
  const bool in_preparation = input.preparing;
  const bool compact = input.narrow;
  const bool on_its_way = model_on_its_way(ctx);
  const bool step_shown = input.show;
  // Languages fold into one line only while setup is pending and the model step shows. After setup
  // they stay editable beside the model step.
  const bool confirmed = ctx.models.settings.first_run_setup_pending && step_shown;
  const bool picker_open = ctx.setup.add_language_open;
  const std::vector<std::string>& languages = input.languages;

  begin_row(page, "setup-header");
  add(page, K::Title, "setup-title", text("setup.title"));
  Item& ui = add(page, K::Select, "setup-ui-language", text("settings.language"));
  ui.tooltip = text("settings.language");
  ui.value = -1;
  for (const auto& row : lang::ui_language_rows()) {
    // The option count before the append is the index this row is about to get.
    if (row.value == ctx.models.settings.ui_language) ui.value = static_cast<int>(ui.options.size());
    ui.options.emplace_back(std::string(appdata::settings::ui_language_json_name(row.value)), *row.label);
  }
  end_row(page);
  if (!compact) add(page, K::Paragraph, "setup-about", text("setup.about_mac"));
  if (confirmed) {
    begin_row(page, "setup-confirmed");
    add(page, K::Language, "setup-language-list", join_names(languages));
    // Going back to the languages is not offered while a model is on its way.
    if (!on_its_way) add(page, K::Button, "setup-back", text("setup.back"));
    end_row(page);
  } else {
    add(page, K::Heading, "setup-languages", text("setup.languages"));
    begin_row(page, "setup-language-rows");
    for (const std::string& code : languages) {
      const std::string name = lang::language_display_name(code);
      add(page, K::Language, "setup-language-" + code, name);
      // The last language has no remove button, so the list cannot be emptied from the page.
      if (languages.size() > 1)
        add(page, K::IconButton, "setup-remove-" + code, {}, !in_preparation).tooltip =
            text("setup.remove_language", {{"lang", name}});
    }
    add(page, K::Button, "setup-add-language",
        text(picker_open ? "setup.close_add_language" : "setup.add_language"), !in_preparation);
    end_row(page);
    // A narrow page that also shows the model step drops the hint and moves the picker below that
    // step; see the second picker block further down.
    if (!(compact && step_shown)) {
      const bool english_only = languages.size() == 1 && languages[0] == "en";
      add(page, K::Hint, "setup-languages-hint",
          text(english_only ? "setup.english_only_hint" : "setup.languages_hint"));
      if (picker_open) {
        add_language_list(ctx, languages, in_preparation, page);
        if (!compact) other_languages(languages, in_preparation, page);
      }
    }
  }
  // render_model_step adds nothing while the step is hidden, so setup-later cannot appear twice on
  // a page.
  if (!step_shown) {
    begin_row(page, "setup-continue");
    add(page, K::AccentButton, "setup-show-recommendation", text("setup.show_recommendation"));
    add(page, K::Button, "setup-later", text("setup.later"));
    end_row(page);
  }
  render_model_step(ctx, input, page);
  // The part of the picker not drawn above. On a narrow page with the step shown that is both the
  // buttons and the select; with the step hidden the buttons already stand above and only the
  // select follows.
  if (!confirmed && picker_open && compact) {
    if (step_shown) add_language_list(ctx, languages, in_preparation, page);
    other_languages(languages, in_preparation, page);
  }
  if (step_shown && !in_preparation) add(page, K::Button, "setup-other-model", text("setup.other_model"));
  return page;
}

// Unknown codes are dropped without a word; known ones take the same path as the picker's buttons.
void choose_other_language(const FirstRunContext& ctx, std::string_view code) {
  if (!appdata::languages::known_code(code)) return;
  apply_pair_choice(ctx, code);
}

bool click(const FirstRunContext& ctx, const ClickHost& host, std::string_view id, float width_px,
           float rem) {
  // Rendering again drops a click on an element that has since vanished or been disabled. The
  // width must be the one the page was drawn with, as some items depend on it.
  const Page page = render_language_step(ctx, width_px, rem);
  const Item* item = page.find(id);
  if (item == nullptr || !item->enabled) return false;
  // The exact id setup-add-language has to be tested before the prefix setup-add-, which would
  // take "language" for a code. The cuts at 10 and 13 are the lengths of the two prefixes, so
  // setup-remove-ko yields ko.
  if (id == "setup-show-recommendation") apply_shown_on(ctx);
  else if (id == "setup-later") apply_later_on(ctx);
  else if (id == "setup-back") apply_shown_off(ctx);
  else if (id == "setup-add-language") toggle_add_language(ctx);
  else if (id.starts_with("setup-add-")) apply_pair_choice(ctx, id.substr(10));
  else if (id.starts_with("setup-remove-")) remove_language(ctx, id.substr(13));
  else if (id == "setup-direct") apply_direct_on(ctx);
  else if (id == "setup-direct-undo") apply_direct_off(ctx);
  else if (id == "setup-lighter") apply_light_on(ctx);
  else if (id == "setup-recommended") apply_light_off(ctx);
  else if (id == "setup-other-model") {
    if (host.open_models) host.open_models();
  } else if (id == "quick-translation") {
    // The setting is changed and saved before the panel and the view are told, so both read the
    // new value.
    ctx.models.settings.quick_translation = !ctx.models.settings.quick_translation;
    ctx.models.settings_store.save(ctx.models.settings);
    ctx.host.sync_models_panel();
    ctx.host.notify();
  } else if (id == "setup-license") {
    const ModelStepInput input = model_step_input(ctx, width_px, rem);
    if (input.step_model == nullptr) return false;
    // Decided again so that the address belongs to the model the card shows, which may be the
    // smaller one.
    const ModelCard card = decide_model_card(ctx, input);
    if (host.open_url) host.open_url(models::license_button(*card.shown).url);
  } else if (id == "first-run-cancel" || id == "prepare-model") {
    const ModelStepInput input = model_step_input(ctx, width_px, rem);
    if (input.step_model == nullptr) return false;
    // Cancelling concerns the step model whose progress is on the page, so no card is needed;
    // preparing acts on card.shown instead.
    if (id == "first-run-cancel") {
      cancel_model_download(ctx, host.downloads, *input.step_model);
      return true;
    }
    const ModelCard card = decide_model_card(ctx, input);
    // With no model that fits the disk there is nothing to apply; the notification is all a retry
    // does here. Otherwise shortage_model is passed along, null unless the step model lacked room.
    if (card.retry_only) ctx.host.notify();
    else apply_model_choice(ctx, host.downloads, *card.shown, card.shortage_model);
  } else {
    return false;
  }
  return true;
}

}  // namespace tolvane::first_run
