/*
 * Finds translation model files on the model hub, checks them, and keeps them in a JSON cache file
 * and in the shared catalogue. run() asks for a listing, then for the commit and file tree of each
 * accepted repository, and returns the entries that pass is_valid_entry. save_catalog writes
 * entries to the cache; load_saved_catalog reads them back and passes them to Catalogue::merge,
 * which replaces a known model only by a newer one, under the catalogue's lock. The JSON helpers
 * throw ShapeError, which parse_catalog turns into an empty list and run() into a DiscoveryError.
 */
#include "engine/discovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "appdata/applog.hpp"
#include "appdata/atomic_write.hpp"
#include "appdata/json_tree.hpp"
#include "appdata/utf8.hpp"
#include "engine/download.hpp"
#include "engine/json_strict.hpp"
#include "engine/models.hpp"

namespace engine::discovery {

namespace {

constexpr std::string_view kPublisher = "pfnet";
constexpr std::string_view kFamily = "plamo-3-translate";
constexpr std::string_view kRepoSuffix = "-GGUF";
constexpr std::string_view kFileSuffix = ".gguf";
constexpr std::size_t kMaxBody = 10 * 1024 * 1024;
constexpr std::size_t kMaxListing = 500;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Capital A to F fail, so a hash has one spelling and is_newer can compare hashes as plain text.
bool is_lower_hex(std::string_view s, std::size_t length) {
  return s.size() == length &&
         std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

void write_optional(std::string& out, const std::optional<std::string>& value) {
  if (value) appdata::json_tree::append_string(out, *value);
  else out += "null";
}

// Reads one required text member, or a shape error.
struct ShapeError {
  // Thrown by the helpers below and caught in parse_catalog and run(). It does not derive from
  // std::exception, so a handler for that type alone would miss it.
  std::string text;
};

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw ShapeError{fmt::format("missing field `{}`", key)};
  return *it;
}

std::string text_of(const nlohmann::json& value, const char* key) {
  if (!value.is_string()) throw ShapeError{fmt::format("invalid type for `{}`: expected a string", key)};
  return value.get<std::string>();
}

// Also takes a non-negative number stored as signed. A negative number or a floating-point one,
// even 12.0, is a shape error, so a size is never wrapped or rounded.
std::uint64_t u64_of(const nlohmann::json& value, const char* key) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  throw ShapeError{fmt::format("invalid type for `{}`: expected an unsigned integer", key)};
}

std::optional<std::string> optional_text(const nlohmann::json& value, const char* key) {
  if (value.is_null()) return std::nullopt;
  return text_of(value, key);
}

const nlohmann::json& require_object(const nlohmann::json& value, const char* what) {
  if (!value.is_object()) throw ShapeError{fmt::format("invalid type: expected {}", what)};
  return value;
}

const nlohmann::json& require_array(const nlohmann::json& value, const char* what) {
  if (!value.is_array()) throw ShapeError{fmt::format("invalid type: expected {}", what)};
  return value;
}

// Accepts an object with named members, or an array of exactly ten values in the order of kKeys,
// which is also the field order of DiscoveredEntry. In the object `published` and `change` may be
// absent or null; in the array their places must be filled, with null for none. Only types are
// checked here; the values are left to is_valid_entry.
DiscoveredEntry entry_of(const nlohmann::json& value) {
  static constexpr const char* kKeys[] = {"family",    "size",  "quant",  "repo",      "revision",
                                          "file_name", "bytes", "sha256", "published", "change"};
  if (value.is_array()) {
    if (value.size() != 10) throw ShapeError{"invalid length: expected 10 values"};
    return DiscoveredEntry{text_of(value[0], kKeys[0]),       text_of(value[1], kKeys[1]),
                           text_of(value[2], kKeys[2]),       text_of(value[3], kKeys[3]),
                           text_of(value[4], kKeys[4]),       text_of(value[5], kKeys[5]),
                           u64_of(value[6], kKeys[6]),        text_of(value[7], kKeys[7]),
                           optional_text(value[8], kKeys[8]), optional_text(value[9], kKeys[9])};
  }
  require_object(value, "an entry object");
  auto optional_member = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    return optional_text(*it, key);
  };
  return DiscoveredEntry{text_of(member(value, "family"), "family"),
                         text_of(member(value, "size"), "size"),
                         text_of(member(value, "quant"), "quant"),
                         text_of(member(value, "repo"), "repo"),
                         text_of(member(value, "revision"), "revision"),
                         text_of(member(value, "file_name"), "file_name"),
                         u64_of(member(value, "bytes"), "bytes"),
                         text_of(member(value, "sha256"), "sha256"),
                         optional_member("published"),
                         optional_member("change")};
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

// Whether E replaces the existing entry X.
bool is_newer(const DiscoveredEntry& e, const models::CatalogEntry& x) {
  if (e.sha256 == x.sha256) return false;
  // Text order is time order only while both dates have the fixed form 2025-01-02T03:04:05Z;
  // is_valid_entry ensures that for the new entry.
  if (e.published && x.published) return std::string_view(*e.published) > *x.published;
  if (e.published) return true;
  // An undated entry never replaces a dated one; when neither has a date, different content is
  // enough.
  return !x.published;
}

// An answer of the wrong shape: the log names the request, the error only what was wrong.
DiscoveryError unexpected_response(const std::string& url, std::string what) {
  appdata::applog::write_line(fmt::format("unexpected response from {}: {}", url, what));
  return {DiscoveryError::Kind::UnexpectedResponse, std::move(what)};
}

// A failed request becomes a Network error and is not logged here; text that does not parse goes
// through unexpected_response, which logs the address.
std::expected<nlohmann::json, DiscoveryError> fetch_json(const download::HubAgent& agent,
                                                         const std::string& url) {
  auto body = agent.get_text(url, kMaxBody);
  if (!body) return std::unexpected(DiscoveryError{DiscoveryError::Kind::Network, body.error().text});
  auto doc = json_strict::parse(*body);
  if (!doc) return std::unexpected(unexpected_response(url, doc.error()));
  return std::move(*doc);
}

DiscoveryError shape_error(const std::string& url, const ShapeError& e) { return unexpected_response(url, e.text); }

// Encodes owner and name apart, so the slash between them stays a path separator. The id must
// contain a slash; run() passes only ids that parse_repo accepted, and those do.
std::string repo_path(std::string_view repo_id) {
  const auto slash = repo_id.find('/');
  return download::encode_path_segment(repo_id.substr(0, slash)) + "/" +
         download::encode_path_segment(repo_id.substr(slash + 1));
}

}  // namespace

std::string DiscoveryError::message() const {
  return kind == Kind::Network ? fmt::format("network error: {}", text)
                               : fmt::format("unexpected response from Hugging Face: {}", text);
}

std::string fmt_discovery_error(const DiscoveryError& error) { return error.message(); }

std::optional<std::pair<std::string, std::string>> parse_repo(std::string_view id) {
  const std::string prefix = std::string(kPublisher) + "/";
  if (id.size() < prefix.size() + kRepoSuffix.size() || !id.starts_with(prefix) || !id.ends_with(kRepoSuffix))
    return std::nullopt;
  const std::string_view middle = id.substr(prefix.size(), id.size() - prefix.size() - kRepoSuffix.size());
  // The family itself contains dashes, so only the last one can separate the size.
  const auto dash = middle.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view family = middle.substr(0, dash);
  const std::string_view size = middle.substr(dash + 1);
  if (family != kFamily || size.size() < 2 || size.back() != 'b') return std::nullopt;
  const std::string_view number = size.substr(0, size.size() - 1);
  // from_chars would also read forms such as 1e3 or inf, so only digits and dots may reach it. The
  // end check below then refuses 1.2.3, where reading stops after 1.2.
  if (!std::all_of(number.begin(), number.end(), [](char c) { return is_digit(c) || c == '.'; }))
    return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc{} || ptr != number.data() + number.size()) return std::nullopt;
  return std::pair{std::string(family), std::string(size)};
}

// Cuts a UTC time to whole seconds: 2025-01-02T03:04:05.678Z has 24 characters, so the fraction is
// the 24 - 21 = 3 characters from position 20, and the result is 2025-01-02T03:04:05Z. Text with
// no zone or with an offset such as +09:00 gives none, because dates are later compared as plain
// text.
std::optional<std::string> normalize_timestamp(std::string_view t) {
  if (t.size() < 19) return std::nullopt;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (!is_digit(t[i])) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return std::nullopt;
  const std::string head(t.substr(0, 19));
  if (t.size() == 19) return std::nullopt;
  if (t.size() == 20) return t[19] == 'Z' ? std::optional(head + "Z") : std::nullopt;
  if (t.size() >= 22 && t[19] == '.' && t.back() == 'Z') {
    const std::string_view fraction = t.substr(20, t.size() - 21);
    if (std::all_of(fraction.begin(), fraction.end(), is_digit)) return head + "Z";
  }
  return std::nullopt;
}

bool is_normalized_timestamp(std::string_view text) {
  const auto n = normalize_timestamp(text);
  return n && *n == text;
}

// The result is a view into `name` and must not outlive it. With size 2b, a name ending in
// -2b-Q4_K_M.gguf gives Q4_K_M.
std::optional<std::string_view> file_quant(std::string_view name, std::string_view family,
                                           std::string_view size) {
  const std::string prefix = fmt::format("{}-{}-", family, size);
  if (!name.starts_with(prefix) || name.size() < prefix.size() + 5 || !name.ends_with(kFileSuffix))
    return std::nullopt;
  const std::string_view quant = name.substr(prefix.size(), name.size() - prefix.size() - kFileSuffix.size());
  if (quant.empty()) return std::nullopt;
  // Dashes, dots and slashes are refused, so one part of a split model, ending like
  // -00001-of-00002, does not count as a model file.
  const bool plain = std::all_of(quant.begin(), quant.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
  if (!plain) return std::nullopt;
  return quant;
}

// Checks the fields against each other: family and size must be those in `repo`, and quant the one
// in `file_name`. merge relies on this when it cuts the suffix off the name, and is_newer relies
// on the normalized date. A missing date is accepted; `bytes` and `change` are not checked.
bool is_valid_entry(const DiscoveredEntry& e) {
  const auto repo = parse_repo(e.repo);
  if (!repo || repo->first != e.family || repo->second != e.size) return false;
  const auto quant = file_quant(e.file_name, e.family, e.size);
  if (!quant || *quant != e.quant) return false;
  if (!is_lower_hex(e.sha256, 64) || !is_lower_hex(e.revision, 40)) return false;
  return !e.published || is_normalized_timestamp(*e.published);
}

}  // namespace engine::discovery

namespace engine::models {

// Returns how often an entry was taken, not the number of distinct models. If a known model is
// dated January and the batch holds its February and then its March file, both are taken: the
// count is 2, and only the March one stays in discovered_. In the reverse order the count is 1.
// The lock is held for the whole batch, so no other holder can change the list between comparison
// and replacement.
std::size_t Catalogue::merge(const std::vector<discovery::DiscoveredEntry>& entries) {
  using discovery::DiscoveredEntry;
  std::unique_lock guard(lock_);
  std::size_t taken = 0;
  for (const DiscoveredEntry& e : entries) {
    if (!discovery::is_valid_entry(e)) continue;
    std::string_view id = e.file_name;
    id.remove_suffix(discovery::kFileSuffix.size());
    const models::CatalogEntry* existing = nullptr;
    // Discovered entries are searched before built-in ones, so a model already updated is compared
    // with its update, not with the built-in record.
    for (auto it = discovered_.rbegin(); it != discovered_.rend() && existing == nullptr; ++it)
      if (models::model_id(**it) == id) existing = *it;
    if (existing == nullptr) {
      for (const auto& b : models::builtin_entries())
        if (models::model_id(b) == id) {
          existing = &b;
          break;
        }
    }
    if (existing != nullptr && !discovery::is_newer(e, *existing)) continue;
    // Only the pointer is dropped and no entry is deleted here. A built-in entry with the same id
    // stays in its own list.
    std::erase_if(discovered_, [&](const models::CatalogEntry* x) { return models::model_id(*x) == id; });
    discovered_.push_back(models::entry_from_discovered(e));
    ++taken;
  }
  return taken;
}

}  // namespace engine::models

namespace engine::discovery {

// Keys follow the field order of DiscoveredEntry, and the text ends without a line feed. A missing
// date or change becomes null, which entry_of reads back as none.
std::string serialize_catalog(const std::vector<DiscoveredEntry>& entries) {
  if (entries.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DiscoveredEntry& e = entries[i];
    out += "  {\n";
    auto key = [&](std::string_view name) {
      out += "    ";
      appdata::json_tree::append_string(out, name);
      out += ": ";
    };
    key("family");
    appdata::json_tree::append_string(out, e.family);
    out += ",\n";
    key("size");
    appdata::json_tree::append_string(out, e.size);
    out += ",\n";
    key("quant");
    appdata::json_tree::append_string(out, e.quant);
    out += ",\n";
    key("repo");
    appdata::json_tree::append_string(out, e.repo);
    out += ",\n";
    key("revision");
    appdata::json_tree::append_string(out, e.revision);
    out += ",\n";
    key("file_name");
    appdata::json_tree::append_string(out, e.file_name);
    out += ",\n";
    key("bytes");
    out += fmt::format("{}", e.bytes);
    out += ",\n";
    key("sha256");
    appdata::json_tree::append_string(out, e.sha256);
    out += ",\n";
    key("published");
    write_optional(out, e.published);
    out += ",\n";
    key("change");
    write_optional(out, e.change);
    out += "\n";
    out += i + 1 < entries.size() ? "  },\n" : "  }\n";
  }
  out += "]";
  return out;
}

// All or nothing: one item of the wrong shape discards those already read. Items with the right
// types but bad values stay in the result, and load_saved_catalog drops them one by one.
std::vector<DiscoveredEntry> parse_catalog(std::string_view text) {
  if (!appdata::utf8::is_valid(text)) return {};
  auto doc = json_strict::parse(text);
  if (!doc || !doc->is_array()) return {};
  std::vector<DiscoveredEntry> out;
  try {
    for (const auto& item : *doc) out.push_back(entry_of(item));
  } catch (const ShapeError&) {
    return {};
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

// The folder has to exist before the file is written; a bare file name has no parent path and
// skips that step. Either failure is both logged and returned.
std::expected<void, appdata::WriteError> save_catalog(const std::filesystem::path& file,
                                                      const std::vector<DiscoveredEntry>& entries) {
  auto fail = [](std::string text) -> std::expected<void, appdata::WriteError> {
    appdata::applog::write_line(fmt::format("cannot save the catalog cache: {}", text));
    return std::unexpected(appdata::WriteError{std::move(text)});
  };
  const std::filesystem::path folder = file.parent_path();
  if (!folder.empty()) {
    if (auto made = download::create_private_folders(folder)) return fail(made.message());
  }
  if (auto saved = appdata::replace_file(file, serialize_catalog(entries)); !saved)
    return fail(std::move(saved.error().text));
  return {};
}

// A cache that is missing or malformed gives 0 and no log line, so the catalogue just stays as it
// was. Entries it already holds with the same hash are not counted.
std::size_t load_saved_catalog(models::Catalogue& catalogue, const std::filesystem::path& file) {
  const auto text = read_whole(file);
  if (!text) return 0;
  std::vector<DiscoveredEntry> entries = parse_catalog(*text);
  std::erase_if(entries, [](const DiscoveredEntry& e) { return !is_valid_entry(e); });
  const std::size_t taken = catalogue.merge(entries);
  if (taken > 0)
    appdata::applog::write_line(
        fmt::format("catalog: {} cached entries newer than the built-in list", taken));
  return taken;
}

// Makes one fetch for the listing and up to two for each accepted repository, so three
// repositories take at most 1 + 2 * 3 = 7. The first failed request or wrong shape ends the run
// and drops everything found so far. Nothing is merged or saved here; that is left to the caller.
std::expected<std::vector<DiscoveredEntry>, DiscoveryError> run() {
  const download::HubAgent agent = download::hub_agent({.total = std::chrono::seconds(30), .peer = "Hugging Face"});
  const std::string base = download::hub_base_url();
  const std::string listing_url =
      fmt::format("{}/api/models?author={}&search=translate&limit=500", base, kPublisher);

  struct Repo {
    std::string id, family, size;
  };
  std::vector<Repo> repos;
  {
    auto listing = fetch_json(agent, listing_url);
    if (!listing) return std::unexpected(listing.error());
    try {
      std::size_t seen = 0;
      for (const auto& summary : require_array(*listing, "a list of models")) {
        const std::string id = text_of(member(require_object(summary, "a model summary"), "id"), "id");
        // Items past the 500th are still checked for shape but not taken, should the answer exceed
        // the limit in the address.
        if (++seen > kMaxListing) continue;
        if (auto parsed = parse_repo(id)) repos.push_back({id, parsed->first, parsed->second});
      }
    } catch (const ShapeError& e) {
      return std::unexpected(shape_error(listing_url, e));
    }
  }

  std::vector<DiscoveredEntry> found;
  for (const Repo& repo : repos) {
    const std::string info_url = fmt::format("{}/api/models/{}", base, repo_path(repo.id));
    auto info = fetch_json(agent, info_url);
    if (!info) return std::unexpected(info.error());
    std::string sha;
    try {
      sha = text_of(member(require_object(*info, "a model info object"), "sha"), "sha");
    } catch (const ShapeError& e) {
      return std::unexpected(shape_error(info_url, e));
    }
    // A revision that is not a commit id never goes into an address; its files would
    // fail validation anyway.
    if (!is_lower_hex(sha, 40)) continue;

    // The tree is read at the commit id, not at a branch, so the files belong to the stored
    // revision even if the repository changes between the two requests.
    const std::string tree_url =
        fmt::format("{}/api/models/{}/tree/{}?expand=true", base, repo_path(repo.id), sha);
    auto tree = fetch_json(agent, tree_url);
    if (!tree) return std::unexpected(tree.error());
    try {
      for (const auto& item : require_array(*tree, "a list of tree items")) {
        require_object(item, "a tree item");
        const std::string type = text_of(member(item, "type"), "type");
        const std::string path = text_of(member(item, "path"), "path");
        std::optional<std::pair<std::string, std::uint64_t>> lfs;
        // These members are read before the filter below, so a malformed one fails the run even on
        // an item that would be skipped, such as a folder.
        if (auto it = item.find("lfs"); it != item.end() && !it->is_null()) {
          require_object(*it, "large-file data");
          lfs = std::pair{text_of(member(*it, "oid"), "oid"), u64_of(member(*it, "size"), "size")};
        }
        std::optional<std::pair<std::string, std::string>> commit;
        if (auto it = item.find("lastCommit"); it != item.end() && !it->is_null()) {
          require_object(*it, "a commit");
          commit = std::pair{text_of(member(*it, "title"), "title"), text_of(member(*it, "date"), "date")};
        }
        // Without large-file data there is no SHA-256 and no size to put in the entry.
        if (type != "file" || !lfs) continue;
        const auto quant = file_quant(path, repo.family, repo.size);
        if (!quant) continue;
        DiscoveredEntry e{.family = repo.family,
                          .size = repo.size,
                          .quant = std::string(*quant),
                          .repo = repo.id,
                          .revision = sha,
                          .file_name = path,
                          .bytes = lfs->second,
                          .sha256 = lfs->first,
                          .published = std::nullopt,
                          .change = std::nullopt};
        if (commit) {
          // The commit title is kept only with a usable date. Otherwise the entry stays undated
          // and can replace only another undated one.
          if (auto when = normalize_timestamp(commit->second)) {
            e.published = std::move(*when);
            e.change = commit->first;
          }
        }
        found.push_back(std::move(e));
      }
    } catch (const ShapeError& e) {
      return std::unexpected(shape_error(tree_url, e));
    }
  }
  // What can still fail here is a hash that is not 64 lower-case hex digits; the other checked
  // fields already fit together.
  std::erase_if(found, [](const DiscoveredEntry& e) { return !is_valid_entry(e); });
  return found;
}

// Returns a single entry, not a list: the installed model if the decision is to use it, else the
// preferred one, even when agreement is still needed. The result does not tell these cases apart,
// so a caller that must ask first needs the decision itself. Null means there are no entries or no
// model fits.
const models::CatalogEntry* build_model_list(const models::PairQuery& request,
                                             std::span<const models::CatalogEntry* const> entries,
                                             std::span<const std::string> usable_ids) {
  if (entries.empty()) return nullptr;
  const models::PairChoice choice = models::choose_model_for_pair(request, entries, usable_ids);
  switch (choice.decision) {
    case models::ChoiceDecision::UseInstalled: return choice.installed;
    case models::ChoiceDecision::UsePreferred:
    case models::ChoiceDecision::NeedsAgreement:
    case models::ChoiceDecision::NeedsAgreementOnly: return choice.preferred;
    case models::ChoiceDecision::NoModel: break;
  }
  return nullptr;
}

}  // namespace engine::discovery
