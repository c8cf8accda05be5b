#pragma once

// Model files in the models folder: resumable, verified downloads from the model hub,
// verification stamps, removal and replacement, and the hub's HTTPS client.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "engine/hub_client.hpp"
#include "engine/models.hpp"

struct sha256_ctx;

namespace engine::download {

using models::CatalogEntry;

// ---------------------------------------------------------------------------------------
// Errors

struct DownloadError {
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct Network {
    std::string text;
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct HttpStatus {
    std::uint16_t status = 0;
    friend bool operator==(const HttpStatus&, const HttpStatus&) = default;
  };
  struct File {
    std::error_code error;
    friend bool operator==(const File&, const File&) = default;
  };
  struct EndedEarly {
    std::uint64_t received = 0, expected = 0;
    friend bool operator==(const EndedEarly&, const EndedEarly&) = default;
  };
  struct SizeMismatch {
    std::uint64_t expected = 0, actual = 0;
    friend bool operator==(const SizeMismatch&, const SizeMismatch&) = default;
  };
  struct ChecksumMismatch {
    std::string expected, actual;
    friend bool operator==(const ChecksumMismatch&, const ChecksumMismatch&) = default;
  };
  using Value =
      std::variant<Cancelled, Network, HttpStatus, File, EndedEarly, SizeMismatch, ChecksumMismatch>;
  Value value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  // The fixed display text ("cancelled", "network error: {}", ...).
  std::string message() const;
  friend bool operator==(const DownloadError&, const DownloadError&) = default;
};

std::string fmt_download_error(const DownloadError& error);

// A failed request of the hub client as a download error.
DownloadError from_http_error(const HttpError& error);

// ---------------------------------------------------------------------------------------
// Verification stamps

struct StampTime {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const StampTime&, const StampTime&) = default;
};

struct VerificationStamp {
  std::string sha256;
  std::uint64_t bytes = 0;
  StampTime modified;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  friend bool operator==(const VerificationStamp&, const VerificationStamp&) = default;
};

// The model path with ".verified.json" appended.
std::filesystem::path stamp_path(const std::filesystem::path& model_path);
// The stamp a file should carry: none for an entry without id, or a time before the epoch.
std::optional<VerificationStamp> expected_stamp(const CatalogEntry& entry, const struct stat& metadata);
std::string serialize_stamp(const VerificationStamp& stamp);
std::optional<VerificationStamp> parse_stamp(std::string_view text);
// Writes the compact JSON stamp in place; failures are dropped.
void write_stamp(const VerificationStamp& stamp, const std::filesystem::path& model_path);

// Finishes the digest and compares its lower-case hex text with the expected text.
std::expected<void, DownloadError> check_digest(sha256_ctx& state, std::string_view expected);

// Checks a model file against its entry's size and checksum, trusting a matching stamp.
// Entries without an explicit id, and no entry, succeed without touching the file.
std::expected<void, DownloadError> verify_model_file(const CatalogEntry* entry,
                                                     const std::filesystem::path& path,
                                                     const std::function<bool()>& should_stop);
std::expected<void, DownloadError> verify_model_file(const CatalogEntry* entry,
                                                     const std::filesystem::path& path,
                                                     const std::atomic<bool>& stop);

// ---------------------------------------------------------------------------------------
// Downloads

// The table of running downloads: model id to cancel flag.
class ActiveDownloads {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;
  // Enters the id with the flag; false when it is already present.
  bool enter(std::string_view id, Flag flag);
  void remove(std::string_view id);
  bool contains(std::string_view id) const;
  // Sets the id's cancel flag; false when the id is not present.
  bool cancel(std::string_view id) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, Flag, std::less<>> table_;
};

// The class of a failure the Models window shows, by its record code.
enum class FailureClass : std::uint8_t { Storage = 1, Network = 2, Verification = 3 };

struct DownloadEvent {
  struct Progress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    double speed = 0;
    double average = 0;
    bool complete = false;
  };
  struct Finished {
    std::filesystem::path path;
  };
  struct FinishedBeside {};
  struct Cancelled {};
  struct Failed {
    DownloadError error;
  };
  const CatalogEntry* entry = nullptr;
  std::variant<Progress, Finished, FinishedBeside, Cancelled, Failed> value;
};

// Safe to call from any thread.
using EventSink = std::shared_ptr<const std::function<void(DownloadEvent)>>;

// What the download, removal and replacement read and write of the Models window. The
// window implements it; every call but event_sink()'s callable happens on its thread.
class ModelsWindowState {
 public:
  virtual ~ModelsWindowState() = default;
  virtual std::filesystem::path models_folder() const = 0;
  // True when a chosen (non-default) models folder is missing or not a folder.
  virtual bool models_folder_unusable() const = 0;
  virtual EventSink event_sink() const = 0;
  virtual std::shared_ptr<ActiveDownloads> active_downloads() const = 0;
  // The user agreed to the PLaMo terms of use.
  virtual bool agreed() const = 0;
  virtual void set_progress(std::string_view model_id, const DownloadEvent::Progress& progress) = 0;
  // Failure record: display text and class.
  virtual void set_failure(std::string_view model_id, std::string text, FailureClass failure_class) = 0;
  virtual void remove_failure(std::string_view model_id) = 0;
  // Drops the two further per-model records that a finished download also drops.
  virtual void drop_file_records(std::string_view model_id) = 0;
  virtual std::optional<std::string> model_in_use() const = 0;
  virtual void set_pending_model(std::string model_id) = 0;
  virtual void request_redraw() = 0;
};

struct DownloadLimits {
  std::chrono::milliseconds connect{20'000};
  std::chrono::milliseconds headers{60'000};
  std::chrono::milliseconds read{30'000};
};

struct DownloadJob {
  std::filesystem::path models_folder;
  const CatalogEntry* entry = nullptr;
  EventSink sink;
  ActiveDownloads::Flag cancel;
  std::shared_ptr<ActiveDownloads> active;
  DownloadLimits limits{};
};

// Speed measurement of one transfer.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressMeter(std::uint64_t start_bytes, Clock::time_point now);
  // (smoothed speed, average) when a report is due, else none.
  std::optional<std::pair<double, double>> report(std::uint64_t downloaded, Clock::time_point now);

 private:
  std::uint64_t start_bytes_;
  std::uint64_t last_bytes_;
  double speed_ = 0;
  Clock::time_point start_;
  Clock::time_point last_;
};

// Creates the folder and its missing parents with mode 0700 (the profile's folders are
// private to the user).
std::error_code create_private_folders(const std::filesystem::path& folder);

std::filesystem::path part_path(const std::filesystem::path& models_folder, const CatalogEntry& entry);
std::vector<std::filesystem::path> stale_partials(const std::filesystem::path& models_folder,
                                                  const CatalogEntry& entry);
std::uint64_t remove_stale_partials(const std::filesystem::path& models_folder, const CatalogEntry& entry);

// The body of a download thread: all it has to say goes through the job's sink.
void run_download(DownloadJob job);

void start(ModelsWindowState& state, const CatalogEntry& entry);
void cancel(ModelsWindowState& state, const CatalogEntry& entry);
bool is_downloading(const ModelsWindowState& state, const CatalogEntry& entry);

bool delete_model(ModelsWindowState& state, const CatalogEntry& entry, std::string_view reason);
bool install_replacement(ModelsWindowState& state, const CatalogEntry& entry);

}  // namespace engine::download
