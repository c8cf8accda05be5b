#pragma once

// The first opening of a model file, in a process of its own. llama.cpp ends the process
// with abort() when a value of a model file breaks one of its assertions (a layer count of
// 0, a vocabulary whose sizes disagree, ...), and the inference worker runs inside the
// application. So before the worker loads a file, a child process reads it as the load
// would: its metadata, vocabulary and tensor layout (llama.cpp's no-allocation load, which
// reads no weights), the control tokens of its family and a context on it. Only a file that
// the child opened, or that llama.cpp refused there without ending it, is loaded in the
// application.
//
// A marker in the profile names the file whose load is under way: written before the load,
// removed once the load has ended either way. A marker found at the next start means that
// the load ended the program, and that file is not loaded again without the user asking.

#include <atomic>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/llama.hpp"
#include "engine/types.hpp"

namespace engine::model_probe {

// The command-line flag of the child, and the lean executable that runs only the child
// (found beside the application's executable).
inline constexpr std::string_view kFlag = "--model-probe";
inline constexpr std::string_view kExecutableName = "tolvane-model-probe";

// What a worker needs to load model files safely: the program that runs the child (with
// kFlag as its first argument) and the marker file. An empty program or marker turns that
// guard off (tests of the engine's own insides).
struct LoadGuard {
  std::string program;
  std::filesystem::path marker;
};

// Called by a main that runs the child when kFlag is its first argument (the application's),
// before anything loads a model: only such an executable may stand in for the lean one.
void executable_runs_child();

// The program for the child: the lean executable beside `executable` when it is there and
// executable, else `executable` itself if its main runs the child, else none (the guard is
// off): another program given kFlag would not run the child but start again from its main,
// and the load it makes there would start a child in its turn.
std::string probe_program(const std::filesystem::path& executable);

// The child's side: the arguments after kFlag (path, family number, context length, batch
// cap, full sliding-window cache 0 or 1); returns the exit status.
int run_child(std::span<const std::string> args);

enum class Verdict : std::uint8_t {
  Opened,     // the child read the file and made a context on it
  Refused,    // llama.cpp refused the file in the child without ending it
  Ended,      // the file ended the child (or it did not finish in time)
  Cancelled,  // the load was cancelled while the child ran
  NotStarted, // the child could not be started
};
struct Result {
  Verdict verdict = Verdict::Ended;
  std::string detail;  // for Ended and NotStarted: what happened, for the log
};

// The longest a child may take before the file counts as one that ends it.
inline constexpr int kChildSeconds = 120;

// Runs the child on `path` and waits for its verdict; cancel_load ends the wait.
Result probe(const std::string& program, const std::string& path, Family family,
             const llama::ContextParams& context, const std::atomic<bool>& cancel_load);

// The marker, held while a load runs: written when made, removed when dropped. A marker
// that cannot be written does not stop the load.
class LoadMarker {
 public:
  LoadMarker(std::filesystem::path marker, const std::string& model_path);
  ~LoadMarker();
  LoadMarker(const LoadMarker&) = delete;
  LoadMarker& operator=(const LoadMarker&) = delete;

 private:
  std::filesystem::path marker_;
};

// The model path a marker left by an ended program names, if there is one.
std::optional<std::string> interrupted_load(const std::filesystem::path& marker);

}  // namespace engine::model_probe
