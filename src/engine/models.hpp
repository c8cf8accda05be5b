#pragma once

// The model catalogue: the built-in entries with pinned revisions and checksums, the
// entries found on the model hub, the model families with their language-pair support,
// and the state of an entry's file in a models folder.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/discovered_entry.hpp"

namespace engine::models {

// Prompt format of a model family, stored in one byte.
enum class PromptFormat : std::uint8_t { PlamoPfml = 0, HyMt2 = 1, IndexTranslate = 2 };

// HyMt2 and IndexTranslate models are under open licences; PLaMo has its maker's terms.
bool format_is_open_licence(PromptFormat format);
// A document's kind by its extension, with the codes of the file layer's kinds.
enum class DocumentKind : std::uint8_t { Txt = 0, Markdown = 1, Docx = 2, Pptx = 3, Xlsx = 4, Pdf = 5 };

// Whether a format handles a document kind; `kind` none stands for typed text, which
// every format handles.
bool format_handles_kind(PromptFormat format, std::optional<DocumentKind> kind);

// One model file of the catalogue. Every text points into storage that lives for the
// whole run: static data for the built-in entries, a never-freed arena for discovered ones.
struct CatalogEntry {
  std::string_view family;
  std::string_view size;
  std::string_view quant;
  std::string_view repo;
  std::string_view revision;
  std::string_view file_name;
  std::string_view sha256;
  std::optional<std::string_view> title;
  std::optional<std::string_view> id;
  std::uint64_t bytes = 0;
  std::optional<std::string_view> published;
  std::optional<std::string_view> change;
  PromptFormat format = PromptFormat::PlamoPfml;

  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

// The running catalogue: the built-in table and the files a hub discovery (or the saved
// catalogue) added. Entries are never freed during a run, so a pointer taken from a snapshot
// stays valid after a later merge replaces the entry. Safe to use from any thread.
class Catalogue {
 public:
  // Merges the valid discovered entries, each only when it is newer than the entry of the
  // same id it would replace; returns how many were taken.
  std::size_t merge(const std::vector<discovery::DiscoveredEntry>& entries);
  // Takes an entry as discovered, replacing any discovered entry of the same id.
  void put(const CatalogEntry* entry);
  // The catalogue in catalogue order: PLaMo files (built-in ones not replaced by a
  // discovered file, plus every discovered file) sorted by catalog_order, then the four
  // fixed entries. Take it again for each computation.
  std::vector<const CatalogEntry*> snapshot() const;
  const CatalogEntry* find(std::string_view model_id) const;
  // The discovered entries in the order they were taken.
  std::vector<const CatalogEntry*> discovered() const;

 private:
  mutable std::shared_mutex lock_;
  std::vector<const CatalogEntry*> discovered_;
};

// The catalogue the application runs with; builtin_catalog() and find_entry() read it.
Catalogue& application_catalogue();

// The eighteen built-in entries in their table order (fourteen PLaMo, then four fixed).
std::span<const CatalogEntry> builtin_entries();
// The number of built-in PLaMo entries at the front of builtin_entries().
inline constexpr std::size_t BUILTIN_PLAMO_COUNT = 14;

// The application catalogue's snapshot.
std::vector<const CatalogEntry*> builtin_catalog();

// Explicit id, else the file name without a final lower-case ".gguf".
std::string_view model_id(const CatalogEntry& entry);
// An entry of the application catalogue by its id.
const CatalogEntry* find_entry(std::string_view model_id);

// Rank 0 (BF16) .. 12 (Q2_K); 13 for any other name.
unsigned quant_preference(std::string_view quant);
// Strict weak order of the sorted catalogue part.
bool catalog_order(const CatalogEntry& a, const CatalogEntry& b);
// Trailing "b"/"B" removed, the rest parsed as a decimal number; 0 when it does not parse.
float parameter_billions(std::string_view size_label);
// "Hy-MT2 1.8B · Q4_K_M", or the upper-cased size label, " · " and the quantisation.
std::string fmt_model_label(const CatalogEntry& entry);

// The file name of the entry's partial download: file name, ".", the first twelve
// characters of the checksum and ".part".
std::string part_file_name(const CatalogEntry& entry);

struct ModelFileState {
  enum class Kind : std::uint8_t { Downloaded, Outdated, Invalid, Partial, Missing };
  Kind kind = Kind::Missing;
  // Outdated/Invalid: the partial download's size when one is present; Partial: its size.
  std::optional<std::uint64_t> partial;

  bool usable() const { return kind == Kind::Downloaded || kind == Kind::Outdated; }
  // Bytes already present for a download: the partial size, else 0.
  std::uint64_t partial_bytes() const { return partial.value_or(0); }
  // Diagnostic form for log lines: Downloaded, Outdated { partial: Some(5) }, Partial(5), ...
  std::string debug() const;
  friend bool operator==(const ModelFileState&, const ModelFileState&) = default;
};

ModelFileState file_state(const std::filesystem::path& models_folder, const CatalogEntry& entry);
// The entry used when nothing is chosen: "plamo-3-translate-2b-Q4_K_M" when its file is
// usable, else the first usable PLaMo entry; none otherwise.
// `state_of` reads an entry's file state in place of the disk (may be empty).
using FileStateOf = std::function<ModelFileState(const CatalogEntry&)>;
// The entry's file state through `state_of` when it is given, else read from the disk.
inline ModelFileState entry_file_state(const std::filesystem::path& models_folder, const CatalogEntry& entry,
                                       const FileStateOf& state_of) {
  return state_of ? state_of(entry) : file_state(models_folder, entry);
}
const CatalogEntry* default_model(const std::filesystem::path& models_folder,
                                  const FileStateOf& state_of = {});

// A discovered file as a catalogue entry that lives until the process ends.
const CatalogEntry* entry_from_discovered(discovery::DiscoveredEntry entry);

// ---------------------------------------------------------------------------------------
// Model families and language-pair support.

enum class SupportLevel : std::uint8_t { Measured = 1, Stated = 2, Ignored = 3 };

struct LanguagePair {
  std::string_view source;
  std::string_view target;
};

struct LanguagePairSupport {
  enum class Kind : std::uint8_t { List, Predicate };
  Kind kind = Kind::List;
  std::span<const LanguagePair> pairs;
  bool (*source_test)(std::string_view code) = nullptr;
  bool (*target_test)(std::string_view code) = nullptr;
  SupportLevel level = SupportLevel::Measured;
  std::string_view evidence;
  bool enabled = true;
  bool extended = false;

  // Enabled and not Ignored.
  bool counts() const { return enabled && level != SupportLevel::Ignored; }
};

struct LanguageScore {
  std::uint8_t kind = 0;
  std::string_view evidence;
  std::string_view language;
  float score = 0;
  bool marked = false;
};

struct FamilyKey {
  enum class Kind : std::uint8_t { Id, PlamoSize };
  Kind kind;
  std::string_view text;
};

struct ModeRanks {
  std::optional<std::uint8_t> list_a;
  std::optional<std::uint8_t> list_b;
  bool extra = false;
};

struct ModelFamilyInfo {
  FamilyKey key;
  std::span<const LanguagePairSupport> pairs;
  std::span<const LanguageScore> scores;
  std::optional<std::uint8_t> setup_ranks[3];
  ModeRanks mode_ranks[3];
  bool large = false;
  bool open_licence = false;
  bool needs_agreement = false;
  PromptFormat format = PromptFormat::PlamoPfml;
};

// The eight descriptors in table order.
std::span<const ModelFamilyInfo> families();

const ModelFamilyInfo* family_of(const CatalogEntry& entry);
bool matches_recommended_file(const ModelFamilyInfo& family, const CatalogEntry& entry);
bool supports_pair(const LanguagePairSupport& row, std::optional<std::string_view> source,
                   std::optional<std::string_view> target);
bool supports_both_directions(std::span<const LanguagePairSupport> rows, std::string_view source,
                              std::string_view target);
bool family_supports_pair(std::optional<std::string_view> source, std::optional<std::string_view> target);
bool is_pair_supported(std::string_view source, std::string_view target, bool both_directions);
bool family_flag(const CatalogEntry& entry);
bool is_supported_language(std::string_view code);
bool is_supported_target(std::string_view code);

// ---------------------------------------------------------------------------------------
// Model choice for a language pair.

struct PairQuery {
  std::optional<std::string_view> source = std::nullopt;
  std::optional<std::string_view> target = std::nullopt;
  std::optional<std::string_view> current = std::nullopt;
  std::uint64_t memory = 0;
  std::optional<DocumentKind> kind = std::nullopt;  // none for typed text
  bool quality_first = false;
  bool licence_accepted = false;
  bool both_directions = false;
};

enum class PreferredState : std::uint8_t { Ready = 0, AgreementNeeded = 1, NotUsed = 2 };
enum class ChoiceDecision : std::uint8_t {
  UsePreferred = 0,
  NeedsAgreement = 1,
  NeedsAgreementOnly = 2,
  UseInstalled = 3,
  NoModel = 4
};

struct PairChoice {
  const CatalogEntry* preferred = nullptr;
  PreferredState preferred_state = PreferredState::NotUsed;
  const CatalogEntry* installed = nullptr;
  const CatalogEntry* alternative = nullptr;
  ChoiceDecision decision = ChoiceDecision::NoModel;
  bool memory_notice = false;
};

enum class LicenceClass : std::uint8_t { Open, Agreement, Inconsistent };
LicenceClass licence_class(const CatalogEntry& entry);

bool qualifies_for_query(const PairQuery& query, const CatalogEntry& entry);
std::optional<std::string_view> score_evidence(const ModelFamilyInfo& family, bool marked,
                                               std::optional<std::string_view> source,
                                               std::optional<std::string_view> target);
PairChoice choose_model_for_pair(const PairQuery& query, std::span<const CatalogEntry* const> catalog,
                                 std::span<const std::string> installed_ids);

}  // namespace engine::models
