/*
 * Turns raw argument strings into a start mode and, for the desktop start, into a model path and a
 * list of files. arguments_of drops the program name first, and the functions that take an
 * argument list expect it in that form. They share no state and report no errors: an argument that
 * doesn't qualify is skipped.
 */
#include "app/shell/command_line.hpp"

#include "engine/utf8.hpp"

namespace tolvane::shell {

Mode select_mode(std::span<const std::string> args) {
  if (args.empty()) return Mode::Desktop;
  const std::string& first = args.front();
  if (first == "--pdf-worker") return Mode::PdfWorker;
  if (first == "--model-probe") return Mode::ModelProbe;
  if (engine::utf8::is_valid(first)) {
    if (first == "--version") return Mode::Version;
    if (first == "--package-smoke-test") return Mode::PackageSmokeTest;
  }
  if (first == "--apply-update") return Mode::ApplyUpdate;
  return Mode::Desktop;
}

bool has_gguf_extension(std::string_view argument) {
  std::size_t slash = argument.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? argument : argument.substr(slash + 1);
  if (name.empty() || name == "..") return false;
  std::size_t dot = name.find_last_of('.');
  // A dot at index 0 starts a hidden file's name, not an extension: "/m/.gguf" is refused, while
  // "/m/a.GGUF" has its dot at index 1 and passes.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = name.substr(dot + 1);
  if (extension.size() != 4) return false;
  static constexpr std::string_view kGguf = "gguf";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = extension[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kGguf[i]) return false;
  }
  return true;
}

StartArguments read_start_arguments(std::span<const std::string> args,
                                    const std::optional<std::string>& model_env) {
  StartArguments result;
  bool model_seen = false;
  for (const std::string& argument : args) {
    if (argument.empty() || argument.front() == '-') continue;
    if (has_gguf_extension(argument)) {
      if (!model_seen) result.model_path = argument;
      model_seen = true;
      result.model_argument = true;
      continue;
    }
    if (argument.size() > kMaxPathBytes || argument.find('\0') != std::string::npos) continue;
    // Skips instead of stopping, so a model path standing after the 200th file is still found.
    if (result.files.size() >= kMaxOpenFiles) continue;
    result.files.push_back(argument);
  }
  if (!model_seen && model_env) result.model_path = *model_env;
  return result;
}

std::vector<std::string> hand_over_paths(const StartArguments& start) {
  std::vector<std::string> paths;
  // A model path taken from the environment stays out; only one given as an argument is handed
  // over.
  if (start.model_argument && start.model_path) paths.push_back(*start.model_path);
  paths.insert(paths.end(), start.files.begin(), start.files.end());
  return paths;
}

std::vector<std::string> arguments_of(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace tolvane::shell
