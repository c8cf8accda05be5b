/*
 * Turns the panel's state, the catalogue and the last known file states into plain data for the
 * Models window: rows, group headers, buttons and texts. build_panel() sorts the entries with
 * order_entries(), drops those not worth listing, opens a group whenever the label changes and has
 * build_row() fill each row. The file states come from FileStates::get(), which answers from
 * memory and queues a fresh reading, so the view can be built on every redraw. The functions at
 * the end change the panel when the models folder changes.
 */
#include "app/models/models_list.hpp"

#include "engine/hub_client.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "app/i18n/i18n.hpp"
#include "app/lang/display_name.hpp"
#include "app/lang/format.hpp"
#include "appdata/applog.hpp"

namespace tolvane::models {

namespace dl = engine::download;
namespace em = engine::models;

namespace {

// Indexed by the value of RowAction, so the order must follow the enum; the assertion below
// compares only the count. The names also begin the button ids made in build_row().
constexpr std::array<std::string_view, 8> kRowActionNames = {"download", "resume", "repair", "update",
                                                              "use",      "unload", "delete", "cancel"};
static_assert(static_cast<std::size_t>(RowAction::Cancel) + 1 == kRowActionNames.size());

}  // namespace

std::string_view row_action_name(RowAction action) { return kRowActionNames[static_cast<std::size_t>(action)]; }

std::optional<RowAction> row_action_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kRowActionNames.size(); ++i)
    if (kRowActionNames[i] == name) return static_cast<RowAction>(i);
  return std::nullopt;
}
using Kind = em::ModelFileState::Kind;

namespace {

constexpr std::string_view kFallbackId =
    "tencent/hy-mt2-1.8b/q4_k_m@a0c709d9fac510f2c807aa3af52872340dc37a4a";

// Round half to even with no decimals.
std::string whole(double value) { return fmt::format("{:.0f}", std::nearbyint(value)); }

// Decided by the prompt format, not by the family name or the title.
bool is_plamo(const CatalogEntry& e) { return e.format == em::PromptFormat::PlamoPfml; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The entry's title, else the family and the size in upper case ("PLaMo 2B").
std::string size_title(const CatalogEntry& e) {
  if (e.title) return std::string(*e.title);
  return "PLaMo " + upper(e.size);
}

// The verified pairs grouped by source: "English → Japanese, French · Japanese → Chinese".
std::string verified_pairs_line(const CatalogEntry& e) {
  std::string line;
  for (const PairGroup& group : verified_pair_groups(e)) {
    std::string targets;
    for (const std::string& target : group.targets) {
      if (!targets.empty()) targets += i18n::text("models.pair_separator");
      targets += lang::language_display_name(target);
    }
    if (!line.empty()) line += " · ";
    line += i18n::text("models.verified_pairs",
                       {{"source", lang::language_display_name(group.source)}, {"targets", targets}});
  }
  return line;
}

// An outdated or invalid file can have a partial download beside it; for those kinds the `partial`
// field decides.
bool has_partial(const em::ModelFileState& s) {
  return s.kind == Kind::Partial || ((s.kind == Kind::Outdated || s.kind == Kind::Invalid) && s.partial);
}

}  // namespace

// ---- Labels

std::string format_size(std::uint64_t bytes) {
  // Units are decimal and the limit applies before rounding: 999,999,999 bytes read as 1000 in
  // megabytes, 1,000,000,000 as 1.00 in gigabytes.
  if (bytes < 1'000'000'000)
    return i18n::text("size.mb", {{"size", whole(static_cast<double>(bytes) / 1e6)}});
  const double gb = static_cast<double>(bytes) / 1e9;
  const std::string number = fmt::format("{:.2f}", gb);
  return i18n::text("size.gb", {{"size", lang::interface_decimal_text(number)}});
}

std::string format_size_and_time(const DownloadRecord& p) {
  // A total of 0 counts as 0 percent instead of dividing by zero. The figure is not capped here,
  // unlike the bar's percentage in build_row().
  const float pct =
      p.total == 0 ? 0.0f
                   : static_cast<float>(static_cast<double>(p.done) / static_cast<double>(p.total)) * 100.0f;
  std::string out = fmt::format("{}% · {} / {}", whole(pct), format_size(p.done), format_size(p.total));
  if (p.rate > 0) out += fmt::format(" · {}/s", format_size(static_cast<std::uint64_t>(p.rate)));
  // The time left prefers the estimate rate, while the speed shown above is the plain rate;
  // without either, no time is given.
  const double rate = p.estimate_rate > 0 ? p.estimate_rate : p.rate;
  if (rate > 0) {
    // More bytes done than the total leaves 0, since the unsigned subtraction would wrap to a huge
    // number.
    const double left = static_cast<double>(p.done > p.total ? 0 : p.total - p.done) / rate;
    // Stays below 2^64, about 1.845e19, because converting a larger double to the integer is
    // undefined. A longer time is left out.
    if (left < 1.8e19) {
      const auto secs = static_cast<std::uint64_t>(left);
      // The fraction of a second: 2.5 seconds left become 2 and 500,000,000. The cap below keeps
      // it under a whole second.
      const auto nanos = static_cast<std::uint32_t>((left - static_cast<double>(secs)) * 1e9);
      out += " · " + lang::format_elapsed(secs, std::min<std::uint32_t>(nanos, 999'999'999));
    }
  }
  return out;
}

std::string paused_label(std::uint64_t catalogue_bytes, std::uint64_t partial_bytes) {
  // A catalogue size of 0 reads as 0 percent. 300 of 1200 bytes give 25, and 150 of 1200 give 12,
  // because 12.5 rounds to the even number.
  const double percent = catalogue_bytes == 0 ? 0
                                              : static_cast<double>(partial_bytes) /
                                                    static_cast<double>(catalogue_bytes) * 100.0;
  return i18n::text("models.paused", {{"percent", whole(percent)}});
}

std::vector<PairGroup> verified_pair_groups(const CatalogEntry& entry) {
  std::vector<PairGroup> groups;
  // No groups for an entry without a known family or for PLaMo, whose row states a fixed language
  // count instead.
  const em::ModelFamilyInfo* family = em::family_of(entry);
  if (family == nullptr || is_plamo(entry)) return groups;
  for (const auto& row : family->pairs) {
    if (row.kind != em::LanguagePairSupport::Kind::List) continue;
    for (const auto& pair : row.pairs) {
      // A pair counts only when the family supports it both ways, so one entry can stand for both
      // directions.
      if (!em::supports_both_directions(family->pairs, pair.source, pair.target)) continue;
      // Skips the way back of a pair already listed: with Japanese under English, a later Japanese
      // → English finds the English group and adds nothing. The counts in build_row() rely on
      // this.
      const auto reverse = std::find_if(groups.begin(), groups.end(), [&](const PairGroup& g) {
        return g.source == pair.target &&
               std::find(g.targets.begin(), g.targets.end(), pair.source) != g.targets.end();
      });
      if (reverse != groups.end()) continue;
      // Targets join the group of their source and repeats are dropped, so groups and targets keep
      // the order in which the family first names them.
      auto own = std::find_if(groups.begin(), groups.end(),
                              [&](const PairGroup& g) { return g.source == pair.source; });
      if (own == groups.end()) groups.push_back({std::string(pair.source), {std::string(pair.target)}});
      else if (std::find(own->targets.begin(), own->targets.end(), pair.target) == own->targets.end())
        own->targets.emplace_back(pair.target);
    }
  }
  return groups;
}

// The grouping key of both order_entries() and build_panel(). The sort brings equal labels
// together, and the panel finds a new group by comparing neighbours, so both must use the same
// label.
std::string group_label(const CatalogEntry& entry) { return fmt::format("{}-{}", entry.family, entry.size); }

// ---- List composition

bool needs_agreement(const ModelsPanel& panel, const CatalogEntry& e) {
  // An agreement is asked for only when the family requires it, neither the family nor the prompt
  // format is under an open licence, and none is recorded yet.
  const em::ModelFamilyInfo* family = em::family_of(e);
  return family != nullptr && family->needs_agreement && !family->open_licence &&
         !em::format_is_open_licence(e.format) && !panel.agreed();
}

bool configured_folder_missing(const std::filesystem::path& folder,
                               const std::filesystem::path& default_folder) {
  // The default folder is not reported missing even if it does not exist. The comparison is by
  // path text only, so a link to the default folder counts as another folder.
  if (folder.lexically_normal() == default_folder.lexically_normal()) return false;
  std::error_code ec;
  // An error while looking, or a plain file at this path, counts as missing too.
  return !std::filesystem::is_directory(folder, ec);
}

std::vector<const CatalogEntry*> order_entries(const ModelsPanel& panel,
                                               std::span<const CatalogEntry* const> catalog,
                                               const FileStates& states) {
  using Key = std::tuple<bool, std::uint32_t, std::string, bool, bool, bool, bool, std::size_t>;
  std::vector<std::pair<Key, const CatalogEntry*>> keyed;
  const std::string_view active = panel.active ? em::model_id(*panel.active) : std::string_view();
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const CatalogEntry& e = *catalog[i];
    const auto state = states.get(panel.folder, e);
    const float billions = is_plamo(e) ? em::parameter_billions(e.size) : 0.0f;
    // False sorts before true, so the conditions are negated to bring the wanted entry forward:
    // other families before PLaMo, PLaMo by size, then within a group the model in use, usable
    // files, partial ones and Q4_K_M. The bits of non-negative floats sort like their values (0.8
    // is 0x3F4CCCCD, 2.0 is 0x40000000). The catalogue position makes each key unique.
    keyed.push_back({Key{is_plamo(e), std::bit_cast<std::uint32_t>(billions), group_label(e),
                         !(panel.active && em::model_id(e) == active), !state.usable(), !has_partial(state),
                         e.quant != "Q4_K_M", i},
                     &e});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const CatalogEntry*> out;
  for (const auto& [key, e] : keyed) out.push_back(e);
  return out;
}

// The two fixed wordings ignore `prefixed`; it matters only for an error text, which the caller
// may want bare.
std::string failure_wording(const DownloadFailure& failure, bool prefixed) {
  switch (failure.wording) {
    case FailureWording::NotOnServer: return i18n::text("models.download_not_found");
    case FailureWording::Damaged: return i18n::text("models.download_damaged");
    case FailureWording::ErrorText: break;
  }
  return prefixed ? i18n::text("models.failed", {{"message", failure.text}}) : failure.text;
}

namespace {

// The row's failure line.
std::optional<std::string> failure_text(const ModelsPanel& panel, std::string_view id) {
  // A failed download hides a failed load of the same model.
  if (auto it = panel.failures.find(id); it != panel.failures.end()) return failure_wording(it->second, true);
  if (auto it = panel.load_failures.find(id); it != panel.load_failures.end())
    return i18n::text("models.failed", {{"message", it->second.message}});
  return std::nullopt;
}

// Stops at the largest value instead of wrapping; the test subtracts from the maximum so that it
// cannot overflow itself.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace

std::string license_url() { return i18n::text("models.license_url"); }

LicenceButton license_button(const CatalogEntry& e) {
  LicenceButton b;
  b.element_id = "license-" + std::string(em::model_id(e));
  // The open licence links to the README at the entry's own revision, so the page matches the file
  // offered. Otherwise the label and address come from the interface texts.
  if (em::format_is_open_licence(e.format)) {
    b.label = "Apache-2.0";
    b.url = fmt::format("{}/{}/blob/{}/README.md", engine::download::hub_base_url(), e.repo, e.revision);
  } else {
    b.label = i18n::text("models.license_name");
    b.url = license_url();
  }
  return b;
}

ModelRow build_row(const ModelsPanel& panel, const CatalogEntry& e, const FileStates& states) {
  ModelRow row;
  row.entry = &e;
  row.model_id = std::string(em::model_id(e));
  row.element_id = "row-" + row.model_id;
  const auto state = states.get(panel.folder, e);
  const auto download = panel.downloads.find(row.model_id);
  const bool downloading = download != panel.downloads.end();
  const std::optional<std::string> failure = failure_text(panel, row.model_id);
  row.in_use = panel.active != nullptr && em::model_id(*panel.active) == row.model_id;
  const bool agreement = needs_agreement(panel, e);
  bool invalid_file = false;
  if (auto it = panel.load_failures.find(row.model_id); it != panel.load_failures.end())
    invalid_file = it->second.download_again;
  // A file that looks usable is still offered for repair when its recorded load failure asks for a
  // new download.
  const bool repair = state.kind == Kind::Invalid || (state.usable() && invalid_file);
  const bool high = !is_plamo(e) && em::parameter_billions(e.size) >= 7.0f;
  // The loading need, the file plus a fifth plus 384 MiB, is held against half the memory. With 16
  // GiB the limit is 8,589,934,592: a file of 7,000,000,000 bytes needs 8,802,653,184 and warns,
  // one of 6,000,000,000 needs 7,602,653,184 and does not. A memory of 0 gives no warning.
  const bool low_memory = em::family_flag(e) && panel.memory != 0 &&
                          add_sat(add_sat(e.bytes, e.bytes / 5), 402'653'184) > panel.memory / 2;

  // Status.
  RowStatus& status = row.status;
  // The first match wins: a running download hides an old failure, and a failure hides the
  // installed state, so `status.in_use` stays unset there while `row.in_use` is still right. A
  // missing file without a failure keeps the default status.
  if (downloading) {
    const DownloadRecord& p = download->second;
    status.kind = RowStatus::Kind::Progress;
    status.element_id = "progress-" + row.model_id;
    status.percent =
        p.total == 0
            ? 0.0f
            : std::clamp(static_cast<float>(p.done) / static_cast<float>(p.total) * 100.0f, 0.0f, 100.0f);
    status.text = format_size_and_time(p);
  } else if (failure) {
    status.kind = RowStatus::Kind::Failure;
    status.text = *failure;
  } else if (state.kind == Kind::Downloaded || state.kind == Kind::Outdated) {
    status.kind = RowStatus::Kind::Installed;
    status.in_use = row.in_use;
    if (state.kind == Kind::Outdated) {
      // The first ten characters serve as the date; a shorter or absent value falls back to the
      // undated wording.
      if (e.published && e.published->size() >= 10)
        status.text = i18n::text("models.newer_dated", {{"date", e.published->substr(0, 10)}});
      else status.text = i18n::text("models.newer");
      if (state.partial) status.text += " · " + paused_label(e.bytes, *state.partial);
    }
  } else if (state.kind == Kind::Invalid) {
    status.kind = RowStatus::Kind::Failure;
    status.text = i18n::text("models.invalid_size");
  } else if (state.kind == Kind::Partial) {
    status.kind = RowStatus::Kind::Paused;
    status.text = paused_label(e.bytes, state.partial_bytes());
  }

  // Title line.
  if (panel.details) row.title = std::string(e.quant);
  else row.title = size_title(e);
  // `high` excludes PLaMo, so its 8b size is named here separately and gets the badge but not the
  // large-model note further down.
  if (!panel.details && (high || (is_plamo(e) && e.size == "8b")))
    row.badges.push_back(i18n::text("setup.high"));
  if (panel.recommended && em::model_id(*panel.recommended) == row.model_id)
    row.badges.push_back(i18n::text("models.recommended"));
  if (panel.details && is_plamo(e)) {
    // A quantisation not in this table leaves the note empty.
    static constexpr std::pair<std::string_view, std::string_view> kNotes[] = {
        {"Q4_0", "models.quant_q40"},
        {"Q2_K", "models.quant_q2k"},
        {"Q8_0", "models.quant_q80"},
        {"Q4_K_M", "models.quant_q4km"},
        {"Q3_K_M", "models.quant_q3km"}};
    for (const auto& [quant, key] : kNotes)
      if (e.quant == quant) row.quant_note = i18n::text(key);
  }
  row.size = format_size(e.bytes);

  // Description.
  if (is_plamo(e)) {
    row.notes.push_back(i18n::text("models.plamo_support", {{"count", "53"}}));
    row.notes.push_back("Built with PLaMo");
    if (!panel.details) row.licence = license_button(e);
  } else {
    const auto groups = verified_pair_groups(e);
    std::size_t pairs = 0;
    for (const auto& g : groups) pairs += g.targets.size();
    // The English wording needs English as the single source. English with Japanese and French
    // plus Japanese with Chinese makes two groups and 3 pairs, so the general wording is used.
    row.notes.push_back(groups.size() == 1 && groups.front().source == "en"
                            ? i18n::text("models.english_support", {{"count", std::to_string(pairs)}})
                            : i18n::text("models.pair_support", {{"count", std::to_string(pairs)}}));
  }
  if (panel.details && high) row.notes.push_back(i18n::text("models.large_quality"));
  if (low_memory) row.warning = i18n::text("models.large_low_memory");

  // Buttons.
  auto button = [&](RowAction action, std::string label, std::string tooltip = {}) {
    // The id joins the action's name and the model id, which keeps the buttons of different rows
    // apart.
    row.buttons.push_back({fmt::format("{}-{}", row_action_name(action), row.model_id), action, std::move(label),
                           std::move(tooltip)});
  };
  const std::string agree = i18n::text("models.agree_download");
  if (downloading) {
    button(RowAction::Cancel, i18n::text("models.cancel"));
  } else if (repair) {
    // A pending agreement changes the label only; the action stays the same, here and in the
    // branches below.
    button(RowAction::Repair, agreement ? agree : i18n::text("models.repair"));
    button(RowAction::Delete, i18n::text("models.delete"));
  } else if (state.usable()) {
    // An outdated file is still usable, so Update comes in addition to Use or Unload and does not
    // replace them.
    if (state.kind == Kind::Outdated)
      button(RowAction::Update,
             agreement ? agree
             : failure ? i18n::text("models.retry")
                       : i18n::text("models.update"),
             e.change ? std::string(*e.change) : std::string());
    // The model in use has no Use button, and can be unloaded only from the details.
    if (!row.in_use) button(RowAction::Use, agreement ? i18n::text("setup.agree_use") : i18n::text("models.use"));
    else if (panel.details) button(RowAction::Unload, i18n::text("models.unload"));
    button(RowAction::Delete, i18n::text("models.delete"));
  } else if (state.kind == Kind::Partial) {
    button(RowAction::Resume, agreement ? agree : i18n::text("models.resume"));
    button(RowAction::Delete, i18n::text("models.delete"));
  } else {
    button(RowAction::Download, agreement ? agree
                       : failure ? i18n::text("models.retry")
                                 : i18n::text("models.download"));
  }
  return row;
}

PanelView build_panel(const ModelsPanel& panel, std::span<const CatalogEntry* const> catalog,
                      const FileStates& states, const std::filesystem::path& default_folder) {
  PanelView view;
  view.folder_missing = configured_folder_missing(panel.folder, default_folder);
  // A running download blocks the buttons that would move the list to another folder.
  const bool busy = !panel.downloads.empty();
  if (view.folder_missing)
    view.buttons.push_back({"select-missing-folder", i18n::text("models.select_folder"), !busy, {}});

  if (!view.folder_missing) {
    // Collected before the loop, because one usable file makes its whole group worth listing,
    // including entries that sort ahead of it.
    std::vector<std::string> installed;
    for (const CatalogEntry* e : catalog)
      if (states.get(panel.folder, *e).usable()) installed.push_back(group_label(*e));
    std::string last_group;
    bool first = true;
    for (const CatalogEntry* e : order_entries(panel, catalog, states)) {
      const auto state = states.get(panel.folder, *e);
      const std::string id(em::model_id(*e));
      const bool present = has_partial(state) || panel.downloads.contains(id);
      // This entry appears only once its file is usable, partly there or being downloaded.
      if (id == kFallbackId && !state.usable() && !present) continue;
      const std::string group = group_label(*e);
      // Outside the details, PLaMo sizes other than 2b and 8b are hidden until something of them
      // is there: 31b is skipped with no file, and listed once one of its files is usable, partial
      // or downloading.
      const bool listed = panel.details || !is_plamo(*e) || e->size == "2b" || e->size == "8b" ||
                          std::find(installed.begin(), installed.end(), group) != installed.end() || present;
      if (!listed) continue;
      // Compared with the last listed entry. Skipped ones do not touch `last_group`, so the next
      // listed entry of the group still opens it.
      const bool new_group = first || group != last_group;
      first = false;
      last_group = group;
      // Outside the details a group is a single row, its first listed entry. The sort therefore
      // decides which file stands for the group.
      if (!panel.details && !new_group) continue;
      if (panel.details && new_group) {
        GroupHeader header;
        header.group = group;
        if (e->title) {
          header.title = std::string(*e->title);
          header.line = verified_pairs_line(*e);
        } else {
          // The family with the size, as the rows outside the details read: "2B" alone does not
          // say which model it is beside the Hy-MT2 and Index-Translate headers.
          header.title = size_title(*e);
          const std::string_view key = e->size == "2b"     ? "models.size_2b"
                                       : e->size == "8b"   ? "models.size_8b"
                                       : e->size == "31b"  ? "models.size_31b"
                                       : e->size == "0.8b" ? "models.size_08b"
                                                           : "models.size_other";
          header.line = i18n::text(key);
        }
        // In the details the licence stands once in the header. Its id comes from the group's
        // first listed entry, so it can change when the order does.
        const LicenceButton licence = license_button(*e);
        header.licence = licence.label;
        header.licence_id = licence.element_id;
        header.licence_url = licence.url;
        view.list.push_back(ListItem{std::move(header), {}});
      }
      view.list.push_back(ListItem{std::nullopt, build_row(panel, *e, states)});
    }
  }

  view.buttons.push_back({"model-details", i18n::text("models.details"), true, {}});
  if (panel.details) {
    view.details.push_back(i18n::text("models.folder", {{"path", panel.folder.string()}}));
    // Opening only needs the folder to exist; changing it also needs the downloads to be over.
    view.buttons.push_back({"open-folder", i18n::text("models.open_folder"), !view.folder_missing, {}});
    view.buttons.push_back({"change-folder", i18n::text("models.change_folder"), !busy,
                            i18n::text("models.change_folder_note")});
    if (panel.folder.lexically_normal() != default_folder.lexically_normal())
      view.buttons.push_back({"default-folder", i18n::text("models.default_folder"), !busy, {}});
    using CK = CatalogCheckStatus::Kind;
    const CatalogCheckStatus& s = panel.catalog_status;
    switch (s.kind) {
      // Adds an empty line, so the status keeps its place as the second detail line before the
      // first check.
      case CK::NotChecked: view.details.emplace_back(); break;
      case CK::Checking: view.details.push_back(i18n::text("models.catalog_checking")); break;
      case CK::UpToDate: view.details.push_back(i18n::text("models.catalog_up_to_date")); break;
      case CK::Updated:
        view.details.push_back(i18n::text("models.catalog_updated", {{"count", std::to_string(s.count)}}));
        break;
      case CK::Failed:
        view.details.push_back(i18n::text("models.catalog_failed", {{"message", s.message}}));
        break;
    }
    // No second check can be asked for from here while one is running.
    if (s.kind != CK::Checking)
      view.buttons.push_back({"refresh-catalog", i18n::text("models.catalog_refresh"), true, {}});
  }
  if (panel.folder_error)
    view.folder_error = i18n::text("models.folder_failed", {{"message", *panel.folder_error}});
  return view;
}

// ---- Models folder

bool catalogue_download_running(const ModelsPanel& panel) {
  // Downloads whose id is not in the catalogue do not count.
  return std::any_of(panel.downloads.begin(), panel.downloads.end(),
                     [](const auto& d) { return em::find_entry(d.first) != nullptr; });
}

// Failures and the model waiting to be used are stored without their folder, so keeping them would
// pin the old folder's results on the new one. Running downloads and the active model are left as
// they are.
void reset_for_folder(ModelsPanel& panel, const std::filesystem::path& folder) {
  panel.folder = folder;
  panel.failures.clear();
  panel.load_failures.clear();
  panel.use_when_downloaded.reset();
  panel.folder_error.reset();
}

std::optional<std::filesystem::path> apply_folder_picker_result(ModelsPanel& panel,
                                                                const FolderPickerAnswer& answer) {
  // The answer has three layers: none at all, an error, or a list of paths. Only the error is
  // logged and shown; no answer and an empty list change nothing, so an earlier folder error stays
  // until reset_for_folder().
  if (!answer) return std::nullopt;
  if (!answer->has_value()) {
    appdata::applog::write_line(fmt::format("the folder picker failed: {}", answer->error()));
    panel.folder_error = answer->error();
    return std::nullopt;
  }
  if ((*answer)->empty()) return std::nullopt;
  // Only the first path is used. The panel's folder is not changed here; the caller has to apply
  // the returned one.
  return (*answer)->front();
}

}  // namespace tolvane::models
