/*
 * Holds the table of built-in model files and merges it with entries discovered at run time into
 * one ordered catalogue. entry_from_discovered first copies a discovered entry into storage that
 * is never freed, and Catalogue::put then registers it. snapshot merges both sources afresh on
 * each call, and find, builtin_catalog, find_entry and default_model work from that list. model_id
 * is the key throughout and decides which entry replaces which. The catalogue hands out plain
 * pointers, and its lock guards the list of pointers, not the entries behind them.
 */
#include "engine/models.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "appdata/applog.hpp"
#include "appdata/utf8.hpp"

namespace engine::models {

namespace {

constexpr std::string_view kPlamoChange =
    "Update the chat template: switch between Japanese and English by default (target_lang=auto)";

// Title and id stay empty, so the label is built from the size and the id from the file name. A
// discovered entry with the same file name therefore has the same id and takes this one's place in
// snapshot.
constexpr CatalogEntry plamo(std::string_view size, std::string_view quant, std::string_view repo,
                             std::string_view revision, std::string_view published,
                             std::string_view file_name, std::string_view sha256, std::uint64_t bytes) {
  return CatalogEntry{.family = "plamo-3-translate",
                      .size = size,
                      .quant = quant,
                      .repo = repo,
                      .revision = revision,
                      .file_name = file_name,
                      .sha256 = sha256,
                      .title = std::nullopt,
                      .id = std::nullopt,
                      .bytes = bytes,
                      .published = published,
                      .change = kPlamoChange,
                      .format = PromptFormat::PlamoPfml};
}

constexpr std::string_view kRepo08 = "pfnet/plamo-3-translate-0.8b-GGUF";
constexpr std::string_view kRev08 = "e10c327b7a7ce84ffc427cb4b09360b781429fda";
constexpr std::string_view kPub08 = "2026-11-08T05:48:24Z";
constexpr std::string_view kRepo2 = "pfnet/plamo-3-translate-2b-GGUF";
constexpr std::string_view kRev2 = "228a27cc0bb4f111219963848d50a3127c16ca73";
constexpr std::string_view kPub2 = "2026-11-08T05:48:42Z";
constexpr std::string_view kRepo8 = "pfnet/plamo-3-translate-8b-GGUF";
constexpr std::string_view kRev8 = "fccc6b15efc7d615189fa5df6a1a02ecd2dbc18f";
constexpr std::string_view kPub8 = "2026-11-08T05:49:07Z";
constexpr std::string_view kRepo31 = "pfnet/plamo-3-translate-31b-GGUF";
constexpr std::string_view kRev31 = "8aa0d99cd886de5c7efb1d9418ce56562f54946a";
constexpr std::string_view kPub31 = "2026-11-08T05:50:19Z";

// The plamo entries must come first and number BUILTIN_PLAMO_COUNT, because snapshot replaces and
// sorts only what lies before that index and appends the rest. Here 14 of them precede 4 others.
// Each .id below ends in the entry's revision and is also a key in kFamilies, so a new revision
// means changing all three places.
constexpr CatalogEntry kBuiltin[] = {
    plamo("0.8b", "Q4_K_M", kRepo08, kRev08, kPub08, "plamo-3-translate-0.8b-Q4_K_M.gguf",
          "70891ec70dc7ab4205745a38307867c2881b99239f20327927633abfe4bc9ec6", 573126848),
    plamo("0.8b", "Q4_0", kRepo08, kRev08, kPub08, "plamo-3-translate-0.8b-Q4_0.gguf",
          "33deed2822f799de4d15bb03bea1ac40efa7d663d9239ee54cc7f65f5ab92917", 547543232),
    plamo("0.8b", "Q3_K_M", kRepo08, kRev08, kPub08, "plamo-3-translate-0.8b-Q3_K_M.gguf",
          "6c64dd53a367966ec00a7335ff34bb77ad5a893b6fbc7bf9ae51f7241e0dbfbe", 486385856),
    plamo("0.8b", "Q2_K", kRepo08, kRev08, kPub08, "plamo-3-translate-0.8b-Q2_K.gguf",
          "97f0fd4a68d3d8eda39b018fd2f1ce2c58a6f86fad7dafd6d8b17cbdfab60709", 410138816),
    plamo("2b", "Q4_K_M", kRepo2, kRev2, kPub2, "plamo-3-translate-2b-Q4_K_M.gguf",
          "1ffd9073afcc70e35ccc942428aa2b73d7aa2b9ea779bf504b775369e0276c13", 1807203040),
    plamo("2b", "Q4_0", kRepo2, kRev2, kPub2, "plamo-3-translate-2b-Q4_0.gguf",
          "429b7934c88332262b4cca9fd5de36eb02e00f42dcd08ceb511a23e7ee4abafb", 1698577120),
    plamo("2b", "Q3_K_M", kRepo2, kRev2, kPub2, "plamo-3-translate-2b-Q3_K_M.gguf",
          "fd79d48441cbb6eed8377084b43077ed006c9575ca55e47c002a8ee2f7e9faff", 1495886560),
    plamo("2b", "Q2_K", kRepo2, kRev2, kPub2, "plamo-3-translate-2b-Q2_K.gguf",
          "238232fe01810b5a0b42e93a4788bedb6b8831cc0baa4e1213ffb8394053b20d", 1225612000),
    plamo("8b", "Q4_K_M", kRepo8, kRev8, kPub8, "plamo-3-translate-8b-Q4_K_M.gguf",
          "94e5d3f91b421f7c8900ddaac27b11a19f7441426c954bbb25a2fd60a1640187", 5280445728),
    plamo("8b", "Q3_K_M", kRepo8, kRev8, kPub8, "plamo-3-translate-8b-Q3_K_M.gguf",
          "ddd9697162fe3c8e6ece064863ae694fb28430ee98c0addfbd241f56a7f45578", 4310218016),
    plamo("8b", "Q2_K", kRepo8, kRev8, kPub8, "plamo-3-translate-8b-Q2_K.gguf",
          "3322a15c142d2a30e552fe1ba054fa84174996c4537ee9161c1a1c96657dc127", 3450746144),
    plamo("31b", "Q4_K_M", kRepo31, kRev31, kPub31, "plamo-3-translate-31b-Q4_K_M.gguf",
          "47788c3eb71b830919a8454022381de943a43edfab65dad9e742997028d1f9df", 19526593952),
    plamo("31b", "Q3_K_M", kRepo31, kRev31, kPub31, "plamo-3-translate-31b-Q3_K_M.gguf",
          "2b91a6dc48a3544f08150e4e979a67af6ea489ac06ead39d0a3343bad2a2e330", 15863131552),
    plamo("31b", "Q2_K", kRepo31, kRev31, kPub31, "plamo-3-translate-31b-Q2_K.gguf",
          "27b50ef2359e908aec72e0fc589535442eca8b17406c585d7f73db1d3e88cd65", 12609924512),
    CatalogEntry{.family = "hy-mt2",
                 .size = "1.8b",
                 .quant = "Q4_K_M",
                 .repo = "tencent/Hy-MT2-1.8B-GGUF",
                 .revision = "a0c709d9fac510f2c807aa3af52872340dc37a4a",
                 .file_name = "Hy-MT2-1.8B-Q4_K_M.gguf",
                 .sha256 = "dc5f44fcf1fa496ee7ad725982c0c8c553a4de00259b53af84c4b89fb0c06699",
                 .title = "Hy-MT2 1.8B",
                 .id = "tencent/hy-mt2-1.8b/q4_k_m@a0c709d9fac510f2c807aa3af52872340dc37a4a",
                 .bytes = 1133080448,
                 .published = std::nullopt,
                 .change = std::nullopt,
                 .format = PromptFormat::HyMt2},
    CatalogEntry{.family = "hy-mt2",
                 .size = "7b",
                 .quant = "Q4_K_M",
                 .repo = "tencent/Hy-MT2-7B-GGUF",
                 .revision = "ab8472660ac61fac25f1af43fac2599d52a8a775",
                 .file_name = "Hy-MT2-7B-Q4_K_M.gguf",
                 .sha256 = "9f96256500f3fc1ab4d64336b58f52a949a95ad7516b0c229476eef782f9f77b",
                 .title = "Hy-MT2 7B",
                 .id = "tencent/hy-mt2-7b/q4_k_m@ab8472660ac61fac25f1af43fac2599d52a8a775",
                 .bytes = 4624648896,
                 .published = std::nullopt,
                 .change = std::nullopt,
                 .format = PromptFormat::HyMt2},
    CatalogEntry{.family = "index-translate",
                 .size = "2b",
                 .quant = "Q4_K_M",
                 .repo = "IndexTeam/Index-Translate-2B-GGUF",
                 .revision = "3a0eca6ce931d88d00614d427ab3ed8ff0743902",
                 .file_name = "Index-Translate-2B.Q4_K_M.gguf",
                 .sha256 = "044b313d29342bd3b2c77cbb64023ca0d209bd9b3247763f9d162767ef2d746a",
                 .title = "Index-Translate 2B",
                 .id = "indexteam/index-translate-2b/q4_k_m@3a0eca6ce931d88d00614d427ab3ed8ff0743902",
                 .bytes = 1312164352,
                 .published = std::nullopt,
                 .change = std::nullopt,
                 .format = PromptFormat::IndexTranslate},
    CatalogEntry{.family = "index-translate",
                 .size = "9b",
                 .quant = "Q4_K_M",
                 .repo = "IndexTeam/Index-Translate-9B-GGUF",
                 .revision = "645939fbab839a656f1bc39975a872bc8ad749f8",
                 .file_name = "Index-Translate-9B.Q4_K_M.gguf",
                 .sha256 = "9cc6758b0007f4cbf42ea3400768cbff91ae74ef8d640e467158348426d33713",
                 .title = "Index-Translate 9B",
                 .id = "indexteam/index-translate-9b/q4_k_m@645939fbab839a656f1bc39975a872bc8ad749f8",
                 .bytes = 5780090304,
                 .published = std::nullopt,
                 .change = std::nullopt,
                 .format = PromptFormat::IndexTranslate},
};
// Guards the total, not the split at BUILTIN_PLAMO_COUNT.
static_assert(std::size(kBuiltin) == 18);

// The position is the rank, lower being preferred: Q4_K_M is 7, Q4_0 is 9 and Q2_K is 12.
constexpr std::string_view kQuantRanks[] = {"BF16",   "F16",    "Q8_0", "Q6_K",   "Q5_K_M", "Q5_K_S", "Q5_0",
                                            "Q4_K_M", "Q4_K_S", "Q4_0", "Q3_K_M", "Q3_K_S", "Q2_K"};

// Total order of 32-bit floats (negative NaN first, positive NaN last).
int total_order_compare(float a, float b) {
  // Positive floats already sort by their bits read as integers. Negative ones would sort
  // backwards, so their lower 31 bits are flipped and the sign is kept: -0.0 (0x80000000) becomes
  // -1, just below the 0 of +0.0.
  auto key = [](float f) {
    std::int32_t bits;
    static_assert(sizeof bits == sizeof f);
    std::memcpy(&bits, &f, sizeof bits);
    return bits < 0 ? ~bits ^ INT32_MIN : bits;
  };
  const auto ka = key(a), kb = key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Storage of discovered entries: never freed, so references stay valid for the run.
struct Arena {
  std::mutex lock;
  // Owns the strings that the views in `entries` point into.
  std::deque<std::unique_ptr<discovery::DiscoveredEntry>> texts;
  // Appending to a deque leaves the existing elements in place, so pointers handed out earlier
  // hold; a vector would move them when it grows.
  std::deque<CatalogEntry> entries;
};
Arena& arena() {
  static Arena* a = new Arena;  // deliberately never destroyed
  return *a;
}

// A position at or past the end counts as a boundary, so a text is never refused for being short.
bool is_utf8_boundary(std::string_view text, std::size_t pos) {
  return pos >= text.size() || !appdata::utf8::is_continuation(text[pos]);
}

}  // namespace

bool format_is_open_licence(PromptFormat format) {
  return format == PromptFormat::HyMt2 || format == PromptFormat::IndexTranslate;
}

// The format plays no part. Kinds are compared by enumerator order, so one added to DocumentKind
// after Pdf is refused and one added before it is accepted.
bool format_handles_kind(PromptFormat, std::optional<DocumentKind> kind) {
  return !kind || *kind <= DocumentKind::Pdf;
}

std::span<const CatalogEntry> builtin_entries() { return kBuiltin; }

// The result is a view into the entry's own text and lives no longer than that. Without an id,
// plamo-3-translate-2b-Q4_K_M.gguf gives plamo-3-translate-2b-Q4_K_M.
std::string_view model_id(const CatalogEntry& entry) {
  if (entry.id) return *entry.id;
  std::string_view name = entry.file_name;
  if (name.size() >= 5 && name.ends_with(".gguf")) name.remove_suffix(5);
  return name;
}

unsigned quant_preference(std::string_view quant) {
  for (unsigned i = 0; i < std::size(kQuantRanks); ++i)
    if (kQuantRanks[i] == quant) return i;
  // One past the last index of kQuantRanks, so an unknown quantisation sorts after the known ones.
  // It must change with the length of the table.
  return 13;
}

// 0.8b gives 0.8 and 31B gives 31. A label with no number, or with other text after it, gives 0
// and so sorts ahead of the real sizes in its family.
float parameter_billions(std::string_view label) {
  while (!label.empty() && (label.back() == 'b' || label.back() == 'B')) label.remove_suffix(1);
  if (label.empty()) return 0.0f;
  float value = 0.0f;
  const auto [ptr, ec] = std::from_chars(label.data(), label.data() + label.size(), value);
  if (ec != std::errc{} || ptr != label.data() + label.size()) return 0.0f;
  return value;
}

// Within a family smaller models come first, then the better-ranked quantisation: 0.8b Q2_K
// precedes 2b Q4_K_M. The final text comparison orders unknown quantisations, which all share rank
// 13.
bool catalog_order(const CatalogEntry& a, const CatalogEntry& b) {
  if (a.family != b.family) return a.family < b.family;
  // from_chars accepts nan, and comparing a NaN with < would break the strict weak ordering that
  // std::stable_sort requires; the total order holds for it too.
  if (const int c = total_order_compare(parameter_billions(a.size), parameter_billions(b.size)); c != 0)
    return c < 0;
  const unsigned qa = quant_preference(a.quant), qb = quant_preference(b.quant);
  if (qa != qb) return qa < qb;
  return a.quant < b.quant;
}

Catalogue& application_catalogue() {
  static Catalogue catalogue;
  return catalogue;
}

// Stores only the pointer, so the entry must outlive the catalogue, as those from
// entry_from_discovered do. An earlier entry with the same id is dropped first, which keeps the
// ids in discovered_ unique.
void Catalogue::put(const CatalogEntry* entry) {
  std::unique_lock guard(lock_);
  const std::string_view id = model_id(*entry);
  std::erase_if(discovered_, [&](const CatalogEntry* x) { return model_id(*x) == id; });
  discovered_.push_back(entry);
}

std::vector<const CatalogEntry*> Catalogue::discovered() const {
  std::shared_lock guard(lock_);
  return discovered_;
}

// Searches the merged list, so an id that is both built in and discovered yields the discovered
// entry. Null for an unknown id.
const CatalogEntry* Catalogue::find(std::string_view id) const {
  for (const CatalogEntry* entry : snapshot())
    if (model_id(*entry) == id) return entry;
  return nullptr;
}

std::vector<const CatalogEntry*> builtin_catalog() { return application_catalogue().snapshot(); }

std::vector<const CatalogEntry*> Catalogue::snapshot() const {
  std::vector<const CatalogEntry*> list;
  {
    std::shared_lock guard(lock_);
    const auto& discovered = discovered_;
    list.reserve(std::size(kBuiltin) + discovered.size());
    // A built-in entry whose id a discovered one shares is left out, so that id is listed once, in
    // its discovered form.
    for (std::size_t i = 0; i < BUILTIN_PLAMO_COUNT; ++i) {
      const auto id = model_id(kBuiltin[i]);
      const bool replaced = std::any_of(discovered.begin(), discovered.end(),
                                        [&](const CatalogEntry* d) { return model_id(*d) == id; });
      if (!replaced) list.push_back(&kBuiltin[i]);
    }
    list.insert(list.end(), discovered.begin(), discovered.end());
  }
  // The lock is already released, as `list` is a private copy of the pointers. Entries that
  // compare equal, with the same family, size and quantisation but different ids, keep their
  // order: built-in before discovered.
  std::stable_sort(list.begin(), list.end(),
                   [](const CatalogEntry* a, const CatalogEntry* b) { return catalog_order(*a, *b); });
  // Added after the sort, so these stay at the end in table order, wherever their family names
  // would have sorted.
  for (std::size_t i = BUILTIN_PLAMO_COUNT; i < std::size(kBuiltin); ++i) list.push_back(&kBuiltin[i]);
  return list;
}

const CatalogEntry* find_entry(std::string_view id) { return application_catalogue().find(id); }

// An untitled 2b entry gives "2B · Q4_K_M"; a titled one keeps its title in place of the size.
std::string fmt_model_label(const CatalogEntry& entry) {
  std::string head;
  if (entry.title) {
    head = std::string(*entry.title);
  } else {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(entry.size.data(), entry.size.size()));
    // The root locale makes the result independent of the user's language; Turkish rules, for
    // example, capitalise i differently.
    text.toUpper(icu::Locale::getRoot());
    text.toUTF8String(head);
  }
  return fmt::format("{} \u00b7 {}", head, entry.quant);
}

// The digest prefix ties a partial download to one content: the 2b Q4_K_M file uses
// plamo-3-translate-2b-Q4_K_M.gguf.1ffd9073afcc.part. When an entry keeps its file name but gets a
// digest with another prefix, the old part file is no longer picked up.
std::string part_file_name(const CatalogEntry& entry) {
  std::string_view digest = entry.sha256;
  std::string_view prefix = digest.substr(0, 12);
  // substr cuts by bytes, so a cut inside a multi-byte character falls back to the whole digest.
  if (!is_utf8_boundary(digest, prefix.size())) prefix = digest;
  return fmt::format("{}.{}.part", entry.file_name, prefix);
}

// Doubled braces print as single ones, so Outdated with 5 partial bytes reads "Outdated { partial:
// Some(5) }".
std::string ModelFileState::debug() const {
  auto opt = [](const std::optional<std::uint64_t>& v) {
    return v ? fmt::format("Some({})", *v) : std::string("None");
  };
  switch (kind) {
    case Kind::Downloaded: return "Downloaded";
    case Kind::Outdated: return fmt::format("Outdated {{ partial: {} }}", opt(partial));
    case Kind::Invalid: return fmt::format("Invalid {{ partial: {} }}", opt(partial));
    case Kind::Partial: return fmt::format("Partial({})", partial.value_or(0));
    case Kind::Missing: return "Missing";
  }
  return "Missing";
}

// Judges by names and sizes alone; no content is hashed here. A file-system error counts like an
// absent file, and a model file of the expected size is Downloaded whatever part file lies beside
// it.
ModelFileState file_state(const std::filesystem::path& folder, const CatalogEntry& entry) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::optional<std::uint64_t> partial;
  const fs::path part = folder / part_file_name(entry);
  if (const auto st = fs::status(part, ec); !ec && fs::exists(st)) {
    const auto size = fs::file_size(part, ec);
    // An empty part file counts as none, so it cannot yield the Partial state.
    if (!ec && size != 0) partial = size;
  }
  const fs::path model = folder / std::string(entry.file_name);
  if (const auto st = fs::status(model, ec); !ec && fs::is_regular_file(st)) {
    const auto size = fs::file_size(model, ec);
    if (!ec) {
      if (size == entry.bytes) return {ModelFileState::Kind::Downloaded, std::nullopt};
      // An entry with an explicit id is Invalid at any wrong size, even 0 bytes. For the others a
      // non-empty file of another size is Outdated, while an empty one falls through to Partial or
      // Missing.
      if (entry.id) return {ModelFileState::Kind::Invalid, partial};
      if (size != 0) return {ModelFileState::Kind::Outdated, partial};
    }
  }
  if (partial) return {ModelFileState::Kind::Partial, partial};
  return {ModelFileState::Kind::Missing, std::nullopt};
}

const CatalogEntry* default_model(const std::filesystem::path& folder, const FileStateOf& state_of) {
  auto usable = [&](const CatalogEntry& e) {
    return entry_file_state(folder, e, state_of).usable();
  };
  const CatalogEntry* preferred = find_entry("plamo-3-translate-2b-Q4_K_M");
  if (preferred == nullptr) {
    // Built in, or replaced by a discovered entry of the same id: never absent.
    appdata::applog::write_line("default model is in the catalog");
    std::abort();
  }
  if (preferred->format == PromptFormat::PlamoPfml && usable(*preferred)) return preferred;
  for (const CatalogEntry* entry : builtin_catalog())
    if (entry->format == PromptFormat::PlamoPfml && usable(*entry)) return entry;
  return nullptr;
}

// Makes the entry but does not list it; that takes Catalogue::put. Each call adds storage kept for
// the rest of the run, even for a repeated entry.
const CatalogEntry* entry_from_discovered(discovery::DiscoveredEntry entry) {
  Arena& a = arena();
  std::lock_guard guard(a.lock);
  // The views below must be taken from `owned`, the strings' final place: the parameter is moved
  // from here and gone once the function returns.
  auto& owned = *a.texts.emplace_back(std::make_unique<discovery::DiscoveredEntry>(std::move(entry)));
  auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
    if (s) return std::string_view(*s);
    return std::nullopt;
  };
  return &a.entries.emplace_back(CatalogEntry{.family = owned.family,
                                              .size = owned.size,
                                              .quant = owned.quant,
                                              .repo = owned.repo,
                                              .revision = owned.revision,
                                              .file_name = owned.file_name,
                                              .sha256 = owned.sha256,
                                              .title = std::nullopt,
                                              .id = std::nullopt,
                                              .bytes = owned.bytes,
                                              .published = view(owned.published),
                                              .change = view(owned.change),
                                              .format = PromptFormat::PlamoPfml});
}

}  // namespace engine::models
