/*
 * Locates, opens and creates the staging folder for an installed bundle, and converts the small
 * JSON files used by an update to and from their types. open_staging and make_staging both go
 * through open_in, which hands out a descriptor for the folder; the failure notes are then read
 * and removed relative to that descriptor, not by path. Parsers return the first error they test
 * for, and each writer must keep the field names its parser asks for. read_file and write_file
 * report what went wrong, while read_file_at gives only an empty result.
 */
#include "update/staged.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "appdata/json_tree.hpp"
#include "appdata/unique_fd.hpp"
#include "appdata/utf8.hpp"

namespace update {

namespace fs = std::filesystem;
using appdata::json_tree::Value;

std::string own_kind() { return "linux-x86_64"; }

// Gives an empty path when there is no bundle. A bundle path ending in a slash has an empty
// filename, so the stem then comes from its parent path. A bundle named "X.app" gives the folder
// ".X-update" under the root.
fs::path staging_folder(const Installation& installation) {
  if (!installation.bundle) return {};
  std::string stem = installation.bundle->filename().empty() ? installation.bundle->parent_path().stem().string()
                                                             : installation.bundle->stem().string();
  if (!appdata::utf8::is_valid(stem)) {
    std::string fixed;
    std::string_view rest = stem;
    // Each round copies the valid prefix and puts one U+FFFD in place of the bad bytes after it,
    // so "a", 0xFF, "b" becomes "a", U+FFFD, "b". Removing at least one byte guarantees that the
    // loop ends.
    while (!rest.empty()) {
      std::size_t bad = 0;
      const std::size_t good = appdata::utf8::valid_prefix(rest, bad);
      fixed.append(rest.substr(0, good));
      rest.remove_prefix(good);
      if (rest.empty()) break;
      fixed += "\xEF\xBF\xBD";
      rest.remove_prefix(std::max<std::size_t>(bad, 1));
    }
    stem = std::move(fixed);
  }
  return installation.root / ("." + stem + "-update");
}

namespace {

std::string staging_name(const Installation& installation) { return staging_folder(installation).filename().string(); }

// The staging folder opened in the open install folder, or the errno of the refusal.
std::expected<StagingFolder, int> open_in(int root_fd, const Installation& installation) {
  const std::string name = staging_name(installation);
  // O_NOFOLLOW applies to the last component, which is the whole name here, so a link in the
  // folder's place is not opened.
  appdata::UniqueFd fd(::openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // A link is refused as one (the open says only that it is no folder).
    const int err = errno;
    // The open's errno was saved first because fstatat may overwrite it. ELOOP is reported only
    // when the entry really is a link; otherwise the caller gets the original error.
    struct stat link {};
    const bool is_link = ::fstatat(root_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
    return std::unexpected(is_link ? ELOOP : err);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  // make_staging accepts a folder that already exists, so the owner is checked here: it must be
  // the effective user of this process.
  if (st.st_uid != ::geteuid()) return std::unexpected(EPERM);
  return StagingFolder{std::move(fd), staging_folder(installation)};
}

// Unlike the staging folder, the root may itself be reached through a link, as O_NOFOLLOW is
// absent here.
appdata::UniqueFd open_root(const Installation& installation) {
  return appdata::UniqueFd(::open(installation.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

// For callers that only look: it creates nothing, and a missing folder and a refused one both give
// nullopt.
std::optional<StagingFolder> open_staging(const Installation& installation) {
  if (!installation.bundle) return std::nullopt;
  const auto root = open_root(installation);
  if (!root) return std::nullopt;
  auto staging = open_in(root.get(), installation);
  if (!staging) return std::nullopt;
  return std::move(*staging);
}

// Creates the root as well if it is missing, then opens the result through open_in, so a new
// folder and an existing one pass the same tests.
std::expected<StagingFolder, UpdateError> make_staging(const Installation& installation) {
  if (!installation.bundle) return std::unexpected(UpdateError::download_page_only());
  std::error_code ec;
  fs::create_directories(installation.root, ec);
  if (ec) return std::unexpected(UpdateError::cannot_write(ec.message()));
  const auto root = open_root(installation);
  if (!root) return std::unexpected(UpdateError::cannot_write(system_text(errno)));
  // EEXIST is no failure: the folder may remain from an earlier run. It also covers an entry that
  // is no folder, which open_in then refuses.
  if (::mkdirat(root.get(), staging_name(installation).c_str(), 0777) != 0 && errno != EEXIST)
    return std::unexpected(UpdateError::cannot_write(system_text(errno)));
  auto staging = open_in(root.get(), installation);
  if (!staging) return std::unexpected(UpdateError::cannot_write(system_text(staging.error())));
  return std::move(*staging);
}

// Tells by name alone whether an entry belongs to the staging folder; neither its type nor its
// content is looked at. A new kind of file kept there needs a case here to be recognised.
bool is_staging_entry(std::string_view name) {
  if (name == "new" || name == "ready.json" || name == "plan.json" || name == kFailedNote ||
      name == kReopenFailedNote)
    return true;
  // Temporary notes match by prefix, so whatever follows it is accepted.
  if (name.starts_with(kFailedNoteTemporary) || name.starts_with(kReopenFailedNoteTemporary)) return true;
  if (name.starts_with("old-")) {
    // At least one digit must follow and nothing else: "old-12" matches, while "old-" and "old-1a"
    // do not.
    const std::string_view digits = name.substr(4);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  }
  // A downloaded package: "tolvane-{version}-{kind}.{extension}".
  return name.starts_with("tolvane-") &&
         (name.ends_with(".tar.gz") || name.ends_with(".zip") || name.ends_with(".dmg"));
}

namespace {

Value strings_value(const std::vector<std::string>& items) {
  Value a = Value::array();
  for (const auto& s : items) a.items.push_back(Value::of_string(s));
  return a;
}

}  // namespace

// Fails both when the JSON is malformed and when the version text does not parse, so a value
// returned is a usable version.
std::expected<ReleaseVersion, DataError> read_ready(std::string_view bytes) {
  auto doc = json_read::document(bytes);
  if (!doc) return std::unexpected(doc.error());
  auto f = json_read::fields(*doc, {{"version"}});
  if (!f) return std::unexpected(f.error());
  auto text = json_read::string_of(*(*f)[0], "version");
  if (!text) return std::unexpected(text.error());
  return parse_version(*text);
}

// Counterpart of read_ready; the field name has to stay the same in both.
std::string write_ready_text(const ReleaseVersion& version) {
  Value v = Value::object();
  v.add("version", Value::of_string(format_version(version)));
  return appdata::json_tree::pretty(v);
}

// Both kinds of slash and the colon are refused on every platform. A zero byte is refused because
// it would cut the name short once passed as a C string. Spaces and leading dots are allowed.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/:\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The version stays text here and is not parsed. All five fields are read before any error is
// returned, so the order of the tests below decides which one is reported: with both app_id and
// entries wrong, it is app_id.
std::expected<PackageInfo, DataError> parse_package_info(std::string_view bytes) {
  auto doc = json_read::document(bytes);
  if (!doc) return std::unexpected(doc.error());
  auto f = json_read::fields(*doc, {{"kind"}, {"entries"}, {"version"}, {"key_id"}, {"app_id"}});
  if (!f) return std::unexpected(f.error());
  auto kind = json_read::string_of(*(*f)[0], "kind");
  auto entries = json_read::strings_of(*(*f)[1], "entries");
  auto version = json_read::string_of(*(*f)[2], "version");
  auto key_id = json_read::string_of(*(*f)[3], "key_id");
  auto app_id = json_read::string_of(*(*f)[4], "app_id");
  // entries holds a list and so has another type than these four, which is why it is tested
  // separately.
  for (const auto* e : {&kind, &version, &key_id, &app_id})
    if (!*e) return std::unexpected(e->error());
  if (!entries) return std::unexpected(entries.error());
  return PackageInfo{std::move(*kind), std::move(*entries), std::move(*version), std::move(*key_id),
                     std::move(*app_id)};
}

// Adds to parse_package_info the rule that each entry is a plain name, so code that takes entries
// from here can join them to a folder without leaving it. An empty list passes.
std::expected<PackageInfo, UpdateError> read_package_info(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto info = parse_package_info(*bytes);
  if (!info) return std::unexpected(UpdateError::unexpected_data(fmt::format("{}: {}", path.string(), info.error().text())));
  for (const auto& entry : info->entries)
    if (!is_plain_name(entry))
      return std::unexpected(UpdateError::unexpected_data(fmt::format("{}: an entry is not a plain name", entry)));
  return std::move(*info);
}

// The field names must match those parse_package_info asks for, as all five are required there.
std::string write_package_info_text(const PackageInfo& info) {
  Value v = Value::object();
  v.add("kind", Value::of_string(info.kind));
  v.add("entries", strings_value(info.entries));
  v.add("version", Value::of_string(info.version));
  v.add("key_id", Value::of_string(info.key_id));
  v.add("app_id", Value::of_string(info.app_id));
  return appdata::json_tree::pretty(v);
}

std::expected<Plan, DataError> parse_plan(std::string_view bytes) {
  auto doc = json_read::document(bytes);
  if (!doc) return std::unexpected(doc.error());
  // The flag on "done" marks it as a field that may be absent; the others are required.
  auto f = json_read::fields(*doc, {{"remove"}, {"place"}, {"old"}, {"launch"}, {"failed"}, {"done", true}});
  if (!f) return std::unexpected(f.error());
  Plan plan;
  auto remove = json_read::strings_of(*(*f)[0], "remove");
  if (!remove) return std::unexpected(remove.error());
  plan.remove.assign(remove->begin(), remove->end());
  const Value& place = *(*f)[1];
  if (!place.is_array()) return std::unexpected(DataError::wrong_type(place, "a sequence", "place"));
  for (const Value& pair : place.items) {
    auto parts = json_read::strings_of(pair, "place");
    if (!parts) return std::unexpected(parts.error());
    // Each item must hold exactly two strings, source first and then target, as write_plan_text
    // puts them. ["a", "b"] becomes the pair (a, b); one or three strings are an error.
    if (parts->size() != 2) return std::unexpected(DataError::not_pair(parts->size()));
    plan.place.emplace_back((*parts)[0], (*parts)[1]);
  }
  auto old = json_read::string_of(*(*f)[2], "old");
  if (!old) return std::unexpected(old.error());
  plan.old = *old;
  auto launch = json_read::strings_of(*(*f)[3], "launch");
  if (!launch) return std::unexpected(launch.error());
  plan.launch = std::move(*launch);
  auto failed = json_read::string_of(*(*f)[4], "failed");
  if (!failed) return std::unexpected(failed.error());
  plan.failed = *failed;
  // The pointer is null when the field is absent, and plan.done then stays empty.
  if ((*f)[5]) {
    auto done = json_read::strings_of(*(*f)[5], "done");
    if (!done) return std::unexpected(done.error());
    plan.done.assign(done->begin(), done->end());
  }
  return plan;
}

// Fails on the first path or launch string that is not valid UTF-8. Replacing the bad bytes, as
// staging_folder does for its name, would make the plan point to a different file.
std::expected<std::string, DataError> write_plan_text(const Plan& plan) {
  const auto text = [&](const fs::path& p) -> std::expected<Value, DataError> {
    if (!appdata::utf8::is_valid(p.native())) return std::unexpected(DataError::not_utf8(p.string()));
    return Value::of_string(p.native());
  };
  const auto paths = [&](const std::vector<fs::path>& list) -> std::expected<Value, DataError> {
    Value a = Value::array();
    for (const auto& p : list) {
      auto s = text(p);
      if (!s) return std::unexpected(s.error());
      a.items.push_back(std::move(*s));
    }
    return a;
  };
  Value v = Value::object();
  auto remove = paths(plan.remove);
  if (!remove) return std::unexpected(remove.error());
  v.add("remove", std::move(*remove));
  Value place = Value::array();
  for (const auto& [from, to] : plan.place) {
    // Reuses the list helper to build the two-element array that parse_plan expects.
    auto pair = paths({from, to});
    if (!pair) return std::unexpected(pair.error());
    place.items.push_back(std::move(*pair));
  }
  v.add("place", std::move(place));
  auto old = text(plan.old);
  if (!old) return std::unexpected(old.error());
  v.add("old", std::move(*old));
  // strings_value does no checking of its own, so the launch strings are tested before it is
  // called.
  for (const auto& s : plan.launch)
    if (!appdata::utf8::is_valid(s)) return std::unexpected(DataError::not_utf8(s));
  v.add("launch", strings_value(plan.launch));
  auto failed = text(plan.failed);
  if (!failed) return std::unexpected(failed.error());
  v.add("failed", std::move(*failed));
  auto done = paths(plan.done);
  if (!done) return std::unexpected(done.error());
  // Written even when empty, although parse_plan accepts a plan without it.
  v.add("done", std::move(*done));
  return appdata::json_tree::pretty(v);
}

// Lists the folders whose names do not begin with a dot; despite the name, no suffix is tested. A
// folder that cannot be opened gives an empty list, and an error on the way ends the walk with the
// entries found so far. The order is whatever the file system delivers.
std::vector<fs::path> app_bundles_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec so that one unreadable entry is skipped without ending the loop.
    // symlink_status describes the link itself, so a link to a folder is not listed.
    std::error_code type_ec;
    const auto status = it->symlink_status(type_ec);
    if (type_ec || !fs::is_directory(status)) continue;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    out.push_back(it->path());
  }
  return out;
}

std::optional<std::string> last_failure(const Installation& installation) {
  const auto staging = open_staging(installation);
  if (!staging) return std::nullopt;
  // The temporary string lives until the end of the full expression, so the pointer stays valid
  // during the call. The note is left in place, unlike in take_reopen_failure.
  return read_file_at(staging->fd.get(), std::string(kFailedNote).c_str());
}

// Reading the note uses it up: once it is unlinked, the next call finds nothing. The file is
// removed only if it could be read.
std::optional<std::string> take_reopen_failure(const Installation& installation) {
  const auto staging = open_staging(installation);
  if (!staging) return std::nullopt;
  const std::string name(kReopenFailedNote);
  auto text = read_file_at(staging->fd.get(), name.c_str());
  if (text) ::unlinkat(staging->fd.get(), name.c_str(), 0);
  return text;
}

namespace {

// The rest of an open file; errno on failure.
std::expected<std::string, int> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; that is no error, so the read is
    // repeated. A count of zero marks the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::expected<std::string, UpdateError> read_file(const fs::path& path) {
  appdata::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(io_failure(path, std::error_code(errno, std::generic_category())));
  auto bytes = read_all(fd.get());
  if (!bytes) return std::unexpected(io_failure(path, std::error_code(bytes.error(), std::generic_category())));
  return std::move(*bytes);
}

// Reads regular files only, and gives nullopt for every failure. O_NONBLOCK keeps the open from
// waiting on a FIFO that has no writer, and the type is then taken from the open descriptor, so it
// describes the very file that is read.
std::optional<std::string> read_file_at(int dir_fd, const char* name) {
  appdata::UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = read_all(fd.get());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<void, UpdateError> write_file(const fs::path& path, std::string_view bytes) {
  appdata::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(io_failure(path, std::error_code(errno, std::generic_category())));
  // One write may take fewer bytes than offered: of 10 bytes it may take 6, and the next round
  // offers the other 4. Empty input skips the loop and leaves an empty file.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_failure(path, std::error_code(errno, std::generic_category())));
    if (n == 0) return std::unexpected(UpdateError::failed(fmt::format("{}: failed to write whole buffer", path.string())));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closed by hand because some file systems report a failed write only at this point, and a
  // destructor could not return it. release gives up ownership, so the descriptor is not closed
  // twice.
  if (::close(fd.release()) != 0)
    return std::unexpected(io_failure(path, std::error_code(errno, std::generic_category())));
  return {};
}

}  // namespace update
