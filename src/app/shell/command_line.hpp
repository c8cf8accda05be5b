#pragma once

// The command line of the one executable: the mode chosen by the first argument, and the
// model path and files to open that the desktop start-up reads from the rest.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::shell {

// What the first argument after the program name selects.
enum class Mode { Desktop, PdfWorker, Version, PackageSmokeTest, ApplyUpdate, ModelProbe };

// "--pdf-worker", "--model-probe" and "--apply-update" compare raw bytes; "--version" and
// "--package-smoke-test" count only when the argument is valid UTF-8.
Mode select_mode(std::span<const std::string> args);

inline constexpr std::size_t kMaxOpenFiles = 200;
inline constexpr std::size_t kMaxPathBytes = 8192;

// What the desktop start-up takes from the command line.
struct StartArguments {
  std::optional<std::string> model_path;
  bool model_argument = false;     // the model path is an argument (not TOLVANE_MODEL)
  std::vector<std::string> files;  // as written (relative paths stay relative)
  bool operator==(const StartArguments&) const = default;
};

// What a second start hands to the running instance: the model argument first, then the
// files. The running program uses the model file as one given at start.
std::vector<std::string> hand_over_paths(const StartArguments& start);

// True when the last path component ends in ".gguf" in any ASCII letter case, the "." not
// being the component's first character and the component not "..".
bool has_gguf_extension(std::string_view argument);

// Reads the arguments after the program name: empty ones and ones beginning with "-" are
// skipped, the first ".gguf" one is the model path, later ones are dropped, and the others
// become files to open (1 to 8192 bytes, no NUL, at most 200).
// With no model path on the line, `model_env` (TOLVANE_MODEL) supplies it when set.
StartArguments read_start_arguments(std::span<const std::string> args,
                                    const std::optional<std::string>& model_env);

// The arguments of argv after the program name, as byte strings.
std::vector<std::string> arguments_of(int argc, char** argv);

}  // namespace tolvane::shell
