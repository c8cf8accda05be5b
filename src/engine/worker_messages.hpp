/*
 * Values that cross between the inference thread and the rest of the program: a sender queues one
 * alternative of WorkerJob, and the worker answers with WorkerEvent values through the callback.
 * The two translation jobs carry an epoch, and so do the events about translation, by which a
 * receiver can tell a stale run's events from the current one's. Jobs and events about loading,
 * measuring and releasing carry none.
 */
#pragma once

// The messages of the inference worker: the jobs its queue takes and the events it reports.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/document.hpp"
#include "engine/llama.hpp"
#include "engine/types.hpp"

namespace engine::models {
// Declared only, since the jobs hold just a pointer to it; code that reads an entry needs its full
// definition.
struct CatalogEntry;
}

namespace engine::worker {

// The default is the processor, so a Load whose device is left unset asks for no other device. The
// index counts only with Kind::Device.
struct DeviceChoice {
  enum class Kind : std::uint8_t { Device, Cpu };
  Kind kind = Kind::Cpu;
  std::size_t index = 0;
  static DeviceChoice cpu() { return {}; }
  // Filled by position: kind must stay declared before index.
  static DeviceChoice device(std::size_t i) { return {Kind::Device, i}; }
};

struct MeasureTarget {
  bool gpu = false;
  std::size_t index = 0;
};

struct Speeds {
  double prompt = 0, generation = 0;
};

struct DeviceMeasurement {
  bool gpu = false;
  std::size_t index = 0;
  // The speeds, or the error text when this device could not be measured. A default-made value
  // holds Speeds of 0, not an error.
  std::variant<Speeds, std::string> result;
};

using TextSettings = document::TextSettings;

// ---- Jobs -----------------------------------------------------------------

struct TranslateDocument {
  RequestOptions options;
  document::DocumentJob document;
  // JobSender::send overwrites this with the newly raised epoch, so a value set beforehand is
  // lost.
  std::uint64_t epoch = 0;
};
struct Load {
  std::string path;
  DeviceChoice device;
  const models::CatalogEntry* entry = nullptr;  // catalogue entries live for the whole run
  llama::ContextParams context;
};
struct Measure {
  std::string path;
  std::vector<MeasureTarget> devices;
  const models::CatalogEntry* entry = nullptr;
  // The processors the program may run on, which the thread counts are
  // picked from (0: not known, taken as 4).
  unsigned processors = 0;
};
// Carries no data: the type alone is the request.
struct Release {};
struct TranslateText {
  RequestOptions options;
  TextSettings settings;
  std::string text;
  std::uint64_t epoch = 0;
  bool from_file = false;
};
using WorkerJob = std::variant<TranslateDocument, Load, Measure, Release, TranslateText>;

// ---- Events ---------------------------------------------------------------

struct UnitTranslated {
  std::size_t unit = 0;
  document::UnitOutcome outcome;
  std::uint64_t epoch = 0;
};
// Reports a failure outside a job, after which the queue is closed; a failing job is answered with
// its own event instead.
struct BackendFailed {
  std::string message;
};
struct Devices {
  std::vector<llama::InferenceDevice> devices;
};
struct LoadProgress {
  float fraction = 0;
};
struct Loaded {
  std::string path;
  std::uint64_t parameters = 0;
  std::uint64_t size = 0;
  std::uint32_t context = 0;
};
struct LoadFailed {
  std::string message;
  LoadFailureKind kind = LoadFailureKind::Unclassified;
};
struct Released {};
struct MeasuringDevice {
  std::uint64_t position = 0, total = 0;
};
struct Measured {
  std::vector<DeviceMeasurement> results;
};
struct ChunkStarted {
  document::Range source;
  std::size_t chunk = 0, chunks = 0;
  std::uint64_t epoch = 0;
};
struct TextAppended {
  std::string text;
  std::uint64_t epoch = 0;
};
struct TextTruncated {
  std::uint64_t epoch = 0;
  std::uint64_t length = 0;
};
struct ChunkSplit {
  StopReason reason;
  std::size_t chunk = 0, pieces = 0;
  std::uint64_t epoch = 0;
};
struct ChunkRedone {
  std::size_t chunk = 0, paragraphs = 0;
  std::uint64_t epoch = 0;
};
struct ChunkOutcome {
  document::ChunkEvent::Kind kind = document::ChunkEvent::Kind::GivenUp;
  std::uint64_t kept = 0;
  std::size_t chunk = 0;
  document::Range source, output;
  std::uint64_t epoch = 0;
};
struct Translated {
  GenerationResult result;
  std::uint64_t epoch = 0;
};
struct JobFailed {
  std::string message;
  std::uint64_t epoch = 0;
};

using WorkerEvent = std::variant<UnitTranslated, BackendFailed, Devices, LoadProgress, Loaded, LoadFailed,
                                 Released, MeasuringDevice, Measured, ChunkStarted, TextAppended,
                                 TextTruncated, ChunkSplit, ChunkRedone, ChunkOutcome, Translated, JobFailed>;

// Called on the worker thread, in order; must return promptly.
using EventCallback = std::shared_ptr<const std::function<void(WorkerEvent)>>;

}  // namespace engine::worker
