// Download errors, verification stamps and the check of a model file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <nettle/sha2.h>

#include "appdata/atomic_write.hpp"
#include "appdata/unique_fd.hpp"
#include "engine/json_strict.hpp"
#include "engine/verification.hpp"

namespace engine::download {

namespace {

constexpr std::size_t kChunk = 1 << 20;

// Reads errno, so it has to run before any other call that could overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Finishes the hash and writes it as lowercase hex, high nibble first: byte 0xa7 becomes "a7".
// Nettle resets the context when the digest is taken, so a second call on the same state would not
// give the same text.
std::string hex_digest(sha256_ctx& state) {
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&state, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * sizeof digest);
  for (std::uint8_t byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

// Accepts whole numbers from zero up, whether the JSON value is stored as signed or unsigned.
// Negative numbers, strings and floats, even 5.0, give nullopt.
std::optional<std::uint64_t> as_u64(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) {
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
  }
  return value.get<std::uint64_t>();
}

// Takes a time either as an object with exactly the two named keys or as the array [secs, nanos].
// Any other shape leaves both values empty and ends in nullopt.
std::optional<StampTime> parse_time(const nlohmann::json& value) {
  std::optional<std::uint64_t> secs, nanos;
  if (value.is_object()) {
    if (value.size() != 2 || !value.contains("secs_since_epoch") || !value.contains("nanos_since_epoch"))
      return std::nullopt;
    secs = as_u64(value["secs_since_epoch"]);
    nanos = as_u64(value["nanos_since_epoch"]);
  } else if (value.is_array() && value.size() == 2) {
    secs = as_u64(value[0]);
    nanos = as_u64(value[1]);
  }
  // The bound of one second keeps the time in a single normal form and makes the cast to 32 bits
  // lossless.
  if (!secs || !nanos || *nanos >= 1'000'000'000) return std::nullopt;
  return StampTime{*secs, static_cast<std::uint32_t>(*nanos)};
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // For an empty file this sets failbit on text, not on in, so the result is an empty string and
  // not nullopt.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace

// std::visit needs an overload for each alternative, so a new error kind does not compile until it
// has a text here.
std::string DownloadError::message() const {
  struct Visitor {
    std::string operator()(const Cancelled&) const { return "cancelled"; }
    std::string operator()(const Network& e) const { return fmt::format("network error: {}", e.text); }
    std::string operator()(const HttpStatus& e) const {
      return fmt::format("unexpected HTTP status {}", e.status);
    }
    std::string operator()(const File& e) const { return fmt::format("file error: {}", e.error.message()); }
    std::string operator()(const EndedEarly& e) const {
      return fmt::format("download ended early ({} of {} bytes)", e.received, e.expected);
    }
    std::string operator()(const SizeMismatch& e) const {
      return fmt::format("model size mismatch (expected {} bytes, got {})", e.expected, e.actual);
    }
    std::string operator()(const ChecksumMismatch& e) const {
      return fmt::format("checksum mismatch (expected {}, got {})", e.expected, e.actual);
    }
  };
  return std::visit(Visitor{}, value);
}

std::string fmt_download_error(const DownloadError& error) { return error.message(); }

// A status, when there is one, decides the kind of error, and the text is then dropped.
DownloadError from_http_error(const HttpError& error) {
  if (error.status) return {DownloadError::HttpStatus{*error.status}};
  return {DownloadError::Network{error.text}};
}

// Appends to the full file name and keeps its extension: "a.bin" gets "a.bin.verified.json" beside
// it.
std::filesystem::path stamp_path(const std::filesystem::path& model_path) {
  std::filesystem::path path = model_path;
  path += ".verified.json";
  return path;
}

// Builds the stamp that a verified file with this metadata would carry, without reading its
// content. The checksum comes from the catalog entry, so a changed entry makes older stamps
// unequal. With nullopt, verify_model_file neither accepts nor writes a stamp.
std::optional<VerificationStamp> expected_stamp(const CatalogEntry& entry, const struct stat& metadata) {
  if (!entry.id) return std::nullopt;
  // The stamp holds the time unsigned, so a file dated before 1970 cannot be stamped.
  if (metadata.st_mtim.tv_sec < 0 || metadata.st_mtim.tv_nsec < 0 ||
      metadata.st_mtim.tv_nsec >= 1'000'000'000)
    return std::nullopt;
  return VerificationStamp{.sha256 = std::string(entry.sha256),
                           .bytes = static_cast<std::uint64_t>(metadata.st_size),
                           .modified = {static_cast<std::uint64_t>(metadata.st_mtim.tv_sec),
                                        static_cast<std::uint32_t>(metadata.st_mtim.tv_nsec)},
                           .inode = static_cast<std::uint64_t>(metadata.st_ino),
                           .device = static_cast<std::uint64_t>(metadata.st_dev)};
}

std::string serialize_stamp(const VerificationStamp& stamp) {
  // The checksum is plain hex in every stamp we write; escape anyway so the file stays JSON.
  const std::string digest = nlohmann::json(stamp.sha256).dump();
  // Doubled braces are fmt's way to print a single one. The keys must match those parse_stamp
  // looks for.
  return fmt::format(
      "{{\"sha256\":{},\"bytes\":{},\"modified\":{{\"secs_since_epoch\":{},\"nanos_since_epoch\":{}}},"
      "\"inode\":{},\"device\":{}}}",
      digest, stamp.bytes, stamp.modified.secs, stamp.modified.nanos, stamp.inode, stamp.device);
}

// Reads a stamp as an object with named keys or as an array of five values in the order sha256,
// bytes, modified, inode, device. Unknown keys of the object are ignored, but a missing or
// mistyped field rejects the whole stamp, which only means that the file gets hashed.
std::optional<VerificationStamp> parse_stamp(std::string_view text) {
  auto doc = json_strict::parse(text);
  if (!doc) return std::nullopt;
  // These point into doc and are valid only as long as it lives; the returned stamp holds copies.
  const nlohmann::json* sha = nullptr;
  const nlohmann::json* bytes = nullptr;
  const nlohmann::json* modified = nullptr;
  const nlohmann::json* inode = nullptr;
  const nlohmann::json* device = nullptr;
  if (doc->is_object()) {
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      const std::string& key = it.key();
      if (key == "sha256") sha = &*it;
      else if (key == "bytes") bytes = &*it;
      else if (key == "modified") modified = &*it;
      else if (key == "inode") inode = &*it;
      else if (key == "device") device = &*it;
    }
  } else if (doc->is_array() && doc->size() == 5) {
    sha = &(*doc)[0];
    bytes = &(*doc)[1];
    modified = &(*doc)[2];
    inode = &(*doc)[3];
    device = &(*doc)[4];
  }
  if (!sha || !bytes || !modified || !inode || !device || !sha->is_string()) return std::nullopt;
  const auto b = as_u64(*bytes), i = as_u64(*inode), d = as_u64(*device);
  const auto m = parse_time(*modified);
  if (!b || !i || !d || !m) return std::nullopt;
  return VerificationStamp{sha->get<std::string>(), *b, *m, *i, *d};
}

// The result is dropped on purpose: without a stamp the model is still verified, and the next
// check just hashes it again.
void write_stamp(const VerificationStamp& stamp, const std::filesystem::path& model_path) {
  (void)appdata::replace_file(stamp_path(model_path), serialize_stamp(stamp));
}

// Compares text exactly, so the expected checksum has to be lowercase hex like the output of
// hex_digest. It uses up the hash state.
std::expected<void, DownloadError> check_digest(sha256_ctx& state, std::string_view expected) {
  std::string actual = hex_digest(state);
  if (actual == expected) return {};
  return std::unexpected(
      DownloadError{DownloadError::ChecksumMismatch{std::string(expected), std::move(actual)}});
}

// Goes from cheap to costly: a matching stamp, then the size, then the hash of the whole content.
// Success after a full hash leaves a stamp for the next call. A null entry, or one without an id,
// succeeds without touching the file.
std::expected<void, DownloadError> verify_model_file(const CatalogEntry* entry,
                                                     const std::filesystem::path& path,
                                                     const std::function<bool()>& should_stop) {
  if (entry == nullptr || !entry->id) return {};
  // Calling an empty std::function throws, so an absent callback is tested first and means "never
  // stop".
  auto stopped = [&] { return should_stop && should_stop(); };

  // A stamp that matches the file's current metadata spares the hash.
  std::optional<VerificationStamp> expected;
  struct stat before {};
  // A failure here is not reported: expected stays empty, no stamp is used or written, and the
  // open below meets the problem itself.
  if (::stat(path.c_str(), &before) == 0) {
    expected = expected_stamp(*entry, before);
    if (expected) {
      if (auto text = read_small_file(stamp_path(path))) {
        if (auto stamp = parse_stamp(*text); stamp && *stamp == *expected) return {};
      }
    }
  }

  // Picks up errno when called, so it must directly follow the call that failed.
  auto file_error = [] { return std::unexpected(DownloadError{DownloadError::File{last_error()}}); };
  appdata::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return file_error();
  struct stat opened {};
  // Asks the open descriptor and not the path, so the size belongs to the file that is going to be
  // hashed.
  if (::fstat(in.get(), &opened) != 0) return file_error();
  const auto size = static_cast<std::uint64_t>(opened.st_size);
  // A wrong size can never give the right checksum, so this saves reading a large file.
  if (size != entry->bytes)
    return std::unexpected(DownloadError{DownloadError::SizeMismatch{entry->bytes, size}});
  if (::lseek(in.get(), 0, SEEK_SET) < 0) return file_error();

  sha256_ctx state;
  sha256_init(&state);
  {
    std::vector<char> buffer(kChunk);
    std::uint64_t done = 0;
    while (true) {
      // Tested before the end condition, so a stop request that comes during the last chunk still
      // cancels and no stamp is written.
      if (stopped()) return std::unexpected(DownloadError{DownloadError::Cancelled{}});
      if (done >= size) break;
      // Never asks for more than the size seen at opening: 2.5 MiB is read as 1, 1 and 0.5 MiB.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kChunk));
      const ssize_t n = ::read(in.get(), buffer.data(), want);
      if (n < 0) {
        // A signal interrupted the read before it delivered data; the retry passes the stop check
        // again.
        if (errno == EINTR) continue;
        return file_error();
      }
      // The file became shorter while being read. The loop ends and the digest is taken over what
      // was there.
      if (n == 0) break;
      sha256_update(&state, static_cast<std::size_t>(n),
                    reinterpret_cast<const std::uint8_t*>(buffer.data()));
      done += static_cast<std::uint64_t>(n);
    }
  }
  if (auto digest = check_digest(state, entry->sha256); !digest) return digest;
  in.reset();

  // Stamp only when the file did not change while it was being hashed.
  if (expected) {
    struct stat after {};
    if (::stat(path.c_str(), &after) == 0) {
      // The first stamp dates from before the open, so a file swapped in at this path meanwhile
      // shows up as a different inode or time and gets no stamp.
      if (auto again = expected_stamp(*entry, after); again && *again == *expected)
        write_stamp(*expected, path);
    }
  }
  return {};
}

// Relaxed order is enough because the flag is only polled and no other data is read on the
// strength of it.
std::expected<void, DownloadError> verify_model_file(const CatalogEntry* entry,
                                                     const std::filesystem::path& path,
                                                     const std::atomic<bool>& stop) {
  return verify_model_file(entry, path, [&stop] { return stop.load(std::memory_order_relaxed); });
}

}  // namespace engine::download
